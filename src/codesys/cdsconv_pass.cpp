// The conversion pass: the mode-0 callbacks that read a visualization's elements
// into the element record, turn inputs and commands into actions and write each
// element through the page writer at its end tag; referenced visualizations are
// converted in place, master layers become layer references.
#include "codesys/cdsconv_pass.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_language.h"
#include "codesys/cdsconv_alarm_table.h"
#include "codesys/cdsconv_array_table.h"
#include "codesys/cdsconv_dialogs.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_scrollbar.h"
#include "codesys/cdsconv_sidefiles.h"
#include "codesys/cdsconv_trend_element.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/os_page_files.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"
#include "page/teq_values.h"

const char* CDSCONV_readerTagPrefix(const XmlReader* reader);
void CDSCONV_forgetPlaceholders();

namespace {

// openGroup raises the depth before it stores anything, so index 0 stays unused and depths 1 to 63
// have a recorded place.
constexpr int MAX_GROUPS = 64;

// One instance serves all callbacks, also while a referenced visualization is parsed inside its
// parent. CDSCONV_resetPassState replaces it with a value-initialised one, so a new field starts
// at zero or null on its own.
struct PassState {
  // Open "element" tags. While it is 0 a text goes to pageText, otherwise to elementTextOf.
  int16_t nesting;
  // Counts element start tags since the reset; a master layer is written differently when its
  // group was the first of them.
  int16_t elementStarts;
  int16_t groupStarts;
  uint8_t expressionMode;  // 0 none, 1 property, 2 action
  // Borrowed: it points into the element's or frame's dynamics, into the last action's expression
  // or at a scratch list. It is null between expressions and while an action expression is read.
  CdsTokenList* tokens;
  // Name of the element around the current "expr", which decides what its tokens mean. It keeps
  // its value after the expression ends, until the next one starts.
  char expressionKey[250];
  // Set from a group's start tag until its first child element or its own end tag. In that span
  // access levels, show-frame and the expressions that have a group list belong to the frame, not
  // to an element.
  uint8_t groupStart;
  uint8_t pendingReference;  // 0 none, 1 reference, 2/3 master layer
  // Set once an element is written, so the end tag of an element around it does not write the
  // emptied record again. The next element start clears it.
  uint8_t closed;
  // Holds for the next tap variable alone; actionToken clears it after use.
  uint8_t tapFalse;
  // How many referenced visualizations are being parsed inside one another. Placeholders are
  // looked up one level lower, so the outermost file asks with -1 and the first reference with 0.
  int16_t placeholderDepth;
  uint32_t dialogs;
  uint8_t textOpen;  // the ring's current element is still open
  // The input actions of one unit under way (a toggle, tap, zoom or link list, or an
  // execute command): where it began, and once refused the actions it comes to.
  CdsActionNode* unitStart;
  int32_t unitStartCount;
  int32_t unitRefused;
  uint8_t headerWritten;
  // Where each open group stands, so that its own end tag closes it.
  const XmlReader* groupReader[MAX_GROUPS];
  int32_t groupLevel[MAX_GROUPS];
};
PassState pass;

// The first characters settle most of the many comparisons of names without a call.
bool startsWith(const char* text, const char* prefix) {
  // An empty prefix matches any text. An empty text needs no extra test, since its terminator
  // differs from the first character of a non-empty prefix.
  return prefix[0] == '\0' || (text[0] == prefix[0] && std::strncmp(text, prefix, std::strlen(prefix)) == 0);
}
bool is(const char* a, const char* b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }
// Saturates instead of wrapping, so 40000 becomes 32767. The 64-bit parameter lets callers add or
// subtract 32-bit coordinates without overflow before the clamp.
int16_t to16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

CdsElement* element() { return CDSCONV_element(); }
CdsParseState& frames() { return CDSCONV_parseState(); }

char* kindBuffer() {
  CdsWorkBuffers* b = CDSCONV_buffers();
  return b != nullptr ? b->elementKind : nullptr;
}
// Without work buffers the kind reads as "", which matches no kind, so writeByKind then writes
// nothing.
const char* kind() {
  const char* k = kindBuffer();
  return k != nullptr ? k : "";
}
bool buttonOrBitmap() { return is(kind(), "button") || is(kind(), "bitmap"); }

int32_t groupDepth() { return element()->groupDepth; }

// The colour stays as it was unless exactly three numbers are read. The casts keep the low eight
// bits of each.
void rgb(const char* text, CdsRgb* out) {
  int32_t c[3];
  if (CDSCONV_readIntegers(text, c, 3) != 3) return;
  *out = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
}

bool gray200(const CdsRgb& c) { return c.red == 200 && c.green == 200 && c.blue == 200; }

// Replaces the whole three-bit field, so a later mode overwrites an earlier one: 3 becomes 3 << 15
// = 0x18000.
void setBitmapMode(uint32_t bits) {  // bits 17-15
  CdsElement* e = element();
  e->style = (e->style & ~CDS_STYLE_BITMAP_MODE) | (bits << 15);
}

// ---------------------------------------------------------------- properties

struct KeyList {
  const char* key;
  int32_t property;
  int32_t group;  // -1 stays with the element while a group's own texts are read
};
// Names are compared whole, so "expr-angle" does not catch "expr-angle1". "expr-frame-flags" and
// the "rvalue" keys are missing here because their list depends on the shape or on the last
// action; propertyList handles them first.
constexpr KeyList KEYS[] = {
    {"expr-fill-flags", CDS_PROP_FILL_FLAGS, -1},
    {"expr-frame-color", CDS_PROP_FRAME_COLOR, -1},
    {"expr-fill-color", CDS_PROP_FILL_COLOR, -1},
    {"expr-frame-color-alarm", CDS_PROP_FRAME_COLOR_ALARM, -1},
    {"expr-fill-color-alarm", CDS_PROP_FILL_COLOR_ALARM, -1},
    {"expr-toggle-color", CDS_PROP_TOGGLE_COLOR, -1},
    {"expr-text-color", CDS_PROP_TEXT_COLOR, -1},
    {"expr-line-width", CDS_PROP_LINE_WIDTH, -1},
    {"expr-xpos", CDS_PROP_X_OFFSET, CDS_GROUP_X_OFFSET},
    {"expr-ypos", CDS_PROP_Y_OFFSET, CDS_GROUP_Y_OFFSET},
    {"expr-left", CDS_PROP_LEFT, CDS_GROUP_LEFT},
    {"expr-right", CDS_PROP_RIGHT, CDS_GROUP_RIGHT},
    {"expr-top", CDS_PROP_TOP, CDS_GROUP_TOP},
    {"expr-bottom", CDS_PROP_BOTTOM, CDS_GROUP_BOTTOM},
    {"expr-scale", CDS_PROP_SCALE, CDS_GROUP_SCALE},
    {"expr-angle", CDS_PROP_ANGLE, CDS_GROUP_ANGLE},
    {"expr-angle1", CDS_PROP_ANGLE1, -1},
    {"expr-angle2", CDS_PROP_ANGLE2, -1},
    {"expr-font-name", CDS_PROP_FONT_NAME, -1},
    {"expr-font-flags", CDS_PROP_FONT_FLAGS, -1},
    {"expr-font-height", CDS_PROP_FONT_HEIGHT, -1},
    {"expr-text-flags", CDS_PROP_TEXT_FLAGS, -1},
    {"expr-input-disabled", CDS_PROP_DISABLE, CDS_GROUP_DISABLE},
    {"expr-invisible", CDS_PROP_HIDE, CDS_GROUP_HIDE},
    {"text-input-min-expr", CDS_PROP_INPUT_MIN, -1},
    {"text-input-max-expr", CDS_PROP_INPUT_MAX, -1},
    {"text-var-gain", CDS_PROP_VAR_GAIN, -1},
    {"text-var-offset", CDS_PROP_VAR_OFFSET, -1},
    {"text-display", CDS_PROP_TEXT_DISPLAY, -1},
    {"expr-lower-bound", CDS_PROP_LOWER_BOUND, -1},
    {"expr-upper-bound", CDS_PROP_UPPER_BOUND, -1},
};

// Keys whose expression becomes actions instead of a token list. "expr-fill-color" counts for a
// button or bitmap, where actionToken makes its variable the picture's name; for other kinds it is
// an ordinary colour property.
bool actionKey(const char* key) {
  return is(key, "expr-zoom") || is(key, "expr-toggle-var") || is(key, "expr-tap-var") || is(key, "expr-assign") ||
         is(key, "expr-link") || (is(key, "expr-fill-color") && buttonOrBitmap());
}

// Finds the list an expression's tokens go to. Null means the key names no property:
// CDSCONV_startElement then collects into a scratch list, and CDSCONV_endElement asks again to
// tell that case.
CdsTokenList* propertyList(const char* key) {
  CdsElement* e = element();
  CdsFrame* f = e->frame;
  if (is(key, "expr-frame-flags"))
    return &e->dynamics[e->shapeKind == CDS_SHAPE_PIE ? CDS_PROP_FRAME_FLAGS : CDS_PROP_OUTLINE_FILL_FLAGS];
  // The right side fills the expression of the action added last, so the assignment's target must
  // have been read before its source.
  if (startsWith(key, "rvalue")) return e->actions.tail != nullptr ? &e->actions.tail->action.expression : nullptr;
  for (const KeyList& k : KEYS)
    if (is(key, k.key)) {
      // While the group's own part is read, a key with a group list goes to the frame and so acts
      // on the group as a whole.
      if (pass.groupStart && f != nullptr && k.group >= 0) return &f->dynamics[k.group];
      return &e->dynamics[k.property];
    }
  return nullptr;
}

// ---------------------------------------------------------------- actions

CdsActionList& actions() { return element()->actions; }

// Drops the actions of the list behind `last` (all for null), which leaves `count`.
void cutActions(CdsActionList& list, CdsActionNode* last, int32_t count) {
  (last != nullptr ? last->next : list.head) = nullptr;
  // The dropped nodes are merely unlinked and not freed here. The caller supplies the count, which
  // must match the nodes left up to the new tail.
  list.tail = last;
  list.count = count;
}

// An element's input actions run in its own painter, which holds fewer than 256
// actions as an event painter does. An assignment whose source would take them
// there is left out, so that one element never costs the page.
void boundAssignments() {
  CdsActionList& list = actions();
  // Type 6 is the assignment that "expr-assign" adds. The other types are held within the limit by
  // addInputAction.
  if (list.tail == nullptr || list.tail->action.type != 6) return;
  if (!CDSCONV_tooManyActions(CODESYSTEQWRITER_countInputActions(&list))) return;
  CdsActionNode* before = nullptr;
  // The list is linked forwards only, so the tail's predecessor has to be searched. With a single
  // action it stays null, and cutActions then empties the list.
  for (CdsActionNode* node = list.head; node != list.tail; node = node->next) before = node;
  cutActions(list, before, list.count - 1);
}

// So is a unit of actions, each variable of a toggle, tap, zoom or link list, or an
// execute command: the unit that would take them to 256 or more is left out whole.
// Its further actions are only counted, and its end logs what it came to.
void beginActionUnit() {
  // A null tail means the list was empty; cutActions reads it as "drop everything", so a refused
  // first unit leaves an empty list.
  pass.unitStart = actions().tail;
  pass.unitStartCount = actions().count;
  pass.unitRefused = 0;
}

void endActionUnit() {
  // The call is made for its log entry; its answer is not needed, as the actions are already gone.
  if (pass.unitRefused > 0) CDSCONV_tooManyActions(pass.unitRefused);
  pass.unitRefused = 0;
}

// Adds one action to the unit under way, or takes the whole unit back when the limit is reached.
// As the callers use the kinds, 3 goes with a literal text, 1 with a controller variable and 5
// with one of the program's own names such as "$BS12_wrongPWD".
void addInputAction(int32_t type, int32_t destinationKind, const char* destination, int32_t sourceKind,
                    const char* source) {
  CdsActionList& list = actions();
  if (pass.unitRefused > 0) {
    // CdsAction takes writable text pointers, hence the copies, which must live until the count
    // below is done. The one-node list on the stack tells what the action would add without
    // touching the element's list.
    std::string d = destination, s = source;
    CdsActionNode probe{};
    probe.action = CdsAction{type, d.data(), s.data(), destinationKind, sourceKind, 0, 1, {}};
    const CdsActionList one{1, &probe, &probe};
    pass.unitRefused += CODESYSTEQWRITER_countInputActions(&one);
    return;
  }
  CDSCONV_addAction(&list, type, destinationKind, destination, sourceKind, source);
  // The writer's own count decides, not the number of nodes, and it is taken after the action is
  // in the list. 255 still passes, 256 does not.
  const int32_t n = CODESYSTEQWRITER_countInputActions(&list);
  if (n < 256) return;
  pass.unitRefused = n;
  // Goes back to where the unit began, so its earlier actions disappear together with the one that
  // did not fit.
  cutActions(list, pass.unitStart, pass.unitStartCount);
}

void setValue(const char* variable, int sourceKind, const char* value) { addInputAction(1, 5, variable, sourceKind, value); }

// "execute" starts a program: only a plain file name of a regular file in the
// application folder, which the controller cannot choose freely.
void executeProgram(const char* text) {
  // Every doubtful case leaves `plain` or `regular` false and ends in the log line without an
  // action. Only a name that passes all tests reaches LV_StartProcess, with its full path.
  std::string command = text;
  while (!command.empty() && command.front() == ' ') command.erase(0, 1);
  // Cuts at the first blank: "tool -a 1" gives the program "tool" and the rest " -a 1". The rest
  // keeps its leading blank, so it can be put behind the closing quote as it is.
  const size_t blank = command.find(' ');
  const std::string program = command.substr(0, blank);
  const std::string rest = blank != std::string::npos ? command.substr(blank) : "";
  // Separators, a colon or a quote could lead out of the folder or end the quoting below. The
  // three words are kept out because LV_StartProcess would not take them as files: "killme", for
  // one, is what EXITPROGRAM writes there.
  bool plain = !program.empty() && program.find_first_of("/\\:\"") == std::string::npos && program != "." &&
               program != ".." && strcasecmp(program.c_str(), "capture") != 0 &&
               strcasecmp(program.c_str(), "killme") != 0 && strcasecmp(program.c_str(), "rebootme") != 0;
  bool regular = false;
  const char* folder = OS_getAppFolder();
  if (plain && folder != nullptr && folder[0] != '\0') {
    const int dir = OS_openFolder(folder);
    if (dir >= 0) {
      OsBelowInfo info{};
      // The name is opened relative to the folder's descriptor, and the type is taken from that
      // same opening. Both descriptors are closed again on each path.
      const int fd = OS_openBelow(dir, program.c_str(), &info);
      if (fd >= 0) {
        regular = info.isRegular;
        OS_closeDescriptor(fd);
      }
      OS_closeDescriptor(dir);
    }
  }
  // The condition covers `plain && regular` together. `regular` can be true only after `folder`
  // was found non-null, so no null pointer gets into the string.
  std::string path = plain && regular ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  // Nor one of the program's own files there: its settings would open in a viewer.
  if (!plain || !regular || OS_isOwnFile(path + program)) {
    LOG_print(0, "CoDeSys: execute '%s' left out (not a program of the application folder)\n", LOG_excerpt(text).c_str());
    return;
  }
  // The quotes keep a folder with blanks in one piece: "/opt/my app/" with "tool -x" becomes
  // "/opt/my app/tool" in quotes, followed by -x.
  std::string quoted = "\"" + path + program + "\"" + rest;
  setValue("LV_StartProcess", 3, quoted.c_str());
}

// Takes its own copy of the name because it is lower-cased in place. "default" is replaced by the
// session's default language file without its extension, so "german.csv" gives "german". Without
// such a file the word stays and is treated like any language name.
void languageActions(std::string name) {
  CdsSession* s = CDSCONV_session();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "default" && s != nullptr && s->defaultLanguageFile != nullptr) {
    name = s->defaultLanguageFile;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  }
  // The session lists the languages by their CSV names.
  int32_t index = 0, i = 0;
  // The position in the session's list is the index; a language that is not listed leaves 0. If
  // "deutsch.csv" stands second, the actions below set "deutsch.csv", "deutsch" and "1".
  if (s != nullptr)
    for (const CdsTextNode* n = s->languages.head; n != nullptr; n = n->next, ++i)
      if (n->data != nullptr && strcasecmp(n->data, (name + ".csv").c_str()) == 0) index = i;
  setValue("@LANGUAGE", 3, (name + ".csv").c_str());
  setValue("$BS32_tmpLanguage", 3, name.c_str());
  setValue("$BS12_tmpLanguageIndex", 3, std::to_string(index).c_str());
  if (s != nullptr && (s->flags & CDS_FLAG_CURRENT_LANGUAGE) != 0) addInputAction(1, 1, "currentlanguage", 3, name.c_str());
}

