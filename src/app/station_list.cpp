/*
 * Loads the station file into COs of the store and writes those COs back, keeping beside them only
 * the counts, the protected passwords it could not read and the path of a file not read whole. A
 * load hands bytes to XML_parse one at a time; the tag callbacks track the current entry and
 * element in a shared LoadContext, and the text callback stores each value. ST_register loads
 * first and sets the watches afterwards, and from then on writes to the command COs drive
 * selecting, deleting, moving, saving and clearing. What a load could not read is remembered in
 * the state, because the next save depends on it.
 */
#include "app/station_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/store_hooks.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/wnum_text.h"
#include "core/xml_reader.h"
#include "platform/os_auth.h"

namespace {

// Matches the "%.40s" in entryName, so a long tag is cut at the same place in both.
constexpr size_t TAG_NAME_MAX = 40;
constexpr const char* kMovedTags[] = {"name", "href", "pwd", "uname", "upass"};

struct StationState {
  // Bound of the index loops and of validIndex. An entry emptied by a delete still counts, so this
  // is not the number of filled stations.
  int32_t stationCount = 0;
  int32_t savedCount = 0;
  // Protected passwords this user's key cannot read, by CO name: written back as
  // they were while the CO stays empty.
  std::map<std::string, std::string> unreadable;
  // The file the last load found but could not read whole: kept aside before a save
  // replaces it.
  std::string unreadFile;
};
StationState state;

// What the reader callbacks of one load share.
struct LoadContext {
  const std::string* bytes;
  size_t position;
  // Counts closed entries: during the parse it is the index of the open entry, afterwards the
  // number of complete ones. A fault inside the third station leaves 2 here, while stationCount is
  // already 3 if some of its text was stored.
  int32_t entryIndex;
  bool inEntry;
  // Empty between elements, which is how the text callback recognises the line breaks and tabs
  // there and drops them.
  char element[TAG_NAME_MAX + 1];
};

// Index 3 and tag "href" give "LV_STATION.url[3].href"; an empty tag gives "LV_STATION.url[3].",
// the prefix the save uses to walk all COs of the entry.
std::string entryName(int32_t index, const char* tag) {
  char name[96];
  std::snprintf(name, sizeof name, "%s.url[%d].%.40s", ST_PREFIX, index, tag);
  return name;
}

const char* entryValue(int32_t index, const char* tag) {
  return APP_storeHooks().findValue(entryName(index, tag).c_str());
}

// Absent and emptied COs count alike, since a delete writes "" and removes nothing.
bool isEmpty(const char* value) { return value == nullptr || value[0] == '\0'; }

bool isPasswordTag(const char* tag) { return std::strcmp(tag, "pwd") == 0 || std::strcmp(tag, "upass") == 0; }

bool isMovedTag(const char* tag) {
  return std::any_of(std::begin(kMovedTags), std::end(kMovedTags),
                     [tag](const char* moved) { return std::strcmp(moved, tag) == 0; });
}

// The element name of a tag text ("station id='1'" gives "station").
void tagName(const char* tagText, char* out, size_t size) {
  size_t n = std::strcspn(tagText, " \t\r\n/");
  n = std::min(n, size - 1);
  std::memcpy(out, tagText, n);
  out[n] = '\0';
}

bool isEntryTag(const char* name) { return std::strcmp(name, "url") == 0 || std::strcmp(name, "station") == 0; }

// A tag we write must read back as the same element.
bool isXmlName(const char* tag) {
  // Digits, '-' and '.' are accepted further on but must not start a name.
  if (tag[0] == '\0' || std::isdigit(static_cast<unsigned char>(tag[0])) || tag[0] == '-' || tag[0] == '.') return false;
  for (const char* p = tag; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && std::strchr("_-.:", *p) == nullptr) return false;
  return true;
}

void writeNumber(const char* name, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  APP_storeHooks().writeValue(name, text);
}

bool validIndex(int32_t index) { return index >= 0 && index < state.stationCount; }

// One element line "\t<tag>value</tag>\r\n"; passwords protected. False when a
// password cannot be protected (it is never written in clear).
bool appendElement(std::string& out, const char* tag, const char* value) {
  std::string text = value;
  if (isPasswordTag(tag)) {
    // An empty result means failure. It is checked before anything is appended, so `out` never
    // holds half an element.
    text = SEC_protect(value);
    if (text.empty()) return false;
  }
  out += "\t<";
  out += tag;
  out += '>';
  out += ST_escapeText(text.c_str());
  out += "</";
  out += tag;
  out += ">\r\n";
  std::fill(text.begin(), text.end(), '\0');
  return true;
}

// The visitor of forEachValue is a plain function pointer and cannot capture, so its data travels
// through the context pointer. prefixLength is what it skips to get from the CO name to the tag,
// 18 characters for "LV_STATION.url[3].".
struct FurtherTags {
  std::string* out;
  size_t prefixLength;
  bool sealed;
};

}  // namespace

