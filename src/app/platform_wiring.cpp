// The platform layer into the rest of the program: the system variables that
// start programs, raise windows and hold the panel's values, the sound output,
// the plug-in libraries, the file dialogs and the process starter's requests.
#include "page/act_engine.h"
#include "page/view_state.h"

#include "app/app_main.h"
#include "app/platform_callbacks.h"
#include "app/platform_wiring.h"
#include "core/config_record.h"
#include "core/log.h"
#include "data/data_handover.h"
#include "data/sysvar.h"
#include "data/val_access.h"
#include "draw/draw_capture.h"
#include "draw/draw_context.h"
#include "net/net_hooks.h"
#include "net/srvr_files.h"
#include "platform/os_dialogs.h"
#include "platform/os_network.h"
#include "platform/os_process.h"
#include "platform/os_sound.h"
#include "platform/os_windows.h"
#include "platform/window_requests.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A name missing from the system variable table is skipped silently, so registration continues
// with the remaining rows.
void setText(const char* name, void (*callback)(const char*)) {
  if (SysVarEntry* row = SV_findEntry(name); row != nullptr) row->setText = callback;
}

// Both callbacks of the row are replaced together, so a null getter or setter passed here also
// clears whatever the row held before.
void setInts(const char* name, int32_t (*get)(), void (*set)(int32_t)) {
  if (SysVarEntry* row = SV_findEntry(name); row != nullptr) {
    row->getInt = get;
    row->setInt = set;
  }
}

// The colour depth reads as the screen's bits per pixel, whenever those are installed.
const char* colorDepthText() {
  // The row is looked up on each call instead of being kept, so a getter installed after
  // LV_ColorDepth was registered is still found. Until then the text is empty.
  SysVarEntry* bpp = SV_findEntry("LV_SCREEN_BPP");
  return bpp != nullptr && bpp->getText != nullptr ? bpp->getText() : "";
}
// Writes the text with its terminator to out and returns the position just past that terminator.
// The function gets no size, so the caller has to provide enough room. The LV_SCREEN_BPP row's own
// copy callback takes precedence; the text getter is only the fallback.
char* colorDepthCopy(char* out) {
  SysVarEntry* bpp = SV_findEntry("LV_SCREEN_BPP");
  if (bpp != nullptr && bpp->copyValue != nullptr) return bpp->copyValue(out);
  const char* text = colorDepthText();
  size_t n = std::strlen(text);
  std::memcpy(out, text, n + 1);
  return out + n + 1;
}

// Each sample rate owns four consecutive bits, lowest rate first, so the tested position is r * 4
// + kind.bit. Stereo 16-bit at 44.1 kHz gives 2 * 4 + 3 = 11, which is mask 0x800. Bits above 11
// are ignored.
void logFormats(uint32_t formats) {
  static const char* const rates[] = {"11.025", "22.05", "44.1"};
  // Per rate: mono 8-bit, mono 16-bit, stereo 8-bit, stereo 16-bit.
  static const struct {
    // A position inside the rate's group of four, not a mask. The rows are in print order, which
    // is why the positions run 0, 2, 1, 3.
    uint32_t bit;
    const char* text;
  } kinds[] = {{0, "mono, 8-bit"}, {2, "mono, 16-bit"}, {1, "stereo, 8-bit"}, {3, "stereo, 16-bit"}};
  for (int r = 0; r < 3; ++r)
    for (const auto& kind : kinds)
      if (formats & (1u << (r * 4 + kind.bit))) LOG_print(0, " - %s kHz, %s\n", rates[r], kind.text);
}

void logSupport(uint32_t support) {
  static const struct {
    // A ready mask here, unlike the bit positions in logFormats. Lines appear in table order: a
    // support value of 0xC prints the left and right line first, then the volume control line.
    uint32_t bit;
    const char* text;
  } flags[] = {
      {0x8, " - Supports separate left and right volume control.\n"},
      {0x1, " - Supports pitch control.\n"},
      {0x2, " - Supports playback rate control.\n"},
      {0x10, " - Specifies that the driver is synchronous and blocks while playing a buffer.\n"},
      {0x4, " - Supports volume control.\n"},
      {0x20, " - Returns sample-accurate position information.\n"},
  };
  for (const auto& flag : flags)
    if (support & flag.bit) LOG_print(0, "%s", flag.text);
}

}  // namespace

