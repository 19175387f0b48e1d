#pragma once
// Putting written files on the disk, so that a file replaced by a rename survives
// a power cut with either its old or its new content.
#include <cstdio>

// Writes the stream's buffers and waits until the file's data is on the disk;
// false when either fails. A file system that cannot sync counts as done.
bool OS_syncFile(FILE* file);
// The same for a folder's entries (a name just created or renamed in it).
bool OS_syncFolder(const char* folder);
