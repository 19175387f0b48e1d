// The action-list runner with its counted loops, and the evaluations of repaint
// records that painters call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/cond_compare.h"
#include "page/act_engine.h"
#include "page/mpainter.h"
#include "page/pointer_input.h"
#include "page/teq_hooks.h"
#include "page/teq_scale.h"

namespace {

// The list runner acts on the loop codes and, outside loops, on the select code itself; other
// codes that are not passive go to the runObjectAction hook.
constexpr int ACTION_LOOP_BEGIN = 53;
constexpr int ACTION_LOOP_END = 54;
constexpr int ACTION_SELECT = 38;
constexpr int ACTION_LONG_PRESS = 45;

// Shared by every counted loop, whoever starts it. The round total and the stop flag restart only
// when this is 0, so a body must return normally for the count to come back down.
int loopNesting = 0;
// Rounds of the loops nested in the outermost one running now.
int32_t roundsInAll = 0;
bool stoppedInAll = false;

// Codes the list runner skips and MP_isPressable does not count as a press action. Code 0 is among
// them, so an empty record does nothing.
bool isPassive(int code) { return code == 0 || code == 15 || code == 20 || code == 36 || code == 47 || code == 48; }

// Only the answer 1 counts as true; any other answer of the evaluator reads as false.
bool holds(const ConditionNode* node, int32_t* stale = nullptr) {
  return MP_hooks().evaluateCondition(node, stale, 0) == 1;
}

// Leading decimal integer of a value's text; 0 when it cannot be read.
int32_t intOf(const ValueSource* value) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// Takes a leading number and ignores what follows, so "12.5px" gives 12.5. It fails when the value
// is unreadable or does not start with a number.
bool numberOf(const ValueSource* value, double* out) {
  const char* text = MP_hooks().valueText(value);
  if (text == nullptr) return false;
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text;
}

// Clamps instead of wrapping: 40000 becomes 32767. Fractions are cut towards zero, so callers that
// want rounding do it first. NaN is tested separately because it fails both range comparisons.
int16_t toShort(double v) {
  if (std::isnan(v)) return 0;
  if (v >= INT16_MAX) return INT16_MAX;
  if (v <= INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Carries one loop's state through the void* context of MP_repeatCountedLoop. It lives on the
// stack of MP_runActionList for as long as the loop runs.
struct MpLoopRun {
  TeqObject* object;
  MPainter* painter;
  int trigger;
  void* eventArgument;
  const ActionRecord* loop;
  ActionRecord* body;
  int32_t bodyCount;
  int32_t* result;
};

// Needs a loop record with a CO as source and at least two parameters, start and end;
// MP_runActionList checks both before calling. Nothing here advances the counter: that has to come
// from the actions in the body.
void runLoop(MpLoopRun& run) {
  const char* counter = run.loop->source.value.text;
  const int32_t start = intOf(&run.loop->params[0]);
  char text[16];
  std::snprintf(text, sizeof text, "%d", start);
  // The start is written even when no round follows, so the counter holds it after an empty loop
  // too.
  MP_hooks().writeCo(counter, text);
  // Read once, after the counter is set: an end that depends on the counter sees the start value,
  // and changes made by the body do not move the bound.
  const int32_t end = intOf(&run.loop->params[1]);
  // MP_repeatCountedLoop runs the body before it first compares with the end, so an empty range
  // has to be turned away here.
  if (start >= end) return;
  MP_repeatCountedLoop(
      counter, end, [](void* c) { return intOf(&static_cast<MpLoopRun*>(c)->loop->source); },
      [](void* c) {
        // The loop record goes along as loopAction, which makes the list runner bind names afresh
        // in each round.
        auto* r = static_cast<MpLoopRun*>(c);
        MP_runActionList(r->object, r->painter, r->trigger, r->eventArgument, r->body, r->bodyCount, 1, r->result,
                         r->loop);
      },
      &run);
}

// Ring of buffers for names re-resolved inside counted loops.
char* scratch() {
  // Eight buffers are used in turn, so a bound name stays intact until the eighth later bind
  // overwrites it. One action takes at most two.
  static char ring[8][256];
  static int next = 0;
  char* buffer = ring[next];
  next = (next + 1) % 8;
  return buffer;
}

bool isLangOrPpo(int kind) { return kind == VK_PPO || kind == VK_LANG; }

}  // namespace

// Depth counts the inner loops still open, so the first end met at depth 0 belongs to this loop.
// With codes 10, 53, 11, 54, 12, 54 the end at index 3 closes the inner loop and the answer is 5.
int32_t MP_loopBodyLength(const ActionRecord* actions, int32_t count) {
  int32_t depth = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (actions[i].code == ACTION_LOOP_BEGIN) {
      ++depth;
    } else if (actions[i].code == ACTION_LOOP_END) {
      if (depth == 0) return i;
      --depth;
    }
  }
  return count;
}

// Tests after the body, comparing the counter before and after each round. From 0 to an end of 3
// in steps of 1 it sees 0/1, 1/2 and 2/3, then stops after three rounds.
void MP_repeatCountedLoop(const char* counterName, int32_t end, int32_t (*counter)(void* context),
                          void (*body)(void* context), void* context) {
  const char* name = counterName != nullptr ? counterName : "";
  if (loopNesting >= MP_MAX_LOOP_NESTING) {
    LOG_print(0, "MP: counted loop \"%s\" nested too deep, not run\n", name);
    return;
  }
  // Only the outermost loop resets the total; inner loops keep adding to it.
  if (loopNesting == 0) {
    roundsInAll = 0;
    stoppedInAll = false;
  }
  ++loopNesting;
  // Once the total is used up, an inner loop started later by an enclosing body runs no round at
  // all.
  for (int32_t round = 1; !stoppedInAll; ++round) {
    const int32_t before = counter(context);
    body(context);
    ++roundsInAll;
    // An inner loop may have set the flag during the body, so this level leaves as well, without a
    // second log line.
    if (stoppedInAll) break;
    const int32_t after = counter(context);
    // Checked before the limits, so a loop that reaches its end on the last permitted round
    // finishes without a log line.
    if (after >= end) break;
    if (roundsInAll >= MP_MAX_LOOP_ROUNDS_IN_ALL) {
      LOG_print(0, "MP: counted loops stopped after %d rounds in all, in loop \"%s\"\n", roundsInAll,
                LOG_excerpt(name).c_str());
      stoppedInAll = true;
      break;
    }
    // A body that never brings its counter closer to the end would spin forever.
    if (after <= before) {
      LOG_print(0, "MP: counted loop \"%s\" stopped, its counter did not advance (%d)\n", name, after);
      break;
    }
    if (round >= MP_MAX_LOOP_ROUNDS) {
      LOG_print(0, "MP: counted loop \"%s\" stopped after %d rounds\n", name, round);
      break;
    }
  }
  --loopNesting;
}

// The flag is raised only when something was counted in the result, and it is not lowered here;
// whoever reads it clears it.
int32_t MP_runActions(TeqObject* object, MPainter* painter, int trigger, void* eventArgument) {
  if (painter == nullptr || MP_hooks().isObjectBlocked(object, painter)) return 0;
  int32_t result = 0;
  MP_runActionList(object, painter, trigger, eventArgument, painter->actions, painter->nActions, 1, &result, nullptr);
  if (result != 0) MP_flags().actionsRan = 1;
  return result;
}

// Walks the records in order and passes each loop body to runLoop, which calls back here for every
// round. With runFlag 0 nothing runs and only the walk is counted. loopAction is null outside
// loops.
int32_t MP_runActionList(TeqObject* object, MPainter* painter, int trigger, void* eventArgument,
                         ActionRecord* actions, int32_t count, int runFlag, int32_t* result,
                         const ActionRecord* loopAction) {
  ActListRun run;
  int32_t i = 0;
  while (i < count) {
    ActionRecord* a = &actions[i];
    // Bodies are passed without their closing record, so an end met here has no matching begin; it
    // ends the walk.
    if (a->code == ACTION_LOOP_END) return i;
    if (a->code == ACTION_LOOP_BEGIN) {
      ActionRecord* body = a + 1;
      const int32_t bodyCount = MP_loopBodyLength(body, count - i - 1);
      // A loop's condition is evaluated once, before the first round. The counter must be a CO
      // whose text can be read, since its source is both written and read back as the counter.
      const bool runs = runFlag && a->trigger == trigger && a->source.kind == VK_CO && a->nParams >= 2 &&
                        holds(&a->condition) && MP_hooks().valueText(&a->source) != nullptr;
      if (runs) {
        MpLoopRun run{object, painter, trigger, eventArgument, a, body, bodyCount, result};
        runLoop(run);
      }
      // Steps over begin, body and end whether or not the loop ran: a begin at 2 with three body
      // records continues at 7. Without an end record this lands one past count, which the return
      // clamps.
      i += 1 + bodyCount + 1;
      continue;
    }
    ++i;
    if (!runFlag || a->trigger != trigger || isPassive(a->code)) continue;
    if (a->code == ACTION_SELECT && loopAction == nullptr) {
      if (trigger != TRIG_MOUSE_DOWN || !holds(&a->condition)) continue;
      // The third parameter's lowest bit chooses select or deselect; with fewer parameters it is
      // deselect.
      const uint8_t select = a->nParams >= 3 ? static_cast<uint8_t>(intOf(&a->params[2]) & 1) : 0;
      auto* press = static_cast<PressRecord*>(eventArgument);
      if (MP_hooks().notifySelect(object != nullptr ? object->id : -1, a, select,
                                  press != nullptr ? &press->selection : nullptr) != 0)
        ++*result;
      continue;
    }
    if (loopAction != nullptr) {
      // The names are bound in a copy so the page's record keeps its references and the next round
      // can resolve them again with the new counter value.
      ActionRecord copy = *a;
      MP_bindActionPpos(a, &copy);
      MP_hooks().runObjectAction(object, painter, &copy, result);
    } else {
      MP_hooks().runObjectAction(object, painter, a, result);
    }
  }
  return std::min(i, count);
}

// The record stores the action's address, not a copy, so the action must outlive its use there.
// The slot is filled before the notification because the object receives the record with it.
int32_t MP_notifySelect(int16_t id, ActionRecord* action, uint8_t select, SelectionRecord* record) {
  if (record == nullptr) return 0;
  record->cleared = 0;
  (select != 0 ? record->select : record->deselect) = action;
  return OB_notify(id, NE_SELECT, 0, record);
}

// Looks for one matching action first, then runs the whole list once. Returning at once keeps
// several matching actions from running the list several times.
void MP_runInputEndActions(TeqObject* object, MPainter* painter) {
  if (painter == nullptr) return;
  for (int i = 0; i < painter->nActions; ++i) {
    if (painter->actions[i].trigger == TRIG_LEAVE_EDIT_MODE) {
      MP_runActions(object, painter, TRIG_LEAVE_EDIT_MODE, nullptr);
      return;
    }
  }
}

// An ordinary action whose condition holds wins over a long press, wherever it stands in the list,
// and clears longPress. A long press alone also answers 1, but with longPress set and the pending
// flag raised.
int MP_isPressable(MPainter* painter, int ignoreLongPress, int* longPress) {
  *longPress = 0;
  if (painter == nullptr || painter->nActions == 0 || MP_hooks().isObjectBlocked(nullptr, painter)) return 0;
  for (int i = 0; i < painter->nActions; ++i) {
    const ActionRecord& a = painter->actions[i];
    bool pressable = false;
    if (a.trigger == TRIG_MOUSE_DOWN || a.trigger == TRIG_MOUSE_UP) {
      if (isPassive(a.code)) continue;
      if (a.code == ACTION_LONG_PRESS) {
        if (!ignoreLongPress && holds(&a.condition)) *longPress = 1;
        continue;
      }
      pressable = holds(&a.condition);
    } else if (a.trigger == TRIG_NO_EVENT && (a.code == 6 || a.code == 7 || a.code == 10)) {
      pressable = holds(&a.condition);
    }
    if (pressable) {
      *longPress = 0;
      return 1;
    }
  }
  if (*longPress) {
    MP_flags().longPressPending = 1;
    return 1;
  }
  return 0;
}

int MP_isSuppressed(const MpRepaint* records, int count) {
  for (int i = 0; i < count; ++i) {
    const MpRepaint& r = records[i];
    if (r.property != 2 && r.property != 51 && r.property != 116) continue;
    if (r.condition.op == COND_OP_ALWAYS) return 1;
    int32_t stale = 0;
    // A condition that relied on a variable not yet read suppresses the object too, even if it
    // came out false.
    if (holds(&r.condition, &stale) || (stale & COND_STALE_UNREAD) != 0) return 1;
  }
  return 0;
}

// Answers 0 when suppressed or when no record with property 1 or 5 applies, 1 when one does, and 2
// when fill is on as well.
int MP_evalRepaintConditions(const TeqObject* object, const MpRepaint* records, int count) {
  if (MP_isSuppressed(records, count)) return 0;
  bool fill = object != nullptr && (object->flags & 1);
  bool applies = false;
  for (int i = 0; i < count; ++i) {
    const MpRepaint& r = records[i];
    if ((r.property == 1 || r.property == 5) && holds(&r.condition)) applies = true;
    // Replaces the object's own flag, also with false; with several such records the last one
    // decides.
    if (r.property == 41) fill = holds(&r.condition);
  }
  if (!applies) return 0;
  return fill ? 2 : 1;
}

int MP_trackTooltip(const MPainter* painter, int16_t x, int16_t y) {
  if (painter == nullptr || MP_isSuppressed(painter->repaints, painter->nRepaints)) return 0;
  const MpRepaint* found = nullptr;
  for (int i = 0; i < painter->nRepaints; ++i) {
    const MpRepaint& r = painter->repaints[i];
    // No break: the last record whose condition holds supplies the text.
    if (r.property == 104 && holds(&r.condition)) found = &r;
  }
  if (found == nullptr) return 0;
  const char* text = MP_hooks().valueText(&found->value);
  if (text == nullptr || text[0] == '\0') return 0;
  MP_hooks().trackTooltipHover(text, x, y);
  return 1;
}

// The answer names the changed field: 1 for x, 2 for y, 3 for w, 4 for h, and 0 when nothing
// changed. The value is rounded to a whole number before scaling.
int MP_applyBoxOffset(const MpRepaint* record, MpBox* box) {
  if (record->property < 52 || record->property > 55) return 0;
  double value;
  if (!numberOf(&record->value, &value)) return 0;
  int16_t v = toShort(std::round(value));
  switch (record->property) {
    case 52: TEQ_scaleShort(&v, 0); box->x = toShort(box->x + v); return 1;
    case 53: TEQ_scaleShort(&v, 1); box->y = toShort(box->y + v); return 2;
    case 54: TEQ_scaleShort(&v, 0); box->w = toShort(box->w + v); return 3;
    default: TEQ_scaleShort(&v, 1); box->h = toShort(box->h + v); return 4;
  }
}

// Lowers the top edge by (max - value) * factor and keeps the bottom in place. With max 100, value
// 40 and factor 2, d is 120 before scaling: y grows by 120 and h shrinks by 120. Negative indexes
// and unreadable values count as 0.
int MP_applyVerticalFill(const MpRepaint* records, int valueIndex, int secondIndex, int maxIndex, int factorIndex,
                         MpBox* box) {
  auto number = [records](int index) {
    double v = 0.0;
    if (index < 0 || !numberOf(&records[index].value, &v)) return 0.0;
    return v;
  };
  const double max = number(maxIndex), factor = number(factorIndex);
  int16_t d = toShort(std::trunc((max - number(valueIndex)) * factor));
  TEQ_scaleShort(&d, 1);
  box->y = toShort(box->y + d);
  box->h = toShort(box->h - d);
  // The second value moves the bottom edge instead, by its own distance from max.
  if (secondIndex >= 0) {
    int16_t e = toShort(std::trunc((max - number(secondIndex)) * factor));
    TEQ_scaleShort(&e, 1);
    box->h = toShort(box->h + e);
  }
  return 1;
}

// Starts at the centre of the reference box; an absolute value replaces a coordinate, then an
// offset is added. Centre 50, absolute 200, origin 30 and offset 5 give 175 when scaling changes
// nothing. An index outside the repaint records, or text without a number, leaves that step out.
void MP_referencePoint(int16_t* x, int16_t* y, const MPainter* painter, int absoluteX, int absoluteY, int offsetX,
                       int offsetY, int16_t originX, int16_t originY) {
  // Halves round towards minus infinity.
  int32_t px = painter->x + (painter->w >> 1);
  int32_t py = painter->y + (painter->h >> 1);
  auto scanned = [painter](int index, int axis, int32_t* out) {
    if (index < 0 || index >= painter->nRepaints) return false;
    const char* text = MP_hooks().valueText(&painter->repaints[index].value);
    int v;
    if (text == nullptr || std::sscanf(text, "%d", &v) != 1) return false;
    int16_t s = toShort(v);
    TEQ_scaleShort(&s, axis);
    *out = s;
    return true;
  };
  int32_t v;
  if (scanned(absoluteX, 0, &v)) px = v - originX;
  if (scanned(absoluteY, 1, &v)) py = v - originY;
  if (scanned(offsetX, 0, &v)) px += v;
  if (scanned(offsetY, 1, &v)) py += v;
  *x = toShort(px);
  *y = toShort(py);
}

// One conditional or variable text record makes the whole text dynamic; the caller then gets a
// 256-byte buffer with no text put in it. Otherwise it gets an exact-size copy, where the last
// text record wins. Either result can be null when heap 1 is exhausted.
char* MP_staticText(int* isStatic, const MPainter* painter) {
  bool dynamic = false;
  char text[256] = "";
  for (int i = 0; painter != nullptr && i < painter->nRepaints; ++i) {
    const MpRepaint& r = painter->repaints[i];
    if (r.property != 1 && r.property != 5) continue;
    if (r.condition.op != COND_OP_ALWAYS) {
      dynamic = true;
      continue;
    }
    switch (r.value.kind) {
      case VK_FILE:
        STR_copy(text, r.value.value.text != nullptr ? r.value.value.text : "", sizeof text);
        break;
      case VK_PPO:
      case VK_PWPPO:
      case VK_CO:
      case VK_PWCO:
      case VK_LANG:
        dynamic = true;
        break;
      case VK_COLOR:
      case VK_FONT:
        break;
      default:
        if (!MP_hooks().valueTextCopy(&r.value, text, sizeof text)) text[0] = '\0';
        break;
    }
  }
  if (dynamic) {
    *isStatic = 0;
    return static_cast<char*>(MU_allocHeap1(256));
  }
  *isStatic = 1;
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MU_allocHeap1(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

const char* MP_addPpo(const char* name) {
  const char* found = MP_hooks().ppoFind(name);
  if (found == nullptr) {
    LOG_print(0, "MP: Add PPO \"%s\"\n", name);
    TEQ_hooks().registerName(name);
    found = MP_hooks().ppoFind(name);
  }
  // If registering did not make the name findable, the caller gets its own pointer back, which
  // lives only as long as the argument does.
  return found != nullptr ? found : name;
}

// Null means there is nothing to rebind and the original text stays in use. That covers a PPO name
// without a CO reference, since it is the same in every round.
const char* MP_addPpoName(const char* text, int kind) {
  if (text == nullptr) return nullptr;
  if (kind == VK_PPO) {
    if (std::strstr(text, "@CO") == nullptr && std::strstr(text, "#CO") == nullptr) return nullptr;
    return MP_addPpo(MP_hooks().resolveName(text, kind));
  }
  if (kind == VK_LANG && std::strstr(text, "@PPO") && std::strstr(text, "#CO")) {
    const char* resolved = MP_hooks().resolveName(text, kind);
    if (resolved == nullptr) return nullptr;
    // Registers each variable named in the resolved text. In "@PPO_A1@" the name runs from after
    // the prefix to the next character equal to the lead, giving "A1".
    for (const char* p = resolved; *p != '\0'; ++p) {
      if (*p != '@' && *p != '#') continue;
      const char lead = *p;
      const char* name = nullptr;
      if (std::strncmp(p + 1, "PPOFF_", 6) == 0) name = p + 7;
      else if (std::strncmp(p + 1, "PPO_", 4) == 0) name = p + 5;
      if (name == nullptr) continue;
      const char* stop = std::strchr(name, lead);
      size_t n = stop != nullptr ? static_cast<size_t>(stop - name) : std::strlen(name);
      char buffer[256];
      n = std::min<size_t>(n, sizeof buffer - 1);
      std::memcpy(buffer, name, n);
      buffer[n] = '\0';
      MP_addPpo(buffer);
      if (stop == nullptr) break;
      // Continue behind the closing character, or it would be taken for the start of another name.
      p = stop;
    }
    return resolved;
  }
  return nullptr;
}

// Expects copy to be a copy of action already, since it only replaces the text pointers that need
// binding. The destination is bound for just the four codes tested below.
void MP_bindActionPpos(const ActionRecord* action, ActionRecord* copy) {
  auto bind = [](const ValueSource& from, ValueSource& to) {
    if (!isLangOrPpo(from.kind)) return;
    const char* bound = MP_addPpoName(from.value.text, from.kind);
    if (bound == nullptr) return;
    char* buffer = scratch();
    STR_copy(buffer, bound, 256);
    to.value.text = buffer;
  };
  bind(action->source, copy->source);
  const uint16_t c = action->code;
  if (c == 14 || c == 16 || c == 17 || c == 18) bind(action->destination, copy->destination);
}
