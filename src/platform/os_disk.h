#pragma once
// Putting written files on the disk, so that a file replaced by a rename survives
// a power cut with either its old or its new content.
#include <cstdio>
#include <string_view>

// Writes the stream's buffers and waits until the file's data is on the disk;
// false when either fails. A file system that cannot sync counts as done.
bool OS_syncFile(FILE* file);
// The same for a folder's entries (a name just created or renamed in it).
bool OS_syncFolder(const char* folder);

// Replaces the file at `path` with `content` whole: written beside it, put on the
// disk and renamed over it, so that a failure never leaves a cut file. A new file
// gets `createMode`, a replaced one keeps its mode. Anything but a regular file
// (a folder, a pipe, a link) at `path` is not written through. False on failure
// (the file is then unchanged).
bool OS_replaceFile(const char* path, std::string_view content, int createMode);
