/*
 * Keeps device state such as volume and backlight in one shared hooks record, plays sounds, and
 * loads two optional plug-in libraries from the application folder. Loading resolves entry points
 * by name into that record, where a null pointer means the function is not available. A library
 * without its required entries is unloaded again and its pointers cleared. PL_reset undoes all of
 * this and restores the default state, including the flag that keeps a missing wave device from
 * being logged repeatedly.
 */
#include "app/platform_callbacks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "platform/os_plugin.h"
#include "platform/os_sound.h"

PlatformHooks platformHooks;

namespace {

PlatformHooks& platform = platformHooks;
// Set through exchange, which returns the old value, so when several calls fail at once a single
// one writes the log line.
std::atomic<bool> noDeviceReported{false};
void (*messageBox)(const char* text) = nullptr;

// Without a registered callback the text is dropped; callers log their own message as well.
void showBox(const char* text) {
  if (messageBox != nullptr) messageBox(text);
}

// A library of the application folder, checked before it is loaded. A refusal is
// always reported: it means someone could change the code this program runs.
void* loadFromAppFolder(const char* file, bool* missing) {
  // Folder and file name are joined without a separator, so this relies on the folder text ending
  // in one.
  std::string path = std::string(OS_getAppFolder()) + file;
  PluginLoad result = PluginLoad::Missing;
  std::string why;
  void* library = OS_loadPluginLibrary(path.c_str(), &result, &why);
  *missing = library == nullptr;
  if (result == PluginLoad::Refused) LOG_print(1, "Library %s refused: %s\n", path.c_str(), why.c_str());
  // A library that is merely missing is not logged here; the callers mention it at debug levels
  // above 1.
  if (result == PluginLoad::Failed && cfg.debug_level > 1) LOG_print(1, "%s: %s\n", path.c_str(), why.c_str());
  return library;
}

// The cast is unchecked: F has to match the signature the library really exports, or calling the
// pointer is undefined.
template <class F>
F entry(void* library, const char* name) {
  return reinterpret_cast<F>(OS_pluginEntry(library, name));
}

void forgetDataServ() {
  platform.init = nullptr;
  platform.refresh = nullptr;
  platform.readVal = nullptr;
  platform.writeVal = nullptr;
}

void forgetQuen() {
  platform.QUEN_init = nullptr;
  platform.QUEN_getLibVersion = nullptr;
  platform.QUEN_start = nullptr;
  platform.QUEN_stop = nullptr;
  platform.QUEN_getPort = nullptr;
  platform.QUEN_setPort = nullptr;
}

}  // namespace


// Unloading comes first, so a loaded QUEN library still gets its stop call. The message box
// callback is cleared too and has to be registered again afterwards.
void PL_reset() {
  EXT_unloadLibraries();
  OS_stopSound();
  platform.backlight = 1;
  platform.buzzer = 0;
  platform.brightness = 0;
  platform.hornState = 0;
  platform.cursorHide = 0;
  platform.volume = -1;
  noDeviceReported = false;
  messageBox = nullptr;
}

int32_t PL_getBacklight() { return platform.backlight; }
void PL_setBacklight(int32_t value) { platform.backlight = value; }
int32_t PL_getBuzzer() { return platform.buzzer; }
void PL_setBuzzer(int32_t value) { platform.buzzer = value; }
int32_t PL_getBrightness() { return platform.brightness; }
void PL_setBrightness(int32_t value) { platform.brightness = value; }
int32_t PL_getHornState() { return platform.hornState; }
void PL_setHornState(int32_t value) { platform.hornState = value; }
int32_t PL_getCursorHide() { return platform.cursorHide; }
void PL_setCursorHide(int32_t value) { platform.cursorHide = value; }

int32_t PL_getVolume() { return platform.volume; }

void PL_changeVolume(int32_t percent) {
  platform.volume = std::clamp(percent, 0, 100);
  PL_setVolume();
}

void PL_setVolume() {
  // Volume is -1 after a reset, which counts as silence here. 50 percent becomes 50 * 65535 / 100
  // = 32767, or 0x7FFF; 64-bit arithmetic and the cap keep a larger stored value within 16 bits.
  int64_t percent = std::max(platform.volume.load(), 0);
  uint32_t level = static_cast<uint32_t>(std::min<int64_t>(percent * 65535 / 100, 0xFFFF));
  if (cfg.debug_level != 0) {
    LOG_print(1, "Set volume: R:0x%X, L:0x%X\n", level, level);
    LOG_flush();
  }
  // The multiplication copies the 16-bit level into both channel halves: 0x7FFF becomes
  // 0x7FFF7FFF. The flag is touched only when setting the volume fails.
  if (!OS_setWaveOutVolume(level * 0x10001u) && !noDeviceReported.exchange(true))
    LOG_print(1, "No wave out device\n");
}

bool PL_readVolume() {
  uint32_t value = 0x7FFF7FFF;
  if (!OS_getWaveOutVolume(&value)) {
    if (!noDeviceReported.exchange(true)) LOG_print(1, "No wave out device\n");
    return false;
  }
  // Takes the low half alone, so one channel stands for both. Division rounds down: 0x7FFF gives
  // 49. On failure the stored volume is kept.
  platform.volume = static_cast<int32_t>((value & 0xFFFF) * 100 / 65535);
  return true;
}

