#pragma once
// Reading a file that holds secrets (password hashes): only a regular file of
// this user, never through a link, and readable by this user alone.
#include <cstddef>
#include <string>

enum class OsPrivateFile {
  Read,       // *out holds the file
  Missing,    // no such file
  Refused,    // a link, not a regular file, another owner, too large or unreadable
  Tightened,  // read; others could read it, so its mode became 0600 (owner bits kept)
};

// Reads at most maxBytes; a larger file is refused.
OsPrivateFile OS_readPrivateFile(const char* path, std::string* out, size_t maxBytes);