// Turns one built-in command into writes to the program's variables. The command word is compared
// whole and without regard to case, so LANGUAGE and LANGUAGEDIALOG stay apart; a word that matches
// nothing adds no action.
void internCommand(const char* text) {
  char word[64] = "";
  std::sscanf(text, "%63s", word);
  const char* arg = text + std::strlen(word);
  while (*arg == ' ') ++arg;
  // The argument loses its trailing blanks and line ends, which would otherwise become part of a
  // receipt name, address or language.
  std::string a = arg;
  while (!a.empty() && (a.back() == ' ' || a.back() == '\r' || a.back() == '\n')) a.pop_back();
  auto cmd = [&](const char* name) { return strcasecmp(word, name) == 0; };
  if (cmd("EXITPROGRAM")) {
    setValue("LV_StartProcess", 3, "killme");
  } else if (cmd("LINK")) {
    // The address is a literal here, whereas "expr-link" adds the same action with a variable as
    // its source.
    addInputAction(1, 7, "_self", 3, a.c_str());
  } else if (cmd("DELAY")) {
    addInputAction(7, 0, "", 3, a.c_str());
  } else if (cmd("LOGIN")) {
    setValue("LV_CDS_login", 3, "1");
  } else if (cmd("DEFINERECEIPT")) {
    setValue("$BS64_receipt", 3, a.c_str());
  } else if (cmd("READRECEIPT") || cmd("WRITERECEIPT")) {
    // The receipt's name is listed before the command that uses it.
    setValue("$BS64_receipt", 3, a.c_str());
    setValue("LV_CDS_receipt", 3, cmd("READRECEIPT") ? "READRECEIPT" : "WRITERECEIPT");
  } else if (cmd("REQUESTWRITEACCESS") || cmd("RELEASEWRITEACCESS") || cmd("GLOBALRELEASEWRITEACCESS")) {
    setValue("LV_CDS_writeaccess", 3, cmd("REQUESTWRITEACCESS") ? "0" : cmd("RELEASEWRITEACCESS") ? "1" : "2");
  } else if (cmd("LOADWATCH") || cmd("SAVEWATCH")) {
    // Both dialogs share the file name and listing variables; they differ in the variable that
    // hides them and in the dialog bit. The bit makes CDSCONV_finishPage write the dialog into the
    // page, and the action's "0" takes the hiding away.
    const bool load = cmd("LOADWATCH");
    setValue("$BS64_filename", 3, "");
    setValue("LV_CDS_dirlisting", 3, "RA://_dirlist_");
    setValue(load ? "$BS12_HideOpenFileDlg" : "$BS12_HideSaveFileDlg", 3, "0");
    pass.dialogs |= load ? CDS_DIALOG_OPEN_WATCH : CDS_DIALOG_SAVE_WATCH;
  } else if (cmd("LANGUAGEDIALOG")) {
    // Keeps the index in force before the dialog opens, so the earlier choice is still known while
    // another is picked.
    setValue("$BS12_tmpLanguageLastIndex", 5, "$BS12_tmpLanguageIndex");
    setValue("$BS12_HideChangeLangDlg", 3, "0");
    pass.dialogs |= CDS_DIALOG_LANGUAGE;
  } else if (cmd("LANGUAGE")) {
    languageActions(a);
  } else if (cmd("CHANGEUSERLEVEL")) {
    setValue("$BS12_HideChangeLevelDlg", 3, "0");
    setValue("$BS12_tmpUserLvl", 1, "currentuserlevel");
    setValue("$BS32_tmpChgLvlPwd", 3, "");
    setValue("$BS12_wrongPWD", 3, "1");
    pass.dialogs |= CDS_DIALOG_CHANGE_LEVEL;
  } else if (cmd("CHANGEPASSWORD")) {
    setValue("$BS12_HideChangePwdDlg", 3, "0");
    setValue("$BS12_tmpUserLvl", 1, "currentuserlevel");
    // The three input fields are emptied in the same unit that opens the dialog, so no earlier
    // entry stays in them.
    for (const char* t : {"$BS32_tmpChgPwdOldPwd", "$BS32_tmpChgPwdNewPwd", "$BS32_tmpChgPwdNewPwd2"}) setValue(t, 3, "");
    setValue("$BS12_wrongPWD", 3, "1");
    setValue("$BS12_wrongPWD2", 3, "1");
    pass.dialogs |= CDS_DIALOG_CHANGE_PASSWORD;
  }
}

