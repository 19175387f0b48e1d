#pragma once
// The platform values behind the panel's system variables (backlight, buzzer,
// brightness, horn, cursor, volume), sound files for the pages, and the two
// optional plug-in libraries: a data server and an external web server.
//
// The plug-ins are "DataServ.so" and "QuenWebServ.so" in the application folder;
// nothing is looked up elsewhere.
#include <atomic>
#include <cstdint>

struct PlatformHooks {
  // Data-server library and its entry points.
  void* dataServ = nullptr;
  int32_t (*init)() = nullptr;
  void (*refresh)() = nullptr;
  void* readVal = nullptr;
  void* writeVal = nullptr;
  // External web-server library and its entry points.
  void* quenWebServ = nullptr;
  void (*QUEN_init)() = nullptr;
  int32_t (*QUEN_getLibVersion)() = nullptr;
  int32_t (*QUEN_start)() = nullptr;
  void (*QUEN_stop)() = nullptr;
  int32_t (*QUEN_getPort)() = nullptr;
  void (*QUEN_setPort)(int32_t port) = nullptr;
  // Values of the pages (the worker writes them, the window thread reads the cursor).
  std::atomic<int32_t> backlight{1};
  std::atomic<int32_t> buzzer{0};
  std::atomic<int32_t> brightness{0};
  std::atomic<int32_t> hornState{0};
  std::atomic<int32_t> cursorHide{0};
  std::atomic<int32_t> volume{-1};
};
// The one record (a plain record of values and library entry points, no hooks).
extern PlatformHooks platformHooks;
// Values and libraries as at program start (tests); loaded libraries are unloaded.
void PL_reset();

int32_t PL_getBacklight();
void PL_setBacklight(int32_t value);
int32_t PL_getBuzzer();
void PL_setBuzzer(int32_t value);
int32_t PL_getBrightness();
void PL_setBrightness(int32_t value);
int32_t PL_getHornState();
void PL_setHornState(int32_t value);
int32_t PL_getCursorHide();
void PL_setCursorHide(int32_t value);

// Volume in percent, -1 until it was read or written.
int32_t PL_getVolume();
// Clamps to 0..100, stores it and applies it (PL_setVolume).
void PL_changeVolume(int32_t percent);
// Applies the stored percentage to both channels of the sound output.
void PL_setVolume();
// Reads the output's volume into the stored percentage; false without a device
// (reported once per run).
bool PL_readVolume();
// Plays a sound file of the application folder without waiting. Only a plain
// file name is taken: a name with a folder part is refused and logged; a missing
// file is not reported.
void PL_playSound(const char* name);
// A tone on the sound output, queued: the caller never waits for it.
void PL_playTone(int32_t frequencyHz, int32_t durationMs);

// The message box of the plug-in checks (OK button); default: none.
void EXT_setMessageBox(void (*show)(const char* text));
void EXT_loadDataServ();
void EXT_loadQuenWebServ();
// Shutdown: unloads the data server, stops the web server (QUEN_stop) and unloads it.
void EXT_unloadLibraries();