void PL_registerSystemVariableHandlers() {
  setText("LV_StartProcess", OS_startProcess);
  setText("LV_BringWindowToTop", OS_onBringWindowToTop);
  setText("LV_AlwaysOnTop", OS_onAlwaysOnTop);
  setText("LV_ExeToTop", OS_onExeToTop);
  setText("LV_BringExeToTop", OS_onBringExeToTop);
  setText("LV_WakeUp", OS_onWakeUp);
  // The display starts awake.
  if (PL_getBacklight() == 0) PL_setBacklight(1);
  setInts("LV_Backlight", PL_getBacklight, PL_setBacklight);
  setInts("LV_Buzzer", PL_getBuzzer, PL_setBuzzer);
  setInts("LV_HornState", PL_getHornState, PL_setHornState);
  setInts("LV_Brightness", PL_getBrightness, PL_setBrightness);
  setInts("LV_StoreBrightness", nullptr, [](int32_t) {});
  if (SysVarEntry* row = SV_findEntry("LV_SerNumber"); row != nullptr) row->copyValue = OS_getEmptyVar;
  if (SysVarEntry* row = SV_findEntry("LV_DeviceName"); row != nullptr) row->copyValue = OS_getEmptyVar;
  // Text reads and copies both need a callback here, so that either way of reading LV_ColorDepth
  // ends at the LV_SCREEN_BPP row.
  if (SysVarEntry* row = SV_findEntry("LV_ColorDepth"); row != nullptr) {
    row->getText = colorDepthText;
    row->copyValue = colorDepthCopy;
  }
  if (SysVarEntry* row = SV_findEntry("LV_CursorHide"); row != nullptr) {
    row->getInt = PL_getCursorHide;
    row->setInt = PL_setCursorHide;
    // Pages hide the cursor with their initial values too.
    row->flags = 1;
  }
}

void PL_logWaveOutDevices() {
  // This starting value is what the volume line below prints if the read fails without changing
  // it; it is not turned into a stored percentage.
  uint32_t value = 0x7FFF7FFF;
  bool read = OS_getWaveOutVolume(&value);
  if (read) {
    // Only the low word, the left channel, sets the percentage. The division truncates: 0x7FFF
    // gives 3276700 / 65535 = 49, and 0xFFFF gives exactly 100. The product is at most 6553500, so
    // it fits in 32 bits.
    platformHooks.volume = static_cast<int32_t>((value & 0xFFFF) * 100 / 65535);
  } else {
    PL_readVolume();  // reports the missing device once
  }
  // The debug level governs only the capability listing. The volume read above and the LV_Volume
  // callbacks below do not depend on it.
  if (cfg.debug_level > 1) {
    LOG_print(1, "Wave out device capabilities:\n");
    LOG_print(0, " Volume R:0x%X, L:0x%X\n", value >> 16, value & 0xFFFF);
    WaveOutCaps caps;
    int32_t error = OS_getWaveOutCaps(&caps);
    if (error != 0) {
      LOG_error(error, "Failed to get wave out device capabilities, %d \n", error);
    } else {
      LOG_print(0, " Mid: %d\n", caps.manufacturer);
      LOG_print(0, " Pid: %d\n", caps.product);
      LOG_print(0, " DriverVersion: %d\n", caps.driverVersion);
      LOG_print(0, " Pname: \"%s\"\n", caps.name.c_str());
      LOG_print(0, " Formats: %d\n", static_cast<int32_t>(caps.formats));
      logFormats(caps.formats);
      LOG_print(0, " Channels: %d", caps.channels);
      LOG_print(0, " (%s)\n", caps.channels == 1 ? "mono" : "stereo");
      LOG_print(0, " Support: %d\n", static_cast<int32_t>(caps.support));
      logSupport(caps.support);
    }
  }
  // Installed after the read, so a successful read has already replaced the initial -1 when
  // LV_Volume is first queried through this getter.
  setInts("LV_Volume", PL_getVolume, PL_changeVolume);
}

