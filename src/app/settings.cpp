#include "app/settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/str.h"

WindowProfile windowProfile{};

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the tables

template <typename T>
consteval bool formatFits(std::string_view format) {
  if (format == "%s") return std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>;
  if (format == "%d" || format == "%ld") return std::is_same_v<T, int32_t>;
  if (format == "%u" || format == "%lu") return std::is_same_v<T, uint32_t>;
  if (format == "%f") return std::is_same_v<T, float>;
  if (format.empty()) return std::is_same_v<T, BoxRecord>;
  return false;
}

template <typename T>
constexpr int64_t lowestOf() {
  return std::is_same_v<T, int32_t> ? INT32_MIN : 0;
}
template <typename T>
constexpr int64_t highestOf() {
  return std::is_same_v<T, int32_t> ? INT32_MAX : std::is_same_v<T, uint32_t> ? UINT32_MAX : 0;
}

// Refuses at compile time a row whose format does not fit its field, or a range
// wider than its type.
template <typename Field, typename T = typename CfgPlainField<Field>::type>
consteval CfgParam makeRow(const char* key, size_t offset, const char* format, bool password,
                           int64_t minValue = lowestOf<T>(), int64_t maxValue = highestOf<T>()) {
  static_assert(sizeof(Field) == sizeof(T), "a shared field keeps the plain field's layout");
  if (!formatFits<T>(format)) throw "the format does not fit the field";
  if (minValue < lowestOf<T>() || maxValue > highestOf<T>() || minValue > maxValue) throw "bad range";
  bool box = format[0] == '\0';
  return CfgParam{key,
                  offset,
                  sizeof(T),
                  format,
                  box ? CFG_parseBoxRecord : CFG_parseValue,
                  box ? CFG_printBoxRecord : CFG_printValue,
                  password,
                  minValue,
                  maxValue};
}

