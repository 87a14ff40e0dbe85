// Text written in whole lines to a stream: when the stream is a regular file
// and a write of it fails part way (a file size limit, a full disk), the
// file is cut back to the end of its last whole line, so that what a reader
// finds there is never a line cut short.
#pragma once

#include <cstddef>
#include <cstdio>

namespace recording {

// Writes `size` bytes of `text` (whole lines) to `out` and flushes it.
// False, with the system's error number in `error`, when a write failed:
// what stdio still holds of it is dropped, and a regular file written at
// its end is cut back to the last newline that reached it.
bool writeWholeLines(std::FILE* out, const char* text, std::size_t size, int& error);

}  // namespace recording