// Empty or null text returns early, leaving CO_RFID at its previous value.
void OS_onCopyData(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  // CO_RFID receives the complete text, prefix included, even when it is a device message that is
  // also passed on below.
  VAL_assign(text, "CO_RFID", VAL_CO);
  // Being an array and not a pointer, it lets sizeof give the length at compile time: 21 bytes
  // with the terminator, so 20 characters are compared and skipped. A text consisting of the
  // prefix alone hands the handler an empty string.
  constexpr const char kDevicePrefix[] = "eWFMobileHdwIntV1.0/";
  if (std::strncmp(text, kDevicePrefix, sizeof kDevicePrefix - 1) == 0)
    APP_hooks().webfactoryDeviceMessage(text + sizeof kDevicePrefix - 1);
}

// Only stores function pointers. The system variable setup, the sound output query and the plug-in
// loading run later, when the application calls the hooks filled here.
void PROGRAM_wirePlatform() {
  ProcessHooks& process = OS_processHooks();
  process.requestExit = APP_requestExit;
  process.returnToConfigPage = [] { VM_returnToConfigPage(); };
  process.saveScreenshot = GW_SaveScreenshot;
  VM_hooks().startProcess = OS_startProcess;
  DRAW_hooks().saveFileDialog = OS_saveCaptureDialog;

  AppHooks& app = APP_hooks();
  app.registerSystemVariableHandlers = PL_registerSystemVariableHandlers;
  app.logWaveOutDevices = PL_logWaveOutDevices;
  app.loadPlugins = [] {
    EXT_loadQuenWebServ();
    EXT_loadDataServ();
  };
  app.unloadPlugins = EXT_unloadLibraries;
  // Texts of other programs belong to the worker, which owns the containers.
  app.copyData = [](const char* text) {
    // The lambda below refers to this copy by reference, so the copy must outlive the worker's use
    // of it. That holds only as long as DATA_runOnWorker does not return while the lambda can
    // still run.
    std::string copy = text;
    if (!DATA_runOnWorker([&copy] { OS_onCopyData(copy.c_str()); }))
      LOG_print(1, "Text from another program dropped: the worker did not take it\n");
  };

  ValAccessHooks& val = VAL_hooks();
  val.playSound = PL_playSound;
  // OS_saveFileDialog is not told the buffer size, so a buffer below OS_DIALOG_PATH_SIZE is turned
  // away before the dialog opens. The argument order also differs: the hook takes the buffer
  // first, the dialog function the name.
  val.saveFileDialog = [](char* out, int size, const char* name) {
    if (size < OS_DIALOG_PATH_SIZE) return 0;
    return static_cast<int>(OS_saveFileDialog(name, out, 0));
  };
  ActHooks& act = ACT_hooks();
  // Same size rule as for saving: a buffer that is too small yields 0 and no dialog is shown.
  act.chooseFile = [](char* out, int size) {
    return size >= OS_DIALOG_PATH_SIZE ? static_cast<int>(OS_openFileDialog(out, nullptr)) : 0;
  };
  act.chooseFolder = [](char* out, int size, const char* start) {
    return size >= OS_DIALOG_PATH_SIZE ? static_cast<int>(OS_browseForFolder(out, nullptr, start)) : 0;
  };
  act.uploadChosenFile = [](const char* target) { HTTPS_uploadChosenFile(target); };
  // The result is narrowed to a bool here, so a short buffer and a zero result from the dialog
  // look the same to the network code.
  NET_hooks().chooseUploadFile = [](char* path, int size) {
    return size >= OS_DIALOG_PATH_SIZE && OS_openFileDialog(path, nullptr) != 0;
  };
}