// ---------------------------------------------------------------- loading

int ST_readChar(XmlReader* reader) {
  auto* context = reinterpret_cast<LoadContext*>(reader->callerWord);
  if (context->position >= context->bytes->size()) return -1;
  // The cast keeps a 0xFF byte at 255; as a negative char it could be taken for the -1 that marks
  // the end.
  return static_cast<unsigned char>((*context->bytes)[context->position++]);
}

void ST_onXmlStartTag(XmlReader* reader, const char* tagText) {
  auto* context = reinterpret_cast<LoadContext*>(reader->callerWord);
  char name[TAG_NAME_MAX + 1];
  tagName(tagText, name, sizeof name);
  // Outside an entry only "url" and "station" have an effect, so the root element "stations" is
  // passed over.
  if (!context->inEntry) {
    if (isEntryTag(name)) {
      context->inEntry = true;
      context->element[0] = '\0';
    }
    return;
  }
  std::memcpy(context->element, name, sizeof name);
}

void ST_onXmlEndTag(XmlReader* reader, const char* tagText) {
  auto* context = reinterpret_cast<LoadContext*>(reader->callerWord);
  if (!context->inEntry) return;
  char name[TAG_NAME_MAX + 1];
  tagName(tagText, name, sizeof name);
  if (isEntryTag(name)) {
    // The index moves on only when the entry closes, so all its elements share one index.
    context->inEntry = false;
    ++context->entryIndex;
  }
  context->element[0] = '\0';
}

void ST_onXmlText(XmlReader* reader, const char* text) {
  auto* context = reinterpret_cast<LoadContext*>(reader->callerWord);
  if (!context->inEntry || context->element[0] == '\0') return;
  const std::string name = entryName(context->entryIndex, context->element);
  std::string password;
  if (isPasswordTag(context->element) && SEC_isProtected(text)) {
    // On failure the CO receives an empty text and the protected original is kept under the CO
    // name, where ST_saveFile finds it.
    password = SEC_unprotect(text);
    // One this user's key cannot read is no password here, but a save keeps it.
    if (password.empty()) state.unreadable[name] = text;
    text = password.c_str();
  }
  // `text` may point into `password` here, so the wipe below must stay behind both this write and
  // the log line.
  APP_storeHooks().writeValue(name.c_str(), text);
  if (cfg.debug_level > 1) {
    LOG_print(1, " %s: ", name.c_str());
    // The one rule of secret names: "password" and "apikey" tags as well as the stored ones.
    LOG_print(0, "%s\n", isPasswordTag(context->element) || SEC_isSecretName(name) ? "********" : text);
  }
  std::fill(password.begin(), password.end(), '\0');
  // Only ever raises the count: text in entry 4 makes it at least 5. ST_register therefore sets it
  // to 0 before a load.
  state.stationCount = std::max(state.stationCount, context->entryIndex + 1);
}

