#pragma once
// Settings file: defaults, loading and saving of the settings record, the window
// profile. (Stand-in until the settings module lands.)
#include <cstdint>

struct XdDocument;

struct WindowProfile {
  int32_t version;
  char background_teq[64];
  int32_t wnd_x;
  int32_t wnd_y;
  int32_t wnd_w;
  int32_t wnd_h;
  int32_t width;
  int32_t height;
};
extern WindowProfile windowProfile;

void CFG_setDefaults();
int32_t CFG_load();
int32_t CFG_save();
void CFG_dumpToLog();
void CFG_reopenLog();
XdDocument* CFG_loadProfile();
// Fills windowProfile from a loaded profile document.
void CFG_applyWindowProfile(XdDocument* document);
