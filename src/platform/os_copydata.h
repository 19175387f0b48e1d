#pragma once
// Texts that other programs send to the running program: a local socket of this
// instance, "lumaview-<pid>.sock" in $XDG_RUNTIME_DIR, mode 0600. Each connection
// carries one UTF-8 text (the sender then shuts its side); only programs of the
// same user are heard (the peer's credentials, not only the file mode, decide).
// The sender gets one byte back: 'A' taken, 'R' refused.
#include <cstddef>
#include <string>

// Longest text taken; longer ones are cut at a character boundary.
constexpr size_t OS_COPYDATA_MAX_TEXT = 255;

// Called on the listener's own thread with the sent bytes (at most 4096).
using CopyDataHandler = void (*)(const char* data, size_t size);

// False when there is no runtime folder or the socket cannot be made (logged).
bool OS_startCopyDataListener(CopyDataHandler handler);
void OS_stopCopyDataListener();
// The socket of this instance, "" while not listening.
std::string OS_copyDataSocketPath();
// The text of a data block: up to the first zero byte, valid UTF-8 only (else
// empty), cut to OS_COPYDATA_MAX_TEXT bytes at a character boundary.
std::string OS_copyDataText(const char* data, size_t size);
