/*
 * Runs the commander whose two panes are both local folders, and supplies the pane, message and
 * command handling that the HTTP commander reuses. A write enters at LFT_writeLocalVar, which
 * offers the name to LFT_writeCommanderVar and, when that answers -1, strips the pane prefix and
 * hands the rest to LFT_writePaneVar. Writing "cmd" reaches LFT_runLocalCommand, whose steps
 * change pane state or files and list the affected pane again. The outcome stays in the
 * LftCommander as message, counts and result, which the read functions turn into text later. Panes
 * keep their state between writes, so a selection must be written before the command that acts on
 * it.
 */
#include "history/file_commander.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <strings.h>

#include "core/log.h"
#include "core/os_files.h"
#include "core/os_kept_records.h"
#include "core/ramdisk.h"
#include "data/co_store.h"

namespace {

struct Message {
  int32_t id;
  const char* text;
};
// Ids from 201 up report a failure, the 1xx ids progress or a question; id 0 is the state without
// a message.
constexpr Message kMessages[] = {
    {0, ""},
    {101, "Welcome! Dozi Zedezavoz sucessfully started."},
    {102, "Define a new name."},
    {103, "Renaming done."},
    {104, "File or directory successfully copied."},
    {105, "Do you want to to delete selected file?"},
    {106, "Selected file deleted."},
    {201, "Error: Please select a file!"},
    {202, "Error: Cannot rename to empty file name!"},
    {203, "Error: Renaming failed!"},
    {204, "Error: Failed to copy file or directory."},
    {205, "Error: Failed to delete selected file."},
    {206, "Error: Renaming failed (path too long)!"},
    {207, "Error: Path does not exist!"},
};

constexpr const char* kNotFound = "LV_LOCAL_FT container not found";

// Its address also tells the two commanders apart: shared functions compare against it before they
// set message 207.
LftCommander localCommander;

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

std::string cut(const char* text) {
  std::string s = text != nullptr ? text : "";
  if (s.size() > LFT_TEXT_SIZE - 1) s.resize(LFT_TEXT_SIZE - 1);
  return s;
}

// Text past 255 characters is cut here, so a selection kept whole in the pane can read back
// shorter. The "%s" keeps a '%' in a file name from acting as a format.
void answer(char* out, const std::string& text) { std::snprintf(out, LFT_TEXT_SIZE, "%s", text.c_str()); }
void answerInt(char* out, int32_t value) { std::snprintf(out, LFT_TEXT_SIZE, "%i", value); }

void setUpLocal(LftCommander& c) {
  if (c.initialised) return;
  // The assignment drops all earlier state, the flag included, so the flag is set last. Clearing
  // only the flag, as LFT_reset does, is therefore enough for a full restart at the next access.
  c = LftCommander{};
  c.panes[0].listingFile = "RA://LOCAL_FT_ListingLeft.txt";
  c.panes[1].listingFile = "RA://LOCAL_FT_ListingRight.txt";
  c.paneNames[0] = "left";
  c.paneNames[1] = "right";
  c.initialised = true;
}

void clearMessage(LftCommander& c) { LFT_setMessage(c, 0); }

void withdrawQuestions(LftCommander& c) {
  for (LftPane& p : c.panes) {
    p.renameOpen = 0;
    p.askForDelete = 0;
  }
}

bool folderExists(const std::string& path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined answers false instead of
  // throwing.
  return std::filesystem::is_directory(OS_matchPathCase(OS_toNativePath(path.c_str()), false), ec);
}

// Writes the lines of one pass (folders or files) of the pattern's listing, within
// the listing's bound (`written` counts its bytes): false when a line did not fit.
bool writeEntries(int32_t ram, const char* pattern, bool folders, int64_t* written, int32_t* entries) {
  int32_t isFolder = 0;
  CorvaFindHandle h = Corva_findFirstFile(pattern, &isFolder);
  if (h == CORVA_NO_LISTING) return true;
  bool whole = true;
  do {
    // In a do-while, continue goes on to the loop condition, so a skipped entry still advances the
    // search and leaves `whole` true.
    if ((isFolder != 0) != folders) continue;
    // Records kept beside a held file are the program's until it moves them.
    if (!folders && OS_isKeptRecordsName(Corva_findData().name)) continue;
    std::string line = folders ? "/" : "";
    line += Corva_findData().name;
    line += '\n';
    const auto size = static_cast<int64_t>(line.size());
    // The bound is tested before the write, so a line that would pass it is not written at all. A
    // short RD_write, as on a full RAM disk, ends the pass the same way.
    whole = *written + size <= LFT_listingLimit() && RD_write(ram, line.data(), static_cast<int32_t>(size)) == size;
    if (whole) {
      *written += size;
      ++*entries;
    }
  } while (whole && Corva_findNextFile(h, &isFolder) != 0);
  Corva_findClose(h);
  return whole;
}

// Separator position that precedes the last folder name of a path ending in a separator.
size_t parentCut(const std::string& path, char separator) {
  // The search starts before the closing separator. For "C:\data\logs\" (13 characters) it runs
  // back from index 11, finds the separator at 7 and answers 8, the length of "C:\data\". A path
  // with no earlier separator answers npos.
  if (path.size() < 2) return std::string::npos;
  size_t previous = path.rfind(separator, path.size() - 2);
  return previous == std::string::npos ? std::string::npos : previous + 1;
}

}  // namespace