void PL_playSound(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  // Page data names the sound: it may name a file of the application folder and
  // nothing else.
  if (std::strpbrk(name, "/\\") != nullptr || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
    LOG_print(1, "Sound file name refused: [%s]\n", name);
    return;
  }
  std::string path = std::string(OS_getAppFolder()) + name;
  OS_playWaveFile(path.c_str());
}

void PL_playTone(int32_t frequencyHz, int32_t durationMs) { OS_playTone(frequencyHz, durationMs); }

void EXT_setMessageBox(void (*show)(const char* text)) { messageBox = show; }

// The entries init, readVal and writeVal are required, while refresh may be absent and stay null.
// The library's init runs only once all three are known to exist.
void EXT_loadDataServ() {
  bool missing = false;
  void* library = loadFromAppFolder("DataServ.so", &missing);
  if (library == nullptr) {
    if (cfg.debug_level > 1) LOG_print(1, "Failed to load DataServ.dll !\n");
    return;
  }
  platform.dataServ = library;
  platform.init = entry<int32_t (*)()>(library, "init");
  platform.refresh = entry<void (*)()>(library, "refresh");
  platform.readVal = OS_pluginEntry(library, "readVal");
  platform.writeVal = OS_pluginEntry(library, "writeVal");
  if (platform.init != nullptr && platform.readVal != nullptr && platform.writeVal != nullptr) {
    platform.init();
    if (cfg.debug_level > 0) {
      LOG_print(1, "Loading library DataServ.dll succeed.\n");
      LOG_flush();
    }
    return;
  }
  // Pointers are cleared before the library is unmapped, so none is left aiming at code that is
  // gone.
  forgetDataServ();
  OS_unloadPluginLibrary(library);
  platform.dataServ = nullptr;
  LOG_print(1, "Invalid library (DataServ.dll)!\n");
  LOG_flush();
}

// Only QUEN_init is required. The order is init, version, port setting, port query, then start,
// and the start depends on the port being free.
void EXT_loadQuenWebServ() {
  bool missing = false;
  void* library = loadFromAppFolder("QuenWebServ.so", &missing);
  if (library == nullptr) {
    if (cfg.debug_level > 1) {
      LOG_print(1, "Failed to load QuenWebServ.dll or one of its component!\n");
      LOG_flush();
    }
    return;
  }
  platform.quenWebServ = library;
  platform.QUEN_init = entry<void (*)()>(library, "QUEN_init");
  platform.QUEN_getLibVersion = entry<int32_t (*)()>(library, "QUEN_getLibVersion");
  platform.QUEN_start = entry<int32_t (*)()>(library, "QUEN_start");
  platform.QUEN_stop = entry<void (*)()>(library, "QUEN_stop");
  platform.QUEN_getPort = entry<int32_t (*)()>(library, "QUEN_getPort");
  platform.QUEN_setPort = entry<void (*)(int32_t)>(library, "QUEN_setPort");
  if (platform.QUEN_init == nullptr) {
    LOG_print(1, "Invalid QUEN library (QuenWebServ.dll)!\n");
    showBox("Invalid QUEN library!\n \"QuenWebServ.dll\"");
    forgetQuen();
    OS_unloadPluginLibrary(library);
    platform.quenWebServ = nullptr;
    LOG_flush();
    return;
  }
  LOG_print(1, "QUEN init\n");
  platform.QUEN_init();
  if (platform.QUEN_getLibVersion != nullptr)
    LOG_print(1, "QUEN Library Version: %d\n", platform.QUEN_getLibVersion());
  // The configured port is handed over only to a library that exports no version entry, and only
  // while httpd_enabled is 0.
  if (platform.QUEN_setPort != nullptr && platform.QUEN_getLibVersion == nullptr && cfg.httpd_enabled == 0 &&
      cfg.http_port > 0)
    platform.QUEN_setPort(cfg.http_port);
  // Port 80 is assumed when the library has no way to report its own.
  int32_t port = 80;
  if (platform.QUEN_getPort != nullptr) {
    port = platform.QUEN_getPort();
    LOG_print(1, "QUEN port: %d\n", port);
  }
  LOG_flush();
  // A library without a start entry stays loaded and initialised.
  if (platform.QUEN_start == nullptr) return;
  // A result of 0 means the port is free. The range test precedes the narrowing cast, since 70000
  // would otherwise be checked as 4464; such a port gets -1 and takes the busy path.
  int32_t busy = port >= 0 && port <= 0xFFFF ? EXT_isPortFree(static_cast<uint16_t>(port)) : -1;
  if (busy == 0) {
    LOG_print(1, "QUEN start: %d\n", platform.QUEN_start());
    return;
  }
  LOG_error(busy, "Port %d of the QuenWebServ library is busy!\n", port);
  showBox("Port of the QuenWebServ library is busy!");
}

// Can be called repeatedly, because both handles are null afterwards. QUEN_stop has to run before
// its pointer is cleared and the code unmapped, and it is called even if the port was busy and the
// library never started.
void EXT_unloadLibraries() {
  if (platform.dataServ != nullptr) {
    forgetDataServ();
    OS_unloadPluginLibrary(platform.dataServ);
    platform.dataServ = nullptr;
  }
  if (platform.quenWebServ != nullptr) {
    if (platform.QUEN_stop != nullptr) platform.QUEN_stop();
    forgetQuen();
    OS_unloadPluginLibrary(platform.quenWebServ);
    platform.quenWebServ = nullptr;
  }
}