// One command is one unit, so its actions stay or go together: CHANGEPASSWORD adds seven, and a
// page never gets a dialog that opens with half its variables set.
void execute(const char* text) {
  beginActionUnit();
  if (strncasecmp(text, "INTERN ", 7) == 0) internCommand(text + 7);
  else executeProgram(text);
  endActionUnit();
}

// A variable's name as the page reads it.
std::string variableName(const char* text) {
  // The order matters: blanks go before the bracket index is resolved, which works in place and
  // needs the cleaned name back in the buffer. Names are cut to 249 characters.
  char name[250];
  STR_copy(name, text, sizeof name);
  CDSCONV_lowerVariableName(name);
  CDSCONV_stripLeadingDot(name);
  std::string n = name;
  std::erase(n, ' ');
  STR_copy(name, n.c_str(), sizeof name);
  CDSCONV_resolveBracketIndex(name, sizeof name);
  return name;
}

// Takes one token of an action expression; the key alone decides what it adds. Constants are
// passed over, and an operator counts in toggles alone.
void actionToken(const char* elementName, const char* text) {
  const char* key = pass.expressionKey;
  if (is(elementName, "op")) {
    // The operator follows its operand, so the toggle is already in the list when NOT arrives. All
    // toggle actions gathered so far are marked.
    if (is(key, "expr-toggle-var") && strncasecmp(text, "NOT", 3) == 0)
      for (CdsActionNode* n = actions().head; n != nullptr; n = n->next)
        if (n->action.type == 2) n->action.inverted = 1;
    return;
  }
  if (!is(elementName, "var") && !is(elementName, "placeholder")) return;
  CdsElement* e = element();
  if (is(key, "expr-toggle-var")) {
    addInputAction(2, 1, variableName(text).c_str(), 0, "");
  } else if (is(key, "expr-tap-var")) {
    // Type 4 is the tap announced by "tap-false", type 3 the ordinary one.
    addInputAction(pass.tapFalse ? 4 : 3, 1, variableName(text).c_str(), 0, "");
    pass.tapFalse = 0;
  } else if (is(key, "expr-assign")) {
    // Added without the limit check because the source is still unknown; boundAssignments checks
    // when the "rvalue" expression ends and its tokens are there.
    CDSCONV_addAction(&actions(), 6, 1, variableName(text).c_str(), 0, "");
  } else if (is(key, "expr-zoom")) {
    std::string page = text;
    while (!page.empty() && page.back() == ' ') page.pop_back();
    // Tried in this order: the word for going back, then a name the symbol table knows, whose
    // value names the page at run time, and last a literal page name.
    if (strcasecmp(page.c_str(), "ZOOMTOCALLER") == 0) {
      addInputAction(1, 6, "", 5, "@LAST_PAGE");
    } else if (is(elementName, "var") && TCR_isActive() && TCR_findByName(variableName(text).c_str()) != nullptr) {
      addInputAction(1, 6, "", 1, variableName(text).c_str());
    } else {
      // Call parameters travel separately: "Pump(a)" puts "(a)" into $BS512_viewjumpparams and
      // leaves "Pump", which becomes "Pump.teq". The next page's CDSCONV_resetPassState reads that
      // variable.
      if (size_t open = page.find('('); open != std::string::npos) {
        setValue("$BS512_viewjumpparams", 3, page.substr(open).c_str());
        page.resize(open);
      }
      // The length test comes first because the pointer four characters before the end exists only
      // for longer names. An extension already there, in whatever case, is not added twice.
      if (page.size() < 4 || strcasecmp(page.c_str() + page.size() - 4, ".teq") != 0) page += ".teq";
      addInputAction(1, 6, "", 3, page.c_str());
    }
  } else if (is(key, "expr-link")) {
    addInputAction(1, 7, "_self", 1, variableName(text).c_str());
  } else if (is(key, "expr-fill-color")) {
    // Reached for buttons and bitmaps alone, as actionKey sends other kinds to the property list.
    // The variable's name goes into the file name as a marker, so the picture follows the
    // variable.
    e->textKind = CDS_TEXT_WITH_INPUT;
    std::snprintf(e->fileName, sizeof e->fileName, "#HTML_@PPO_%s@#", variableName(text).c_str());
  }
}

// ---------------------------------------------------------------- expression tokens

void propertyToken(const char* elementName, const char* text) {
  // Sorts a token into constant, variable, internal object or operator and appends it to the
  // current list. Operands come before their operators, and both NOT branches rely on that.
  CdsTokenList* list = pass.tokens;
  CdsElement* e = element();
  const char* key = pass.expressionKey;
  // CDSCONV_parseInfixExpression is handed nothing but the text, so the list it should fill has to
  // be set beforehand.
  CDSCONV_currentExpression() = list;
  if (is(elementName, "placeholder")) {
    if (CDSCONV_isAllDigits(text)) {
      CDSCONV_appendToken(list, text, CDS_TOKEN_CONST);
    } else if (text[0] == '\'') {
      // For "text-display" the quotes are removed: 'abc' is stored as abc, and without a closing
      // quote the rest is taken whole. Other keys keep the quotes.
      std::string c = text + 1;
      if (is(key, "text-display")) c = c.substr(0, c.find('\''));
      else c = text;
      CDSCONV_appendToken(list, c.c_str(), CDS_TOKEN_CONST);
    } else if (is(key, "text-format")) {
      CDSCONV_appendToken(list, text, CDS_TOKEN_CONST);
    } else if (strcasestr(text, "$rowconst$") != nullptr) {
      // An array table's template: the element of the row being written.
      std::string name = text;
      // Blanks go first so that the position found next fits the cleaned name. The marker was
      // found in one piece, so erasing blanks cannot break it and the second search succeeds.
      std::erase(name, ' ');
      const size_t at = static_cast<size_t>(strcasestr(name.c_str(), "$rowconst$") - name.c_str());
      // The marker is 10 characters long. "Arr[$ROWCONST$].Value" gives "arr[" and "].value", and
      // the token becomes "arr[$rowconst$].value" with the marker in lower case.
      std::string prefix = name.substr(0, at), suffix = name.substr(at + 10);
      for (std::string* part : {&prefix, &suffix})
        for (char& c : *part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!prefix.empty() && prefix[0] == '.') prefix.erase(0, 1);
      CDSCONV_addArrayElementSymbols(prefix.c_str(), suffix.c_str());
      CDSCONV_appendToken(list, (prefix + "$rowconst$" + suffix).c_str(), CDS_TOKEN_VAR);
    } else if (std::strchr(text, ' ') != nullptr) {
      CDSCONV_parseInfixExpression(text);
    } else if (strncasecmp(text, "not.", 4) == 0) {
      // CDSCONV_elementText builds this form from "NOT $name$". The operator is appended behind
      // the variable, as in the other expressions.
      CDSCONV_appendToken(list, variableName(text + 4).c_str(), CDS_TOKEN_VAR);
      CDSCONV_appendTokenMod(list, "NOT", CDS_TOKEN_OP);
    } else {
      CDSCONV_appendToken(list, variableName(text).c_str(), CDS_TOKEN_VAR);
    }
  } else if (is(elementName, "var")) {
    const std::string name = variableName(text);
    const TcrEntry* symbol = TCR_isActive() ? TCR_findByName(name.c_str()) : nullptr;
    // A Beckhoff server's names count as variables even when the symbol table lacks them.
    // Elsewhere a name the table lacks is tried as an internal object, then as an enum value, and
    // ends up as constant text.
    if (CDSCONV_isBeckhoff() || symbol != nullptr) {
      CDSCONV_appendToken(list, name.c_str(), CDS_TOKEN_VAR);
      if (is(key, "text-display")) {
        if (CDSCONV_isBeckhoff() || symbol == nullptr) {
          e->textVariableType = 1;
        } else {
          // The type stands at different places in the two address forms: "complex,7,3," gives 3,
          // while "4,0,12,5" fails the first pattern and gives its fourth number, 5. It stays -1
          // when neither fits.
          int type = -1;
          if (std::sscanf(symbol->address, "complex,%*d,%d,", &type) != 1)
            std::sscanf(symbol->address, "%*d,%*d,%*d,%d", &type);
          e->textVariableType = type;
        }
      }
    } else if (name == "currentpassword" || name == "currentusername") {
      // Input of the current password is switched to the same value that "hidden-input" sets.
      if (name == "currentpassword") e->style = (e->style & ~CDS_STYLE_TEXT_INPUT) | (2u << 10);
      CDSCONV_appendToken(list, name.c_str(), CDS_TOKEN_CO);
    } else if (int32_t v = CDSCONV_findEnumValue(name.c_str()); v >= 0) {
      // Enum names are replaced by their number at conversion time; a negative answer means the
      // name is no enum value.
      CDSCONV_appendToken(list, std::to_string(v).c_str(), CDS_TOKEN_CONST);
    } else {
      CDSCONV_appendToken(list, name.c_str(), CDS_TOKEN_CONST);
    }
  } else if (is(elementName, "const")) {
    const char* c = strcasecmp(text, "false") == 0 ? "0" : strcasecmp(text, "true") == 0 ? "1" : text;
    CDSCONV_appendToken(list, c, CDS_TOKEN_CONST);
  } else if (is(elementName, "op")) {
    if (strncasecmp(text, "NOT", 3) == 0) {
      // NOT needs no token of its own here: it changes the kind of the operand just read. With an
      // empty list there is nothing to negate and it is dropped.
      if (list->tail != nullptr) {
        int32_t& k = list->tail->token.kind;
        k = k == CDS_TOKEN_CONST ? CDS_TOKEN_NOT_CONST : k == CDS_TOKEN_VAR ? CDS_TOKEN_NOT_VAR
            : k == CDS_TOKEN_CO ? CDS_TOKEN_NOT_CO : k;
      }
    } else {
      CDSCONV_appendTokenMod(list, text, CDS_TOKEN_OP);
    }
  }
}