const char* LFT_messageText(int32_t id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}

void LFT_setMessage(LftCommander& c, int32_t id) {
  c.messageId = id;
  c.messageText = LFT_messageText(id);
}

LftCommander& LFT_localCommander() {
  setUpLocal(localCommander);
  return localCommander;
}

std::string LFT_selectionName(const LftPane& pane) {
  if (!pane.selection.empty() && pane.selection[0] == '/') return pane.selection.substr(1);
  return pane.selection;
}

int32_t LFT_listLocalDir(const char* pattern, const char* listingFile) {
  int32_t handle = RD_open(listingFile, "w", 1);
  // RD_open answers handles offset by RD_FILE_HANDLE_BASE; a smaller value means the file did not
  // open. The other RD_ calls take the number without the offset.
  if (handle < RD_FILE_HANDLE_BASE) return 0;
  int32_t ram = handle - RD_FILE_HANDLE_BASE;
  int32_t found = Corva_findFirst(pattern);
  Corva_findEnd();
  if (found == 0) {
    RD_closeHandle(ram);
    // An existing empty folder has nothing to list; only a missing one fails.
    std::string folder = pattern;
    size_t end = folder.find_last_of("/\\");
    // Cuts the pattern back to its folder: "C:\data\*" becomes "C:\data\". A pattern without a
    // separator leaves no folder to test.
    folder.resize(end == std::string::npos ? 0 : end + 1);
    return folderExists(folder) ? 1 : 0;
  }
  int64_t written = 0;
  int32_t entries = 0;
  // Two passes over the same pattern put the folders ahead of the files. They share `written`, so
  // the bound holds for the listing as a whole, and a first pass cut short skips the second.
  const bool whole = writeEntries(ram, pattern, true, &written, &entries) &&
                     writeEntries(ram, pattern, false, &written, &entries);
  RD_closeHandle(ram);
  // The listing shows what it holds; that it is not the whole folder is said.
  if (!whole)
    LOG_error(0, "The listing of %s shows its first %d entries only\n", LOG_excerpt(pattern).c_str(), entries);
  return 1;
}

int64_t LFT_listingLimit() {
  // A pool of 1 MB allows 65536 bytes. One of 128 KB would give 8192, so the floor of 16384
  // applies; the two meet at 256 KB.
  return std::max<int64_t>(16 * 1024, static_cast<int64_t>(RD_getPoolSize() / 16));
}

int32_t LFT_updatePane(LftCommander& c, LftPane& pane) {
  // Path and filter together may have 255 characters: with the filter "*", a path of 254 still
  // lists and one of 255 does not. The refusal comes before the pattern changes and sets no
  // message.
  if (pane.path.size() + c.filter.size() >= LFT_TEXT_SIZE) return 0;
  pane.pattern = pane.path + c.filter;
  if (LFT_listLocalDir(pane.pattern.c_str(), pane.listingFile) != 0) return 1;
  // The HTTP commander's panes fail quietly.
  if (&c == &localCommander) LFT_setMessage(c, 207);
  return 0;
}