int32_t ST_loadFile() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, ST_FILE_NAME);
  state.unreadFile.clear();
  if (path[0] == '\0') return 0;
  std::string bytes;
  const OsReadResult read = OS_readSmallFile(path, OS_SMALL_FILE_MAX, &bytes);
  // Only these three results are logged and mark the file to be kept aside; any other result
  // except Ok ends quietly in the return below.
  if (read == OsReadResult::TooLarge || read == OsReadResult::Failed || read == OsReadResult::Held) {
    LOG_print(1, "Failed to load local file %s: it is %s\n", path, OS_readResultText(read));
    state.unreadFile = path;
  }
  if (read != OsReadResult::Ok) return 0;
  LOG_print(1, "Open local file: %s\n", path);
  // Dropped only once new bytes are there, so a load that reads nothing keeps the passwords
  // remembered earlier.
  state.unreadable.clear();
  LoadContext context{&bytes, 0, 0, false, ""};
  // The text block is this load's own: nothing else may reset it meanwhile.
  std::vector<char> block(ST_TEXT_BLOCK_SIZE);
  XmlReader reader{};
  // The context lives in this stack frame, so the callbacks can use it only while XML_parse runs.
  reader.callerWord = reinterpret_cast<intptr_t>(&context);
  reader.text = block.data();
  reader.textCapacity = ST_TEXT_BLOCK_SIZE;
  reader.readByte = ST_readChar;
  reader.onStartTag = ST_onXmlStartTag;
  reader.onEndTag = ST_onXmlEndTag;
  reader.onText = ST_onXmlText;
  // A fault in the middle (NUL bytes, a stray '<') ends the reading there: the
  // stations behind it are in the file only.
  if (XML_parse(&reader) < 0) {
    LOG_print(1, "Failed to load local file %s whole: read up to byte %lld\n", path,
              static_cast<long long>(context.position));
    state.unreadFile = path;
  }
  // Both buffers may have held passwords, so they are overwritten before their memory is released.
  std::fill(bytes.begin(), bytes.end(), '\0');
  std::fill(block.begin(), block.end(), '\0');
  writeNumber("LV_STATION_Nr", context.entryIndex);
  return context.entryIndex;
}

int32_t ST_register() {
  AppStoreHooks& hooks = APP_storeHooks();
  hooks.writeValue("LV_STATION_Nr", "0");
  state.stationCount = 0;
  int32_t count = ST_loadFile();
  LOG_print(1, "Load station list: %d\n", count);
  // The watches come after the load. watchValue stores the initial text without calling the
  // callback, so setting up a command does not run it.
  hooks.watchValue("LV_STATION_save", "0", ST_onSaveRequest);
  hooks.watchValue("LV_STATION_Set", "-1", ST_onSelect);
  hooks.watchValue("LV_STATION_Del", "-1", ST_onDelete);
  hooks.watchValue("LV_STATION_Up", "", ST_onMoveUp);
  hooks.watchValue("LV_STATION_Dw", "", ST_onMoveDown);
  state.savedCount = count;
  return count;
}

// ---------------------------------------------------------------- saving

std::string ST_escapeText(const char* text) {
  if (text == nullptr) return "";
  if (std::strpbrk(text, "<&") == nullptr) return text;
  // Every byte may become a six-byte reference; the escape keeps 8 bytes spare.
  std::vector<char> buffer(std::strlen(text) * 6 + 16, '\0');
  XML_escape(buffer.data(), static_cast<int32_t>(buffer.size()), text);
  return buffer.data();
}