// ---------------------------------------------------------------- element texts

void writeHeader(int32_t width, int32_t height) {
  // Set before anything is written, so ensureHeader and a second "size" find the header done.
  pass.headerWritten = 1;
  TeqPageHeader header{};
  // The page measures one less than the given size but not less than the configured one: 801 gives
  // 800, or 1024 when set_width is 1024. The 64-bit subtraction cannot overflow even for the
  // smallest int.
  header.pageWidth = to16(std::max<int64_t>(cfg.set_width > 0 ? cfg.set_width : 0, int64_t{width} - 1));
  header.pageHeight = to16(std::max<int64_t>(cfg.set_height > 0 ? cfg.set_height : 0, int64_t{height} - 1));
  header.bgRed = header.bgGreen = header.bgBlue = 255;
  header.fillRed = header.fillGreen = header.fillBlue = 255;
  STR_copy(header.fontName, "Arial", sizeof header.fontName);
  header.fontSize = 12;
  header.outline = header.interior = 1;
  header.lineWidth = 1;
  CODESYSTEQWRITER_emitTeqHeader(&header);
  CDSCONV_emitEnumTexts();
}

// A visualization that gives no size still makes a readable page: the applet's.
void ensureHeader() {
  if (pass.headerWritten) return;
  const HtmlState& html = HTML_state();
  // writeHeader takes one off again, so the applet's size is raised by one first; 801 by 601
  // stands for 800 by 600.
  writeHeader(html.appletWidth > 0 ? html.appletWidth + 1 : 801, html.appletHeight > 0 ? html.appletHeight + 1 : 601);
}

// Texts outside any element describe the page itself: its size, background picture and language
// settings.
void pageText(const char* name, const char* text) {
  CdsSession* s = CDSCONV_session();
  if (is(name, "size")) {
    int32_t size[2];
    // The first readable size wins, and so does the fallback header once something had to be
    // written before a size came.
    if (pass.headerWritten || CDSCONV_readIntegers(text, size, 2) != 2) return;
    writeHeader(size[0], size[1]);
  } else if (is(name, "bitmap")) {
    ensureHeader();  // nothing may come before the page header
    CdsElement* e = element();
    STR_copy(e->fileName, text, sizeof e->fileName);
    CDSCONV_normaliseFileName(e->fileName);
    STR_toLower(e->fileName);
    if (e->fileName[0] == '\0') return;
    int16_t size[2] = {};
    CODESYSTEQWRITER_getPageSize(size);
    e->x = std::max<int16_t>(e->x, 0);
    e->y = std::max<int16_t>(e->y, 0);
    int32_t w = 0, h = 0;
    // Without a known image size the picture is taken to fill the page. Either way it is limited
    // to the page, so a picture 1920 wide on a page of 800 gets 800.
    if (CDSCONV_elementHooks().imageSize(e->fileName, &w, &h) != 1) w = size[0], h = size[1];
    e->width = to16(std::min<int32_t>(w, size[0]));
    e->height = to16(std::min<int32_t>(h, size[1]));
    e->style &= ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE);
    CODESYSTEQWRITER_emitImage(e);
    // The background borrows the element record, so its file name is removed before the next
    // element would inherit it.
    e->fileName[0] = '\0';
  } else if (is(name, "use-language-file")) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_LANGUAGE_FILE);
  } else if (is(name, "use-dynamic-text")) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_DYNAMIC_TEXT);
  } else if (is(name, "language-file") && s != nullptr && s->iniLanguageFile == nullptr) {
    CDSCONV_setIniLanguageFile(text);
    // Conversion starts here if "use-language-file" came earlier and was true. As long as no
    // INI-like file is set, a later "language-file" can still name one.
    if ((s->flags & CDS_FLAG_LANGUAGE_FILE) != 0) CDSCONV_convertLanguages();
  }
}

// Entities are decoded before the doubled ampersand is looked for, so "A&amp;&amp;B" also ends as
// "A&B". The move includes the terminator, and the first pair alone is reduced.
void textFormat(const char* text) {
  CdsElement* e = element();
  char buffer[CDS_ELEMENT_TEXT_SIZE];
  STR_copy(buffer, text, sizeof buffer);
  STR_decodeHtmlEntities(buffer);
  CDSCONV_unmaskSpaces(buffer);
  if (char* amp = std::strstr(buffer, "&&")) std::memmove(amp, amp + 1, std::strlen(amp + 1) + 1);
  CDSCONV_translateText(buffer);
  // Tells writeByKind that the element has a text of its own, so it does not put a blank in its
  // place.
  e->style |= CDS_STYLE_TRANSLATED;
}

// Packs up to 16 levels into two bits each: "rw" gives 0, "r" gives 1 and "-" gives 3. "rw,r,-"
// becomes 0 + (1 << 2) + (3 << 4) = 52. The bits are only added to the mask, so several lists
// combine to the stricter one.
void accessLevels(const char* text) {
  uint32_t mask = 0;
  int i = 0;
  for (const char* p = text; *p != '\0' && i < 16; ++i) {
    while (*p == ' ') ++p;
    if (p[0] == 'r' && p[1] != 'w') mask |= 1u << (2 * i);
    else if (p[0] == '-') mask |= 3u << (2 * i);
    p += std::strcspn(p, ",");
    if (*p == ',') ++p;
  }
  CdsElement* e = element();
  if (pass.groupStart && e->frame != nullptr) e->frame->accessMask |= mask;
  else e->accessMask |= mask;
}