int32_t LFT_upDir(LftCommander& c, LftPane& pane, char separator) {
  if (!pane.path.empty() && !(pane.path.size() >= 2 && pane.path[pane.path.size() - 2] == ':')) {
    size_t at = parentCut(pane.path, separator);
    // Without a parent the path stays as it is, and the pane is still listed again below.
    if (at != std::string::npos) pane.path.resize(at);
  }
  return LFT_updatePane(c, pane);
}

int32_t LFT_enterDir(LftCommander& c, LftPane& pane, char separator) {
  // Only a folder can be entered: a file's name would make a path that is none.
  if (pane.selection.size() < 2 || pane.selection[0] != '/') return 0;
  // Built aside first, so that a path grown too long leaves the pane in its present folder.
  std::string path = pane.path + pane.selection.substr(1) + separator;
  if (path.size() >= LFT_TEXT_SIZE) return 0;
  pane.path = path;
  return LFT_updatePane(c, pane);
}

bool LFT_join(const std::string& folder, const std::string& name, std::string* out) {
  char joined[LFT_TEXT_SIZE];
  // On failure *out keeps its old value; callers must not use it then.
  if (Corva_joinPath(joined, folder.c_str(), name.c_str()) == 0) return false;
  *out = joined;
  return true;
}

// The result tells whether the command could be carried out, not whether the copy worked: a copy
// that ran and failed answers 1 with message 204. Only a name of kept records or a path that does
// not fit answers 0.
int32_t LFT_copy(LftCommander& c, LftPane& source, LftPane& destination) {
  int32_t result = 1;
  if (source.selection.empty()) {
    LFT_setMessage(c, 201);
  } else {
    std::string name = LFT_selectionName(source);
    std::string from, to;
    // A copy of kept records would be moved into the copied file by a later run.
    if (OS_isKeptRecordsName(name) || !LFT_join(source.path, name, &from) ||
        !LFT_join(destination.path, name, &to)) {
      LFT_setMessage(c, 204);
      result = 0;
    } else if (source.selectionType != 0) {
      Corva_copyFolder(from.c_str(), to.c_str(), &c.numCopy, &c.numCopied);
      // Copied only when the folder is there with every file of it.
      const bool copied = folderExists(from) && folderExists(to) && c.numCopied == c.numCopy;
      // When no files were counted, 0 equals 0 and the two folder tests alone decide.
      LFT_setMessage(c, copied ? 104 : 204);
    } else {
      c.numCopy = 1;
      c.numCopied = Corva_copyFile(from.c_str(), to.c_str()) != 0 ? 1 : 0;
      LFT_setMessage(c, c.numCopied != 0 ? 104 : 204);
    }
  }
  // Listed after a failure too, since a copy that broke off may have left files behind. In the
  // local commander, a listing that fails replaces the copy's message with 207.
  LFT_updatePane(c, destination);
  return result;
}

int32_t LFT_delete(LftCommander& c, LftPane& pane) {
  int32_t result = 1;
  std::string path;
  if (pane.selection.empty()) {
    // Without a selection the path alone would name the pane's own folder.
    LFT_setMessage(c, 201);
  } else if (OS_isKeptRecordsName(LFT_selectionName(pane)) ||
             !LFT_join(pane.path, LFT_selectionName(pane), &path)) {
    LFT_setMessage(c, 205);
    result = 0;
  } else {
    LFT_setMessage(c, Corva_deleteFile(path.c_str()) != 0 ? 106 : 205);
  }
  // The question is over whatever the outcome, a refusal included.
  pane.askForDelete = 0;
  LFT_updatePane(c, pane);
  return result;
}

bool LFT_readPaneVar(const LftPane& pane, const char* name, char* out) {
  if (same(name, "path")) return answer(out, pane.path), true;
  if (same(name, "selectionName")) return answer(out, pane.selection), true;
  if (same(name, "selectionType")) return answerInt(out, pane.selectionType), true;
  if (same(name, "openRenameField")) return answerInt(out, pane.renameOpen), true;
  if (same(name, "newName")) return answer(out, pane.newName), true;
  if (same(name, "askForDelete")) return answerInt(out, pane.askForDelete), true;
  if (same(name, "index")) return answerInt(out, pane.index), true;
  answer(out, kNotFound);
  return false;
}

