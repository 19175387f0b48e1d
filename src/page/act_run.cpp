// The condition wrappers around one action, the painter list runner with its
// counted loops, the blocked test and the engine's hooks.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/config_record.h"
#include "core/log.h"
#include "core/wnum_text.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/cond_compare.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"

namespace {

constexpr uint16_t LOOP_BEGIN = 53;
constexpr uint16_t LOOP_END = 54;

void logKeypad(TeqObject* object, int trigger) {
  LOG_print(1, "Keypad not available (object %d, event %d)\n", object != nullptr ? object->id : -1, trigger);
}
// Default for both isTextField and isEventArea. Until real hooks are set, the keypad actions of a
// list open nothing and no object is exempt from the modal block.
bool noClass(const TeqObject*) { return false; }
int32_t noDialog() { return 0; }
void logMouseDown(int slot, int16_t x, int16_t y) { LOG_print(1, "No pointer input for press %d at %d,%d\n", slot, x, y); }
void logMouseUp(int slot, int16_t x, int16_t y) { LOG_print(1, "No pointer input for release %d at %d,%d\n", slot, x, y); }
void logFocusAt(int16_t x, int16_t y) { LOG_print(1, "No focus navigation for %d,%d\n", x, y); }
int noFileChooser(char*, int) {
  LOG_print(1, "No file chooser\n");
  return 0;
}
int noFolderChooser(char*, int, const char* start) {
  LOG_print(1, "No folder chooser (start: %s)\n", start != nullptr ? start : "");
  return 0;
}
void logUpload(const char* target) { LOG_print(1, "No file upload (target: %s)\n", target != nullptr ? target : ""); }
void logTransition(const char* text) { LOG_print(1, "No page transition for %s\n", text); }
bool noWriteDelay(int32_t) { return false; }

// Filled by position, so the order must follow the members of ActHooks; the two noClass entries
// are isTextField and isEventArea.
constexpr ActHooks defaultHooks{logKeypad,      noClass,   noClass,         noDialog,     logMouseDown,
                                logMouseUp,     logFocusAt, noFileChooser,  noFolderChooser, logUpload,
                                logTransition,  noWriteDelay};
ActHooks hooks = defaultHooks;

// Codes the list runner steps over without executing. 15 and 20 still have an effect:
// ACT_isObjectBlocked reads their conditions.
bool isPassive(uint16_t code) {
  return code == 0 || code == 15 || code == 20 || code == 36 || code == 47 || code == 48;
}

// Context handed as void* to the two loop callbacks. It lives on the stack of
// ACT_runPainterActionList and only borrows the records, so its address must not be kept after
// runLoop returns.
struct LoopRun {
  TeqObject* object;
  MPainter* painter;
  uint8_t trigger;
  const ActionRecord* loop;
  ActionRecord* body;
  uint16_t bodyCount;
};

// Reads the variable anew at each call, so a body action that writes the counter changes what the
// loop sees. No text counts as 0.
int32_t counterValue(const ActionRecord* loop) {
  const char* text = VAL_getText(loop->source.value.text, loop->source.kind);
  return text != nullptr ? WNUM_atol(text) : 0;
}

// Does not check i against nParams; the list runner requires two parameters before it starts a
// loop. Colours and fonts are not read as text and give 0, as does a value without text.
int32_t paramInt(const ActionRecord* a, int i) {
  const ValueSource& v = a->params[i];
  if (v.kind == VK_COLOR || v.kind == VK_FONT) return 0;
  const char* text = VAL_getText(v.value.text, v.kind);
  return text != nullptr ? WNUM_atol(text) : 0;
}

// Sets the counter to the start value and repeats the body through the callbacks. The counter is
// assigned before the end is read, so an end that refers to the counter sees the start value. With
// start 5 and end 5 the body does not run, but the counter is left at 5.
void runLoop(LoopRun& run) {
  const ActionRecord* loop = run.loop;
  const int32_t start = paramInt(loop, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%d", start);
  VAL_assign(text, loop->source.value.text, loop->source.kind);
  const int32_t end = paramInt(loop, 1);
  if (start >= end) return;
  MP_repeatCountedLoop(
      loop->source.value.text, end, [](void* c) { return counterValue(static_cast<LoopRun*>(c)->loop); },
      [](void* c) {
        auto* r = static_cast<LoopRun*>(c);
        ACT_runPainterActionList(r->object, r->painter, r->trigger, r->body, r->bodyCount, 1, r->loop);
      },
      &run);
}

// Whether the action's condition lets it run: it holds, and it was judged on values
// the controller gave (a condition that reads a variable with the failed-read mark
// decides nothing).
bool conditionHolds(const ActionRecord* action, int32_t loopFlag) {
  int32_t stale = 0;
  if (COND_evaluate(&action->condition, &stale, loopFlag) != 1) return false;
  // Only the failed-read bit refuses the action; other stale bits let it run. ACT_isObjectBlocked
  // is stricter for codes 15 and 20, where a stale value of either sort blocks.
  if ((stale & COND_STALE_FAILED) == 0) return true;
  ACT_refuseFailedValue(action, COND_lastFailedPpo());
  return false;
}

}  // namespace

ActHooks& ACT_hooks() { return hooks; }
void ACT_resetHooks() { hooks = defaultHooks; }

// Negative triggers also take the number path. That text lasts only until the next call with a
// trigger outside 0 to 9.
const char* ACT_eventName(int trigger) {
  if (trigger >= 0 && trigger <= 9) return MP_triggerName(trigger);
  static char number[16];
  std::snprintf(number, sizeof number, "%d", trigger);
  return number;
}

int32_t ACT_runObjectAction(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes) {
  if (!conditionHolds(action, 0)) return 0;
  ACT_resultBuffer()[0] = '\0';
  // The bit is what the actionRunning hook of the value access reports, so it must cover the whole
  // of ACT_execute. The list path does not set it.
  CFG_setOptionBits(ACT_OPTION_ACTION_RUNNING);
  const int32_t result = ACT_execute(object, painter, action, changes, 0);
  CFG_clearOptionBits(ACT_OPTION_ACTION_RUNNING);
  return result;
}

int32_t ACT_runListAction(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes,
                          int32_t eventArgument, int32_t loopFlag) {
  if (!conditionHolds(action, loopFlag)) return 0;
  ACT_resultBuffer()[0] = '\0';
  // Entry-check messages of list actions go to the log only.
  const int32_t shown = FMT_entryErrorDisplay();
  FMT_setEntryErrorDisplay(0);
  const int32_t result = ACT_execute(object, painter, action, changes, eventArgument);
  // Restores the value found rather than switching the display on, so a nested list run leaves the
  // outer run's suppression in place.
  FMT_setEntryErrorDisplay(shown);
  return result;
}

int32_t ACT_runPainterAction(TeqObject* object, MPainter* painter, ActionRecord* action, int trigger,
                             int32_t loopFlag) {
  if (action->trigger == TRIG_NO_EVENT) return 0;
  // Starts from its own zero, so the answer is what this action added and not a running total.
  int32_t changes = 0;
  ACT_runListAction(object, painter, action, &changes, trigger, loopFlag);
  return changes;
}

// Walks the records and calls itself for loop bodies. With runFlag 0 it only steps through them
// and executes nothing. loopRecord is null at the top level; inside a loop it makes conditions and
// actions use their loop form.
uint16_t ACT_runPainterActionList(TeqObject* object, MPainter* painter, uint8_t trigger, ActionRecord* actions,
                                  uint16_t count, int runFlag, const ActionRecord* loopRecord) {
  ActListRun run;
  uint16_t i = 0;
  while (i < count) {
    ActionRecord* a = &actions[i];
    if (a->code == LOOP_END) return i;
    if (a->code == LOOP_BEGIN) {
      ActionRecord* body = a + 1;
      const auto bodyCount = static_cast<uint16_t>(MP_loopBodyLength(body, count - i - 1));
      // The test for two parameters protects runLoop, which reads start and end unchecked. The
      // counter must be a CO that already has a text.
      const bool runs = runFlag && a->trigger == trigger && a->source.kind == VK_CO && a->nParams >= 2 &&
                        COND_evaluate(&a->condition, nullptr, loopRecord != nullptr) == 1 &&
                        VAL_getText(a->source.value.text, a->source.kind) != nullptr;
      if (runs) {
        LoopRun run{object, painter, trigger, a, body, bodyCount};
        runLoop(run);
      } else {
        ACT_runPainterActionList(object, painter, trigger, body, bodyCount, 0, a);
      }
      // Behind the loop end (or at the end of the list when it has none).
      const uint32_t next = static_cast<uint32_t>(i) + 1 + bodyCount + 1;
      // The sum is 32 bits wide so it cannot wrap at 65535. In a list of 6 with the loop begin at
      // 1 and a body of 2, next is 5, the record behind the loop end. Without a loop end the sum
      // passes count and is held to it, which ends the walk.
      i = static_cast<uint16_t>(next < count ? next : count);
      continue;
    }
    // Advanced before the tests below, since each of them may continue.
    ++i;
    if (!runFlag || a->trigger != trigger || isPassive(a->code)) continue;
    if (a->code == 3 || a->code == 4) {
      // Codes 3 and 4 end here and never reach ACT_execute from a list; inside a loop they do
      // nothing.
      if (loopRecord == nullptr && hooks.isTextField(object)) hooks.openKeypad(object, trigger);
      continue;
    }
    if (loopRecord != nullptr) {
      // Inside a loop the binding is made on a copy, so the page's own record stays as it is for
      // the next pass.
      ActionRecord copy = *a;
      MP_bindActionPpos(a, &copy);
      ACT_runPainterAction(object, painter, &copy, trigger, 1);
    } else {
      ACT_runPainterAction(object, painter, a, trigger, 0);
    }
  }
  return count;
}

int32_t ACT_runPainterActions(TeqObject* object, MPainter* painter, uint8_t trigger) {
  if (!PPO_valuesCurrent() || painter == nullptr) return 0;
  if (ACT_isObjectBlocked(object, painter)) return 1;
  return ACT_runPainterActionList(object, painter, trigger, painter->actions, painter->nActions, 1, nullptr);
}

int ACT_hasTrueDisableProperty(const MPainter* painter) {
  if (painter == nullptr) return 0;
  for (int i = 0; i < painter->nRepaints; ++i) {
    const MpRepaint& r = painter->repaints[i];
    // A disabling condition judged on a value no reply carried keeps the object disabled.
    int32_t stale = 0;
    if (r.property == 116 && (COND_evaluate(&r.condition, &stale, 0) == 1 || (stale & COND_STALE_FAILED) != 0))
      return 1;
  }
  return 0;
}

int ACT_isObjectBlocked(TeqObject* object, MPainter* painter) {
  const ObjectTable& table = OB_table();
  // With 50 objects, 8 of them foreground, a modal page blocks ids 0 to 41 and leaves 42 and up.
  // An event area is exempt while a dialog is open.
  if (table.modal && object != nullptr && object->id < table.count - table.foregroundCount &&
      !(hooks.isEventArea(object) && hooks.dialogKind() != 0))
    return 1;
  if (ACT_hasTrueDisableProperty(painter)) return 1;
  if (painter == nullptr) return 0;
  for (int i = 0; i < painter->nActions; ++i) {
    const ActionRecord& a = painter->actions[i];
    if (a.code != 15 && a.code != 20) continue;
    int32_t stale = 0;
    // Blocks on a non-zero answer and also on any stale bit: input stays off until the condition
    // is judged on current values.
    if (COND_evaluate(&a.condition, &stale, 0) != 0 || stale) return 1;
  }
  return 0;
}

void ACT_registerHooks() {
  MpHooks& mp = MP_hooks();
  mp.isObjectBlocked = ACT_isObjectBlocked;
  mp.runObjectAction = [](TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* result) {
    return static_cast<int>(ACT_runObjectAction(object, painter, action, result));
  };
  mp.evaluateCondition = COND_evaluate;
  mp.valueText = [](const ValueSource* v) -> const char* {
    return v != nullptr && v->kind != VK_COLOR && v->kind != VK_FONT ? VAL_getText(v->value.text, v->kind) : nullptr;
  };
  mp.valueTextCopy = [](const ValueSource* v, char* buffer, int size) {
    // VAL_getTextCopy is given no size, so the text goes to a local block first and is then copied
    // within the caller's size.
    char text[256];
    if (v == nullptr || size <= 0 || v->kind == VK_COLOR || v->kind == VK_FONT ||
        !VAL_getTextCopy(v->value.text, v->kind, text))
      return 0;
    STR_copy(buffer, text, size);
    return 1;
  };
  mp.resolveName = [](const char* text, int) { return VAL_resolveName(text); };
  mp.writeCo = CO_setValue;
  mp.ppoFind = [](const char* name) -> const char* {
    PpoEntry* entry = PPO_find(name);
    return entry != nullptr ? entry->name : nullptr;
  };
  FMT_hooks().actionResultBuffer = ACT_resultBuffer;
  VAL_hooks().actionRunning = [] {
    return (cfg.optionBits.load() & ACT_OPTION_ACTION_RUNNING) != 0;
  };
  COND_hooks().pointerOverCurrent = OB_isPointerOverCurrent;
}