// Stores one property text in the element record, or in the frame while a group's own part is
// read. It also receives single-token expressions of keys that are no property, so the names here
// serve both spellings. Unknown names are ignored.
void elementTextOf(const char* name, const char* text) {
  CdsElement* e = element();
  int32_t v[4] = {};
  const int32_t &a = v[0], &b = v[1], &c = v[2], &d = v[3];
  if (startsWith(name, "rect")) {
    if (CDSCONV_readIntegers(text, v, 4) != 4) return;
    // The text holds left, top, right and bottom: "10,20,110,70" gives a width of 100 and a height
    // of 50. A negative starting position counts as 0 before the left and top are added.
    e->x = to16(int64_t{std::max<int16_t>(e->x, 0)} + a);
    e->y = to16(int64_t{std::max<int16_t>(e->y, 0)} + b);
    e->width = to16(int64_t{c} - a);
    e->height = to16(int64_t{d} - b);
  } else if (is(name, "point")) {
    if (CDSCONV_readIntegers(text, v, 2) == 2) CDSCONV_appendPoint(&e->points, to16(a), to16(b));
  } else if (is(name, "center")) {
    if (CDSCONV_readIntegers(text, v, 2) == 2) e->centerX = to16(a), e->centerY = to16(b);
  } else if (is(name, "show-frame")) {
    if (pass.groupStart && e->frame != nullptr && CDSCONV_isTrue(text)) ++e->frame->showFrame;
  } else if (is(name, "var") || is(name, "const") || is(name, "op") || is(name, "placeholder")) {
    if (pass.expressionMode == 1 && pass.tokens != nullptr) propertyToken(name, text);
    else if (pass.expressionMode == 2) actionToken(name, text);
  } else if (is(name, "master-layer")) {
    // Merely noted here, because the layer's name may come later; endElementTag writes the
    // reference and treats 2 and 3 alike.
    if (CDSCONV_isTrue(text)) pass.pendingReference = groupDepth() == 1 ? 2 : 3;
  } else if (is(name, "name")) {
    // Whole or not at all, as the frames' pass takes it: the two stay in step.
    if (CdsWorkBuffers* buf = CDSCONV_buffers(); buf != nullptr && buf->referenceName != nullptr)
      STR_copyWhole(buf->referenceName, text, CDS_REFERENCE_NAME_MAX + 1);
  } else if (is(name, "simple-shape")) {
    e->style &= ~CDS_STYLE_GRADIENT;
    if (is(text, "rectangle")) e->shapeKind = CDS_SHAPE_RECTANGLE;
    else if (is(text, "round-rect")) e->shapeKind = CDS_SHAPE_ROUND_RECT;
    else if (is(text, "horizontalgradient") || is(text, "verticalgradient")) {
      // A gradient is drawn as a rectangle with an angle, 90 for vertical and 0 for horizontal.
      // Any other shape text removes the gradient set before.
      e->shapeKind = CDS_SHAPE_RECTANGLE;
      e->gradientAngle = is(text, "verticalgradient") ? 90 : 0;
      e->style |= CDS_STYLE_GRADIENT;
    } else if (is(text, "circle")) e->shapeKind = CDS_SHAPE_CIRCLE;
    else if (is(text, "line")) e->shapeKind = CDS_SHAPE_LINE;
  } else if (is(name, "poly-shape")) {
    if (is(text, "polyline")) e->shapeKind = CDS_SHAPE_POLYLINE;
    else if (is(text, "polygon")) e->shapeKind = CDS_SHAPE_POLYGON;
    else if (is(text, "bezier")) e->shapeKind = CDS_SHAPE_BEZIER;
  } else if (is(name, "enable-arc")) {
    if (CDSCONV_isTrue(text)) setBitmapMode(1);
  } else if (is(name, "font-name")) {
    // A leading "@" is the Windows mark for the sideways variant of a font and is no part of the
    // family name.
    STR_copy(e->fontName, text[0] == '@' ? text + 1 : text, sizeof e->fontName);
  } else if (is(name, "poly-count")) {
    e->pointCount = std::atoi(text);
  } else if (is(name, "font-height")) {
    const int v = std::atoi(text);
    if (v != 0) {
      // The sign is dropped, so -16 gives 3 + 12 + 0.5, rounded down to 15. Zero leaves the font
      // as it was and does not count as given.
      e->fontHeight = static_cast<uint16_t>(std::floor(3 + 0.75 * std::abs(v) + 0.5));
      e->style |= CDS_STYLE_FONT_GIVEN;
    }
  } else if (is(name, "font-height-point-size")) {
    // 10 points become 12. Marking the font as given makes mapElement scale it with the group's
    // frame.
    e->fontHeight = static_cast<uint16_t>(std::floor(1.2 * std::abs(std::atoi(text)) + 0.5));
    e->style |= CDS_STYLE_FONT_GIVEN;
  } else if (is(name, "font-weight")) {
    // Weights from 500 up are bold. This assigns the whole field, so the italic, underline and
    // strike-out bits added below last only when they come after it.
    e->fontStyle = std::atoi(text) >= 500 ? 1 : 0;
    e->style |= CDS_STYLE_FONT_GIVEN;
  } else if (is(name, "font-italic") || is(name, "font-underline") || is(name, "font-strike-out")) {
    if (CDSCONV_isTrue(text)) e->fontStyle |= is(name, "font-italic") ? 2 : is(name, "font-underline") ? 4 : 8;
  } else if (is(name, "fill-color")) {
    rgb(text, &e->fillColor);
    // A coloured button takes its fill as frame colour too; a "frame-color" that follows replaces
    // it again.
    if (is(kind(), "button") && !gray200(e->fillColor)) e->frameColor = e->fillColor;
  } else if (is(name, "frame-color")) {
    rgb(text, &e->frameColor);
  } else if (is(name, "font-color")) {
    rgb(text, &e->fontColor);
    e->style |= CDS_STYLE_FONT_COLOR;
  } else if (is(name, "fill-color-alarm")) {
    rgb(text, &e->fillColorAlarm);
    if (is(kind(), "button") && !gray200(e->fillColor)) e->frameColorAlarm = e->fillColorAlarm;
  } else if (is(name, "frame-color-alarm")) {
    rgb(text, &e->frameColorAlarm);
  } else if (is(name, "transparency-color")) {
    rgb(text, &e->transparencyColor);
  } else if (is(name, "transparent")) {
    if (is(kind(), "bitmap") && CDSCONV_isTrue(text)) e->style |= CDS_STYLE_TRANSPARENT_BITMAP;
  } else if (is(name, "line-width")) {
    e->lineWidth = to16(std::atoi(text));
    if (e->lineWidth == 0) e->lineWidth = 1;
  } else if (is(name, "text-align-horz")) {
    // Clears bits 1 and 2 and sets one of them: 4 for right, 2 for centre, none for left. The
    // vertical alignment uses bits 0 and 3 and is not touched.
    e->textAlignment = static_cast<uint8_t>((e->textAlignment & ~6u) | (is(text, "right") ? 4 : is(text, "center") ? 2 : 0));
  } else if (is(name, "text-align-vert")) {
    if (is(text, "center")) e->textAlignment += 1;
    else if (is(text, "bottom")) e->textAlignment += 8;
  } else if (is(name, "file-name")) {
    STR_copy(e->fileName, text, sizeof e->fileName);
    CDSCONV_normaliseFileName(e->fileName);
    STR_toLower(e->fileName);
    e->style &= ~CDS_STYLE_INTERIOR;
    e->textKind = CDS_TEXT_WITH_INPUT;
  } else if (is(name, "frame-type")) {
    // Works on the three mode bits together with bit 18. "static" takes effect only while the mode
    // is empty, so a mode set by "enable-arc" or "clip-frame" survives, and it leaves bit 18
    // alone.
    uint32_t bits = (e->style >> 15) & 0xF;  // bits 18-15
    if (is(text, "isotropic")) bits = 0x9;
    else if (is(text, "anisotropic")) bits = 0x1;
    else if (is(text, "static") && (bits & 0x7) == 0) bits = (bits & 0x8) | 0x2;
    e->style = (e->style & ~(0xFu << 15)) | (bits << 15);
  } else if (is(name, "clip-frame")) {
    if (CDSCONV_isTrue(text)) setBitmapMode(3);
  } else if (is(name, "has-inside-color")) {
    if (!is(kind(), "bitmap")) e->style = (e->style & ~CDS_STYLE_INTERIOR) | (CDSCONV_isTrue(text) ? 1u : 0u);
  } else if (is(name, "has-frame-color")) {
    e->style = (e->style & ~CDS_STYLE_OUTLINE) | (CDSCONV_isTrue(text) ? 4u : 0u);
  } else if (startsWith(name, "enable-text-input")) {
    e->style = (e->style & ~CDS_STYLE_TEXT_INPUT) | (CDSCONV_isTrue(text) ? 1u << 10 : 0u);
  } else if (startsWith(name, "text-input-type")) {
    int t = std::atoi(text);
    if (t > 2) t = 0;
    e->style = (e->style & ~CDS_STYLE_INPUT_TYPE) | (static_cast<uint32_t>(t) << 12);
  } else if (startsWith(name, "text-input-dialog-title")) {
    // The text lies in the caller's stack buffer and the record keeps just a pointer, so the title
    // needs its own copy. When heap 3 gives nothing the earlier title stays.
    auto* copy = static_cast<char*>(MU_allocHeap3(std::strlen(text) + 1));
    if (copy != nullptr) std::strcpy(copy, text), e->inputDialogTitle = copy;
  } else if (startsWith(name, "hidden-input")) {
    if (CDSCONV_isTrue(text)) e->style = (e->style & ~CDS_STYLE_TEXT_INPUT) | (2u << 10);
  } else if (is(name, "text-format")) {
    textFormat(text);
  } else if (is(name, "tooltip")) {
    char buffer[CDS_ELEMENT_TEXT_SIZE];
    STR_copy(buffer, text, sizeof buffer);
    STR_decodeHtmlEntities(buffer);
    if (!CDSCONV_hasTextReference(buffer)) STR_copy(e->tooltip, buffer, sizeof e->tooltip);
  } else if (is(name, "text-id")) {
    e->textId = std::atoi(text);
    e->style |= CDS_STYLE_TRANSLATED;
  } else if (startsWith(name, "tap-false")) {
    pass.tapFalse = CDSCONV_isTrue(text) ? 1 : 0;
  } else if (is(name, "execute")) {
    execute(text);
  } else if (startsWith(name, "access-levels")) {
    accessLevels(text);
  }
}

// ---------------------------------------------------------------- element start

void finishGroupPart() {
  // Writes what belongs to the group itself: its dynamics, offsets, input area and frame. It runs
  // once, at the first child's start tag or at the group's end, since by then all the group's own
  // properties are read. The frame must not be null.
  CdsElement* e = element();
  CdsFrame* f = e->frame;
  pass.groupStart = 0;
  CDSCONV_emitGroupDynamics(f);
  bool moves = false;
  for (int32_t l : {CDS_GROUP_LEFT, CDS_GROUP_RIGHT, CDS_GROUP_TOP, CDS_GROUP_BOTTOM, CDS_GROUP_SCALE})
    moves = moves || f->dynamics[l].count > 0;
  if (moves) CODESYSTEQWRITER_emitFrameOffsets(f, f->index);
  const bool hasActions = e->actions.count > 0, shown = f->showFrame != 0;
  const bool hasText = e->textKind != 0 || e->text[0] != '\0';
  if (hasActions || shown || hasText) {
    // The area lies one pixel outside the group on each side: x 100 and width 50 become 99 and 52.
    e->x = to16(f->x - 1), e->y = to16(f->y - 1);
    e->width = to16(f->width + 2), e->height = to16(f->height + 2);
    e->centerX = f->centerX, e->centerY = f->centerY;
    if (shown) e->style = (e->style & ~CDS_STYLE_OUTLINE) | 4u;
    CDSCONV_emitDynamicShape(0);
  }
  // The area is drawn as a rectangle without interior. The fill lists are cleared for that, and
  // the text is held back because it is written after the children.
  if (hasActions || shown) {
    const int32_t textKind = e->textKind;
    e->style = (e->style & ~CDS_STYLE_INTERIOR) | 2u;
    e->dynamics[CDS_PROP_FILL_FLAGS] = {};
    e->dynamics[CDS_PROP_FILL_COLOR] = {};
    e->textKind = 0;
    e->shapeKind = CDS_SHAPE_RECTANGLE;
    CODESYSTEQWRITER_emitRectangle(e);
    e->textKind = textKind;
    if (hasActions) f->actionsEmitted = 1;
  }
  if (hasText) {
    // The value 2 tells closeGroup that a text was saved under this depth. It is written at the
    // group's end and thus comes after the children.
    f->showFrame = 2;
    CDSCONV_saveElementState(e->groupDepth);
  }
  // Children use the same record, so nothing of the group may remain in it.
  CDSCONV_resetElement(0);
  ++pass.groupStarts;
}