// Only "path" takes effect while the initial values load; the other names return before they touch
// the pane, so loading a page cannot rename anything or raise a question. The answer is 1 in every
// case, and success or failure shows in the message.
int32_t LFT_writePaneVar(LftCommander& c, LftPane& pane, LftPane& other, const char* name, const char* value) {
  bool initialising = CO_isInitialValueLoad() != 0;
  if (same(name, "path")) {
    if (!initialising) clearMessage(c);
    if (std::strlen(value) >= LFT_TEXT_SIZE) {
      // Cut, it would be another folder: the pane stays where it is.
      LOG_print(1, "File commander: a path of %d characters is too long: %s\n", static_cast<int32_t>(std::strlen(value)),
                LOG_excerpt(value).c_str());
      if (&c == &localCommander) LFT_setMessage(c, 207);
      return 1;
    }
    pane.path = value;
    LFT_updatePane(c, pane);
    return 1;
  }
  if (initialising) return 1;
  if (same(name, "selectionName")) {
    // Kept whole: a cut name would select another file. Too long for a path, the
    // command on it fails.
    pane.selection = value;
    pane.index = -1;
    // An empty selection is covered: index 0 of an empty std::string reads as the terminating
    // null, which gives type 0.
    pane.selectionType = pane.selection[0] == '/' ? 1 : 0;
  } else if (same(name, "openRenameField")) {
    clearMessage(c);
    if (pane.selection.empty()) {
      LFT_setMessage(c, 201);
    } else {
      if (std::strcmp(value, "1") == 0) {
        pane.renameOpen = 1;
        // The field starts from the present name, without the '/' that marks a folder.
        pane.newName = LFT_selectionName(pane);
      } else if (std::strcmp(value, "0") == 0) {
        pane.renameOpen = 0;
        pane.newName.clear();
      }
      LFT_setMessage(c, 102);
    }
  } else if (same(name, "newName")) {
    c.numCopy = c.numCopied = 0;
    clearMessage(c);
    if (value[0] == '\0') {
      LFT_setMessage(c, 202);
    } else if (pane.selection.empty()) {
      LFT_setMessage(c, 201);
    } else {
      pane.newName = value;
      std::string from, to;
      // Both paths must fit before anything moves; a cut path would name another file.
      if (!LFT_join(pane.path, LFT_selectionName(pane), &from) || !LFT_join(pane.path, pane.newName, &to)) {
        LFT_setMessage(c, 206);
      } else if (OS_isKeptRecordsName(LFT_selectionName(pane)) || OS_isKeptRecordsName(pane.newName)) {
        LFT_setMessage(c, 203);
      } else if (Corva_moveFile(from.c_str(), to.c_str()) != 0) {
        pane.selection.clear();
        LFT_setMessage(c, 103);
      } else {
        LFT_setMessage(c, 203);
      }
    }
    // Reached by refusals as well as by a rename that ran: the field closes, and the next attempt
    // needs a new selection.
    pane.renameOpen = 0;
    pane.newName.clear();
    pane.selection.clear();
    LFT_updatePane(c, pane);
  } else if (same(name, "askForDelete")) {
    clearMessage(c);
    if (pane.selection.empty()) {
      LFT_setMessage(c, 201);
    } else if (std::strcmp(value, "1") == 0) {
      pane.askForDelete = 1;
      // One pane asks at a time, so raising the question here withdraws the other pane's.
      other.askForDelete = 0;
      LFT_setMessage(c, 105);
    } else if (std::strcmp(value, "0") == 0) {
      pane.askForDelete = 0;
      clearMessage(c);
    }
  } else if (same(name, "index")) {
    clearMessage(c);
    // "%i" takes the base from the text: "12" gives 12, "0x10" gives 16 and "010" gives 8. Text
    // that is no number leaves the index as it was.
    std::sscanf(value, "%i", &pane.index);
  }
  return 1;
}

