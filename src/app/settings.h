#pragma once
// The settings file "LumaviewTor.xml" and the window profile "LV_Profile.xml".
//
// A parameter table names every key, the field it fills (as an offset into the
// record), its size and its text format; the same table reads the file, writes it
// and dumps the settings into the log. Loading builds the new settings in a copy
// of the record and copies the finished copy over `cfg` in one step, so that a
// thread reading `cfg` meanwhile never sees half-reset defaults.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/config_record.h"
#include "core/xml_doc.h"

constexpr const char* CFG_FILE_NAME = "LumaviewTor.xml";
constexpr const char* CFG_PROFILE_FILE_NAME = "LV_Profile.xml";
constexpr const char* CFG_ROOT_NAME = "Lumvu";
constexpr int32_t CFG_SETTINGS_ROWS = 68;
constexpr int32_t CFG_PROFILE_ROWS = 8;
// Printed values are cut to this many bytes, terminator included.
constexpr size_t CFG_VALUE_SIZE = 260;
// What the dump shows in place of a password, whatever the password is.
constexpr const char* CFG_PASSWORD_MASK = "********";

// The window profile: read from "LV_Profile.xml" at the platform start, never written.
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

// One row of a parameter table. `record` is the record the row's offset points
// into (`cfg`, a copy of it, or `windowProfile`).
struct CfgParam {
  const char* key;
  size_t offset;
  size_t size;
  // "%d", "%ld", "%u", "%lu", "%f", "%s", or "" for a BoxRecord; "%ld" and "%lu"
  // are 32-bit like the rest.
  const char* format;
  // Parse: 1 when the text was taken, 0 when it did not match (field unchanged, or
  // for a BoxRecord the parts read so far taken).
  int32_t (*parse)(const CfgParam& row, const char* text, void* record);
  // Print: the value, cut to size - 1 bytes and terminated; answers 1.
  int32_t (*print)(const CfgParam& row, char* buffer, size_t size, const void* record);
  // Stored protected in the file, masked in the dump.
  bool password;
  // Numbers outside this range are refused (logged; the field keeps its value).
  int64_t minValue;
  int64_t maxValue;
};

std::span<const CfgParam> CFG_settingsTable();
std::span<const CfgParam> CFG_profileTable();

// Services of later modules that the settings call; each has a safe default.
struct SettingsHooks {
  // Per-page settings back to the configured values (view manager). Default: nothing.
  void (*resetPageSettings)();
  // Reads a colour text into a ColorRef; 1 when it is a colour, else 0 with the
  // outputs untouched (drawing layer). Default: no text is a colour, so a
  // `bg_color` is emptied until the drawing layer registers its parser.
  int32_t (*parseColor)(const char* text, uint32_t* color, uint8_t* alpha);
  // Switches the statistics box on when it is off (drawing layer). Default: nothing.
  void (*enableStatsBox)();
  // Asks the page run for a redraw of all objects. Default: nothing.
  void (*requestFullRedraw)();
};
SettingsHooks& CFG_hooks();

// Zero-fills the record when its mark is missing, then sets every default and the
// run-time fields a load initialises; finally the page settings follow.
void CFG_setDefaults();
// Defaults, then the settings file: 1 when the file was read, 0 when it was missing
// or corrupt (the defaults stay). An old file (version below 148) is written back.
// Only a missing file is not reported: one that is empty, not XML, too large, not
// a regular file or not readable is.
int32_t CFG_load();
// The last load found the settings file held by another process (a save in place
// under way, or a stopped instance): a file that is there, never one to write
// the defaults into.
bool CFG_settingsFileHeld();
// A save that met the file held by another process is kept (never waited for):
// this saves it (the settings in force) when one is kept; 1 when written. The
// main cycle calls it.
int32_t CFG_saveIfKept();
// The settings file was held when the start read it, so the defaults are in force:
// true once it is free (the page run then starts again on the file's settings).
// The main cycle asks.
bool CFG_heldSettingsFreeAgain();
// At exit: settings still kept for a held file are told.
void CFG_tellKeptSettings();
// Loads the file (relative to the application folder) as the held settings
// document: 1 on success; 0 when it is missing or corrupt (reported).
int32_t CFG_readXmlFile(const char* name);
// Fills the fields of `record` from the root children of `document`, first
// `rowCount` rows of the table.
void CFG_applyXmlTable(std::span<const CfgParam> table, const XdDocument* document, int32_t rowCount,
                       void* record);
// Applies the held settings document to `record`, then the migrations of older files.
void CFG_fixUpAfterLoad(ConfigRecord* record = &cfg);
// Writes the settings file; 1 when it was written, 0 when it could not be (reported;
// the file on disk is then unchanged), also when a password cannot be protected.
// A file last found corrupt is first copied to "LumaviewTor.xml.bad". A link to a
// file outside the application folder and anything but a regular file are never
// written through. A protected password that could not be read is written back as
// it was read while its field is empty.
int32_t CFG_save();
// The same, announced in the log first.
int32_t CFG_saveWithLog();

int32_t CFG_saveConfig();
// Every key and its value into the log; passwords as CFG_PASSWORD_MASK.
void CFG_dumpToLog();
// Re-opens the log at start-up: a new file with its byte-order mark, then the banner.
void CFG_reopenLog();
// The window profile document, or null when the file is missing or not sound.
const XdDocument* CFG_loadProfile();

int32_t CFG_parseValue(const CfgParam& row, const char* text, void* record);
int32_t CFG_printValue(const CfgParam& row, char* buffer, size_t size, const void* record);
int32_t CFG_parseBoxRecord(const CfgParam& row, const char* text, void* record);
int32_t CFG_printBoxRecord(const CfgParam& row, char* buffer, size_t size, const void* record);

// Service keys of the view.
void CFG_toggleDebugLevel();
void CFG_toggleFullRedraw();

// Drops the held documents, the window profile and the hooks (tests).
void CFG_reset();