// Builds the whole file in memory and touches the disk only at the end; a single password that
// cannot be protected stops the entire save.
int32_t ST_saveFile() {
  AppStoreHooks& hooks = APP_storeHooks();
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, ST_FILE_NAME);
  if (path[0] == '\0') return 0;
  std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<stations>\r\n";
  int32_t counted = 0, written = 0;
  bool sealed = true;
  for (int32_t i = 0; i < state.stationCount; ++i) {
    const char* name = entryValue(i, "name");
    const char* href = entryValue(i, "href");
    // Emptied entries leave no gap in the file: with entry 1 of 0 to 2 deleted, the old entry 2
    // comes back as entry 1 on the next load. Until then the COs keep their indexes.
    if (isEmpty(name) && isEmpty(href)) continue;
    // Counted before the noSave test: three stations, one of them marked, give 3 in LV_STATION_Nr
    // but 2 in savedCount.
    ++counted;
    char noSave[64];
    std::snprintf(noSave, sizeof noSave, "%s_url[%d].noSave", ST_PREFIX, i);
    const char* skip = hooks.findValue(noSave);
    if (skip != nullptr && std::strcmp(skip, "1") == 0) continue;
    out += "<station>\r\n";
    appendElement(out, "name", name != nullptr ? name : "");
    appendElement(out, "href", href != nullptr ? href : "");
    for (const char* tag : {"pwd", "uname", "upass"}) {
      const char* value = entryValue(i, tag);
      // The remembered text is used only while the CO is empty, so a newly entered password wins.
      // It is already protected and goes out as it was read, not through appendElement.
      auto kept = isEmpty(value) ? state.unreadable.find(entryName(i, tag)) : state.unreadable.end();
      if (kept != state.unreadable.end())
        out += "\t<" + std::string(tag) + ">" + kept->second + "</" + tag + ">\r\n";
      else if (!isEmpty(value))
        sealed = appendElement(out, tag, value) && sealed;
    }
    const std::string prefix = entryName(i, "");
    FurtherTags further{&out, prefix.size(), true};
    hooks.forEachValue(
        prefix.c_str(),
        [](const char* coName, const char* value, void* context) {
          auto* f = static_cast<FurtherTags*>(context);
          const char* tag = coName + f->prefixLength;
          // An entry's own element names would end the entry when read back.
          if (isEmpty(value) || isMovedTag(tag) || isEntryTag(tag) || !isXmlName(tag)) return;
          f->sealed = appendElement(*f->out, tag, value) && f->sealed;
        },
        &further);
    // The walk gathers its own flag, which must be merged here or a failure among the further tags
    // would not stop the save.
    sealed = sealed && further.sealed;
    out += "</station>\r\n";
    ++written;
  }
  out += "</stations>";
  // A password that cannot be protected is never written in clear. A file the load
  // could not read whole keeps the stations it held beside it.
  const bool saved = sealed && (state.unreadFile != path || OS_keepUnreadFile(path)) && OS_replaceFile(path, out, 0600);
  std::fill(out.begin(), out.end(), '\0');
  if (!saved) {
    LOG_print(1, "Failed to save local file: %s\n", path);
    return 0;
  }
  // Cleared only after success, so that after a failed save the next attempt still keeps the
  // unread file aside.
  state.unreadFile.clear();
  LOG_print(1, "Save local file: %s\n", path);
  LOG_print(1, " Number of entries: %d\n", counted);
  writeNumber("LV_STATION_Nr", counted);
  state.savedCount = written;
  return 1;
}

// ---------------------------------------------------------------- commands

void ST_clear() {
  AppStoreHooks& hooks = APP_storeHooks();
  LOG_print(1, "Clear station list\n");
  // Empties values but leaves stationCount and the file alone; the indexes stay valid until a
  // reload.
  for (int32_t i = 0; i < state.stationCount; ++i)
    for (const char* tag : kMovedTags) {
      const std::string name = entryName(i, tag);
      if (hooks.findValue(name.c_str()) != nullptr) hooks.writeValue(name.c_str(), "");
    }
  hooks.writeValue("LV_STATION_Nr", "0");
}

int32_t ST_findByUid(const char* uid) {
  if (uid == nullptr) return -1;
  for (int32_t i = 0; i < state.stationCount; ++i) {
    const char* value = entryValue(i, "uid");
    if (value != nullptr && std::strcmp(value, uid) == 0) return i;
  }
  return -1;
}

