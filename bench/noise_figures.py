#!/usr/bin/env python3
"""Frames heard after a receiver's noise, side by side on the same files.

Writes recordings with pulsegen (receiver noise before every frame), then
counts the frames heard in each:
  - by `pulsecap --decode --json` of the build given (--build), replayed on
    the virtual clock;
  - by another build's pulsecap (--old, optional), on the same files;
  - by rtl_433 (when installed), run in the file's directory with the file's
    name alone: flex decoders for the probe and the remote, its own Nexus-TH
    (-R 19) and EV1527 (-R 30, Generic-Remote) decoders;
and, for each, on the same file with the noise taken out (receiver noise is
drawn apart from the frames, so both files hold the same frames to the
microsecond). Prints a Markdown table. Not part of `make check`: it runs for
about half a minute.

  bench/noise_figures.py --build build [--old OTHER/build] [--frames 30]
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

FLEX = {
    # Pulse-pair frames: every LOW a PPM bit, a pair of them one data bit.
    "probe": "n=probe,m=OOK_PPM,s=1000,l=2500,g=2600,r=6000",
    "remote": "n=remote,m=OOK_PPM,s=300,l=1380,g=2000,r=6000",
}
DATA_PULSES = {"probe": 24, "remote": 64}


def run(argv, env=None, cwd=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(argv, env=full, cwd=cwd, capture_output=True, text=True, check=False)


def pairs_to_bits(raw, pulses):
    """A row of PPM bits as pulse-pair data bits ("10" is 1, "01" is 0), or None."""
    bits = 0
    for pair in range(pulses // 2 - 1, -1, -1):
        two = (raw >> (2 * pair)) & 3
        if two not in (1, 2):
            return None
        bits = (bits << 1) | (two == 2)
    return bits


def reading_of_bits(protocol, bits):
    if protocol == "probe":
        return "probe %d %d %d" % (bits >> 5, (bits >> 4) & 1, bits & 15)
    if bits & 63:
        return None  # the remote's 6 trailing bits are 0 when sent so
    return "remote %d" % (bits >> 6)


class Case:
    def __init__(self, name, protocol, items, readings, args, scale=None, per_repeat=1):
        self.name = name
        self.protocol = protocol
        self.items = items
        self.readings = readings  # one a frame counted
        self.args = args
        self.scale = scale
        self.per_repeat = per_repeat  # frames a reading stands for


def cases(frames):
    rnd = random.Random(2027)
    out = []
    # The probe and the remote, each frame its own packet, 0.3 s apart.
    for noise_name, noise in (("receiver noise", ["--noise-model", "receiver"]),
                              ("receiver noise with lock lookalikes", ["--noise-model", "receiver", "--noise-locks"]),
                              ("noise LOWs 30-1200 us", ["--noise-range", "30,1200"])):
        items, readings = [], []
        for _ in range(frames):
            t, p, c = rnd.randrange(128), rnd.randrange(2), rnd.randrange(16)
            items.append("probe:%d,%d,%d" % (t, p, c))
            readings.append("probe %d %d %d" % (t, p, c))
        out.append(Case("probe, %s" % noise_name, "probe", items, readings,
                        ["--seed", "3", "--noise", "20", "--gap", "300000"] + noise))
    for noise_name, noise in (("receiver noise", []), ("receiver noise with lock lookalikes", ["--noise-locks"])):
        items, readings = [], []
        for _ in range(frames):
            c = rnd.randrange(1 << 26)
            items.append("remote:%d" % c)
            readings.append("remote %d" % c)
        out.append(Case("remote, %s" % noise_name, "remote", items, readings,
                        ["--seed", "3", "--noise", "20", "--gap", "300000", "--noise-model", "receiver"] + noise))
    # Nexus sensors, 12 repeats each, a second apart: a reading a sensor.
    items, readings = [], []
    for i in range(frames):
        sensor, channel, humidity = 1 + i, 1 + rnd.randrange(3), rnd.randrange(101)
        temperature = (rnd.randrange(1201) - 500) / 10.0
        if temperature == int(temperature):
            temperature += 0.1
        items.append("nexus:%d,%d,%.1f,%d" % (sensor, channel, temperature, humidity))
        readings.append("nexus %d %d %.1f %d" % (sensor, channel, temperature, humidity))
    out.append(Case("nexus, receiver noise", "nexus", items, readings,
                    ["--seed", "3", "--noise", "20", "--gap", "1000000", "--noise-model", "receiver"]))
    # EV1527 presses of 10 repeats, a second apart, at T 465 us (clock 1.33,
    # as rtl_433's decoder wants it; PULSE_SCALE=1.33 for ours).
    items, readings = [], []
    for _ in range(frames):
        c = rnd.randrange(1 << 24)
        items.append("ev1527:%d" % c)
        readings.append("ev1527 %d" % c)
    out.append(Case("ev1527 (10 repeats a press), receiver noise", "ev1527", items, readings,
                    ["--seed", "3", "--noise", "20", "--gap", "1000000", "--noise-model", "receiver",
                     "--clock-scale", "1.33"], scale="1.33", per_repeat=10))
    return out


def ours(pulsecap, case, file):
    env = {"GPIO_REPLAY": file, "GPIO_REPLAY_CLOCK": "virtual"}
    if case.scale:
        env["PULSE_SCALE"] = case.scale
    r = run([pulsecap, "0", "--decode", "--json"], env)
    heard = []
    for line in r.stdout.splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        p = o.get("protocol")
        if p != case.protocol:
            continue
        if p == "probe":
            heard.append("probe %d %d %d" % (abs(o["temperature"]), o["positive"], o["code"]))
        elif p == "remote":
            heard.append("remote %d" % o["code"])
        elif p == "nexus":
            heard.append("nexus %d %d %.1f %d" % (o["id"], o["channel"], o["temperature"], o["humidity"]))
        elif p == "ev1527":
            heard.append("ev1527 %d" % o["code"])
    return heard


def peer(case, file):
    d, name = os.path.dirname(file), os.path.basename(file)
    if case.protocol in FLEX:
        args = ["-R", "0", "-X", FLEX[case.protocol]]
    elif case.protocol == "nexus":
        args = ["-R", "19"]
    else:
        args = ["-R", "30"]
    r = run(["rtl_433", "-q", "-r", name] + args + ["-F", "json"], cwd=d)
    heard = []
    for line in r.stdout.splitlines():
        if case.protocol in FLEX:
            # Rows by their text: an empty row is written "{0}" in "codes",
            # which is no JSON.
            for length, data in re.findall(r'"len" : (\d+), "data" : "([0-9a-f]*)"', line):
                if int(length) != DATA_PULSES[case.protocol]:
                    continue
                bits = pairs_to_bits(int(data, 16), DATA_PULSES[case.protocol])
                reading = None if bits is None else reading_of_bits(case.protocol, bits)
                if reading:
                    heard.append(reading)
            continue
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if case.protocol == "nexus" and "id" in o:
            heard.append("nexus %d %d %.1f %d" % (o["id"], o.get("channel", 0), o.get("temperature_C", 0),
                                                  o.get("humidity", 0)))
        elif case.protocol == "ev1527" and "cmd" in o:
            heard.append("ev1527 %d" % ((o["id"] << 8) | o["cmd"]))
    return heard


def count(case, heard):
    """Frames heard of those sent, and readings never sent."""
    if case.protocol == "nexus":
        got = set(h for h in heard if h in case.readings)
        return len(got), len(set(heard) - set(case.readings))
    sent = {}
    for r in case.readings:
        sent[r] = sent.get(r, 0) + case.per_repeat
    right = wrong = 0
    for h in heard:
        if sent.get(h, 0) > 0:
            sent[h] -= 1
            right += 1
        else:
            wrong += 1
    return right, wrong


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build whose pulsegen writes the files, and whose pulsecap counts")
    ap.add_argument("--old", help="another build's folder, counted on the same files (probe and remote)")
    ap.add_argument("--old-name", default="other build")
    ap.add_argument("--frames", type=int, default=30)
    a = ap.parse_args()
    # The folders as absolute paths: rtl_433 runs in the files' folder, and
    # any step that runs a program elsewhere must still find it.
    build = os.path.abspath(a.build)
    pulsegen, pulsecap = os.path.join(build, "pulsegen"), os.path.join(build, "pulsecap")
    old = os.path.join(os.path.abspath(a.old), "pulsecap") if a.old else None
    rtl = shutil.which("rtl_433")
    work = tempfile.mkdtemp(prefix="noise-figures.")
    try:
        cols = ["this build"] + ([a.old_name] if old else []) + (["rtl_433"] if rtl else [])
        print("| recording | frames sent | " + " | ".join("%s: with noise / without" % c for c in cols) + " |")
        print("|---|---|" + "---|" * len(cols))
        for i, case in enumerate(cases(a.frames)):
            files = {}
            for label, noise in (("noisy", None), ("quiet", "0")):
                args = list(case.args)
                if noise is not None:
                    args[args.index("--noise") + 1] = noise
                r = run([pulsegen] + args + ["high:1000000"] + case.items)
                if r.returncode != 0:
                    sys.exit("pulsegen failed: " + r.stderr)
                files[label] = os.path.join(work, "case%d-%s.ook" % (i, label))
                with open(files[label], "w") as f:
                    f.write(r.stdout)
            sent = len(case.readings) * case.per_repeat
            cells = []
            for c in cols:
                if c == "rtl_433":
                    fn = lambda f: peer(case, f)
                elif c == "this build":
                    fn = lambda f: ours(pulsecap, case, f)
                else:
                    if case.protocol not in ("probe", "remote"):
                        cells.append("n/a")
                        continue
                    fn = lambda f: ours(old, case, f)
                (n, wn), (q, wq) = count(case, fn(files["noisy"])), count(case, fn(files["quiet"]))
                cell = "%d / %d" % (n, q)
                if wn or wq:
                    cell += " (never sent: %d / %d)" % (wn, wq)
                cells.append(cell)
            print("| %s | %d | %s |" % (case.name, sent, " | ".join(cells)))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
