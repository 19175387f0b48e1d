// One action: the table of the 56 action codes and the value, file, chooser and
// sleep actions.
#include "page/act_engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_kept_records.h"
#include "core/os_page_files.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/act_operation.h"
#include "data/co_store.h"
#include "data/cond_compare.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"

namespace {

char resultBuffer[ACT_RESULT_BUFFER_SIZE];

bool carriesText(int kind) { return kind != VK_COLOR && kind != VK_FONT; }
// The stored text of a value source: its name or literal (null for colours and fonts).
const char* stored(const ValueSource& v) { return carriesText(v.kind) ? v.value.text : nullptr; }
// Its value as the value access reads it; null when absent.
const char* valueOf(const ValueSource& v) { return carriesText(v.kind) ? VAL_getText(v.value.text, v.kind) : nullptr; }
std::string valueCopy(const ValueSource& v) {
  char text[256] = "";
  if (carriesText(v.kind)) VAL_getTextCopy(v.value.text, v.kind, text);
  return text;
}
int assign(const char* text, const ValueSource& destination) {
  return carriesText(destination.kind) ? VAL_assign(text, destination.value.text, destination.kind) : 0;
}
bool isCo(int kind) { return kind == VK_CO || kind == VK_PWCO; }
bool isPpo(int kind) { return kind == VK_PPO || kind == VK_PWPPO; }

// Password values never reach the log: a password destination's, and a CO's or
// PPO's that holds passwords by its name or (a CO) its mark.
bool holdsPassword(const ValueSource& v) {
  if (v.kind == VK_PWCO || v.kind == VK_PWPPO) return true;
  if ((v.kind != VK_CO && v.kind != VK_PPO) || v.value.text == nullptr) return false;
  const char* name = VAL_resolveName(v.value.text);
  if (CO_isSecretName(name)) return true;
  const CoEntry* entry = v.kind == VK_CO && name != nullptr ? CO_findEntry(name) : nullptr;
  return entry != nullptr && entry->password != 0;
}

// The store buffer behind a CO or PPO destination, changed in place by APPEND and
// REMOVE LINE; null for everything else (literals belong to the page).
char* liveText(const ValueSource& v, int32_t* size) {
  const char* name = stored(v);
  if (name == nullptr) return nullptr;
  if (isCo(v.kind)) {
    const char* resolved = VAL_resolveName(name);
    CoEntry* entry = resolved != nullptr ? CO_findEntry(resolved) : nullptr;
    if (entry == nullptr || entry->value == nullptr) return nullptr;
    *size = entry->bufferSize;
    return entry->value;
  }
  if (isPpo(v.kind)) {
    PpoEntry* entry = PPO_find(name);
    if (entry == nullptr || entry->value == nullptr) return nullptr;
    *size = PPO_VALUE_SIZE;
    return entry->value;
  }
  return nullptr;
}

struct Exec {
  TeqObject* object;
  MPainter* painter;
  ActionRecord* action;
  int32_t eventArgument;
  const ValueSource& source() const { return action->source; }
  const ValueSource& destination() const { return action->destination; }
  const ValueSource* param(int i) const { return i < action->nParams ? &action->params[i] : nullptr; }
  uint8_t paintCounter() const { return object != nullptr ? object->paintCounter : 0; }
};

void doWrite(Exec& e) {
  const ValueSource& src = e.source();
  const ValueSource& dst = e.destination();
  if (src.kind == VK_UNDEFINED || dst.kind == VK_UNDEFINED) return;
  if (src.kind == VK_FILE) {
    if (carriesText(dst.kind)) VAL_loadFileInto(dst.value.text, dst.kind, src.value.text);
    return;
  }
  const char* value = valueOf(src);
  // A copy: the destination may be the very buffer the text lives in.
  const std::string text = value != nullptr ? value : "";
  if (cfg.debug_level >= 3 && src.kind != VK_STRING)
    LOG_print(0, " Write src: [%s]\n", holdsPassword(src) ? "********" : text.c_str());
  const ValueSource* p0 = e.param(0);
  const char* transition = p0 != nullptr ? valueOf(*p0) : nullptr;
  if (dst.kind == VK_TEQINDEX && transition != nullptr) {
    if (std::strncmp(transition, "S:", 2) == 0) transition += 2;
    if (std::strchr("UDLR", transition[0]) != nullptr && transition[0] != '\0') ACT_hooks().setTransition(transition);
  }
  assign(text.c_str(), dst);
}

void doDownloadSource(Exec& e) {
  if (cfg.debug_level >= 2) LOG_print(0, "DOWNLOADSOURCE\n");
  if (e.action->nParams == 0) {
    const std::string target = valueCopy(e.destination());
    ACT_hooks().uploadChosenFile(e.destination().kind == VK_UNDEFINED ? nullptr : target.c_str());
    return;
  }
  const char* service = valueOf(*e.param(0));
  const char* path = e.param(1) != nullptr ? valueOf(*e.param(1)) : nullptr;
  if (service == nullptr || service[0] == '\0') return;
  if (path != nullptr) {
    LOG_error(0, "Action DOWNLOADSOURCE with service [%s] is not supported!\n Destination path [%s]\n", service, path);
  } else {
    LOG_error(0, "Action DOWNLOADSOURCE with service [%s] is not supported!\n", service);
  }
}

void doBeep(Exec&) { VAL_hooks().playSound("beep.wav"); }

void doIncrement(Exec& e) {
  if (e.source().kind == VK_UNDEFINED || e.destination().kind == VK_UNDEFINED) return;
  const char* add = valueOf(e.source());
  if (add == nullptr) return;
  const std::string addText = add;
  std::string current = valueCopy(e.destination());
  if (current.empty()) current = "0";
  if (STR_isInteger(current.c_str()) && STR_isInteger(addText.c_str())) {
    int64_t a = 0, b = 0;
    WNUM_scanInt64(current.c_str(), &a);
    WNUM_scanInt64(addText.c_str(), &b);
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) {
      WNUM_printInt64(resultBuffer, sizeof resultBuffer, sum);
    } else {
      // The sum itself, past 64 bits: wrapped it would be another number, which a
      // variable's entry check would take.
      __int128 exact = static_cast<__int128>(a) + b;
      const bool negative = exact < 0;
      std::string digits;
      for (unsigned __int128 m = negative ? -static_cast<unsigned __int128>(exact) : exact; m != 0 || digits.empty(); m /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      STR_copy(resultBuffer, ((negative ? "-" : "") + digits).c_str(), sizeof resultBuffer);
    }
  } else {
    double a = 0.0, b = 0.0;
    WNUM_scanDouble(current.c_str(), &a);
    WNUM_scanDouble(addText.c_str(), &b);
    // A sum for the controller keeps every digit ("%G" would write 123458 for 123456.7 + 1).
    if (isPpo(e.destination().kind))
      WNUM_printGWritten(resultBuffer, sizeof resultBuffer, a + b);
    else
      WNUM_printGTrimmed(resultBuffer, sizeof resultBuffer, a + b);
  }
  assign(resultBuffer, e.destination());
}

void doAppend(Exec& e) {
  const ValueSource& dst = e.destination();
  if (e.source().kind == VK_UNDEFINED || dst.kind == VK_UNDEFINED) return;
  const char* add = valueOf(e.source());
  if (add == nullptr || add[0] == '\0') return;
  const std::string addText = add;
  int32_t room = 0;
  char* live = isPpo(dst.kind) ? nullptr : liveText(dst, &room);
  if (live == nullptr) {
    room = std::min<int32_t>(carriesText(dst.kind) ? VAL_bufferSize(dst.value.text, dst.kind) : 0,
                             ACT_RESULT_BUFFER_SIZE);
    const std::string current = valueCopy(dst);
    STR_copy(resultBuffer, current.c_str(), sizeof resultBuffer);
    live = resultBuffer;
  }
  const int32_t length = static_cast<int32_t>(std::strlen(live));
  const int32_t fits = room - length - 1;
  if (fits <= 0) return;
  std::strncat(live, addText.c_str(), static_cast<size_t>(fits));
  if (live == resultBuffer) {
    assign(resultBuffer, dst);
    return;
  }
  const char* name = VAL_resolveName(dst.value.text);
  if (name != nullptr && STR_startsWith("LV_PERCO_", name) && DATA_hooks().VM_viewState() > 1)
    DATA_hooks().PCO_requestSave();
}

void doRemove(Exec& e) {
  if (e.source().kind == VK_UNDEFINED || e.destination().kind == VK_UNDEFINED) return;
  const char* cut = valueOf(e.source());
  if (cut == nullptr || cut[0] == '\0') return;
  const std::string pattern = cut;
  std::string text = valueCopy(e.destination());
  for (size_t at; (at = text.find(pattern)) != std::string::npos;) text.erase(at, pattern.size());
  assign(text.c_str(), e.destination());
}

void doRemoveLine(Exec& e) {
  const char* number = valueOf(e.source());
  int32_t n = 0;
  if (number == nullptr || !WNUM_scanInt32(number, &n)) return;
  int32_t size = 0;
  char* live = liveText(e.destination(), &size);
  if (live != nullptr) STR_removeLine(live, n);
}

void doToggle(Exec& e) {
  const ValueSource& src = e.source();
  const char* current = valueOf(src);
  if (current == nullptr) {
    LOG_print(0, "Toggle action failed!\n Src: \"%s\"\n", stored(src) != nullptr ? stored(src) : "");
    return;
  }
  std::string next;
  if (e.action->nParams == 2) {
    const char* first = stored(*e.param(0));
    const char* second = stored(*e.param(1));
    first = first != nullptr ? first : "";
    second = second != nullptr ? second : "";
    next = std::strcmp(current, first) == 0 ? second : first;
  } else {
    next = WNUM_atol(current) == 0 ? "1" : "0";
  }
  assign(next.c_str(), src);
}

void doOperation(Exec& e) {
  const ValueSource& src = e.source();
  const ValueSource& dst = e.destination();
  if (src.kind == VK_UNDEFINED || dst.kind == VK_UNDEFINED) return;
  const char* operation = valueOf(src);
  if (operation == nullptr) return;
  const std::string op = operation;
  // Copies: several operands may come from one ring of resolved names.
  std::vector<std::string> texts(e.action->nParams);
  std::vector<const char*> params(e.action->nParams, nullptr);
  for (int i = 0; i < e.action->nParams; ++i) {
    const char* t = valueOf(e.action->params[i]);
    if (t == nullptr) continue;
    texts[i] = t;
    params[i] = texts[i].c_str();
  }
  if (params.empty() || params[0] == nullptr) return;
  const std::string current = valueCopy(dst);
  bool param1IsDestination = false;
  if (e.action->nParams > 1) {
    const ValueSource& p1 = e.action->params[1];
    if (p1.kind == dst.kind) {
      if (dst.kind == VK_COLOR) param1IsDestination = p1.value.color == dst.value.color;
      else if (dst.kind == VK_FONT) param1IsDestination = p1.value.font == dst.value.font;
      else param1IsDestination = p1.value.text != nullptr && dst.value.text != nullptr &&
                                 std::strcmp(p1.value.text, dst.value.text) == 0;
    }
  }
  ActOperationInput in{op.c_str(), params.data(), static_cast<int>(params.size()), current.c_str(),
                       param1IsDestination, e.paintCounter(),
                       [](void* c) {
                         auto* x = static_cast<Exec*>(c);
                         ACT_traceAction(x->action, x->eventArgument);
                       },
                       &e};
  in.written = isPpo(dst.kind);
  if (ACT_operation(in, resultBuffer)) assign(resultBuffer, dst);
}

// A file name from page data and controller values: relative, without "..", so
// writing stays inside the project folder.
bool safeRelativeName(const std::string& name) {
  if (name.empty() || OS_isAbsolutePath(name.c_str()) || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void writeFile(Exec& e, bool append) {
  const ValueSource& dst = e.destination();
  if (dst.kind != VK_FILE || dst.value.text == nullptr) return;
  const char* resolved = VAL_resolveFileName(dst.value.text, true);
  if (resolved == nullptr || resolved[0] == '\0') return;
  std::string name = resolved;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (!safeRelativeName(name)) {
    LOG_print(1, "File outside the project and storage folders: %s\n", name.c_str());
    return;
  }
  std::string folder = OS_getHmiPath() != nullptr ? OS_getHmiPath() : "";
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string path = folder + name;
  if (!OS_isPageSidePath(path, resolved)) return;  // the program's own files (settings, log) stay its own
  const char* text = valueOf(e.source());
  const std::string_view content = text != nullptr ? text : "";
  // Whole or not at all: an overwrite replaces the file only once the new text is
  // on the disk, an append that does not fit leaves the file as it was. A file
  // another process holds is never waited for: the write is kept beside it until
  // it is free.
  const OsPageWrite written = append ? OS_appendPageFile(path, content) : OS_replacePageFile(path, content);
  if (written == OsPageWrite::Failed) LOG_print(1, "Failed to write file: %s\n", path.c_str());
}
void doFileOverwrite(Exec& e) { writeFile(e, false); }
void doFileAppend(Exec& e) { writeFile(e, true); }

void choose(Exec& e, bool folder) {
  const ValueSource& dst = e.destination();
  if (!isCo(dst.kind) && !isPpo(dst.kind)) return;
  char path[VAL_PATH_SIZE + 1] = "";
  int chosen;
  if (folder) {
    const std::string start = valueCopy(e.source());
    chosen = ACT_hooks().chooseFolder(path, sizeof path, e.source().kind != VK_UNDEFINED ? start.c_str() : nullptr);
  } else {
    chosen = ACT_hooks().chooseFile(path, sizeof path);
  }
  if (chosen) assign(path, dst);
}
void doChooseFile(Exec& e) { choose(e, false); }
void doChooseFolder(Exec& e) { choose(e, true); }

void writeBox(Exec& e, int which) {
  if (e.painter == nullptr) return;
  const int16_t values[] = {e.painter->x, e.painter->y, e.painter->w, e.painter->h};
  char text[16];
  std::snprintf(text, sizeof text, "%d", values[which]);
  assign(text, e.destination());
}
void doWriteX(Exec& e) { writeBox(e, 0); }
void doWriteY(Exec& e) { writeBox(e, 1); }
void doWriteW(Exec& e) { writeBox(e, 2); }
void doWriteH(Exec& e) { writeBox(e, 3); }

void doInheritFormat(Exec& e) {
  if (e.source().kind == VK_UNDEFINED) return;
  int32_t flags = 15;
  if (e.action->nParams > 0) {
    const char* t = stored(*e.param(0));
    t = t != nullptr ? t : "";
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      uint32_t v = 0;
      WNUM_scanHex(t, &v);
      flags = static_cast<int32_t>(v);
    } else {
      flags = WNUM_atol(t);
    }
  }
  ACT_inheritFormat(e.source().kind, stored(e.source()), e.destination().kind, stored(e.destination()), flags);
}

void doSleep(Exec& e) {
  if (e.source().kind == VK_UNDEFINED) return;
  const char* text = valueOf(e.source());
  if (text == nullptr) return;
  const int32_t ms = WNUM_atol(text);
  if (cfg.debug_level >= 2) LOG_print(0, "DO_SLEEP %d ms\n", ms);
  if (ACT_hooks().delayNextWrite(ms)) return;
  // In short steps, so that a stop request ends the wait at once.
  constexpr int64_t step = 20;
  for (int64_t left = ms; left > 0; left -= step) {
    if ((cfg.optionBits.load() & option_bits::StopRequest) != 0) break;
    CLK_sleepMs(std::min(left, step));
  }
}

void doFocusAt(Exec& e) {
  if (e.object != nullptr) ACT_hooks().focusAt(e.object->x, e.object->y);
}
// Objects whose simulated press runs now, outermost first. The press runs the
// press lists at the object's position, which may hold code 43 again: of the same
// object, or of others that press each other. Each object presses once at a time
// and the chain stays short, else the lists would recurse until the stack is gone.
// The presses one list run leads to are counted too (from its outermost list, or
// from the press itself where no list runs): lists of several presses each, a few
// deep or in a counted loop, would otherwise multiply into millions of presses.
constexpr size_t kMaxNestedPresses = 8;
constexpr int kMaxPressesFromOnePress = 256;
std::vector<const TeqObject*> pressing;
int pressesFromOnePress = 0;
int listRuns = 0;

void doPress(Exec& e) {
  if (e.object == nullptr) return;
  if (std::find(pressing.begin(), pressing.end(), e.object) != pressing.end()) {
    LOG_printInt(1, "Simulated press of object %d refused: its press runs already\n", e.object->id);
    return;
  }
  if (pressing.size() >= kMaxNestedPresses) {
    LOG_printInt(1, "Simulated press of object %d refused: too many presses within each other\n", e.object->id);
    return;
  }
  if (pressing.empty() && listRuns == 0) pressesFromOnePress = 0;
  if (pressesFromOnePress >= kMaxPressesFromOnePress) {
    LOG_printInt(1, "Simulated press of object %d refused: too many presses from one press\n", e.object->id);
    return;
  }
  ++pressesFromOnePress;
  pressing.push_back(e.object);
  ACT_hooks().mouseDown(0, e.object->x, e.object->y);
  ACT_hooks().mouseUp(0, e.object->x, e.object->y);
  pressing.pop_back();
}
}  // namespace

ActListRun::ActListRun() {
  if (listRuns++ == 0) pressesFromOnePress = 0;
}
ActListRun::~ActListRun() { --listRuns; }

namespace {
void doClearErrors(Exec&) {
  LOG_clearErrors();
  DATA_hooks().VM_closeMessageBox();
}

void doStoreReference(Exec& e) {
  const ValueSource& src = e.source();
  const ValueSource& dst = e.destination();
  if (src.kind < 1 || src.kind > 10) return;
  if (!isCo(dst.kind) && !isPpo(dst.kind)) return;
  const std::string text = stored(src) != nullptr ? stored(src) : "";
  assign(text.c_str(), dst);
}

void countOnly(Exec&) {}

enum class Kind : uint8_t { Passive, Rejected, Effect };
// The values an action computes or writes from (CodeEntry::reads).
constexpr uint8_t kSource = 1;
constexpr uint8_t kParams = 2;
constexpr uint8_t kDestination = 4;  // the destination's current value
struct CodeEntry {
  const char* name;  // printed name; null prints the number
  Kind kind;
  void (*run)(Exec&);
  bool counts;
  uint8_t reads;
};

constexpr CodeEntry P{nullptr, Kind::Passive, nullptr, false, 0};
constexpr CodeEntry R{nullptr, Kind::Rejected, nullptr, false, 0};
constexpr CodeEntry effect(void (*run)(Exec&), bool counts, const char* name = nullptr, uint8_t reads = 0) {
  return CodeEntry{name, Kind::Effect, run, counts, reads};
}
constexpr uint8_t kOperands = kSource | kParams;
constexpr uint8_t kAll = kSource | kParams | kDestination;

constexpr CodeEntry codes[ACT_MAX_CODE + 1] = {
    /* 0 */ P,
    /* 1 */ R,
    /* 2 */ effect(doWrite, true, "WRITE", kSource),
    /* 3 */ P,
    /* 4 */ P,
    /* 5 */ effect(doDownloadSource, true, nullptr, kAll),
    /* 6 */ R, R, R, R, R,
    /* 11 */ effect(doBeep, false),
    /* 12 */ R, R,
    /* 14 */ effect(doIncrement, true, "INCREMENT", kAll),
    /* 15 */ P,
    /* 16 */ effect(doAppend, true, "APPEND", kAll),
    /* 17 */ effect(doRemove, true, "REMOVE", kAll),
    /* 18 */ effect(doRemoveLine, true, "REMOVE LINE", kAll),
    /* 19 */ effect(doToggle, true, "TOGGLE", kOperands),
    /* 20 */ P,
    /* 21 */ effect(doOperation, true, "OPERATION_TO_DEST", kOperands),
    /* 22 */ effect(doFileOverwrite, false, nullptr, kOperands),
    /* 23 */ effect(doFileAppend, false, nullptr, kOperands),
    /* 24 */ effect(doChooseFile, false),
    /* 25 */ P,
    /* 26 */ R,
    /* 27 */ effect(countOnly, true),
    /* 28 */ R, R, R, R,
    /* 32 */ effect(doWriteX, false),
    /* 33 */ effect(doWriteY, false),
    /* 34 */ effect(doWriteW, false),
    /* 35 */ effect(doWriteH, false),
    /* 36 */ P,
    /* 37 */ effect(doInheritFormat, true, "INHERIT FORMAT"),
    /* 38 */ R,
    /* 39 */ P,
    /* 40 */ effect(doSleep, true),
    /* 41 */ effect(countOnly, true),
    /* 42 */ effect(doFocusAt, true),
    /* 43 */ effect(doPress, true),
    /* 44 */ effect(doClearErrors, true),
    /* 45 */ P,
    /* 46 */ R,
    /* 47 */ P, P,
    /* 49 */ effect(doChooseFolder, false),
    /* 50 */ R, R,
    /* 52 */ CodeEntry{"CALL_DRAW_FUNCTION", Kind::Rejected, nullptr, false},
    /* 53 */ R, R,
    /* 55 */ effect(doStoreReference, true),
};

constexpr uint16_t CALL_DRAW_FUNCTION = 52;

void reject(const Exec& e) {
  if (e.paintCounter() >= 20) return;
  if (cfg.debug_level < 3) ACT_traceAction(e.action, e.eventArgument);
  if (e.action->code == CALL_DRAW_FUNCTION) {
    LOG_print(1, "Error: Unexpected action (CALL_DRAW_FUNCTION) for event %s\n", ACT_eventName(e.action->trigger));
  } else {
    LOG_printInt(1, "Error: Unknown action type: %d\n", e.action->code);
  }
}

// Loads the initial values of a page: REPAINT actions stay out of the trace below level 4.
bool traceHidden(int32_t eventArgument) {
  return eventArgument == TRIG_REPAINT && CO_isInitialValueLoad() && cfg.debug_level <= 3;
}

// The first value the action computes or writes from whose variable has the
// failed-read mark; null when none has.
const char* failedOperand(const Exec& e, uint8_t reads) {
  auto failed = [](const ValueSource& v) {
    return isPpo(v.kind) && v.value.text != nullptr && PPO_nameHasFailedMark(v.value.text);
  };
  if ((reads & kSource) != 0 && failed(e.source())) return e.source().value.text;
  if ((reads & kParams) != 0)
    for (int i = 0; i < e.action->nParams; ++i)
      if (failed(e.action->params[i])) return e.action->params[i].value.text;
  // BSET and BCLR compute from the destination's value too.
  bool readsDestination = (reads & kDestination) != 0;
  if (!readsDestination && e.action->code == 21) {
    const char* operation = valueOf(e.source());
    readsDestination = operation != nullptr && ACT_operationReadsDestination(operation);
  }
  if (readsDestination && failed(e.destination())) return e.destination().value.text;
  return nullptr;
}

}  // namespace

char* ACT_resultBuffer() { return resultBuffer; }

void ACT_refuseFailedValue(const ActionRecord* action, const char* name) {
  if (!PPO_firstRefusalSinceMark(PPO_find(name))) return;
  char number[8];
  const uint16_t code = action != nullptr ? action->code : 0;
  const char* codeName = code <= ACT_MAX_CODE ? codes[code].name : nullptr;
  if (codeName == nullptr) {
    std::snprintf(number, sizeof number, "%hu", code);
    codeName = number;
  }
  LOG_print(1, "Action %s not run: PPO \"%s\" holds no value the controller gave (not available)\n", codeName,
            LOG_excerpt(name).c_str());
}

int32_t ACT_execute(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes,
                    int32_t eventArgument) {
  if (cfg.debug_level >= 3) ACT_traceAction(action, eventArgument);
  Exec e{object, painter, action, eventArgument};
  const CodeEntry* entry = action->code <= ACT_MAX_CODE ? &codes[action->code] : &R;
  switch (entry->kind) {
    case Kind::Passive: return *changes;
    case Kind::Rejected: reject(e); return *changes;
    case Kind::Effect: break;
  }
  // Nothing is computed or written from a value no reply carried.
  if (const char* failed = failedOperand(e, entry->reads); failed != nullptr) {
    ACT_refuseFailedValue(action, failed);
    if (entry->counts) ++*changes;
    return *changes;
  }
  entry->run(e);
  if (entry->counts) ++*changes;
  return *changes;
}

void ACT_traceAction(const ActionRecord* action, int32_t eventArgument) {
  if (action == nullptr || traceHidden(eventArgument)) return;
  const uint16_t code = action->code;
  char number[8];
  const char* name = code <= ACT_MAX_CODE ? codes[code].name : nullptr;
  if (name == nullptr) {
    std::snprintf(number, sizeof number, "%hu", code);
    name = number;
  }
  LOG_print(0, "ACTION: %s: %son %s\n", name, eventArgument != 0 ? "(EventP) " : "", ACT_eventName(action->trigger));
  auto text = [](const ValueSource& v) {
    const char* t = stored(v);
    return t != nullptr ? t : "";
  };
  // A literal written into a password destination is the password itself, also
  // when the destination is a CO that holds passwords by its name or its mark.
  const bool secretLiteral = action->source.kind == VK_STRING && holdsPassword(action->destination);
  LOG_print(0, " Source %s(\"%.40s\")\n", VAL_kindName(action->source.kind),
            secretLiteral ? "********" : text(action->source));
  LOG_print(0, " Destination %s(\"%.40s\")\n", VAL_kindName(action->destination.kind), text(action->destination));
  for (uint16_t i = 0; i < action->nParams; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "[%hu] %s(\"%.40s\")", i, VAL_kindName(action->params[i].kind),
                  text(action->params[i]));
    LOG_print(0, " InfoList%s\n", line);
  }
}

