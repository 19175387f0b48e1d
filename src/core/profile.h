#pragma once
// The user's profile: small named values by section (the window shell keeps its
// placement and bars there, the start-up its working-folder choice), stored as an
// INI file "profile.ini" in the configuration folder. Every change is saved at once.
#include <cstdint>
#include <string>

// Section and name are compared without case. A missing or unreadable value gives
// the default.
int32_t PRF_getInt(const char* section, const char* name, int32_t defaultValue);
std::string PRF_getString(const char* section, const char* name, const char* defaultValue);
// False when the names are unusable ('=', '[', ']' or control characters) or the
// file cannot be written.
bool PRF_setInt(const char* section, const char* name, int32_t value);
bool PRF_setString(const char* section, const char* name, const char* value);
// The profile file; empty when the configuration folder is unknown.
std::string PRF_filePath();
// Forgets what was read (tests).
void PRF_reset();