void ST_swapTag(const char* tag, int32_t a, int32_t b) {
  const std::string first = entryName(a, tag), second = entryName(b, tag);
  APP_storeHooks().swapValues(first.c_str(), second.c_str());
  // Remembered passwords are keyed by CO name, so they must move along with the values. Both are
  // taken out before either is put back, otherwise the first insertion would overwrite the second
  // entry's text.
  auto keptFirst = state.unreadable.extract(first);
  auto keptSecond = state.unreadable.extract(second);
  if (!keptFirst.empty()) state.unreadable[second] = std::move(keptFirst.mapped());
  if (!keptSecond.empty()) state.unreadable[first] = std::move(keptSecond.mapped());
}

int32_t ST_moveEntry(int32_t index, int32_t delta) {
  // Both ends are checked: entry 0 moved by -1 and the last entry moved by 1 are refused.
  if (!validIndex(index) || !validIndex(index + delta)) return 0;
  for (const char* tag : kMovedTags) ST_swapTag(tag, index, index + delta);
  // The answer stays 1 when this save fails, because the COs have already been exchanged.
  ST_saveFile();
  return 1;
}

void ST_onSaveRequest(const char* text) {
  // The bits combine and run in a fixed order: save, clear, reload. 5 saves and then reads the
  // file again; 6 empties the list first, so the old values do not linger under the reloaded ones.
  // Saving must precede clearing, or the emptied entries would be left out of the file.
  int32_t request = WNUM_atol(text);
  if ((request & 0x1) != 0) ST_saveFile();
  if ((request & 0x2) != 0) ST_clear();
  if ((request & 0x4) != 0) ST_register();
}

void ST_onSelect(const char* text) {
  int32_t index = WNUM_atol(text);
  if (!validIndex(index)) return;
  OS_clearAuthorization(0);
  // Three cases: no "pwd" CO leaves the current cookie, an empty one clears it, a filled one
  // replaces it.
  if (const char* password = entryValue(index, "pwd"); password != nullptr) {
    cfg.currentCookie[0] = '\0';
    if (password[0] != '\0') {
      std::string cookie = std::string("pwd=") + password;
      // The offset of 4 skips "pwd=", so only the password is put in upper case: "ab1c" becomes
      // "pwd=AB1C;".
      std::transform(cookie.begin() + 4, cookie.end(), cookie.begin() + 4,
                     [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      std::snprintf(cfg.currentCookie, sizeof cfg.currentCookie, "%s;", cookie.c_str());
      std::fill(cookie.begin(), cookie.end(), '\0');
    }
  }
  const char* user = entryValue(index, "uname");
  const char* password = entryValue(index, "upass");
  // Both COs must exist, though either may be empty; otherwise the previous user and password stay
  // in force. Each is cut to 39 bytes.
  if (user != nullptr && password != nullptr) {
    std::snprintf(cfg.http_user, sizeof cfg.http_user, "%.39s", user);
    std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%.39s", password);
  }
}

void ST_onDelete(const char* text) {
  int32_t index = WNUM_atol(text);
  if (!validIndex(index)) return;
  // An entry without name and href is skipped by the save, which is what deletes it. The other
  // entries keep their indexes, and the file is not rewritten here.
  for (const char* tag : {"name", "href"}) APP_storeHooks().writeValue(entryName(index, tag).c_str(), "");
}

void ST_onMoveUp(const char* text) {
  int32_t index = 0;
  // Requires a successful scan, so the 0 preset above is never taken for a request to move entry
  // 0.
  if (WNUM_scanInt32(text, &index) == 1) ST_moveEntry(index, -1);
}

void ST_onMoveDown(const char* text) {
  int32_t index = 0;
  if (WNUM_scanInt32(text, &index) == 1) ST_moveEntry(index, 1);
}

// ---------------------------------------------------------------- count

int32_t ST_stationCount() { return state.stationCount; }
// Takes the count as given, also a lower one; entries at or above it then drop out of the lookups
// and of the next save.
void ST_setStationCount(int32_t count) { state.stationCount = count; }
int32_t ST_savedCount() { return state.savedCount; }
// Resets only this state; the COs and their watches remain in the store.
void ST_reset() { state = StationState{}; }
