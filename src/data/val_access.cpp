#include "data/val_access.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_kept_records.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"

namespace {

const char* defaultGetText(const char* text) { return VAL_resolveName(text); }
void logPageCommand(const char* text) { LOG_print(1, "Page command not available: %s\n", text); }
// The view manager takes page starts through the stores' hook table as well.
void forwardStartUrl(const char* url) { DATA_hooks().VM_startUrl(url); }
void logOpen(const char* url) { LOG_print(1, "No desktop opener for: %s\n", url); }
int noProbe(const char* url) {
  LOG_print(1, "Cannot probe URL: %s\n", url);
  return -1;
}
bool htmlEnding(const char* url) {
  return STR_findSuffix(url, ".html", STR_charEqualNoCase) != nullptr ||
         STR_findSuffix(url, ".htm", STR_charEqualNoCase) != nullptr;
}
void logSound(const char* path) { LOG_print(1, "No sound output for: %s\n", path); }
int noDownload(const char* url, const char*) {
  LOG_print(1, "Cannot download: %s\n", url);
  return -1;
}
void logBox(const char* text, int) { LOG_print(1, "%s\n", text); }
int noDialog(char*, int, const char*) { return 0; }
bool notRunning() { return false; }
bool noCtrl() { return false; }
void keepCtrl() {}
const char* sameUrl(const char* url) { return url; }

int32_t configError = 0;
void keepConfigError(int32_t code) { configError = code; }

constexpr ValAccessHooks kDefaults = {defaultGetText, logPageCommand, forwardStartUrl, logOpen,    noProbe,
                                      htmlEnding,     logSound,       noDownload,  logBox,     noDialog,
                                      notRunning,     noCtrl,         keepCtrl,    sameUrl,    keepConfigError};
ValAccessHooks hooks = kDefaults;

char absoluteUrl[VAL_PATH_SIZE * 2];

bool isPpoKind(int kind) { return kind == VAL_PPO || kind == VAL_PWPPO; }
bool isCoKind(int kind) { return kind == VAL_CO || kind == VAL_PWCO; }
bool colonAfterFirst(const char* url) { return url[0] != '\0' && std::strchr(url + 1, ':') != nullptr; }
bool endsWithNoCase(const char* text, const char* ending) {
  return STR_findSuffix(text, ending, STR_charEqualNoCase) != nullptr;
}

// Characters of a text file, taken in the mode its open detected, as UTF-8.
template <typename Put>
int convertFile(FileHandle handle, int room, Put put) {
  int written = 0;
  for (bool taken = true; taken;) {
    const int left = room - written;
    if (left < 2) break;
    int32_t c = FS_getc(handle);
    if (c < 0) break;
    if (c == 0 || c > 0xFFFF) c = '?';
    if (c >= 0x80 && left < 4) break;
    char bytes[4];
    const int n = STR_utf8Encode(static_cast<uint32_t>(c), bytes);
    for (int i = 0; i < n && taken; ++i) taken = put(bytes[i]);
    written += n;
  }
  return written;
}

// convertFile over whole blocks for the byte-wise modes (UTF-8 and 8-bit), written
// to a RAM file: runs of ASCII go over as they are, every other byte is decoded as
// FS_getc decodes it (a NUL or a character beyond 16 bits becomes '?', a broken
// UTF-8 lead or a sequence cut by the end ends the text). Many megabytes of a
// viewer's source are copied at every draw; byte by byte that took ages.
// A full RAM disk ends the copy: the rest of the file is not read (*whole = false).
int convertFileBlocks(FileHandle handle, int32_t mode, int32_t ramHandle, bool* whole) {
  constexpr int32_t kBlock = 1 << 16;
  static thread_local uint8_t block[kBlock + 8];
  int32_t len = 0, pos = 0, written = 0;
  char out[8];
  auto more = [&](int32_t need) {  // at least `need` bytes from pos, false at the end
    if (len - pos >= need) return true;
    std::memmove(block, block + pos, static_cast<size_t>(len - pos));
    len -= pos;
    pos = 0;
    while (len < need) {
      const int32_t n = FS_read(block + len, kBlock - len, handle);
      if (n <= 0) return false;
      len += n;
    }
    return true;
  };
  bool full = false;
  // A full disk keeps what fitted, as byte-wise writes would, and nothing after it.
  auto put = [&](const void* data, int32_t n) {
    if (!full && FS_fileWrite(data, n, ramHandle) != n) {
      for (int32_t i = 0; i < n && !full; ++i) full = FS_filePutc(static_cast<const uint8_t*>(data)[i], ramHandle) < 0;
      full = true;
    }
    written += n;
  };
  while (!full && more(1)) {
    int32_t run = pos;
    // Eight bytes at a time while none is 0 or above 0x7F.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (uint64_t word; run + 8 <= len; run += 8) {
      std::memcpy(&word, block + run, 8);
      if (((word - kOnes) | word) & kHigh) break;
    }
    while (run < len && block[run] != 0 && block[run] < 0x80) ++run;
    if (run > pos) {
      put(block + pos, run - pos);
      pos = run;
      continue;
    }
    const uint8_t lead = block[pos];
    uint32_t c = lead;
    int32_t used = 1;
    if (lead >= 0x80 && mode == FS_TEXT_UTF8) {
      const int extra = CP_utf8LeadBytes(lead, &c);
      if (extra < 0 || !more(1 + extra)) break;
      for (int i = 1; i <= extra; ++i) c = (c << 6) | (block[pos + i] & 0x3Fu);
      used = 1 + extra;
    }
    pos += used;
    if (c == 0 || c > 0xFFFF) c = '?';
    put(out, STR_utf8Encode(c, out));
  }
  *whole = !full;
  return written;
}