// Opens a nesting level for a group or reference. Reader and depth are stored so that ownGroupEnd
// can recognise the matching end tag; closeGroup undoes the level.
void openGroup(XmlReader* reader) {
  CdsElement* e = element();
  ++e->groupDepth;
  if (e->groupDepth < MAX_GROUPS) {
    pass.groupReader[e->groupDepth] = reader;
    pass.groupLevel[e->groupDepth] = reader != nullptr ? reader->depth : 0;
  }
  CdsFrame* f = CDSCONV_nextFrame();
  // When no further frame is to be had, the element keeps the frame it already has.
  if (f != nullptr) e->frame = f;
  pass.groupStart = 1;
  // A reference that gives no name must not pick up the one of an earlier reference.
  if (CdsWorkBuffers* b = CDSCONV_buffers(); b != nullptr && b->referenceName != nullptr) b->referenceName[0] = '\0';
}

struct Emulated {
  const char* kind;
  CdsElementHook start;
  CdsElementTextHook text;
  CdsElementHook end;
};
Emulated emulated[8];

// Matches by prefix, so a registered "scrollbar" also takes longer kinds that begin with it. The
// hooks stay in place until the end hook answers 2.
bool installEmulated(const char* kind, const char* tag) {
  for (const Emulated& m : emulated)
    if (m.kind != nullptr && startsWith(kind, m.kind)) {
      CdsParseState& fs = frames();
      fs.startHook = m.start, fs.textHook = m.text, fs.endHook = m.end;
      if (m.start != nullptr) m.start(tag);
      return true;
    }
  return false;
}

// Opens an element: the kind is remembered for the end tag, shape and style are preset, and
// special kinds are handed to their hooks. Texts that follow fill the record until endElementTag
// writes it.
void startElementTag(XmlReader* reader, const char* tag) {
  ensureHeader();
  char k[20] = "";
  CDSCONV_quotedValue(1, tag, k, sizeof k);
  if (char* buffer = kindBuffer()) STR_copy(buffer, k, 20);
  ++pass.elementStarts;
  ++pass.nesting;
  pass.closed = 0;
  CdsElement* e = element();
  // A child starts, so the enclosing group's own part is complete. This has to come before
  // openGroup, which replaces the frame.
  if (pass.groupStart && e->frame != nullptr) finishGroupPart();
  if (is(k, "group")) {
    openGroup(reader);
    CODESYSTEQWRITER_writeGroupStart(nullptr);
  } else if (startsWith(k, "reference")) {
    openGroup(reader);
    // The referenced name comes as text inside the element, so the conversion waits for the end
    // tag.
    pass.pendingReference = 1;
  } else if (is(k, "button")) {
    e->shapeKind = CDS_SHAPE_BUTTON;
    e->style |= CDS_STYLE_BUTTON;
  } else if (is(k, "bitmap")) {
    e->shapeKind = CDS_SHAPE_BUTTON;
    e->style |= CDS_STYLE_BITMAP;
  } else if (is(k, "piechart")) {
    e->shapeKind = CDS_SHAPE_PIE;
  } else if (is(k, "trend")) {
    CODESYSTEQWRITER_writeGroupStart(nullptr);
    CDSCONV_installTrendHooks();
    // CDSCONV_startElement checked for a hook before this one was installed, so the hook gets its
    // own start tag from here.
    frames().startHook(tag);
  } else if (startsWith(k, "alarm-table") || startsWith(k, "scrollbar") ||
             startsWith(k, "array-table")) {
    CODESYSTEQWRITER_writeGroupStart(nullptr);
    if (startsWith(k, "alarm-table")) pass.dialogs |= CDS_DIALOG_ALARM;
    if (!installEmulated(k, tag)) LOG_print(0, "CoDeSys: element '%s' is not converted yet\n", k);
  }
  if (CdsSession* s = CDSCONV_session()) {
    ++s->dynamicCounter;
    ++s->elementCounter;
    e->dynamicIndex = s->dynamicCounter;
    e->elementNumber = s->elementCounter;
  }
}

// ---------------------------------------------------------------- element end

void mapElement(CdsElement* e) {
  // Brings the finished record to page coordinates. Boxes are worked out from unscaled points
  // first; then positions are mapped and sizes scaled by the frame. Without a frame the sizes stay
  // as they are.
  const CdsFrame* f = e->frame;
  if (e->x < 0) e->x = 0;
  if (e->y < 0) e->y = 0;
  // The first point is the centre and the second gives both radii: (100,100) and (150,130) give 50
  // and 30, so the box is at 50,70 and measures 100 by 60. The other two points are left to
  // pieAngles.
  if (e->shapeKind == CDS_SHAPE_PIE && e->points.count == 4) {
    const CdsPointNode* p0 = e->points.head;
    const CdsPointNode* p1 = p0->next;
    const int16_t rx = to16(std::abs(p1->x - p0->x)), ry = to16(std::abs(p1->y - p0->y));
    e->x = to16(p0->x - rx), e->y = to16(p0->y - ry);
    e->width = to16(2 * rx), e->height = to16(2 * ry);
  }
  const bool polygonKind = e->shapeKind == CDS_SHAPE_POLYGON || e->shapeKind == CDS_SHAPE_POLYLINE ||
                           e->shapeKind == CDS_SHAPE_BEZIER;
  if (polygonKind) {
    if (e->shapeKind == CDS_SHAPE_BEZIER) {
      if (e->points.count > 2) CDSCONV_flattenBezier(&e->points);
      e->shapeKind = CDS_SHAPE_POLYLINE;
    }
    int16_t size[2] = {};
    CODESYSTEQWRITER_getPageSize(size);
    // The box starts inverted, from the page size down to 0, and closes around the points.
    int16_t minX = size[0], minY = size[1], maxX = 0, maxY = 0;
    for (const CdsPointNode* p = e->points.head; p != nullptr; p = p->next) {
      minX = std::min(minX, p->x), minY = std::min(minY, p->y);
      maxX = std::max(maxX, p->x), maxY = std::max(maxY, p->y);
    }
    if (e->points.count > 0) {
      e->x = minX, e->y = minY;
      e->width = to16(maxX - minX), e->height = to16(maxY - minY);
      if (e->shapeKind == CDS_SHAPE_POLYLINE) {
        // A polyline's box includes its last pixel: points from 10 to 60 give 51 instead of 50. A
        // side of 0 stays 0. emitElement takes this extra pixel into account for the centre.
        if (e->width != 0) ++e->width;
        if (e->height != 0) ++e->height;
      }
    }
    // The points follow after the box was taken from them. In the other order the box would be
    // mapped a second time below.
    for (CdsPointNode* p = e->points.head; p != nullptr; p = p->next) CDSCONV_mapPoint(&p->x, &p->y, f);
  }
  CDSCONV_mapPoint(&e->x, &e->y, f);
  // Both coordinates at -1 mean that no centre was given.
  if (e->centerX != -1 || e->centerY != -1) CDSCONV_mapPoint(&e->centerX, &e->centerY, f);
  if (f != nullptr) {
    int16_t lw = e->lineWidth;
    // The line follows the smaller of the two scale factors and never gets thinner than 1. Widths
    // and heights of 0 or 1 are left alone below.
    if (std::min(f->scaleX, f->scaleY) == f->scaleX) CDSCONV_scaleX(&lw, f);
    else CDSCONV_scaleY(&lw, f);
    e->lineWidth = std::max<int16_t>(lw, 1);
    if (e->width > 1) CDSCONV_scaleX(&e->width, f);
    if (e->height > 1) CDSCONV_scaleY(&e->height, f);
    if ((e->style & CDS_STYLE_FONT_GIVEN) != 0) {
      int16_t fh = static_cast<int16_t>(e->fontHeight);
      CDSCONV_scaleY(&fh, f);
      e->fontHeight = static_cast<uint16_t>(std::max<int16_t>(fh, 1));
    }
  }
}

bool hasText(const CdsElement* e) { return e->textKind != 0 || e->text[0] != '\0'; }

// A text field over a shape, without interior, outline or actions.
void textOver(CdsElement* e) {
  if (!hasText(e)) return;
  e->style = (e->style & ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE)) | 2u | CDS_STYLE_TEXT_OVER_SHAPE;
  e->actions = {};
  CODESYSTEQWRITER_emitTextfield(e);
}

// Turns the two points behind the centre and the radius into constant angles for the pie. When
// expressions for both angles were given, these are kept.
void pieAngles(CdsElement* e) {
  if (e->points.count != 4) return;
  const CdsPointNode* p0 = e->points.head;
  const CdsPointNode* p[2] = {p0->next->next, p0->next->next->next};
  const int32_t lists[2] = {CDS_PROP_ANGLE1, CDS_PROP_ANGLE2};
  for (int i = 0; i < 2; ++i) {
    if (e->dynamics[CDS_PROP_ANGLE1].count != 0 && e->dynamics[CDS_PROP_ANGLE2].count != 0) break;
    // Page coordinates grow downwards, hence the swapped y difference, and the crossed width and
    // height even out an ellipse. With a box of 100 by 100 around (100,100), the point (100,50)
    // gives 90 and (150,100) gives 0.
    const double a = std::atan2(double(e->width) * (p0->y - p[i]->y), double(e->height) * (p[i]->x - p0->x)) * 180 / std::numbers::pi;
    char text[32];
    std::snprintf(text, sizeof text, "%3.3f", a);
    e->dynamics[lists[i]] = {};
    CDSCONV_appendToken(&e->dynamics[lists[i]], text, CDS_TOKEN_CONST);
  }
}

