// Drags, swipes and selection areas of the page's objects.
#include "page/gestures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/wnum_text.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "page/act_engine.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/teq_scale.h"

namespace {

// Turns pointer movement into writes of variables and into swipe actions. Objects register their
// painter's gesture actions in three lists; a gesture then binds matching drags and swipes to a
// pointer slot, each tick passes new samples on, and the end releases the slot. Drag objects are
// told of these steps by OB_notify, while the MH_drag functions do the arithmetic on the shared
// DragState. Its state is 0 at rest, 1 while held and 2 while coasting after the release. Updates
// and the end are sent only in state 1, so MH_dragStart must have run before them.
void nothing() {}

GestureHooks defaultHooks() { return GestureHooks{.requestFullRedraw = nothing, .markChanged = nothing}; }
GestureHooks hooks = defaultHooks();

// One entry per drag action. The entries of one painter share a single state, which has room for
// both axes.
struct DragEntry {
  int16_t id;
  MPainter* painter;
  DragState* state;
  ActionRecord* action;
};
// Unlike drags, each swipe action has a state of its own, because axis and threshold are kept
// there.
struct SwipeEntry {
  int16_t id;
  MPainter* painter;
  SwipeState* state;
  ActionRecord* action;
};
struct AreaEntry {
  int16_t id;
  MPainter* painter;
  ActionRecord* action;
};

// Per slot: where the gesture began, which drag axes run, which swipe axes are armed.
struct SlotGesture {
  bool started;
  GestureSample start;
  uint32_t dragAxes;
  uint32_t swipeAxes;
};

struct Lists {
  std::vector<DragEntry> drags;
  std::vector<SwipeEntry> swipes;
  std::vector<AreaEntry> areas;
  SlotGesture slots[IN_SLOT_COUNT];
};
Lists lists;

// Only the result 1 lets the action run; other results count as not fulfilled.
bool holds(const ActionRecord* a) {
  int32_t stale = 0;
  return MP_hooks().evaluateCondition(&a->condition, &stale, 0) == 1;
}

// Parameter n (1-based) as a number; 0 when missing or unreadable.
double param(const ActionRecord* a, int n) {
  if (n < 1 || n > a->nParams) return 0;
  char text[256] = "";
  if (MP_hooks().valueTextCopy(&a->params[n - 1], text, sizeof text) == 0) return 0;
  return std::atof(text);
}

// Tells a missing or unreadable number from a real 0, which matters for the axis, where 0 means
// horizontal. Only the leading digits count, so "1.5" gives 1, and on failure the output keeps its
// value.
bool paramIsInteger(const ActionRecord* a, int n, int* out) {
  if (n < 1 || n > a->nParams) return false;
  char text[256] = "";
  if (MP_hooks().valueTextCopy(&a->params[n - 1], text, sizeof text) == 0) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  *out = static_cast<int>(v);
  return true;
}

// A drag moves its variable on from the value it holds, between limits its parameters
// give: the first of them that is a PPO with the failed-read mark, else null.
const char* failedDragValue(const ActionRecord* a) {
  auto failed = [](const ValueSource& v) {
    return (v.kind == VK_PPO || v.kind == VK_PWPPO) && v.value.text != nullptr && PPO_nameHasFailedMark(v.value.text);
  };
  if (failed(a->destination)) return a->destination.value.text;
  for (int i = 0; i < a->nParams; ++i)
    if (failed(a->params[i])) return a->params[i].value.text;
  return nullptr;
}

bool contains(int16_t id, int16_t x, int16_t y) {
  const TeqObject* o = OB_get(id);
  // The right and bottom edges are outside, so of two objects side by side only one contains the
  // shared border: x 10 with width 50 covers 10 to 59.
  return o != nullptr && x >= o->x && x < o->x + o->w && y >= o->y && y < o->y + o->h;
}

// A dialog's objects are appended behind the page's, so while it is the foreground layer the lower
// ids beneath it take no drag.
bool inCurrentLayer(int16_t id) { return id >= OB_firstOfLayer(); }

// The drag entry for that axis (0 horizontal, 1 vertical) at the point.
DragEntry* dragTargetAt(int16_t x, int16_t y, int axis) {
  for (DragEntry& e : lists.drags) {
    // The five parameters are minimum, maximum, axis, scale and deceleration, in this order.
    if (!inCurrentLayer(e.id) || e.action->nParams < 5 || !contains(e.id, x, y) || !holds(e.action)) continue;
    int a = 0;
    if (!paramIsInteger(e.action, 3, &a) || a != axis) continue;
    // From "Not available" (0 as a number) the drag would write a value of its own.
    if (const char* name = failedDragValue(e.action); name != nullptr) {
      // A refused entry does not end the search; a later one at the same point can still take the
      // drag.
      ACT_refuseFailedValue(e.action, name);
      continue;
    }
    return &e;
  }
  return nullptr;
}

DragAxis& axisOf(DragState* d, int axis) { return axis == 0 ? d->x : d->y; }

void readDragLimits(DragEntry& e, int axis) {
  DragState* d = e.state;
  const uint32_t bit = 1u << axis;
  // While the axis runs, the values read first stay in force, so the start value does not shift
  // under a drag that is under way.
  if (d->axes & bit) return;
  DragAxis& a = axisOf(d, axis);
  char text[256] = "";
  MP_hooks().valueTextCopy(&e.action->destination, text, sizeof text);
  a.start = static_cast<float>(std::atof(text));
  a.minimum = static_cast<float>(param(e.action, 1));
  a.maximum = static_cast<float>(param(e.action, 2));
  a.scale = static_cast<float>(param(e.action, 4));
  a.deceleration = static_cast<float>(param(e.action, 5));
  a.flags = e.action->destination.flags;
  a.kind = e.action->destination.kind;
  // The name is borrowed from the action, which must outlive the drag because each step writes
  // through it.
  a.name = e.action->destination.value.text;
  d->axes |= bit;
  (axis == 0 ? d->xValue : d->yValue) = static_cast<int16_t>(a.start);
}

// Binds the drag of that axis to the slot and tells its object (240 with the argument).
void beginDrag(DragEntry& e, int axis, const GestureSample& sample, uint32_t slot, int32_t argument) {
  DragState* d = e.state;
  // Taking hold of a coasting object ends the coast.
  if (d->state == 2) d->state = 0;
  // Cleared only when no axis runs; otherwise starting the second axis would wipe the value and
  // speed of the first.
  if (d->axes == 0) {
    d->xValue = d->yValue = 0;
    d->xVelocity = d->yVelocity = 0;
  }
  SlotGesture& g = lists.slots[slot];
  g.dragAxes |= 1u << axis;
  g.started = true;
  g.start = sample;
  d->slot = static_cast<int32_t>(slot);
  readDragLimits(e, axis);
  GestureSample s = sample;
  OB_notify(e.id, NE_GESTURE_BEGIN, argument, &s);
}

// The axes are a bit mask, 1 for horizontal and 2 for vertical, while the action's first parameter
// says 0 or 1. The state stores 1 or 2, which leaves 0 for a swipe that is not armed.
void armSwipes(uint32_t slot, uint32_t axes) {
  for (SwipeEntry& e : lists.swipes) {
    int a = 0;
    if (!holds(e.action) || !paramIsInteger(e.action, 1, &a)) continue;
    if (a == 0 && (axes & 1)) e.state->axis = 1;
    else if (a == 1 && (axes & 2)) e.state->axis = 2;
    else continue;
    e.state->threshold = static_cast<float>(param(e.action, 2));
    e.state->slot = static_cast<int32_t>(slot);
  }
  // Marked even when no action matched, so that MH_gestureTick does not go through the swipes
  // again for the same axis.
  lists.slots[slot].swipeAxes |= axes;
}

// Clears the motion of one axis and leaves the other running.
void endAxis(DragState* d, int axis) {
  d->axes &= ~(1u << axis);
  if (axis == 0) {
    d->xVelocity = 0;
    d->xValue = 0;
    d->xInertiaTime = 0;
    d->xDistance = 0;
  } else {
    d->yVelocity = 0;
    d->yValue = 0;
    d->yInertiaTime = 0;
    d->yDistance = 0;
  }
}

// Value and velocity from a sample, for each active axis.
void follow(DragState* d, const GestureSample* s) {
  for (int axis = 0; axis < 2; ++axis) {
    if (!(d->axes & (1u << axis))) continue;
    const int16_t coordinate = axis == 0 ? s->x : s->y;
    const int16_t start = axis == 0 ? d->start.x : d->start.y;
    if (coordinate == start) continue;
    DragAxis& a = axisOf(d, axis);
    // The value is counted from the start of the drag, not from the last sample, so rounding does
    // not add up. Start 20, scale 0.5 and 15 pixels of movement give 27.5, cut to 27.
    float v = MH_dragApply(&a, static_cast<float>(static_cast<int32_t>((coordinate - start) * a.scale + a.start)));
    (axis == 0 ? d->xValue : d->yValue) = static_cast<int16_t>(v);
  }
  // Two samples with the same time would divide by zero. 30 pixels in 20 ms give 1500 pixels per
  // second; a coordinate that did not change keeps its last speed, so a release at the last point
  // can still coast.
  if (s->time > d->last.time) {
    const float dt = static_cast<float>(s->time - d->last.time);
    if (s->x != d->last.x) d->xVelocity = (s->x - d->last.x) * 1000.0f / dt;
    if (s->y != d->last.y) d->yVelocity = (s->y - d->last.y) * 1000.0f / dt;
  }
  d->last = *s;
}

}  // namespace

