#pragma once
// The user's profile: small named values by section (the window shell keeps its
// placement and bars there, the start-up its working-folder choice), stored as an
// INI file "profile.ini" in the configuration folder. Every change is saved at once.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Names compared without case.
struct PrfNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};
// The values of one section, by name.
using PrfValues = std::map<std::string, std::string, PrfNameLess>;

// Section and name are compared without case. A missing or unreadable value gives
// the default.
int32_t PRF_getInt(const char* section, const char* name, int32_t defaultValue);
std::string PRF_getString(const char* section, const char* name, const char* defaultValue);
// False when the names are unusable ('=', '[', ']' or control characters) or the
// file cannot be written.
bool PRF_setInt(const char* section, const char* name, int32_t value);
bool PRF_setString(const char* section, const char* name, const char* value);
// Several instances share the profile: a save puts this process's values into what
// the file holds at that moment, under a lock of the instances' saves, so no save
// drops what another one saved. Never waited for: a save that meets another one
// under way keeps its values for the next save (one line while it lasts).
//
// Changes the values of `section` as `change` says, given what the file holds now
// with this process's values in it (a list kept in several names, as the recent
// files, takes another instance's entries so). False when not saved yet.
bool PRF_changeSection(const char* section, const std::function<void(PrfValues&)>& change);
// What became of the values kept from saves that did not land.
enum class PrfPending {
  Saved,   // none are left
  Held,    // another instance's save still holds the profile
  Failed,  // the profile cannot be written (a read-only or full configuration folder)
};
// Saves the values kept from saves that met another one or failed, waiting at most
// `waitMs` for another instance's save (at exit).
PrfPending PRF_savePending(int waitMs);
// The profile file; empty when the configuration folder is unknown.
std::string PRF_filePath();
// Forgets what was read (tests).
void PRF_reset();