#define ROW(field, format) \
  makeRow<decltype(ConfigRecord::field)>(#field, offsetof(ConfigRecord, field), format, false)
#define RANGE_ROW(field, format, lowest, highest) \
  makeRow<decltype(ConfigRecord::field)>(#field, offsetof(ConfigRecord, field), format, false, lowest, highest)
#define PASSWORD_ROW(field) \
  makeRow<decltype(ConfigRecord::field)>(#field, offsetof(ConfigRecord, field), "%s", true)
#define BOX_ROW(field) makeRow<decltype(ConfigRecord::field)>(#field, offsetof(ConfigRecord, field), "", false)
#define PROFILE_ROW(field, format) \
  makeRow<decltype(WindowProfile::field)>(#field, offsetof(WindowProfile, field), format, false)

// Table order is file order.
constexpr CfgParam settingsTable[] = {
    ROW(version, "%d"),
    ROW(start_page, "%s"),
    ROW(log_file, "%s"),
    ROW(proxy_host, "%s"),
    RANGE_ROW(proxy_port, "%d", 1, 65535),
    ROW(proxy_user, "%s"),
    PASSWORD_ROW(proxy_pass),
    ROW(http_user, "%s"),
    PASSWORD_ROW(http_pass),
    ROW(oxa_user, "%s"),
    PASSWORD_ROW(oxa_pass),
    ROW(prompt_url, "%d"),
    ROW(full_redraw, "%d"),
    // The second byte carries debugLevel2.
    RANGE_ROW(debug_level, "%d", 0, 0xFFFF),
    RANGE_ROW(kiosk, "%d", 0, 6),
    ROW(keep_alive, "%d"),
    ROW(httpd_enabled, "%d"),
    RANGE_ROW(http_port, "%d", 1, 65535),
    ROW(http_bind_ip, "%s"),
    ROW(sip, "%d"),
    // Decimal only: "0x100" reads as 0 here.
    ROW(img_mem_max, "%lu"),
    ROW(temp_dir, "%s"),
    BOX_ROW(warn_btn),
    ROW(remote_mode, "%d"),
    ROW(teq_cache, "%d"),
    BOX_ROW(loading_msg),
    ROW(show_selection, "%d"),
    ROW(config_page, "%s"),
    ROW(config_file, "%s"),
    ROW(httpd_debug_level, "%d"),
    ROW(boot_delay_sec, "%u"),
    RANGE_ROW(set_width, "%d", 0, INT32_MAX),
    RANGE_ROW(set_height, "%d", 0, INT32_MAX),
    RANGE_ROW(inactivity_to_sec, "%d", 0, INT32_MAX),
    RANGE_ROW(inactivity_pts_ms, "%d", 0, INT32_MAX),
    ROW(tmz_en, "%d"),
    ROW(mem_ramdisk_kb, "%u"),
    ROW(mem_heap1_kb, "%u"),
    ROW(mem_heap2_kb, "%u"),
    ROW(mem_heap3_kb, "%u"),
    ROW(mem_heap4_kb, "%u"),
    ROW(mem_lrheap_kb, "%u"),
    ROW(mem_utils_kb, "%u"),
    ROW(mfc_http_en, "%d"),
    ROW(mfc_http_cache, "%d"),
    ROW(http_version, "%d"),
    ROW(shift_hotkeys_en, "%d"),
    ROW(perco_file, "%s"),
    ROW(storage_path, "%s"),
    ROW(built_in_dialog, "%d"),
    ROW(scale_factor, "%f"),
    ROW(export_en, "%d"),
    ROW(export_path, "%s"),
    ROW(check_for_update, "%u"),
    ROW(cookie, "%s"),
    RANGE_ROW(soc_contimeo_ms, "%d", 0, INT32_MAX),
    RANGE_ROW(soc_rcvtimeo_ms, "%d", 0, INT32_MAX),
    RANGE_ROW(soc_sndtimeo_ms, "%d", 0, INT32_MAX),
    ROW(view_alignment, "%d"),
    ROW(bg_color, "%s"),
    ROW(optimize_first_redraw, "%d"),
    RANGE_ROW(return_to_config_page_sec, "%d", 0, INT32_MAX),
    ROW(storage_file_ext, "%s"),
    ROW(oxaagent_en, "%d"),
    ROW(swipe_detection_delay_ms, "%u"),
    ROW(svg_enabled, "%d"),
    ROW(srv_code_page_file, "%s"),
    PASSWORD_ROW(cds3_key),
};
static_assert(std::size(settingsTable) == CFG_SETTINGS_ROWS);

constexpr CfgParam profileTable[] = {
    PROFILE_ROW(version, "%d"), PROFILE_ROW(background_teq, "%s"), PROFILE_ROW(wnd_x, "%d"),
    PROFILE_ROW(wnd_y, "%d"),   PROFILE_ROW(wnd_w, "%d"),          PROFILE_ROW(wnd_h, "%d"),
    PROFILE_ROW(width, "%d"),   PROFILE_ROW(height, "%d"),
};
static_assert(std::size(profileTable) == CFG_PROFILE_ROWS);

#undef ROW
#undef RANGE_ROW
#undef PASSWORD_ROW
#undef BOX_ROW
#undef PROFILE_ROW

// A load copies every field in front of this one; the fields from here on belong
// to other modules and keep their values across reloads.
constexpr size_t kKeptFrom = offsetof(ConfigRecord, singleRunCount);
static_assert(offsetof(ConfigRecord, sndTimeoutMs) < kKeptFrom);
static_assert(offsetof(ConfigRecord, srv_code_page_file) < kKeptFrom);

// Option bits every load sets and clears.
constexpr uint32_t kOptionBitsSet = option_bits::Bit800 | option_bits::Bit20000 | option_bits::Bit40000;
constexpr uint32_t kOptionBitsCleared = option_bits::Bit40;

constexpr int32_t kDefaultTimeoutMs = 10000;

// ---------------------------------------------------------------- module state

void noPageSettings() {}
int32_t noColorParser(const char*, uint32_t*, uint8_t*) { return 0; }
void nothing() {}

constexpr SettingsHooks kDefaultHooks{noPageSettings, noColorParser, nothing, nothing};

struct SettingsState {
  std::unique_ptr<XdDocument> settingsDocument;
  std::unique_ptr<XdDocument> profileDocument;
  SettingsHooks hooks = kDefaultHooks;
  // The settings file as last reported corrupt; the next save keeps a copy of it.
  std::string corruptFile;
  // Protected passwords of the file that could not be read (damaged or other key),
  // by key: written back unchanged while their field is empty.
  std::map<std::string, std::string, std::less<>> unreadablePasswords;
  // The last read found the file held by another process.
  bool fileHeld = false;
  // A save of the settings in force met the file held: a later cycle saves them.
  bool saveKept = false;
};
SettingsState state;

// Loading, saving and the held documents: the start-up, the worker's reloads and
// the Configuration dialog may meet here.
std::recursive_mutex& settingsMutex() {
  static std::recursive_mutex m;
  return m;
}

// ---------------------------------------------------------------- helpers

template <typename T>
T& fieldOf(const CfgParam& row, void* record) {
  return *reinterpret_cast<T*>(static_cast<char*>(record) + row.offset);
}
template <typename T>
const T& fieldOf(const CfgParam& row, const void* record) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + row.offset);
}

// Copies at most size - 1 bytes of a text that need not be terminated within size.
void copyBounded(char* destination, size_t size, const char* source, size_t sourceSize) {
  if (size == 0) return;
  size_t n = std::min(strnlen(source, sourceSize), size - 1);
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

template <size_t N>
void setText(char (&field)[N], const char* text) {
  copyBounded(field, N, text, std::strlen(text));
}

bool isFormat(const CfgParam& row, std::string_view a, std::string_view b = {}) {
  std::string_view f = row.format;
  return f == a || (!b.empty() && f == b);
}

// A decimal integer the way the C library reads one (blanks, sign, digits; the rest
// ignored), accepted when it fits in 32 bits signed or unsigned.
bool readInt32Bits(const char* text, uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool readHex32(const char* text, uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 16);
  if (end == text || errno == ERANGE || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Independent of the process locale, which the window system may change.
bool readFloat(const char* text, float* out) {
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '+' && begin[1] != '-') ++begin;
  float value = 0;
  auto [ptr, ec] = std::from_chars(begin, begin + std::strlen(begin), value);
  if (ec != std::errc() || ptr == begin || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// A decimal int32 the way the C library reads one; false when there is none.
bool readDecimal(const char* text, int32_t* out) {
  uint32_t bits = 0;
  if (!readInt32Bits(text, &bits)) return false;
  *out = static_cast<int32_t>(bits);
  return true;
}

uint32_t rgb(int32_t red, int32_t green, int32_t blue) {
  return (static_cast<uint32_t>(red) & 0xFF) | (static_cast<uint32_t>(green) & 0xFF) << 8 |
         (static_cast<uint32_t>(blue) & 0xFF) << 16;
}

bool fileExists(const char* path) {
  FILE* f = OS_fopenUtf8(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

bool isSound(const XdDocument& document) {
  return document.status != XD_STATUS_FAILED && document.declaration && document.root &&
         XD_declIsValid(document.declaration.get()) && XD_elementIsValid(document.root.get());
}

// Every default, on a record that carries the mark (zero-filled first when not).
void setDefaultsInto(ConfigRecord& r) {
  if (r.initMark != CFG_INIT_MARK) {
    std::memset(&r, 0, sizeof r);
    r.initMark = CFG_INIT_MARK;
  }
  setText(r.start_page, "http://localhost/");
  setText(r.log_file, "LumaviewTor_log.txt");
  setText(r.proxy_host, "");
  r.proxy_port = 80;
  r.prompt_url = 0;
  r.full_redraw = 1;
  r.debug_level = 1;
  r.kiosk = 6;
  r.keep_alive = 1;
  r.http_port = 8085;
  r.sip = 1;
  r.img_mem_max = 104857600;
  setText(r.temp_dir, "~lv~");
  r.warn_btn.flag = 1;
  r.warn_btn.option = 5;
  r.warn_btn.box[0] = 1;
  r.warn_btn.box[1] = 1;
  r.warn_btn.box[2] = 50;
  r.warn_btn.box[3] = 50;
  r.warn_btn.color1 = rgb(255, 128, 64);
  r.warn_btn.color2 = 0;
  setText(r.warn_btn.text, "!");
  r.teq_cache = 1;
  // The loading screen's box and first colour keep what they had.
  r.loading_msg.flag = 1;
  r.loading_msg.option = 0;
  r.loading_msg.color2 = 0;
  setText(r.loading_msg.text, "Loading...");
  setText(r.config_page, "lv_config/lv_config.html");
  setText(r.config_file, "lv_config.ini");
  r.tmz_en = 0;
  r.mem_ramdisk_kb = 8196;
  r.mem_heap1_kb = 10240;
  r.mem_heap2_kb = 10240;
  r.mem_heap3_kb = 40960;
  r.mem_heap4_kb = 10240;
  r.mem_lrheap_kb = 2048;
  r.mem_utils_kb = 10240;
  r.mfc_http_en = 3;
  r.mfc_http_cache = 1;
  r.http_version = 1;
  r.shift_hotkeys_en = 1;
  setText(r.perco_file, "LumaviewTor_perco.xml");
  setText(r.storage_path, "");
  r.built_in_dialog = 0;
  r.scale_factor = 1.0f;
  r.export_en = 0;
  setText(r.export_path, "");
  r.check_for_update = 0;
  r.soc_contimeo_ms = 3000;
  r.view_alignment = 0;
  r.optimize_first_redraw = 1;
  r.return_to_config_page_sec = 10;
  setText(r.storage_file_ext, "");
  r.swipe_detection_delay_ms = 150;
  r.svg_enabled = 1;
  setText(r.srv_code_page_file, "");
  setText(r.cds3_key, "");

  r.debugLevel2 = 0;
  r.bgColorValue = 0;
  r.imageCacheBytes = 0;
  r.tooltipTimeMs = 4000;
  r.tooltipTextColor = 0;
  r.tooltipBackColor = 0xFFFFFF;
  r.pageStartDefault = 3;
  r.optionBits = (r.optionBits | kOptionBitsSet) & ~kOptionBitsCleared;
  r.serverOption = 1;
}

template <auto field>
void copyShared(const ConfigRecord& from, ConfigRecord& to) {
  to.*field = (from.*field).load();
}

// Writes only the bytes that differ: a load that changes nothing writes nothing,
// so the threads that read the settings meanwhile (the web server's among them)
// never meet a write of a value they already have.
void copyChanged(unsigned char* to, const unsigned char* from, size_t n) {
  for (size_t i = 0; i < n;) {
    if (to[i] == from[i]) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && to[j] != from[j]) ++j;
    std::memcpy(to + i, from + i, j - i);
    i = j;
  }
}

// Copies `from` over `to` up to the byte `end`; the fields other threads change
// while it is read are copied in single atomic steps, the option word only with
// `optionBits`.
void copyRecord(const ConfigRecord& from, ConfigRecord& to, size_t end, bool optionBits) {
  struct SharedField {
    size_t at;
    void (*copy)(const ConfigRecord& from, ConfigRecord& to);
  };
  static constexpr SharedField shared[] = {
      {offsetof(ConfigRecord, debug_level), copyShared<&ConfigRecord::debug_level>},
      {offsetof(ConfigRecord, kiosk), copyShared<&ConfigRecord::kiosk>},
      {offsetof(ConfigRecord, sip), copyShared<&ConfigRecord::sip>},
      {offsetof(ConfigRecord, optionBits), copyShared<&ConfigRecord::optionBits>},
      {offsetof(ConfigRecord, conTimeoutMs), copyShared<&ConfigRecord::conTimeoutMs>},
      {offsetof(ConfigRecord, rcvTimeoutMs), copyShared<&ConfigRecord::rcvTimeoutMs>},
      {offsetof(ConfigRecord, sndTimeoutMs), copyShared<&ConfigRecord::sndTimeoutMs>},
  };
  static_assert(offsetof(ConfigRecord, debug_level) < offsetof(ConfigRecord, kiosk) &&
                offsetof(ConfigRecord, kiosk) < offsetof(ConfigRecord, sip) &&
                offsetof(ConfigRecord, sip) < offsetof(ConfigRecord, optionBits) &&
                offsetof(ConfigRecord, optionBits) < offsetof(ConfigRecord, conTimeoutMs) &&
                offsetof(ConfigRecord, conTimeoutMs) < offsetof(ConfigRecord, rcvTimeoutMs) &&
                offsetof(ConfigRecord, rcvTimeoutMs) < offsetof(ConfigRecord, sndTimeoutMs) &&
                offsetof(ConfigRecord, sndTimeoutMs) < kKeptFrom);
  auto* destination = reinterpret_cast<unsigned char*>(&to);
  const auto* source = reinterpret_cast<const unsigned char*>(&from);
  size_t at = 0;
  for (const SharedField& field : shared) {
    copyChanged(destination + at, source + at, field.at - at);
    if (optionBits || field.at != offsetof(ConfigRecord, optionBits)) field.copy(from, to);
    at = field.at + sizeof(int32_t);
  }
  copyChanged(destination + at, source + at, end - at);
}

// A copy of a record that others may change meanwhile.
std::unique_ptr<ConfigRecord> snapshot(const ConfigRecord& record) {
  auto copy = std::make_unique<ConfigRecord>();
  copyRecord(record, *copy, sizeof(ConfigRecord), true);
  return copy;
}

// Copies a finished record over `cfg` in one step. The option word is changed bit by
// bit on the live record, so that a stop request set meanwhile is not lost.
void publish(const ConfigRecord& fresh) {
  copyRecord(fresh, cfg, kKeptFrom, false);
  cfg.optionBits.fetchOr(kOptionBitsSet);
  cfg.optionBits.fetchAnd(~kOptionBitsCleared);
}

void appendSeparator(char* path, size_t size) {
  size_t n = strnlen(path, size);
  if (n == 0 || n >= size - 1 || path[n - 1] == '\\' || path[n - 1] == '/') return;
  path[n] = '\\';
  path[n + 1] = '\0';
}

// The cookie text with every value hidden; the names stay for diagnosis.
std::string maskCookieValues(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(pos, end - pos);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out += pair;
    } else {
      out += pair.substr(0, eq + 1);
      if (eq + 1 < pair.size()) out += "***";
    }
    if (end < text.size()) out += ';';
    pos = end + 1;
  }
  return out;
}

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// The file a settings path names: a link to the settings file (say on a partition
// that survives a reset) stays a link, and the file it points to is the one replaced.
std::string linkTarget(std::string native) {
  std::error_code ec;
  for (int hops = 0; hops < 16 && fs::is_symlink(native, ec); ++hops) {
    fs::path next = fs::read_symlink(native, ec);
    if (ec) break;
    native = (next.is_absolute() ? next : fs::path(native).parent_path() / next).string();
  }
  return native;
}

// False for a link (or a chain of them) whose file lies outside the application
// folder, or that cannot be followed; true for anything else.
bool linkStaysInAppFolder(const std::string& native) {
  std::error_code ec;
  if (!fs::is_symlink(native, ec)) return true;
  fs::path resolved = fs::canonical(native, ec);
  if (ec) return false;
  fs::path folder = fs::canonical(fs::path(OS_toNativePath(OS_getAppFolder())), ec);
  if (ec) return false;
  auto [folderEnd, unused] = std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
  return folderEnd == folder.end();
}

// Writes `record` (its version set to the current one) as the settings file.
int32_t writeSettingsFile(ConfigRecord& record) {
  record.version = CFG_FILE_VERSION;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, CFG_FILE_NAME);
  std::string target = path[0] != '\0' ? OS_matchPathCase(OS_toNativePath(path), true) : std::string();
  if (target.empty()) {
    LOG_error(0, "Failed to save config. file,\n \"%s\"\n", path[0] != '\0' ? path : CFG_FILE_NAME);
    return 0;
  }
  // A link to the settings file is kept and the file it points to replaced, but
  // only inside the application folder: never a file elsewhere.
  if (!linkStaysInAppFolder(target)) {
    LOG_error(0, "Error: settings file \"%s\" is a link out of the application folder; not written!\n", path);
    return 0;
  }
  target = linkTarget(target);

  // The file keeps debugLevel2 in the high byte of debug_level. The record itself
  // is never changed for this, so no reader sees the combined value.
  auto shown = snapshot(record);
  // What was set for this run only (the command line's URL and port, a URL's
  // credentials) is not the operator's: the file keeps what it held, unless the
  // operator has changed the field since.
  if (&record == &cfg) CFG_keepRunOnlyValuesOut(*shown);
  if (shown->debugLevel2 != 0)
    shown->debug_level = static_cast<int32_t>(static_cast<uint32_t>(shown->debugLevel2) << 8 |
                                              static_cast<uint32_t>(shown->debug_level));

  XdDocument document;
  document.declaration = std::make_unique<XdDeclaration>();
  XD_declInit(document.declaration.get(), XD_DEFAULT_DECLARATION);
  XD_declSetEncoding(document.declaration.get(), "UTF-8");
  document.root = std::make_unique<XdElement>();
  XdElement* root = document.root.get();
  XD_elementInit(root, nullptr, CFG_ROOT_NAME);
  XD_elementAddConfigComment(root);
  bool sealed = true;
  // Passwords written protected from the field: a value kept unread is replaced.
  std::vector<const char*> protectedNow;
  for (const CfgParam& row : settingsTable) {
    char value[CFG_VALUE_SIZE];
    row.print(row, value, sizeof value, shown.get());
    XdElement* element = XD_elementAddChild(root, row.key);
    if (XD_elementFindChild(root, row.key) == nullptr) {
      std::fputs("Error, element not found!\r\n", stderr);
      continue;
    }
    auto unreadable = row.password ? state.unreadablePasswords.find(row.key) : state.unreadablePasswords.end();
    if (value[0] == '\0' && unreadable != state.unreadablePasswords.end()) {
      XD_elementAddText(element, unreadable->second);
    } else if (row.password && value[0] != '\0') {
      std::string protectedValue = SEC_protect(value);
      // Neither in clear nor as an empty text, which the next load would take as
      // "no password": the file on disk keeps the password it holds.
      sealed = sealed && !protectedValue.empty();
      XD_elementAddText(element, protectedValue);
      protectedNow.push_back(row.key);
    } else {
      XD_elementAddText(element, value);
    }
    std::memset(value, 0, sizeof value);
  }
  std::memset(shown.get(), 0, sizeof(ConfigRecord));
  if (!sealed) {
    LOG_error(0, "Failed to save config. file,\n \"%s\"\n", path);
    return 0;
  }
  XD_elementSetIndent(root, XdIndent{true, 2, true});

  // Written beside the file and put in its place only when whole, so that a failed
  // write never leaves a cut settings file behind. Made for the user only (it names
  // users and hosts); a file being replaced keeps the mode the operator gave it. A
  // pipe or a device in its place is no settings file, and a file made read-only
  // stays as it is, as it would when written in place.
  OsFileReplacement file(
      target, OsReplaceOptions{.createMode = 0600, .umaskNarrows = false, .followLinks = false, .matchCase = false});
  const bool written =
      file.stream() != nullptr &&
      // A file that could not be read is kept aside, not lost under the defaults.
      (state.corruptFile != target || OS_keepUnreadFile(target)) &&
      XD_docWrite(file.stream(), &document) && file.commit();
  if (!written) {
    // Another process holds the file (it goes in place): kept, and saved by a later
    // cycle once the file is free; one line while it lasts.
    if (errno == EAGAIN && &record == &cfg) {
      if (!state.saveKept) LOG_print(1, "Settings kept, saved once the file is free: \"%s\"\n", path);
      state.saveKept = true;
      return 0;
    }
    LOG_error(0, "Failed to save config. file,\n \"%s\"\n", path);
    return 0;
  }
  state.saveKept = false;
  for (const char* key : protectedNow) state.unreadablePasswords.erase(key);
  state.corruptFile.clear();
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- tables and hooks

std::span<const CfgParam> CFG_settingsTable() { return settingsTable; }
std::span<const CfgParam> CFG_profileTable() { return profileTable; }

SettingsHooks& CFG_hooks() { return state.hooks; }

// ---------------------------------------------------------------- values

int32_t CFG_parseValue(const CfgParam& row, const char* text, void* record) {
  if (text == nullptr || record == nullptr) return 0;
  if (isFormat(row, "%s")) {
    // Cut, a path or URL would name another file or page: a text longer than its
    // field is not taken, as one that does not parse is not.
    const size_t length = std::strlen(text);
    if (length >= row.size) {
      LOG_error(0, "Error: settings value %s of %d bytes is too long (at most %d) and not taken!\n", row.key,
                static_cast<int32_t>(length), static_cast<int32_t>(row.size) - 1);
      return 0;
    }
    copyBounded(&fieldOf<char>(row, record), row.size, text, length);
    return 1;
  }
  if (isFormat(row, "%f")) return readFloat(text, &fieldOf<float>(row, record)) ? 1 : 0;
  if (isFormat(row, "%d", "%ld") || isFormat(row, "%u", "%lu")) {
    const bool isSigned = isFormat(row, "%d", "%ld");
    int64_t value = 0;
    bool outOfRange = false;
    if (isFormat(row, "%d", "%u") && text[0] == '0' && text[1] == 'x') {
      // Hexadecimal gives the bits of the field, as "%x" would.
      uint32_t bits = 0;
      if (!readHex32(text + 2, &bits)) return 0;
      value = isSigned ? static_cast<int64_t>(static_cast<int32_t>(bits)) : static_cast<int64_t>(bits);
    } else {
      errno = 0;
      char* end = nullptr;
      long long read = std::strtoll(text, &end, 10);
      if (end == text) return 0;
      outOfRange = errno == ERANGE;
      value = read;
    }
    // An unsigned key takes no negative text, and no key a value outside its range.
    if (outOfRange || value < row.minValue || value > row.maxValue) {
      LOG_error(0, "Error: settings value %s \"%.40s\" is out of range (%lld to %lld) and not taken!\n", row.key,
                text, static_cast<long long>(row.minValue), static_cast<long long>(row.maxValue));
      return 0;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    std::memcpy(&fieldOf<uint32_t>(row, record), &bits, sizeof bits);
    return 1;
  }
  return 0;
}

int32_t CFG_printValue(const CfgParam& row, char* buffer, size_t size, const void* record) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  if (record == nullptr) return 1;
  if (isFormat(row, "%s")) {
    copyBounded(buffer, size, &fieldOf<char>(row, record), row.size);
  } else if (isFormat(row, "%f")) {
    // "%g" in the C locale: 1.0 gives "1", 1.5 gives "1.5".
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, static_cast<double>(fieldOf<float>(row, record)),
                                   std::chars_format::general, 6);
    *(ec == std::errc() ? end : text) = '\0';
    copyBounded(buffer, size, text, sizeof text);
  } else if (isFormat(row, "%u", "%lu")) {
    std::snprintf(buffer, size, "%u", fieldOf<uint32_t>(row, record));
  } else if (isFormat(row, "%d", "%ld")) {
    std::snprintf(buffer, size, "%d", fieldOf<int32_t>(row, record));
  }
  return 1;
}

int32_t CFG_parseBoxRecord(const CfgParam& row, const char* text, void* record) {
  if (text == nullptr || record == nullptr) return 0;
  BoxRecord& b = fieldOf<BoxRecord>(row, record);
  int32_t value = 0;
  if (!readDecimal(text, &value)) return 0;
  b.flag = value;
  // The option follows a one-digit flag and its ';'.
  if (std::strlen(text) < 2 || !readDecimal(text + 2, &value)) return 0;
  b.option = value;
  const char* labelStart = std::strchr(text + 2, ';');
  if (labelStart == nullptr) return 0;
  ++labelStart;
  const char* labelEnd = std::strchr(labelStart, ';');
  if (labelEnd == nullptr) return 0;
  copyBounded(b.text, sizeof b.text, labelStart, static_cast<size_t>(labelEnd - labelStart));
  int box[4];
  if (std::sscanf(labelEnd + 1, "%d,%d,%d,%d;", &box[0], &box[1], &box[2], &box[3]) != 4) return 0;
  std::copy(std::begin(box), std::end(box), b.box);
  // The four box values take at least 7 characters, so labelEnd + 2 is inside the text.
  const char* first = std::strchr(labelEnd + 2, ';');
  int red = 0, green = 0, blue = 0;
  if (first == nullptr || std::sscanf(first, ";%d,%d,%d", &red, &green, &blue) != 3) return 0;
  b.color1 = rgb(red, green, blue);
  const char* second = std::strchr(first + 1, ';');
  if (second == nullptr || std::sscanf(second, ";%d,%d,%d", &red, &green, &blue) != 3) return 0;
  b.color2 = rgb(red, green, blue);
  return 1;
}

int32_t CFG_printBoxRecord(const CfgParam& row, char* buffer, size_t size, const void* record) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  if (record == nullptr) return 1;
  const BoxRecord& b = fieldOf<BoxRecord>(row, record);
  std::snprintf(buffer, size, "%d;%d;%.*s;%d,%d,%d,%d;%u,%u,%u;%u,%u,%u;", b.flag, b.option,
                static_cast<int>(strnlen(b.text, sizeof b.text)), b.text, b.box[0], b.box[1], b.box[2], b.box[3],
                b.color1 & 0xFF, (b.color1 >> 8) & 0xFF, (b.color1 >> 16) & 0xFF, b.color2 & 0xFF,
                (b.color2 >> 8) & 0xFF, (b.color2 >> 16) & 0xFF);
  return 1;
}

// ---------------------------------------------------------------- the settings file

void CFG_setDefaults() {
  std::lock_guard lock(settingsMutex());
  CFG_ensureInitialised();
  auto fresh = snapshot(cfg);
  setDefaultsInto(*fresh);
  publish(*fresh);
  state.hooks.resetPageSettings();
}

int32_t CFG_readXmlFile(const char* name) {
  std::lock_guard lock(settingsMutex());
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, name);
  if (path[0] == '\0') return 0;
  // Read whole and bounded, regular files only: a pipe or a device in its place
  // must not hold up the start.
  std::string bytes;
  OsReadResult read = OS_readSmallFile(path, OS_SMALL_FILE_MAX, &bytes);
  state.fileHeld = read == OsReadResult::Held;
  if (read == OsReadResult::Held) {
    // Another process is saving it (or stopped in the middle of a save): what was
    // read before stays in force, and without it the defaults run, which a save
    // never puts over the file without keeping it aside.
    if (state.settingsDocument) {
      LOG_print(1, "Settings file \"%s\" is held by another process: the settings read before stay in force\n", name);
      return 1;
    }
    // Also before the log opens.
    LOG_error(0, "Settings file \"%s\" is held by another process: the defaults are in force\n", name);
    state.corruptFile = linkTarget(OS_matchPathCase(OS_toNativePath(path), true));
    return 0;
  }
  if (read == OsReadResult::Missing) return 0;
  if (read == OsReadResult::NotRegular || read == OsReadResult::Failed) {
    LOG_error(0, "Error: settings file \"%s\" is %s!\n", name, OS_readResultText(read));
    return 0;
  }
  auto document = std::make_unique<XdDocument>();
  // Bytes without any markup (empty, plain text, a NUL in front) are no usable
  // defaults: like any other unreadable content they are corrupt.
  bool markup = read == OsReadResult::Ok && XD_bytesToUtf8(bytes.data(), bytes.size()).find('<') != std::string::npos;
  if (markup) {
    XD_docLoadBuffer(document.get(), bytes.data(), bytes.size());
    document->fileName = path;
  }
  if (!markup || !isSound(*document)) {
    LOG_error(0, "Error: XML file \"%s\" is corrupt (or not a XML file)!\n", name);
    state.corruptFile = linkTarget(OS_matchPathCase(OS_toNativePath(path), true));
    return 0;
  }
  state.corruptFile.clear();
  state.unreadablePasswords.clear();
  state.settingsDocument = std::move(document);
  return 1;
}

void CFG_applyXmlTable(std::span<const CfgParam> table, const XdDocument* document, int32_t rowCount,
                       void* record) {
  if (document == nullptr || !document->root || record == nullptr || rowCount <= 0) return;
  size_t rows = std::min(table.size(), static_cast<size_t>(rowCount));
  for (size_t i = 0; i < rows; ++i) {
    const CfgParam& row = table[i];
    const XdElement* element = XD_elementFindChild(document->root.get(), row.key);
    if (element == nullptr) continue;
    if (element->texts.empty()) {
      if (isFormat(row, "%s")) fieldOf<char>(row, record) = '\0';
      continue;
    }
    std::string plain = XD_unescapeText(element->texts.front().text);
    // Older files hold the password itself, which is taken as it stands.
    if (row.password && SEC_isProtected(plain)) {
      std::string password = SEC_unprotect(plain);
      // One that cannot be read (another user's key, a damaged key or text) is like
      // a text that does not parse: the field keeps what it had, and the stored
      // value is kept for the next save rather than lost.
      if (password.empty()) {
        std::lock_guard lock(settingsMutex());
        state.unreadablePasswords[row.key] = std::move(plain);
        continue;
      }
      wipe(plain);
      plain = std::move(password);
    }
    row.parse(row, plain.c_str(), record);
    if (row.password) wipe(plain);
  }
}

void CFG_fixUpAfterLoad(ConfigRecord* record) {
  if (record == nullptr) return;
  std::lock_guard lock(settingsMutex());
  ConfigRecord& r = *record;
  CFG_applyXmlTable(settingsTable, state.settingsDocument.get(), CFG_SETTINGS_ROWS, &r);
  if ((r.debug_level & 0xFF00) != 0) {
    r.debugLevel2 = r.debug_level >> 8;
    r.debug_level &= 0xFF;
  }
  int32_t stored = r.version;
  if (stored < 133 && r.img_mem_max == 2097152) r.img_mem_max = 104857600;
  if (stored < 144 && r.teq_cache == 0) r.teq_cache = 1;
  appendSeparator(r.export_path, sizeof r.export_path);
  appendSeparator(r.storage_path, sizeof r.storage_path);
  if (r.warn_btn.box[0] == 1 && r.warn_btn.box[1] == 1 && r.warn_btn.box[2] == 23 && r.warn_btn.box[3] == 23) {
    r.warn_btn.box[2] = 50;
    r.warn_btn.box[3] = 50;
  }
  if (r.kiosk == 6 && r.scale_factor <= 0.0f) r.kiosk = 5;
  if (stored <= 147) {
    const char* page = r.start_page[0] == '/' ? r.start_page + 1 : r.start_page;
    if (STR_equalNoCase(page, "start.html")) setText(r.start_page, "Start.html");
  }
}

int32_t CFG_load() {
  std::lock_guard lock(settingsMutex());
  CFG_ensureInitialised();
  // A save kept for a file another process held: the settings in force are newer
  // than the file, and stay until they are saved.
  if (state.saveKept) {
    writeSettingsFile(cfg);
    if (state.saveKept) return 1;
  }
  // Built aside and copied over `cfg` when finished: other threads read `cfg`
  // meanwhile. Keys without a default keep what they had.
  auto fresh = snapshot(cfg);
  // Such a key keeps what it had before this run set it (a URL's credentials): the
  // run's value would otherwise outlive the run as if it were the operator's.
  CFG_keepRunOnlyValuesOut(*fresh);
  setDefaultsInto(*fresh);
  if (OS_getAppFolder()[0] == '\0') OS_selectWorkingFolder();

  int32_t result = 0;
  if (CFG_readXmlFile(CFG_FILE_NAME)) {
    CFG_fixUpAfterLoad(fresh.get());
    if (fresh->version < CFG_FILE_VERSION) {
      if (fresh->debug_level > 0) LOG_print(0, "Save config file...\n");
      writeSettingsFile(*fresh);
    }
    result = 1;
  }
  fresh->conTimeoutMs = fresh->soc_contimeo_ms != 0 ? fresh->soc_contimeo_ms : kDefaultTimeoutMs;
  fresh->rcvTimeoutMs = fresh->soc_rcvtimeo_ms != 0 ? fresh->soc_rcvtimeo_ms : kDefaultTimeoutMs;
  fresh->sndTimeoutMs = fresh->soc_sndtimeo_ms != 0 ? fresh->soc_sndtimeo_ms : kDefaultTimeoutMs;
  fresh->bgColorValue = 0;
  if (fresh->bg_color[0] != '\0') {
    uint32_t color = 0;
    if (state.hooks.parseColor(fresh->bg_color, &color, nullptr))
      fresh->bgColorValue = color;
    else
      fresh->bg_color[0] = '\0';
  }
  publish(*fresh);
  // The live settings are the file's again: what the command line set has ended.
  CFG_forgetRunOnlyValues();
  std::memset(fresh.get(), 0, sizeof(ConfigRecord));
  state.hooks.resetPageSettings();
  if (cfg.debug_level > 1) state.hooks.enableStatsBox();
  return result;
}

bool CFG_heldSettingsFreeAgain() {
  std::lock_guard lock(settingsMutex());
  if (!state.fileHeld || state.settingsDocument) return false;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, CFG_FILE_NAME);
  std::string bytes;
  if (path[0] == '\0' || OS_readSmallFile(path, OS_SMALL_FILE_MAX, &bytes) == OsReadResult::Held) return false;
  std::fill(bytes.begin(), bytes.end(), '\0');
  state.fileHeld = false;
  LOG_print(1, "Settings file \"%s\" is free again: the settings are read\n", CFG_FILE_NAME);
  return true;
}

void CFG_tellKeptSettings() {
  std::lock_guard lock(settingsMutex());
  if (state.saveKept)
    LOG_print(1, "Settings not saved, the file is still held by another process: \"%s\"\n", CFG_FILE_NAME);
}

int32_t CFG_saveIfKept() {
  std::lock_guard lock(settingsMutex());
  return state.saveKept ? writeSettingsFile(cfg) : 0;
}

bool CFG_settingsFileHeld() {
  std::lock_guard lock(settingsMutex());
  return state.fileHeld;
}

int32_t CFG_save() {
  std::lock_guard lock(settingsMutex());
  return writeSettingsFile(cfg);
}

int32_t CFG_saveWithLog() {
  if (cfg.debug_level > 0) LOG_print(0, "Save config file...\n");
  return CFG_save();
}

int32_t CFG_saveConfig() { return CFG_saveWithLog(); }

void CFG_dumpToLog() {
  LOG_print(0, "\nConfiguration File: \"%s\"\n\n", CFG_FILE_NAME);
  for (const CfgParam& row : settingsTable) {
    size_t keyLength = std::strlen(row.key);
    const char* tabs = keyLength <= 5 ? "\t\t\t" : keyLength <= 13 ? "\t\t" : "\t";
    std::string shown;
    if (row.password) {
      shown = CFG_PASSWORD_MASK;
    } else {
      char value[CFG_VALUE_SIZE];
      row.print(row, value, sizeof value, &cfg);
      shown = std::string_view(row.key) == "cookie" ? maskCookieValues(value) : SEC_maskSecretsInText(value);
    }
    LOG_print(0, "- %s%s: \"%s\"\n", row.key, tabs, shown.c_str());
  }
  LOG_print(0, "\n");
}

void CFG_reopenLog() {
  if (!LOG_isOpen() && cfg.log_file[0] != '\0') LOG_startNewFile();
  // Clears the suspended mark, closes an open file, reopens it with the banner.
  LOG_open(true);
}

// ---------------------------------------------------------------- window profile

const XdDocument* CFG_loadProfile() {
  std::lock_guard lock(settingsMutex());
  state.profileDocument.reset();
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, CFG_PROFILE_FILE_NAME);
  if (path[0] == '\0' || !fileExists(path)) return nullptr;
  auto document = std::make_unique<XdDocument>();
  XD_docLoad(document.get(), path);
  if (!isSound(*document)) {
    LOG_print(1, "Error: XML file \"%s\" is corrupt (or not a XML file)!\n", CFG_PROFILE_FILE_NAME);
    return nullptr;
  }
  XD_elementCompact(document->root.get());
  XD_declCompact(document->declaration.get());
  state.profileDocument = std::move(document);
  return state.profileDocument.get();
}

// ---------------------------------------------------------------- service keys

void CFG_toggleDebugLevel() {
  if (cfg.debug_level != 0) {
    LOG_print(1, "debug_level: 0\n");
    LOG_flush();
    LOG_close();
    cfg.debug_level = 0;
  } else {
    cfg.debug_level = 1;
    LOG_printInt(1, "debug_level: %d\n", 1);
    LOG_flush();
  }
}

void CFG_toggleFullRedraw() {
  cfg.full_redraw = cfg.full_redraw == 0 ? 1 : 0;
  if (cfg.debug_level != 0) {
    LOG_printInt(0, "full_redraw: %d\n", cfg.full_redraw);
    LOG_flush();
  }
  if (cfg.full_redraw != 0) state.hooks.requestFullRedraw();
}

void CFG_reset() {
  std::lock_guard lock(settingsMutex());
  CFG_forgetRunOnlyValues();
  state.settingsDocument.reset();
  state.profileDocument.reset();
  state.corruptFile.clear();
  state.unreadablePasswords.clear();
  state.fileHeld = false;
  state.saveKept = false;
  state.hooks = kDefaultHooks;
  windowProfile = WindowProfile{};
}
