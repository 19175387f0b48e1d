#pragma once
// The standard output as the log's console copy: written without ever waiting, so a
// console that stops reading (a pipe nobody reads, a terminal held) holds no thread.
#include <cstddef>
#include <cstdint>

// Writes what the standard output takes now of `size` bytes; answers the bytes taken
// (0 when it takes nothing now), or -1 when it is gone (closed, no console).
int64_t OS_consoleWrite(const char* data, size_t size);
// Back to the state at program start (tests that redirect the standard output).
void OS_resetConsole();
