#pragma once
// Shared inside the file-handle layer: the resets of its parts (tests).

namespace fs_local {
// Closes every local file and frees the slots.
void reset();
}  // namespace fs_local

namespace fs_memory {
void reset();
}  // namespace fs_memory

namespace fs_http {
void reset();
}  // namespace fs_http