// Chooses the writer for the mapped record by the kind stored at the start tag; an unknown kind
// writes nothing. Shapes that cannot carry a text get a text field on top.
void writeByKind(CdsElement* e) {
  const char* k = kind();
  if (is(k, "simple")) {
    // An input field that shows a value but got no text of its own is given a blank.
    if ((e->style & CDS_STYLE_TEXT_DISPLAY) != 0 && (e->style & CDS_STYLE_TEXT_INPUT) != 0 &&
        (e->style & CDS_STYLE_TRANSLATED) == 0)
      CDSCONV_translateText(" ");
    switch (e->shapeKind) {
      case CDS_SHAPE_RECTANGLE:
        // Without text it is a plain rectangle. A text with input, or without actions, becomes a
        // text field, and a text with actions alone becomes a button.
        if (!hasText(e)) CODESYSTEQWRITER_emitRectangle(e);
        else if ((e->style & CDS_STYLE_TEXT_INPUT) != 0 || e->actions.count == 0) CODESYSTEQWRITER_emitTextfield(e);
        else CODESYSTEQWRITER_emitButton(e);
        break;
      case CDS_SHAPE_LINE: CODESYSTEQWRITER_emitLine(e); break;
      case CDS_SHAPE_CIRCLE:
      case CDS_SHAPE_ROUND_RECT:
        if (e->shapeKind == CDS_SHAPE_CIRCLE) CODESYSTEQWRITER_emitOval(e);
        else CODESYSTEQWRITER_emitRectangle(e);
        textOver(e);
        break;
      default: break;
    }
  } else if (is(k, "polygon")) {
    if (e->shapeKind == CDS_SHAPE_POLYGON) CODESYSTEQWRITER_emitPolygon(e);
    else if (e->shapeKind == CDS_SHAPE_POLYLINE) {
      // The actions are set aside while the line is written and put back afterwards.
      CdsActionList kept = e->actions;
      e->actions = {};
      e->style &= ~CDS_STYLE_INTERIOR;
      CODESYSTEQWRITER_emitPolyline(e);
      e->actions = kept;
    }
    if (hasText(e) || (e->style & CDS_STYLE_TEXT_DISPLAY) != 0) textOver(e);
  } else if (is(k, "piechart")) {
    if (e->points.count == 4) {
      pieAngles(e);
      if ((e->style & CDS_STYLE_BITMAP_MODE) != 0) e->style &= ~CDS_STYLE_INTERIOR;
      CODESYSTEQWRITER_emitOval(e);
      textOver(e);
    }
  } else if (is(k, "button") || is(k, "bitmap")) {
    if (e->fileName[0] == '\0') e->width = to16(e->width + 2), e->height = to16(e->height + 2);
    const bool input = (e->style & CDS_STYLE_TEXT_INPUT) != 0;
    if (e->textKind == CDS_TEXT_WITH_INPUT && !input) {
      CODESYSTEQWRITER_emitButton(e);
    } else if (input) {
      // A button with text input is written twice: first the button, without text or input, then a
      // text field with both restored. The actions are cleared in between because the button
      // already has them.
      const int32_t textKind = e->textKind;
      const uint32_t style = e->style;
      e->textKind = 0;
      e->style &= ~CDS_STYLE_TEXT_INPUT;
      CODESYSTEQWRITER_emitButton(e);
      e->textKind = textKind;
      e->style = style;
      e->actions = {};
      e->shapeKind = 5;
      CODESYSTEQWRITER_emitTextfield(e);
    } else {
      CODESYSTEQWRITER_emitButton(e);
    }
  }
}

// Writes the finished element. Mapping must come first, since the dynamics, the centre and the
// writers below take their numbers from the mapped record.
void emitElement() {
  CdsElement* e = element();
  mapElement(e);
  CDSCONV_emitDynamicShape(0);
  // A polyline was widened by one in mapElement, so one is taken off: 51 gives 25, the same as a
  // rectangle of 50.
  const int16_t half = e->shapeKind == CDS_SHAPE_POLYLINE && e->width != 0 ? to16((e->width - 1) / 2)
                                                                          : to16((e->width + 1) / 2);
  const int16_t halfH = e->shapeKind == CDS_SHAPE_POLYLINE && e->height != 0 ? to16((e->height - 1) / 2)
                                                                            : to16((e->height + 1) / 2);
  if (e->centerX != -1 || e->centerY != -1) {
    // The centre becomes a distance from the element's middle: centre 60 with x 10 and width 50
    // gives 60 - 35 = 25.
    e->centerX = to16(e->centerX - (e->x + half));
    e->centerY = to16(e->centerY - (e->y + halfH));
  }
  CDSCONV_finishElementRecord();
  if (e->dynamics[CDS_PROP_TOP].count == 14) e->style |= 1u << 27;
  if ((e->style & (3u << 27)) != 0 && e->dynamics[CDS_PROP_BOTTOM].count == 14)
    e->style = (e->style & ~(1u << 27)) | (1u << 28);
  // Bits 27 and 28 stand for a special case of their own; ordinary offsets are written when
  // neither is set and at least one list has tokens.
  if ((e->style & (3u << 27)) == 0) {
    bool offsets = false;
    for (int32_t l : {CDS_PROP_LEFT, CDS_PROP_RIGHT, CDS_PROP_TOP, CDS_PROP_BOTTOM, CDS_PROP_SCALE, CDS_PROP_X_OFFSET,
                      CDS_PROP_Y_OFFSET})
      offsets = offsets || e->dynamics[l].count > 0;
    if (offsets) CODESYSTEQWRITER_emitElementOffsets(e);
  }
  writeByKind(e);
}

// Converts the referenced visualization in place by parsing its file with the same callbacks and
// the same pass state. Chain and placeholder depth are raised around that parse and lowered
// afterwards. An empty name does nothing.
void convertReference(XmlReader* reader) {
  CdsWorkBuffers* b = CDSCONV_buffers();
  if (b == nullptr || b->referenceName == nullptr || b->referenceName[0] == '\0') return;
  char name[260];
  // At most 249 characters are copied, which leaves room for ".xml" in the buffer.
  STR_copy(name, b->referenceName, 250);
  std::strcat(name, ".xml");
  STR_toLower(name);
  CdsParseState& s = frames();
  const bool outermost = s.chainLength == 0;
  // The outermost file's prefix forms the bottom of the chain. It is added for the first reference
  // and taken away again at the end, so the chain is empty between references of the page.
  if (outermost) s.chain[s.chainLength++] = reader != nullptr ? CDSCONV_readerTagPrefix(reader) : "";
  // The preparse refused the same references, so that the frames stay in step.
  if (CDSCONV_mayEnterReference(name)) {
    char prefix[260];
    size_t i = 0;
    // Upper case up to the first dot: "pump.xml" gives "PUMP". The chain holds a pointer to this
    // local buffer, so the entry must be removed before the function returns.
    for (; name[i] != '\0' && name[i] != '.' && i + 1 < sizeof prefix; ++i)
      prefix[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    prefix[i] = '\0';
    s.chain[s.chainLength++] = prefix;
    ++pass.placeholderDepth;
    CODESYSTEQWRITER_writeGroupStart(nullptr);
    // The referenced file's own texts ("size") are element texts here, not a page header.
    ParseXML(name, 0);
    // The nested parse shared this flag; text that follows the reference must not count as text of
    // an open element.
    pass.textOpen = 0;
    --pass.placeholderDepth;
    --s.chainLength;
  }
  if (outermost) s.chainLength = 0;
}

// Writes the group's saved text, if there is one, and returns to the parent's frame. The saved
// state is found by the depth, so it must be restored before the depth is lowered.
void closeGroup() {
  CdsElement* e = element();
  CdsFrame* f = e->frame;
  if (f != nullptr && f->showFrame == 2) {
    f->showFrame = 0;
    CDSCONV_resetElement(0);
    CDSCONV_restoreElementState(e->groupDepth);
    e->x = f->x, e->y = f->y, e->width = f->width, e->height = to16(f->height - 1);
    e->style = (e->style & ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE)) | 2u;
    if ((e->style & CDS_STYLE_FONT_GIVEN) != 0) {
      // The group's text does not pass through mapElement, so its font is scaled here.
      int16_t fh = static_cast<int16_t>(e->fontHeight);
      CDSCONV_scaleY(&fh, f);
      e->fontHeight = static_cast<uint16_t>(std::max<int16_t>(fh, 1));
    }
    CDSCONV_finishElementRecord();
    CODESYSTEQWRITER_emitTextfield(e);
  }
  e->frame = f != nullptr ? f->parent : nullptr;
  if (e->groupDepth > 0) --e->groupDepth;
  pass.groupStart = 0;
}

// Groups and plain elements end with the same tag, so the place decides. The reader is compared
// too, because a referenced file has its own reader and its depths repeat those of the outer file.
bool ownGroupEnd(const XmlReader* reader) {
  const int32_t d = element()->groupDepth;
  return d > 0 && d < MAX_GROUPS && pass.groupReader[d] == reader && reader != nullptr &&
         pass.groupLevel[d] == reader->depth;
}