// A folder given by the configuration, ending with '/'.
std::string asFolder(const char* folder) {
  std::string f = folder != nullptr ? folder : "";
  for (char& c : f)
    if (c == '\\') c = '/';
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

bool hasParentStep(const std::string& path) {
  return path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
         (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

// A file name into a VAL_PATH_SIZE buffer whole; one that does not fit is refused
// (logged), as cut it would name another file. "" names none (the resolver refused
// the name and said so).
bool wholeFileName(char* out, const char* name) {
  if (name != nullptr && name[0] == '\0') return false;
  if (STR_copyWhole(out, name, VAL_PATH_SIZE)) return true;
  if (name != nullptr) LOG_print(1, "File name too long: %s\n", LOG_excerpt(name).c_str());
  return false;
}

// A FILE destination on disk: only inside the project or the storage folder, with
// its folders made, and written whole (a temporary file put on the disk and renamed
// over it), so it is never left empty or cut.
int writeDiskFile(const std::string& path, const char* text) {
  bool inside = false;
  for (const std::string& folder : {asFolder(OS_getHmiPath()), asFolder(cfg.storage_path)})
    if (folder.size() > 1 && path.compare(0, folder.size(), folder) == 0) inside = true;
  // Nor one of the program's own files there (its settings, its log), nor a name it
  // makes beside a file for itself (a save's temporary, records kept for a held file).
  const std::string_view base = std::string_view(path).substr(path.rfind('/') + 1);
  if (!inside || hasParentStep(path) || OS_isOwnFile(path) || OS_isTemporaryName(base) ||
      OS_isKeptRecordsName(base)) {
    LOG_print(1, "File outside the project and storage folders: %s\n", path.c_str());
    return 0;
  }
  Corva_createPath(path.c_str());
  // A link is not written through: it could lead out of the folders.
  if (OS_replaceFile(OS_toNativePath(path.c_str()), text, OsReplaceOptions{.followLinks = false})) return 1;
  LOG_print(1, "Failed to write file: %s\n", path.c_str());
  return 0;
}

int assignFile(const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return 0;
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (OS_isAbsolutePath(path.c_str())) return writeDiskFile(path, text);
  if (hasParentStep(path)) {
    LOG_print(1, "File outside the project and storage folders: %s\n", name);
    return 0;
  }
  FileHandle handle = RD_open(path.c_str(), "w", 1);
  if (handle < FS_RAM_FIRST || handle > FS_RAM_LAST) return 0;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  const bool written = FS_fileWrite(text, length, handle) == length;
  FS_close(handle);
  return written ? 1 : 0;
}

void assignCo(const char* name, const char* text, int kind, int* result) {
  const char* resolved = VAL_resolveName(name);
  if (resolved == nullptr) return;
  char target[VAL_PATH_SIZE];
  STR_copy(target, resolved, sizeof target);
  if (kind == VAL_PWCO) CO_markPassword(target);
  *result = CO_setValue(target, text);
  if (*result && hooks.actionRunning()) {
    // A system CO when those are wired, else a stored one.
    const char* update = CO_getValue("LV_UpdateAfterCoWrite");
    if (update != nullptr && WNUM_atol(update) != 0) DATA_hooks().VM_setRedrawNeeded();
  }
}

bool listedEnding(const char* url, const char* list) {
  char copy[sizeof cfg.storage_file_ext];
  STR_copy(copy, list, sizeof copy);
  for (char* ending = std::strtok(copy, ";"); ending != nullptr; ending = std::strtok(nullptr, ";"))
    if (ending[0] != '\0' && endsWithNoCase(url, ending)) return true;
  return false;
}

bool isDocument(const char* url) {
  static constexpr const char* kEndings[] = {".pdf", ".txt", ".log", ".doc", ".docx", ".xls", ".csv",
                                             ".tsv", ".xml", ".svg", ".bmp", ".gif", ".png", ".jpg",
                                             ".jpeg", ".avi", ".mp3", ".mp4", ".mpeg"};
  for (const char* ending : kEndings)
    if (endsWithNoCase(url, ending)) return true;
  return false;
}

bool hasOwnScheme(const char* url) {
  static constexpr const char* kSchemes[] = {"tel:",    "sms:",   "mailto:", "ftp:",  "file:",    "telnet:",
                                             "gopher:", "news:",  "nntp:",   "wais:", "prospero:"};
  for (const char* scheme : kSchemes)
    if (STR_startsWithNoCase(scheme, url)) return true;
  return false;
}

// The page-load error of a probe result: the code LV_Config_Error reports, and the line.
int reportProbe(int probe) {
  int32_t code = 0;
  if (probe == -1) {
    code = 1;
    LOG_print(1, " No connection to host!\n");
  } else if (probe == -10) {
    code = 10;
    LOG_print(1, " No route to host!\n");
  } else if (probe == 401 || probe == 403 || probe == 407) {
    code = 4;
    LOG_print(1, " Error: %d\n", probe);
  } else if (probe >= 400 && probe <= 599) {
    code = 2;
    LOG_print(1, " Error: %d\n", probe);
  } else if (probe == -3) {
    code = 5;
    LOG_print(1, " Empty file!\n");
  } else if (probe == -6 || probe == -7) {
    code = 5;
    LOG_print(1, " Invalid HTML file!\n");
  } else if (probe == -14) {
    code = 8;
    LOG_print(1, " Invalid URL!\n");
  }
  if (code != 0) hooks.setConfigError(code);
  return code;
}

// What the desktop is handed opens a local file only among the page's files.
bool desktopMayOpen(const char* url) {
  std::string path;
  if (!OS_localFileOfUrl(url, &path)) return true;
  return OS_isPageSidePath(path, url);
}

void openWithDesktop(const char* url) {
  if (desktopMayOpen(url)) hooks.openWithDesktop(url);
}

int assignUrl(const char* text, const char* target) {
  // A URL names a page or a file of a server: cut, it would be another.
  const char* resolved = VAL_resolveFileName(text, false);
  if (resolved == nullptr || resolved[0] == '\0') return 1;
  char url[VAL_PATH_SIZE * 2];
  STR_copy(url, resolved, sizeof url);
  const char* where = target != nullptr ? target : "";
  if (std::strcmp(where, "_self") == 0 && hooks.ctrlHeld() && colonAfterFirst(url)) {
    hooks.clearCtrl();
    openWithDesktop(url);
    return 1;
  }
  if (std::strcmp(where, "_blank") == 0) {
    openWithDesktop(VAL_absoluteUrl(url));
    return 1;
  }
  if (cfg.storage_file_ext[0] != '\0' && listedEnding(url, cfg.storage_file_ext)) {
    VAL_downloadToFile(url);
    return 1;
  }
  if (isDocument(url)) {
    openWithDesktop(VAL_absoluteUrl(url));
    return 1;
  }
  if (hasOwnScheme(url)) {
    openWithDesktop(url);
    return 1;
  }
  LOG_suppressBox();
  const int probe = hooks.probePageType(url);
  LOG_allowBox();
  if (reportProbe(probe) != 0) return probe;
  if (hooks.isHtmlUrl(url))
    hooks.startUrl(url);
  else if (endsWithNoCase(url, ".wav") || endsWithNoCase(url, ".wave"))
    hooks.playSound(url);
  return probe;
}

// A file a value names: the program's, the project's or the server's, else a web
// client's upload of that name (data for the pages; nothing else reads uploads).
FileHandle openValueFile(const char* path) {
  if (path == nullptr) return -1;
  OsPageNames pageNames;
  FileHandle handle = FS_open(path, "rt");
  return handle >= 0 ? handle : FS_openUpload(path, "rt");
}

}  // namespace

ValAccessHooks& VAL_hooks() { return hooks; }
int32_t VAL_configError() { return configError; }

void VAL_resetAccess() {
  hooks = kDefaults;
  configError = 0;
}

const char* VAL_kindName(int kind) {
  static constexpr const char* kNames[15] = {"UNDEFINED", "PPO",   "LANG",  "STRING", "FILE",
                                             "CO",        "TEQINDEX", "URL", "SYMBOL", "PWPPO",
                                             "PWCO",      "COLOR", "FONT",  "?",      "CGI"};
  static char number[16];
  if (kind >= 0 && kind < 15) return kNames[kind];
  WNUM_printInt32(number, sizeof number, kind);
  return number;
}

const char* VAL_getText(const char* text, int kind) {
  if (text == nullptr) return nullptr;
  if (isPpoKind(kind)) return PPO_getValue(text);
  if (kind == VAL_LANG) return hooks.htmlGetText(text);
  if (kind == VAL_STRING || kind == VAL_LITERAL) return text;
  if (isCoKind(kind)) {
    const char* name = VAL_resolveName(text);
    return name != nullptr ? CO_getValue(name) : nullptr;
  }
  return nullptr;
}

int VAL_getTextCopy(const char* text, int kind, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (text == nullptr) return 0;
  if (isPpoKind(kind)) return PPO_getValueCopy(text, out);
  if (kind == VAL_LANG) return VAL_resolveHooks().htmlLookupRef(text, out);
  if (kind == VAL_STRING || kind == VAL_LITERAL) {
    STR_copy(out, text, 256);
    return 1;
  }
  // Only files and COs are looked up by name; other kinds may carry no text at all.
  if (kind == VAL_FILE) {
    char path[VAL_PATH_SIZE];
    if (!wholeFileName(path, VAL_resolveFileName(text, false))) return 0;
    int found = 0;
    VAL_readTextFile(256, out, path, &found);
    return found;
  }
  if (isCoKind(kind)) return CO_getValueCopy(VAL_resolveName(text), out);
  return 0;
}

int32_t VAL_getInt(const char* text, int kind) {
  const char* value = VAL_getText(text, kind);
  if (value == nullptr) {
    LOG_print(1, "Undefined source \"%s\" ", text != nullptr ? text : "");
    LOG_print(0, "of type \"%s\"\n", VAL_kindName(kind));
    return 0;
  }
  return WNUM_atol(value);
}

int32_t VAL_bufferSize(const char* name, int kind) {
  if (isCoKind(kind)) {
    const CoEntry* entry = CO_findEntry(name);
    return entry != nullptr ? entry->bufferSize : 256;
  }
  return isPpoKind(kind) ? 256 : 0;
}

const char* VAL_getUnitText(const char* name, int kind) {
  if (isPpoKind(kind)) {
    const TcrEntry* entry = TCR_findForName(name);
    return entry != nullptr ? TCR_getUnitText(entry) : nullptr;
  }
  return isCoKind(kind) ? CO_getUnitText(name) : nullptr;
}

const char* VAL_getFormatName(const char* name, int kind) {
  if (isPpoKind(kind)) return TCR_field(TCR_findForName(name), 2);
  if (isCoKind(kind)) {
    const CoEntry* entry = CO_findEntry(name);
    return entry != nullptr ? entry->displayFormat : nullptr;
  }
  return nullptr;
}

int VAL_assign(const char* text, const char* name, int kind) {
  if (text == nullptr) text = "";
  switch (kind) {
    case VAL_PPO:
      return name != nullptr ? PPO_setValue(name, text, 256) : 0;
    case VAL_PWPPO:
      return name != nullptr ? PPO_setSecretValue(name, text, 256) : 0;
    case VAL_FILE:
      return assignFile(name, text);
    case VAL_CO:
    case VAL_PWCO: {
      int result = 0;
      if (name != nullptr) assignCo(name, text, kind, &result);
      return result;
    }
    case VAL_TEQINDEX: {
      // A page name: cut, it would be another page.
      const char* command = VAL_resolveFileName(text, false);
      if (command != nullptr) hooks.pageCommand(command);
      return 1;
    }
    case VAL_CGI:
      return PPO_sendCgiByMethod(name, text);
    case VAL_URL:
      return assignUrl(text, name);
    default:
      return 0;
  }
}

int VAL_loadFileInto(const char* name, int kind, const char* path) {
  const char* expanded = VAL_resolveFileName(path, true);
  if (expanded == nullptr || name == nullptr) return 0;
  char file[VAL_PATH_SIZE];
  if (!wholeFileName(file, expanded)) return 0;
  char text[256];
  if (isPpoKind(kind)) {
    // A file that cannot be read gives the controller nothing, not an empty value.
    int found = 0;
    int count = VAL_readTextFile(sizeof text, text, file, &found);
    if (found != 0) PPO_setValue(name, text, 256);
    return count;
  }
  if (!isCoKind(kind)) return 0;
  const char* resolved = VAL_resolveName(name);
  char target[VAL_PATH_SIZE];
  STR_copy(target, resolved, sizeof target);
  if (CoEntry* entry = CO_findEntry(target)) return VAL_readTextFile(entry->bufferSize, entry->value, file);
  int count = VAL_readTextFile(sizeof text, text, file);
  CO_setValue(target, text);
  return count;
}

int VAL_readTextFile(int size, char* out, const char* path, int* found) {
  if (found != nullptr) *found = 0;
  if (out == nullptr || size <= 0) return 0;
  out[0] = '\0';
  FileHandle handle = openValueFile(path);
  if (handle < 0) {
    LOG_fileNotFound(path);
    return 0;
  }
  if (found != nullptr) *found = 1;
  int n = 0;
  convertFile(handle, size, [&](char byte) {
    out[n++] = byte;
    return true;
  });
  out[n] = '\0';
  FS_close(handle);
  return n;
}

int VAL_copyFileToRamUtf8(int32_t ramHandle, const char* path, int* found, bool* whole) {
  if (found != nullptr) *found = 0;
  bool copied = true;
  if (whole == nullptr) whole = &copied;
  *whole = true;
  FileHandle handle = openValueFile(path);
  if (handle < 0) {
    LOG_fileNotFound(path);
    return 0;
  }
  if (found != nullptr) *found = 1;
  const int32_t mode = FS_getTextMode();
  int count = mode == FS_TEXT_UTF8 || mode == FS_TEXT_8BIT
                  ? convertFileBlocks(handle, mode, ramHandle, whole)
                  : convertFile(handle, 1 << 30, [&](char byte) {
                      return *whole = FS_filePutc(static_cast<uint8_t>(byte), ramHandle) >= 0;
                    });
  FS_close(handle);
  return count;
}

void VAL_plainFileName(char* out, int size, const char* path) {
  const char* base = path != nullptr ? path : "";
  for (const char* p = base; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  STR_copy(out, base, size);
  // A query or fragment is no part of a file name.
  out[std::strcspn(out, "?#")] = '\0';
  if (out[0] == '\0' || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) STR_copy(out, "download", size);
}

bool VAL_isConfinedFileName(const char* name) {
  if (name == nullptr) return false;
  // Lists the program writes for the pages are RAM-disk files named "RA://...".
  if (std::strncmp(name, "RA://", 5) == 0) name += 5;
  if (name[0] == '/' || name[0] == '\\') return false;
  const size_t first = std::strcspn(name, "/\\");
  if (std::memchr(name, ':', first) != nullptr) return false;
  for (const char* part = name;;) {
    const size_t n = std::strcspn(part, "/\\");
    if (n == 2 && part[0] == '.' && part[1] == '.') return false;
    if (part[n] == '\0') return true;
    part += n + 1;
  }
}

int VAL_chooseStorePath(char* out, const char* name, OsMadeFile* made) {
  if (made != nullptr) *made = OsMadeFile{};
  char plain[VAL_PATH_SIZE];
  VAL_plainFileName(plain, sizeof plain, name);
  if (cfg.built_in_dialog == 0) return hooks.saveFileDialog(out, VAL_PATH_SIZE, plain);
  std::string path = asFolder(cfg.storage_path) + plain;
  // Cut, the path would name another file, which the download would replace.
  const bool fits = path.size() < static_cast<size_t>(VAL_PATH_SIZE);
  STR_copy(out, fits ? path.c_str() : "", VAL_PATH_SIZE);
  LOG_print(1, "Store file: %s\n", path.c_str());
  if (fits && !OS_isOwnFile(path) && OS_createFile(out, made) != 0) return 1;
  char message[VAL_PATH_SIZE + 32];
  std::snprintf(message, sizeof message, "Failed to save file:\n%.*s", VAL_PATH_SIZE - 1, path.c_str());
  if (hooks.actionRunning())
    hooks.showMessageBox(message, 130);
  else
    LOG_error(0, "Failed to save file:\n%s", path.c_str());
  return 0;
}

void VAL_downloadToFile(const char* url) {
  if (url == nullptr) return;
  char source[VAL_PATH_SIZE * 2];
  const char* name;
  if (STR_startsWithNoCase("http:", url) || STR_startsWithNoCase("https:", url)) {
    STR_copy(source, url, sizeof source);
    const char* slash = std::strrchr(url, '/');
    name = slash != nullptr ? slash + 1 : url;
  } else {
    if (std::strchr(url, ':') != nullptr || PPO_link().linkMode == 0) return;
    STR_copy(source, hooks.makeServerUrl(url), sizeof source);
    name = url;
  }
  char path[VAL_PATH_SIZE];
  OsMadeFile made;
  if (!VAL_chooseStorePath(path, name, &made)) return;
  const int result = hooks.download(source, path);
  char message[VAL_PATH_SIZE + 32];
  if (result != 0) {
    // The empty file made to try the folder is no download; a file another writer
    // stored under the name meanwhile stays.
    OS_removeMadeFile(made);
    std::snprintf(message, sizeof message, "Failed to save file:\n%s", path);
    if (hooks.actionRunning())
      hooks.showMessageBox(message, 130);
    else
      LOG_error(result, "Failed to save file:\n%s", path);
  } else if (hooks.actionRunning()) {
    std::snprintf(message, sizeof message, "File successfully saved\n%s", path);
    hooks.showMessageBox(message, 1);
  }
}

const char* VAL_absoluteUrl(const char* url) {
  if (url == nullptr || colonAfterFirst(url)) return url;
  if (PPO_link().linkMode != 0) {
    STR_copy(absoluteUrl, hooks.makeServerUrl(url), sizeof absoluteUrl);
    return absoluteUrl;
  }
  if (OS_makeHmiPath(url) == 0) return url;
  STR_copy(absoluteUrl, OS_hmiPathResult(), sizeof absoluteUrl);
  return absoluteUrl;
}
