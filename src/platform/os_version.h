#pragma once
// The system's version and product name (system variables LV_OS_VERSION and
// LV_OS_NAME, the log banner) and the program's installation folder.
//
// The version text is "major.minor.build.update (display version)": the first
// numbers of the kernel release (uname), its patch number and the number behind
// its '-', and the distribution's VERSION_ID from os-release; the product name is
// os-release's PRETTY_NAME. Both are read on first use and kept for the run.
#include <cstdint>

// The version text; reads the system on the first call only.
const char* OS_readOsVersion();
const char* OS_getOsVersion();
// Copies the text and answers the position just behind its terminator.
char* OS_copyOsVersion(char* destination);
// The product name; empty when it cannot be read.
const char* OS_getOsName();
char* OS_copyOsName(char* destination);
// Major and minor version numbers (0 until read).
int32_t OS_getOsMajorVersion();
int32_t OS_getOsMinorVersion();
// Forgets what was read at shutdown; a later call reads again.
void OS_freeOsVersion();

// Folder of the running program (UTF-8, ends with '/', at most 259 bytes); empty
// when it cannot be found.
const char* OS_getInstallPath();

// Reads a kernel release and an os-release file in place of the system's (tests).
void OS_setOsVersionSource(const char* kernelRelease, const char* osReleasePath);