bool LFT_readCommanderVar(const LftCommander& c, const char* name, char* out) {
  if (same(name, "cmd")) return answer(out, c.lastCommand), true;
  if (same(name, "cmdResult")) return answerInt(out, c.commandResult), true;
  if (same(name, "numCopy")) return answerInt(out, c.numCopy), true;
  if (same(name, "numCopied")) return answerInt(out, c.numCopied), true;
  if (same(name, "messageId")) return answerInt(out, c.messageId), true;
  if (same(name, "messageText")) return answer(out, c.messageText), true;
  // An unknown pane variable answers the not-found text as known.
  for (const LftPane& pane : c.panes) {
    const char* prefix = c.paneNames[&pane - c.panes];
    size_t n = std::strlen(prefix);
    // The dot is looked at only after n characters matched, so name[n] lies within the string or
    // on its end. For "left.path" n is 4, and the pane is asked for "path" at offset 5.
    if (strncasecmp(name, prefix, n) == 0 && name[n] == '.') {
      LFT_readPaneVar(pane, name + n + 1, out);
      return true;
    }
  }
  answer(out, kNotFound);
  return false;
}

int32_t LFT_writeCommanderVar(LftCommander& c, const char* name, const char* value, int32_t (*run)(const char*)) {
  if (same(name, "cmd")) {
    if (CO_isInitialValueLoad() != 0) return 1;
    // Message and questions are cleared before the run, because the command sets its own message,
    // which has to remain for the page to read.
    clearMessage(c);
    withdrawQuestions(c);
    // Any nonzero answer is stored as 1, so the HTTP commander's runner reports through the same
    // two values.
    c.commandResult = run(value) != 0 ? 1 : 0;
    c.lastCommand = cut(value);
    return 1;
  }
  // The page may read these but not change them: a write is accepted and dropped.
  if (same(name, "cmdResult") || same(name, "numCopy") || same(name, "numCopied") || same(name, "messageText"))
    return 1;
  return -1;
}

int32_t LFT_readLocalVar(const char* name, char* out) {
  return LFT_readCommanderVar(LFT_localCommander(), name != nullptr ? name : "", out) ? 1 : 0;
}

int32_t LFT_runLocalCommand(const char* command) {
  LftCommander& c = LFT_localCommander();
  LftPane& left = c.panes[0];
  LftPane& right = c.panes[1];
  // Reset here so that the counts belong to this command, even when it copies nothing.
  c.numCopy = c.numCopied = 0;
  if (same(command, "LFTCMD_UPDATE_LEFT")) return LFT_updatePane(c, left);
  if (same(command, "LFTCMD_UPDATE_RIGHT")) return LFT_updatePane(c, right);
  if (same(command, "LFTCMD_GOTO_LEFT_DIR")) return LFT_enterDir(c, left, '\\');
  if (same(command, "LFTCMD_GOTO_RIGHT_DIR")) return LFT_enterDir(c, right, '\\');
  if (same(command, "LFTCMD_LEFT_UP_DIR")) return LFT_upDir(c, left, '\\');
  if (same(command, "LFTCMD_RIGHT_UP_DIR")) return LFT_upDir(c, right, '\\');
  if (same(command, "LFTCMD_COPY_LR")) return LFT_copy(c, left, right);
  if (same(command, "LFTCMD_COPY_RL")) return LFT_copy(c, right, left);
  if (same(command, "LFTCMD_DELETE_LEFT_SELECTED")) return LFT_delete(c, left);
  if (same(command, "LFTCMD_DELETE_RIGHT_SELECTED")) return LFT_delete(c, right);
  if (same(command, "INITIALISE")) {
    LFT_updatePane(c, right);
    LFT_updatePane(c, left);
    // Set after both listings, so the welcome replaces a 207 that either of them may have left.
    LFT_setMessage(c, 101);
  }
  return 1;
}

int32_t LFT_writeLocalVar(const char* name, const char* value) {
  LftCommander& c = LFT_localCommander();
  if (name == nullptr) return 0;
  if (value == nullptr) value = "";
  // Only -1 goes on to the pane prefixes; 0 and above means the name was handled. The pane written
  // to is passed first and its neighbour second, which "askForDelete" relies on.
  if (int32_t common = LFT_writeCommanderVar(c, name, value, LFT_runLocalCommand); common >= 0) return common;
  if (strncasecmp(name, "left.", 5) == 0) return LFT_writePaneVar(c, c.panes[0], c.panes[1], name + 5, value);
  if (strncasecmp(name, "right.", 6) == 0) return LFT_writePaneVar(c, c.panes[1], c.panes[0], name + 6, value);
  return 0;
}