GestureHooks& MH_gestureHooks() { return hooks; }
void MH_resetGestureHooks() { hooks = defaultHooks(); }

// The states are not freed here, as they belong to heap 1. The lists must be emptied before that
// memory is reused, or their entries would point into other data.
void MH_initGestures() {
  lists.drags.clear();
  lists.swipes.clear();
  lists.areas.clear();
  for (SlotGesture& g : lists.slots) g = SlotGesture{};
}

// Returns the state the object's gesture events work on, or null when the painter has no usable
// gesture or heap 1 is exhausted. A swipe with fewer than two parameters is passed over.
DragState* MH_registerGestures(TeqObject* object, MPainter* painter) {
  if (object == nullptr || painter == nullptr) return nullptr;
  DragState* drag = nullptr;
  bool any = false;
  for (uint16_t i = 0; i < painter->nActions; ++i) {
    ActionRecord* a = &painter->actions[i];
    if (a->code == GESTURE_ACTION_DRAG) {
      if (drag == nullptr) {
        drag = static_cast<DragState*>(MU_allocHeap1(sizeof(DragState)));
        if (drag == nullptr) return nullptr;
        *drag = DragState{};
        // Slot 0 is a real slot, so a state that is merely zeroed would seem bound to it; -1 means
        // unbound.
        drag->slot = -1;
      }
      lists.drags.push_back({object->id, painter, drag, a});
      any = true;
    } else if (a->code == GESTURE_ACTION_SWIPE && a->nParams >= 2) {
      auto* swipe = static_cast<SwipeState*>(MU_allocHeap1(sizeof(SwipeState)));
      if (swipe == nullptr) return drag;
      *swipe = SwipeState{0, 0, -1};
      lists.swipes.push_back({object->id, painter, swipe, a});
      any = true;
    }
  }
  // Swipes alone still need a state to route the gesture events.
  if (drag == nullptr && any) {
    drag = static_cast<DragState*>(MU_allocHeap1(sizeof(DragState)));
    if (drag != nullptr) {
      *drag = DragState{};
      drag->slot = -1;
    }
  }
  return drag;
}

// Conditions are not looked at here but at each hit, so an area can come and go while the page is
// shown.
void MH_registerHitAreas(TeqObject* object, MPainter* painter) {
  if (object == nullptr || painter == nullptr) return;
  for (uint16_t i = 0; i < painter->nActions; ++i)
    if (painter->actions[i].code == GESTURE_ACTION_SELECT) lists.areas.push_back({object->id, painter, &painter->actions[i]});
}

void MH_dragStart(DragState* d, const GestureSample* s) {
  if (d == nullptr || s == nullptr) return;
  // Start and last sample begin equal, so the first speed is measured from the point where the
  // drag began.
  d->start = d->last = *s;
  d->state = 1;
}

void MH_dragMove(DragState* d, const GestureSample* s) {
  if (d == nullptr || s == nullptr) return;
  follow(d, s);
}

void MH_dragRelease(DragState* d, const GestureSample* s) {
  if (d == nullptr || s == nullptr) return;
  // Kept before follow() replaces it with the release sample; the pause before the release is
  // measured from it.
  const uint32_t lastSample = d->last.time;
  follow(d, s);
  d->releaseTime = s->time;
  // A pointer that rested too long before the release leaves no speed, so the object stops where
  // it is.
  if (s->time - lastSample > cfg.swipe_detection_delay_ms) d->xVelocity = d->yVelocity = 0;
  for (int axis = 0; axis < 2; ++axis) {
    if (!(d->axes & (1u << axis))) continue;
    const float decel = axisOf(d, axis).deceleration;
    // Without a deceleration there is no coast, and the divisions below need a positive one.
    if (decel <= 0) {
      endAxis(d, axis);
      continue;
    }
    const float v = axis == 0 ? d->xVelocity : d->yVelocity;
    // Uniform braking: time is v / decel and distance v * v / (2 * decel). At 400 pixels per
    // second and a deceleration of 800 the coast lasts 500 ms and covers 100 pixels; copysign
    // keeps the direction.
    const auto time = static_cast<uint32_t>(std::fabs(v) * 1000.0f / decel);
    const auto distance = static_cast<int32_t>(std::copysign(v * v / 2.0f / decel, v));
    if (axis == 0) {
      d->xInertiaTime = time;
      d->xDistance = distance;
    } else {
      d->yInertiaTime = time;
      d->yDistance = distance;
    }
  }
  d->state = d->axes != 0 ? 2 : 0;
}

// Each step is worked out afresh from the value and speed at the release, so irregular ticks do
// not change the path.
void MH_dragInertia(DragState* d, uint32_t now) {
  if (d == nullptr) return;
  for (int axis = 0; axis < 2; ++axis) {
    if (!(d->axes & (1u << axis))) continue;
    DragAxis& a = axisOf(d, axis);
    const int16_t value = axis == 0 ? d->xValue : d->yValue;
    const uint32_t t = now - d->releaseTime;
    // Past the end the whole distance is written once, so the final value does not depend on when
    // the last tick came.
    if (t > (axis == 0 ? d->xInertiaTime : d->yInertiaTime)) {
      const int32_t distance = axis == 0 ? d->xDistance : d->yDistance;
      MH_dragApply(&a, value + distance * a.scale);
      endAxis(d, axis);
      continue;
    }
    const float seconds = static_cast<float>(t) / 1000.0f;
    const float v = axis == 0 ? d->xVelocity : d->yVelocity;
    // Braking takes its share off the way covered, whatever the direction. With speed 400,
    // deceleration 800 and scale 1, after 250 ms that is 100 - 25 = 75 beyond the value at the
    // release.
    const float s = seconds * seconds * a.deceleration / 2.0f;
    const float wanted = static_cast<float>(static_cast<int32_t>(value + a.scale * (v > 0 ? v * seconds - s : v * seconds + s)));
    // A result other than the wanted value means a limit was hit, which ends the coast on this
    // axis. The wanted value is already whole, so an unlimited one comes back unchanged.
    if (MH_dragApply(&a, wanted) != wanted) endAxis(d, axis);
  }
  if (d->axes == 0) d->state = 0;
}

// Returns the value after limiting, which is also what gets written; callers compare it to notice
// a limit. Limits lose their fraction, so 120 against a maximum of 99.5 gives 99. When the minimum
// is not below the maximum the result is 0.
float MH_dragApply(DragAxis* a, float v) {
  float result = 0;
  if (a->minimum < a->maximum) {
    result = v;
    if (v < a->minimum) result = std::trunc(a->minimum);
    if (v > a->maximum) result = std::trunc(a->maximum);
  }
  if (a->name == nullptr) return result;
  char text[64];
  WNUM_printGWritten(text, sizeof text, static_cast<double>(result));
  // The write of a PPO leaves what the controller took as its value at once.
  VAL_assign(text, a->name, a->kind);
  if (a->kind == VK_PPO || a->kind == VK_PWPPO) hooks.requestFullRedraw();
  hooks.markChanged();
  return result;
}

// The movement must exceed 1.3 percent of the page, rounded down, within the configured time. On a
// page 800 wide the limit is 10, so 11 pixels are needed.
bool MH_isSwipe(int32_t dx, int32_t dy, int32_t dt) {
  const PageScale& page = TEQ_pageScale();
  const int32_t limitX = page.pageWidth * 13 / 1000;
  const int32_t limitY = page.pageHeight * 13 / 1000;
  return (std::abs(dx) > limitX || std::abs(dy) > limitY) && static_cast<int64_t>(dt) < static_cast<int64_t>(cfg.swipe_detection_delay_ms);
}

// Where areas overlap, the one registered first wins; -1 means none.
int16_t MH_selectionAreaAt(int16_t x, int16_t y) {
  for (const AreaEntry& e : lists.areas)
    if (contains(e.id, x, y) && holds(e.action)) return e.id;
  return -1;
}

// A drag must lie under the point, but a swipe counts anywhere on the page as long as its object
// is in the current layer.
bool MH_gestureTargetAt(int16_t x, int16_t y) {
  if (dragTargetAt(x, y, 0) != nullptr || dragTargetAt(x, y, 1) != nullptr) return true;
  for (const SwipeEntry& e : lists.swipes) {
    int a = 0;
    if (inCurrentLayer(e.id) && holds(e.action) && paramIsInteger(e.action, 1, &a) && (a == 0 || a == 1)) return true;
  }
  return false;
}

bool MH_movingDragAt(int16_t x, int16_t y) {
  for (int axis = 0; axis < 2; ++axis) {
    DragEntry* e = dragTargetAt(x, y, axis);
    if (e != nullptr && e->state->state != 0) return true;
  }
  return false;
}

// Clearing the axes makes the next drag read its start value and limits again. Nothing is written,
// so the variable keeps the last value it was given.
void MH_stopDragsAt(int16_t x, int16_t y) {
  for (int axis = 0; axis < 2; ++axis) {
    DragEntry* e = dragTargetAt(x, y, axis);
    if (e == nullptr) continue;
    e->state->axes = 0;
    e->state->state = 0;
  }
}

void MH_gestureBegin(int16_t x, int16_t y, uint32_t time, uint32_t slot, uint32_t axes) {
  if (slot >= IN_SLOT_COUNT) return;
  KP_cancelTargetInput();
  const GestureSample sample{x, y, time};
  // Drags come first: an axis that finds one is taken out of the mask, and only the axes left over
  // are armed as swipes.
  for (int axis = 0; axis < 2; ++axis) {
    if (!(axes & (1u << axis))) continue;
    DragEntry* e = dragTargetAt(x, y, axis);
    if (e == nullptr) continue;
    beginDrag(*e, axis, sample, slot, 0);
    axes &= ~(1u << axis);
  }
  if (axes != 0) {
    SlotGesture& g = lists.slots[slot];
    g.started = true;
    g.start = sample;
    armSwipes(slot, axes);
  }
}

void MH_gestureTick(uint32_t now) {
  for (uint32_t slot = 0; slot < IN_SLOT_COUNT; ++slot) {
    SlotGesture& g = lists.slots[slot];
    if (!g.started) continue;
    GestureSample sample;
    // Only peeked at, because the sample is taken further down and only if something here used it.
    if (!IN_peekMoveSample(slot, &sample)) continue;
    bool handled = false;
    for (int axis = 0; axis < 2; ++axis) {
      const uint32_t bit = 1u << axis;
      if (g.dragAxes & bit) {
        for (DragEntry& e : lists.drags) {
          if (e.state->slot != static_cast<int32_t>(slot) || e.state->state != 1 || !(e.state->axes & bit)) continue;
          // The sample that began the drag, or an older one, is no movement.
          if (sample.time > e.state->start.time) {
            GestureSample s = sample;
            OB_notify(e.id, NE_GESTURE_UPDATE, 0, &s);
            handled = true;
          }
          // One notice per axis is enough, since further entries of the painter share the same
          // state.
          break;
        }
        continue;
      }
      const int32_t dx = sample.x - g.start.x, dy = sample.y - g.start.y;
      // An axis joins later only on a straight movement, with the other coordinate exactly
      // unchanged.
      const bool alone = axis == 0 ? MH_isSwipe(dx, 0, static_cast<int32_t>(sample.time - g.start.time)) && dy == 0
                                   : MH_isSwipe(0, dy, static_cast<int32_t>(sample.time - g.start.time)) && dx == 0;
      if (!alone) continue;
      // Looked up where the gesture began, as the pointer may have left the object by now. The
      // drag also starts from that sample, so the way already covered counts.
      DragEntry* e = dragTargetAt(g.start.x, g.start.y, axis);
      if (e != nullptr) {
        beginDrag(*e, axis, g.start, slot, axis + 1);
        handled = true;
      } else if (!(g.swipeAxes & bit)) {
        armSwipes(slot, bit);
        handled = true;
      }
    }
    if (handled) IN_takeMoveSample(slot, &sample);
  }
  // Coasting drags no longer have a pointer, so they are moved on at each tick whatever the slots
  // do.
  for (DragEntry& e : lists.drags)
    if (e.state->state == 2) OB_notify(e.id, NE_GESTURE_INERTIA, static_cast<int32_t>(now), nullptr);
}

void MH_gestureEnd(const GestureSample* point, uint32_t slot) {
  if (slot >= IN_SLOT_COUNT) return;
  SlotGesture& g = lists.slots[slot];
  for (DragEntry& e : lists.drags) {
    if (e.state->slot != static_cast<int32_t>(slot)) continue;
    // Unbound before the notice, so the slot no longer leads to this drag, even while it coasts.
    e.state->slot = -1;
    GestureSample s = *point;
    // One painter's state is shared by its actions: one release each.
    if (e.state->state == 1) OB_notify(e.id, NE_GESTURE_END, 0, &s);
  }
  if (g.swipeAxes != 0) {
    // Must come before the resets below, since it needs the start point and the armed swipes of
    // this slot.
    MH_checkSwipeThreshold(slot, point->x - g.start.x, point->y - g.start.y);
    for (SwipeEntry& e : lists.swipes)
      if (e.state->slot == static_cast<int32_t>(slot)) *e.state = SwipeState{0, 0, -1};
  }
  g = SlotGesture{};
}

void MH_checkSwipeThreshold(uint32_t slot, int32_t dx, int32_t dy) {
  const PageScale& page = TEQ_pageScale();
  for (SwipeEntry& e : lists.swipes) {
    if (e.state->slot != static_cast<int32_t>(slot) || e.state->axis == 0) continue;
    const bool horizontal = e.state->axis == 1;
    // The threshold is a percentage of the page and its sign gives the direction. On a page 800
    // wide, 20 fires beyond 160 pixels to the right and -20 beyond 160 to the left; 0 fires on
    // movement either way.
    const float limit = (horizontal ? page.pageWidth : page.pageHeight) * e.state->threshold / 100.0f;
    const auto movement = static_cast<float>(horizontal ? dx : dy);
    const bool fires = (limit >= 0 && movement > limit) || (limit <= 0 && movement < limit);
    if (!fires) continue;
    TeqObject* object = OB_get(e.id);
    MP_runActions(object, e.painter, TRIG_SWIPE_UP_EVENT, nullptr);
  }
}

// Turns false with MH_gestureEnd, even if a released drag still coasts.
bool MH_gestureRunning(uint32_t slot) {
  if (slot >= IN_SLOT_COUNT) return false;
  const SlotGesture& g = lists.slots[slot];
  return g.started;
}