// Decides whether the tag ends a plain element, which is written now, or a group, whose pending
// reference or layer is settled before the frame is left.
void endElementTag(XmlReader* reader) {
  if (pass.nesting == 0) return;  // an end tag no element start opened
  CdsElement* e = element();
  const bool groupEnd = ownGroupEnd(reader);
  if (!groupEnd && !pass.closed) {
    emitElement();
    pass.closed = 1;
    CDSCONV_resetElement(0);
  }
  if (groupEnd) {
    // A group without children reaches its end with its own part still unwritten.
    if (pass.groupStart && e->frame != nullptr) finishGroupPart();
    if (pass.pendingReference == 1) {
      // Cleared before the nested parse, which runs through these same callbacks and would
      // otherwise find the reference still pending at its first group end.
      pass.pendingReference = 0;
      convertReference(reader);
    } else if (pass.pendingReference == 2 || pass.pendingReference == 3) {
      CdsWorkBuffers* b = CDSCONV_buffers();
      char* layer = CODESYSTEQWRITER_layerName();
      if (b != nullptr && b->referenceName != nullptr && b->referenceName[0] != '\0' &&
          CDSCONV_isSafeFileName(b->referenceName)) {
        STR_copy(layer, b->referenceName, 250);
        std::strcat(layer, ".teq");
        STR_toLower(layer);
        // The first argument is 0 when the layer's group was the first element of all, else 1.
        CODESYSTEQWRITER_writeLayerRef(pass.elementStarts == 1 ? 0 : 1);
      }
      pass.pendingReference = 0;
    }
    // Comes after the conversion because the referenced elements are placed by this group's frame.
    closeGroup();
    pass.closed = 1;
    CDSCONV_resetElement(0);
  }
  if (pass.nesting > 0) --pass.nesting;
}

}  // namespace

// ---------------------------------------------------------------- callbacks

void CDSCONV_startElement(XmlReader* reader, const char* tag) {
  // Records the tag, offers it to an installed hook and then handles what is left: elements,
  // placeholder entries and the start of expressions.
  if (tag == nullptr || element() == nullptr) return;
  CDSCONV_pushElementName(tag);
  pass.textOpen = 1;
  if (CdsSession* s = CDSCONV_session(); s != nullptr && reader != nullptr)
    STR_copy(s->tagPrefix, CDSCONV_readerTagPrefix(reader), sizeof s->tagPrefix);
  CdsParseState& fs = frames();
  // A hook that answers anything but 1 has dealt with the tag.
  if (fs.startHook != nullptr && fs.startHook(tag) != 1) return;
  if (startsWith(tag, "element")) {
    startElementTag(reader, tag);
    return;
  }
  if (pass.nesting == 0) return;
  if (startsWith(tag, "placeholderentry")) {
    CDSCONV_collectPlaceholder(tag, pass.placeholderDepth);
  } else if (is(tag, "text-display")) {
    element()->style |= CDS_STYLE_TEXT_DISPLAY;
  } else if (is(tag, "expr") || is(tag, "expr/")) {
    const char* previous = CDSCONV_elementNameAt(1);
    // The target of an assignment sits inside an "lvalue", so its key is one level further out:
    // "expr-assign" instead of "lvalue".
    const char* key = is(previous, "lvalue") ? CDSCONV_elementNameAt(2) : previous;
    STR_copy(pass.expressionKey, key, sizeof pass.expressionKey);
    if (actionKey(pass.expressionKey) && !startsWith(pass.expressionKey, "rvalue")) {
      pass.expressionMode = 2;
      pass.tokens = nullptr;
      beginActionUnit();
    } else {
      pass.expressionMode = 1;
      pass.tokens = propertyList(pass.expressionKey);
      if (pass.tokens == nullptr) {
        // Tokens of an unknown key are still collected, since CDSCONV_endElement may use them as a
        // plain text. It is static because it has to last from the start tag to the end tag.
        static CdsTokenList scratch;
        scratch = {};
        pass.tokens = &scratch;
      }
    }
  }
}

void CDSCONV_elementText(XmlReader*, const char* text) {
  // Text after an end tag belongs to no ring slot.
  if (text == nullptr || element() == nullptr || !pass.textOpen) return;
  char name[64];
  STR_copy(name, CDSCONV_elementNameAt(0), sizeof name);
  char buffer[CDS_ELEMENT_TEXT_SIZE];
  STR_copy(buffer, text, sizeof buffer);
  if (is(name, "placeholder")) {
    // Rewrites "NOT $x$" as "NOT.$x$" before substitution. propertyToken recognises the "not."
    // prefix and negates whatever name was filled in.
    if (strncasecmp(buffer, "NOT $", 5) == 0 || strncasecmp(buffer, "NOT$", 4) == 0) {
      std::string rest = buffer + (buffer[3] == ' ' ? 4 : 3);
      std::string negated = "NOT." + rest;
      STR_copy(buffer, negated.c_str(), sizeof buffer);
    }
    CDSCONV_substitutePlaceholders(buffer, sizeof buffer, pass.placeholderDepth - 1);
  }
  CdsParseState& fs = frames();
  if (fs.textHook != nullptr && fs.textHook(name, buffer) != 1) return;
  if (pass.nesting == 0) pageText(name, buffer);
  else elementTextOf(name, buffer);
}

// Closes the ring's text, lets a hook go first, then completes an expression or an element.
void CDSCONV_endElement(XmlReader* reader, const char* tag) {
  if (tag == nullptr || element() == nullptr) return;
  pass.textOpen = 0;
  CdsParseState& fs = frames();
  if (fs.endHook != nullptr) {
    const int32_t r = fs.endHook(tag);
    // The hook has finished its whole element. Its nesting level is given back here because
    // endElementTag is not reached, and `closed` stops the enclosing end tag from writing an empty
    // record.
    if (r == 2) {
      if (pass.nesting > 0) --pass.nesting;
      fs.startHook = nullptr, fs.textHook = nullptr, fs.endHook = nullptr;
      pass.closed = 1;
      return;
    }
    if (r != 1) return;
  }
  if (is(tag, "expr") || is(tag, "expr/")) {
    CdsElement* e = element();
    // The value shown in a text can be converted only now, when its tokens are complete.
    if (is(pass.expressionKey, "text-display")) {
      if ((e->style & CDS_STYLE_TEXT_DISPLAY) != 0 || (e->style & CDS_STYLE_TEXT_INPUT) != 0)
        CDSCONV_convertTextDisplay();
    } else if (pass.expressionMode == 1 && pass.tokens != nullptr && pass.tokens->count == 1 &&
               propertyList(pass.expressionKey) == nullptr) {
      // A key of no property: its one token is the text of an element of that name.
      std::string t = pass.tokens->head->token.text != nullptr ? pass.tokens->head->token.text : "";
      *pass.tokens = {};
      // A "line-width" holding an expression with the constant 3 is thus handled like the plain
      // text "3". The token's text was copied before the list was emptied.
      elementTextOf(pass.expressionKey, t.c_str());
    } else if (startsWith(pass.expressionKey, "rvalue")) {
      boundAssignments();
    } else if (pass.expressionMode == 2) {
      endActionUnit();
    }
    // Tokens outside an expression now go nowhere, and the list pointer does not outlive the
    // element it points into.
    pass.tokens = nullptr;
    pass.expressionMode = 0;
    return;
  }
  if (is(tag, "element")) endElementTag(reader);
}

// Ends the page: a visualization without elements still gets its header, and the dialogs its
// commands asked for are written before the page is closed.
void CDSCONV_finishPage() {
  ensureHeader();
  CDSCONV_emitRequestedDialogs(pass.dialogs);
  CDSCONV_resetAlarmTables();
  pass.dialogs = 0;
  CODESYSTEQWRITER_closeTeq();
}

uint32_t CDSCONV_dialogsNeeded() { return pass.dialogs; }

// Prepares the next page. The jump parameters are read last, after the resets that clear page
// state and placeholders.
void CDSCONV_resetPassState() {
  pass = PassState{};
  CDSCONV_resetArrayTable();
  CDSCONV_forgetPlaceholders();
  CDSCONV_resetPageState();
  if (const char* jump = CO_getValue("$BS512_viewjumpparams"); jump != nullptr && jump[0] != '\0')
    CDSCONV_readJumpParameters(jump);
}

// Takes the first free slot or replaces the entry of the same kind; with all eight taken by other
// kinds nothing is stored. The name is kept as a pointer, so it must stay valid, as a literal
// does.
void CDSCONV_registerEmulatedElement(const char* kind, CdsElementHook start, CdsElementTextHook text,
                                     CdsElementHook end) {
  for (Emulated& m : emulated)
    if (m.kind == nullptr || std::strcmp(m.kind, kind) == 0) {
      m = {kind, start, text, end};
      return;
    }
}

// Connects this pass to the converter and has to run before a page is parsed in mode 0. The small
// lambdas drop the element name, which the table and scrollbar text handlers do not take.
void CDSCONV_wirePass() {
  CDSCONV_sideFileHooks().alarmText = CDSCONV_alarmStaticText;
  CDSCONV_registerEmulatedElement(
      "alarm-table", CDSCONV_alarmTableStartElement,
      [](const char*, const char* text) { return CDSCONV_alarmTableTextCallback(text); }, CDSCONV_alarmTableEndElement);
  CDSCONV_registerEmulatedElement(
      "scrollbar", CDSCONV_scrollbarStartElement,
      [](const char*, const char* text) { return CDSCONV_scrollbarTextCallback(text); }, CDSCONV_scrollbarEndElement);
  CDSCONV_wireArrayTable();
  CDSCONV_parseModes()[0] = {CDSCONV_startElement, CDSCONV_endElement, CDSCONV_elementText};
  CdsConvHooks& hooks = CDSCONV_hooks();
  hooks.resetPageState = CDSCONV_resetPassState;
  hooks.finishPage = CDSCONV_finishPage;
}
