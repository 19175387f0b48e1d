#pragma once
// Files and folders by UTF-8 path, and the folders relative names resolve against.
// Paths are '/'-separated inside the program; '\' from page data and settings is
// accepted and mapped.
#include <cstddef>
#include <cstdio>

constexpr size_t OS_MAX_PATH = 260;

// Application folder: empty at start, else always ends with '/'.
void OS_setAppFolder(const char* folder);
const char* OS_getAppFolder();
// True for "/x", "\x" and "C:..." names.
bool OS_isAbsolutePath(const char* name);
// Application folder + name, or the absolute name unchanged; empty when too long.
void OS_makeAppPath(char* destination, const char* name);
// Opens name relative to the application folder (absolute names unchanged).
FILE* OS_fopenAppRelative(const char* name, const char* mode);
// Opens a UTF-8 path, mapping '\' to '/'.
FILE* OS_fopenUtf8(const char* path, const char* mode);
