# Front door for the usual jobs; the build itself is CMake.
#   make          build the programs (Release) in build/
#   make demo     build, then replay the bundled probe recording in real time
#   make check    build with sanitizers in build-check/ and run every test,
#                 then build the fuzz targets with clang in build-fuzz/ and run them
#   make vm-check the programs against a real kernel's GPIO code: gpio-sim in
#                 qemu guests, x86_64 and arm64 (the arm64 and armhf builds;
#                 builds each guest kernel once, cached in ~/.cache); then the
#                 .deb under a real systemd in a Debian 12 guest (its root file
#                 system cached too), and make deb on a minbase Debian (root)
#   make bench    benchmarks: poll resolution, real-time fidelity, jitter, sending
#                 on the real clock (alone, beside a busy loop), and
#                 edge against poll timing in the qemu guest
#   make cross-check  cross-build for armhf and arm64, test under qemu-user
#   make install  install into PREFIX (default /usr/local)
#   make deb      build a Debian package in build-deb/

BUILD       ?= build
CHECK_BUILD ?= build-check
FUZZ_BUILD  ?= build-fuzz
# How long each fuzz target runs in make check: a minute in CI.
FUZZ_SECONDS ?= $(if $(CI),60,10)
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)

DEMO_RECORDING = examples/probe-demo.ook

.PHONY: all demo check vm-check bench cross-check install deb demo-recording clean

all:
	scripts/install-deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

demo:
	scripts/install-deps.sh demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	@echo "Replaying $(DEMO_RECORDING) in real time (about 30 s)..."
	GPIO_REPLAY=$(DEMO_RECORDING) ENGINE_STATE_DB=$(abspath $(BUILD))/engine_state.sqlite \
	  $(BUILD)/thermowatch examples/engine_state.php 0

check:
	scripts/install-deps.sh check
	cmake -S . -B $(CHECK_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRADIO433_SANITIZE=ON
	cmake --build $(CHECK_BUILD) -j $(JOBS)
	cd $(CHECK_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRADIO433_FUZZ=ON -DRADIO433_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

# The guests: x86_64 with the native build, then an arm64 kernel with the
# arm64 build and again with the armhf one (its 32-bit compatibility layer).
VM_CROSS = -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF -DRADIO433_VM_TOOLS=ON -DRADIO433_MQTT=OFF \
	-DRADIO433_WIRINGPI=OFF

vm-check:
	scripts/install-deps.sh vm
	cmake -S . -B build-vm -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF -DRADIO433_VM_TOOLS=ON
	cmake --build build-vm -j $(JOBS)
	cmake -S . -B build-vm-arm64 -DCMAKE_TOOLCHAIN_FILE=packaging/toolchains/arm64.cmake $(VM_CROSS)
	cmake --build build-vm-arm64 -j $(JOBS)
	cmake -S . -B build-vm-armhf -DCMAKE_TOOLCHAIN_FILE=packaging/toolchains/armhf.cmake $(VM_CROSS)
	cmake --build build-vm-armhf -j $(JOBS)
	tests/vm/run.sh build-vm tests x86_64
	VM_PULSEGEN=build-vm/pulsegen tests/vm/run.sh build-vm-arm64 tests arm64
	VM_PULSEGEN=build-vm/pulsegen tests/vm/run.sh build-vm-armhf tests armhf
	$(MAKE) deb
	tests/vm/run-systemd.sh build-vm build-deb/radio433_*.deb
	tests/vm/deb-on-minbase.sh

bench:
	scripts/install-deps.sh bench
	scripts/install-deps.sh vm
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/radio433-bench $(BUILD)/pulsegen
	bench/memory_figures.sh $(BUILD)
	bench/send_figures.sh $(BUILD)
	cmake -S . -B build-vm -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF -DRADIO433_VM_TOOLS=ON
	cmake --build build-vm -j $(JOBS)
	@echo "Edge and poll timing on a real kernel's GPIO code (qemu guest, one CPU; about 7 minutes)"
	tests/vm/run.sh build-vm bench

cross-check:
	scripts/install-deps.sh cross
	scripts/cross-check.sh

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The demo recording: probe frames 4.5 s apart, noise before each, a little
# jitter, and one frame with a pulse that fits no class.
demo-recording: all
	$(BUILD)/pulsegen --gap 4500000 --noise 6 --jitter 40 --seed 2026 \
	  probe:21,1,5 probe:18,1,2 raw:2725,1000,2500,2500,1000,1801 probe:4,0,7 \
	  probe:22,1,5 probe:19,1,2 > $(DEMO_RECORDING)

clean:
	rm -rf $(BUILD) $(CHECK_BUILD) $(FUZZ_BUILD) build-vm build-vm-arm64 build-vm-armhf build-deb build-cross-armhf \
	  build-cross-arm64

# A Debian package, installing under /usr with settings in /etc/default.
deb:
	scripts/install-deps.sh deb
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DRADIO433_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack
