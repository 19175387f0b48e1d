/*
 * Keeps the page's objects in an array where the slot number is both the object's id and its
 * drawing order, and drives them by sending events to their handlers. Loading appends objects;
 * painting, focus, hit tests and deletion then go through OB_notify, whose handlers may fall back
 * on OB_defaultNotify and so call back into the focus functions. One static table holds the count,
 * the focus and the event target, so a handler can change the state that its caller is still
 * using. A modal layer narrows focus and hit tests to the last ids. Drawing, mouse and dialog
 * services are reached through replaceable hooks.
 */
#include "page/object_table.h"

#include <algorithm>
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"

namespace {

ObjectTable table{};

const char* noText(const ValueSource*) { return nullptr; }
void noTooltip(const char*, int16_t, int16_t) {}
void noFrame(int, int, int, int, int) {}
void mouseAtOrigin(int16_t* x, int16_t* y) { *x = 0, *y = 0; }
void noFrameOrigin(int16_t* x, int16_t* y) { *x = 0, *y = 0; }
void noDialogPosition(int32_t, int16_t* x, int16_t* y) { *x = 0, *y = 0; }
// Answering with the count makes the loop in OB_fitDialogToView start past the last object, so
// without a dialog nothing is rescaled.
int16_t noDialog() { return table.count; }

constexpr ObHooks defaultHooks{noText, noTooltip, noFrame, mouseAtOrigin, noFrameOrigin, noDialogPosition, noDialog};
ObHooks hooks = defaultHooks;

// Zero is a valid id, so the id fields need -1 after the clearing to mean "none".
void resetTable() {
  std::memset(&table, 0, sizeof table);
  table.focusId = -1;
  table.savedFocusId = -1;
  table.notifyTarget = -1;
  table.capturingId = -1;
}

// The constructor runs during static initialization, after the table above it, and gives the id
// fields their -1 before normal use begins.
struct Init {
  Init() { resetTable(); }
} init;

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn a far right
// position into a negative one.
int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// The right and bottom edges lie outside: with x = 10 and w = 20, px = 29 hits and px = 30 does
// not. Two adjoining objects therefore never both contain a point on their common edge.
bool inHalfOpenBox(const TeqObject* o, int32_t px, int32_t py) {
  return o->x <= px && px < o->x + o->w && o->y <= py && py < o->y + o->h;
}

// Here the far edges count as inside, so with x = 10 and w = 20, px = 30 still hits.
bool inClosedBox(const TeqObject* o, int32_t px, int32_t py) {
  return o->x <= px && px <= o->x + o->w && o->y <= py && py <= o->y + o->h;
}

// The count and the slot are read again for each id, because a handler may empty slots or change
// the count while the loop runs. A negative start is treated as 0.
void sendToRange(int32_t first, int16_t event) {
  for (int32_t id = std::max<int32_t>(first, 0); id < table.count; ++id) {
    if (table.slots[id] != nullptr) OB_notify(id, event, 0, nullptr);
  }
}

// The id to focus along the tab order, or -1. forward: the smallest index above
// the current one, wrapping to the smallest of all; backward: the largest below,
// wrapping to the largest. Ties go to the lowest id.
int16_t tabNeighbour(bool forward) {
  // Without a focused object the current index stays -1. Going forward then picks the smallest
  // index, and going backward finds nothing below and wraps to the largest.
  int32_t current = -1;
  if (OB_get(table.focusId) != nullptr) current = OB_notify(table.focusId, NE_TAB_INDEX, 0, nullptr);
  int16_t best = -1, wrap = -1;
  int32_t bestIndex = 0, wrapIndex = 0;
  for (int32_t id = OB_firstOfLayer(); id < table.count; ++id) {
    if (table.slots[id] == nullptr) continue;
    int32_t index = OB_notify(id, NE_TAB_INDEX, 0, nullptr);
    // A negative index keeps an object out of the tab order; OB_defaultNotify answers -1 for this
    // event.
    if (index < 0) continue;
    if (forward) {
      // The strict comparisons keep the first id found among equal indices. With indices 10, 20,
      // 30 and the focus on 20, best ends at 30; with the focus on 30, best stays -1 and wrap
      // supplies the object with 10.
      if (index > current && (best < 0 || index < bestIndex)) best = static_cast<int16_t>(id), bestIndex = index;
      if (wrap < 0 || index < wrapIndex) wrap = static_cast<int16_t>(id), wrapIndex = index;
    } else {
      if (index < current && (best < 0 || index > bestIndex)) best = static_cast<int16_t>(id), bestIndex = index;
      if (wrap < 0 || index > wrapIndex) wrap = static_cast<int16_t>(id), wrapIndex = index;
    }
  }
  return best >= 0 ? best : wrap;
}

// An id of -1 just clears the focus, which is what happens when tabNeighbour finds no candidate.
// The object that had the focus is not told here.
void focusOn(int16_t id) {
  table.focusId = id;
  if (id >= 0) OB_notify(id, NE_FOCUS_GAINED, 0, nullptr);
}

}  // namespace

ObjectTable& OB_table() { return table; }

void OB_reset() { resetTable(); }

ObHooks& OB_hooks() { return hooks; }

void OB_resetHooks() { hooks = defaultHooks; }

int OB_IsCritical() { return table.critical; }

void OB_setCritical(int on) { table.critical = on; }

TeqObject* OB_LoadObj(uint32_t size, int16_t* id) {
  *id = table.count;
  // Taken before the allocation, so that the stored position lies ahead of this object's memory.
  table.heapPositionBeforeLoad = MU_getHeapPosition();
  // A smaller request is raised to the header size, since the header fields are written below
  // whatever the class asked for.
  size = std::max<uint32_t>(size, sizeof(TeqObject));
  auto* object = static_cast<TeqObject*>(MU_allocHeap1(size));
  if (object == nullptr) {
    LOG_errorInt(0, "OB_LoadObj(), out of memory in heap1!\n size: %u\n", size);
    return nullptr;
  }
  OB_register(object);
  object->state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
  // Objects read while a mark is open carry the flag that OB_raiseMarkedObjects later looks for.
  // The assignment replaces all other flag bits.
  object->flags = TEQ_reader().markedDepth != 0 ? OB_FLAG_MOVE_TO_TOP : 0;
  object->reserved = 0;
  return object;
}

void OB_register(TeqObject* object) {
  object->id = table.count;
  if (table.count >= OB_MAX_OBJECTS) {
    // Only the first object over the limit is logged; the counter goes back to 0 in
    // OB_deletePageObjects, so a later page can report again. The rejected object keeps an id
    // equal to the limit, which OB_get answers with null.
    if (table.overflowCount++ == 0) LOG_errorInt(0, "Maximum number of objects (%d) reached !", table.count);
    return;
  }
  table.slots[table.count++] = object;
}

void OB_unregister(int32_t id) {
  if (id < 0 || id >= OB_MAX_OBJECTS) return;
  if (table.slots[id] == nullptr) return;
  table.slots[id] = nullptr;
  if (table.count > 0) --table.count;
}

TeqObject* OB_get(int32_t id) {
  if (id < 0 || id >= OB_MAX_OBJECTS) return nullptr;
  return table.slots[id];
}

// Answers -10 when the id has no object and -1 when the object has no handler; other answers come
// from the handler, which may use the same numbers.
int16_t OB_notify(int32_t id, int16_t event, int32_t argument, void* pointer) {
  TeqObject* object = OB_get(id);
  if (object == nullptr) return -10;
  if (object->notify == nullptr) {
    LOG_printInt(0, "ptr->Notify is null for object id %d!\n", id);
    return -1;
  }
  // Handlers notify other objects; the caller's target comes back afterwards.
  int16_t outer = table.notifyTarget;
  // OB_isPointerOverCurrent relies on this id to know which object is asking.
  table.notifyTarget = static_cast<int16_t>(id);
  int16_t answer = object->notify(static_cast<int16_t>(id), event, argument, pointer);
  table.notifyTarget = outer;
  // Counted after the handler, which therefore still sees the number from before this paint.
  if (event == NE_PAINT) ++object->paintCounter;
  return answer;
}

// The fallback behaviour for class handlers: the id means handled, -1 means refused or not
// applicable, and 0 is the answer to events not listed. NE_FOCUSABLE is among the latter, so a
// class must answer 1 itself to take the focus or be found by OB_objectAt.
int16_t OB_defaultNotify(int16_t id, int16_t event, void* pointer) {
  TeqObject* object = OB_get(id);
  switch (event) {
    case NE_PAINT:
    case NE_RESERVED201:
    case NE_RESERVED204:
    case NE_EDIT_COMMIT:
    case NE_RESERVED238:
      return id;
    case NE_FOCUS_LOST:
      if (object != nullptr) object->state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
      return id;
    case NE_DELETE:
      // Only the slot is emptied. The count stays, so the ids of the other objects hold and
      // sendToRange still reaches the rest.
      if (object != nullptr) table.slots[id] = nullptr;
      return id;
    case NE_FOCUS_GAINED:
      if (object != nullptr) object->state |= OB_STATE_FOCUS;
      table.focusId = id;
      return id;
    case NE_FOCUS_NEXT:
    case NE_FOCUS_PREVIOUS:
      // The bit is cleared before the paint so that the object is drawn without focus. focusId
      // still names it until the focus moves, because tabNeighbour starts from its tab index.
      if (object != nullptr) object->state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
      OB_notify(id, NE_PAINT, 0, nullptr);
      if (event == NE_FOCUS_NEXT) {
        OB_focusNext();
      } else {
        OB_focusPrevious();
      }
      return id;
    case NE_TAB_INDEX:
    case NE_KEY:
    case NE_PRESS:
    case NE_RELEASE:
    case NE_RESCALED:
    case NE_GESTURE_BEGIN:
    case NE_SHOW_TOOLTIP:
      return -1;
    case NE_DRAW_LABEL:
      if (object != nullptr) OB_drawLabel(object);
      return id;
    case NE_HIT_TEST: {
      auto* point = static_cast<const ObPoint*>(pointer);
      if (object == nullptr || point == nullptr) return -1;
      if ((object->state & OB_STATE_INVISIBLE) == 0 && OB_pointInObject(object, point)) return id;
      return -1;
    }
    default:
      return 0;
  }
}

void OB_deletePageObjects() {
  // The handlers run while the slots are still filled; the loop after it empties those whose
  // handler left them in place.
  sendToRange(table.firstOfPage, NE_DELETE);
  for (int32_t id = std::max<int32_t>(table.firstOfPage, 0); id < OB_MAX_OBJECTS && id < table.count; ++id) {
    table.slots[id] = nullptr;
  }
  // Objects below firstOfPage belong to the frame page and stay, and the next page's ids start
  // right after them.
  table.count = table.firstOfPage;
  table.focusId = -1;
  table.notifyTarget = -1;
  table.capturingId = -1;
  table.overflowCount = 0;
  table.modal = 0;
  table.backgroundCount = 0;
  table.foregroundCount = 0;
  table.heapPositionBeforeLoad = 0;
  // The reader's nesting and mark counters go back to zero too, or a page that ended inside a
  // group would affect the flags of the next one.
  TeqReader& r = TEQ_reader();
  r.groupDepth = 0;
  r.markedDepth = 0;
  r.markedGroups = 0;
  r.markPending = 0;
}

void OB_deleteObjectsFrom(int16_t first) {
  if (first < 0 || first >= table.count) return;
  sendToRange(first, NE_DELETE);
  for (int32_t id = first; id < OB_MAX_OBJECTS && id < table.count; ++id) table.slots[id] = nullptr;
  table.count = first;
  // Only references into the removed range are dropped: with first = 40, a focus on 45 becomes -1
  // while one on 12 stays.
  if (table.focusId >= first) table.focusId = -1;
  if (table.capturingId >= first) table.capturingId = -1;
  if (table.notifyTarget >= first) table.notifyTarget = -1;
}

// While modal, the layer is the tail of the table: 120 objects with 20 in the foreground give 100,
// so ids 100 to 119 take part.
int16_t OB_firstOfLayer() {
  if (table.modal) return static_cast<int16_t>(std::max(0, table.count - table.foregroundCount));
  return table.firstOfPage;
}

// Meaningful only inside a handler, since the target is -1 otherwise and the answer is then 0.
int OB_isPointerOverCurrent() {
  TeqObject* object = OB_get(table.notifyTarget);
  if (object == nullptr) return 0;
  int16_t px = 0, py = 0;
  hooks.mousePosition(&px, &py);
  return inHalfOpenBox(object, px, py) ? 1 : 0;
}

int OB_pointInObject(const TeqObject* object, const ObPoint* point) {
  if (object == nullptr || point == nullptr) return 0;
  return inHalfOpenBox(object, point->x, point->y) ? 1 : 0;
}

int16_t OB_objectAt(int16_t x, int16_t y) {
  ObPoint point{x, y};
  // A capturing object alone decides: if it answers 0 the result is -1, and no other object is
  // tried.
  if (table.capturingId >= 0) {
    return OB_notify(table.capturingId, NE_CAPTURE_HIT, 0, &point) != 0 ? table.capturingId : -1;
  }
  // Goes from the highest id down, because later objects are drawn over earlier ones and the
  // topmost should win.
  for (int32_t id = table.count - 1; id >= OB_firstOfLayer(); --id) {
    TeqObject* object = table.slots[id];
    if (object == nullptr) break;
    if (inClosedBox(object, x, y) && OB_notify(id, NE_FOCUSABLE, 0, &point) == 1) return static_cast<int16_t>(id);
  }
  return -1;
}

// Ids below the current layer are refused without asking, so objects behind a modal layer cannot
// take the focus.
int OB_isFocusable(int32_t id) {
  if (id < OB_firstOfLayer() || id >= table.count || OB_get(id) == nullptr) return 0;
  return OB_notify(id, NE_FOCUSABLE, 0, nullptr) == 1 ? 1 : 0;
}

// Takes the lowest id that accepts, regardless of tab indices. When none accepts, the focus stays
// as it was.
void OB_focusFirst() {
  for (int32_t id = OB_firstOfLayer(); id < table.count; ++id) {
    if (OB_get(id) != nullptr && OB_notify(id, NE_FOCUSABLE, 0, nullptr) == 1) return focusOn(static_cast<int16_t>(id));
  }
}

void OB_focusLast() {
  for (int32_t id = table.count - 1; id >= OB_firstOfLayer(); --id) {
    if (OB_get(id) != nullptr && OB_notify(id, NE_FOCUSABLE, 0, nullptr) == 1) return focusOn(static_cast<int16_t>(id));
  }
}

void OB_focusNext() { focusOn(tabNeighbour(true)); }

void OB_focusPrevious() { focusOn(tabNeighbour(false)); }

void OB_doGainFocusEventActionFromPosition(int16_t first) { sendToRange(first, NE_WINDOW_GAIN_FOCUS); }

void OB_doLostFocusEventActionFromPosition(int16_t first) { sendToRange(first, NE_WINDOW_LOST_FOCUS); }

void OB_windowGainFocus() {
  if (cfg.debug_level > 1) LOG_print(0, "Gain Focus\n");
  // Starts at the page and not at the layer, so objects behind a modal layer hear of it as well.
  sendToRange(table.firstOfPage, NE_WINDOW_GAIN_FOCUS);
}

void OB_windowLostFocus() {
  if (cfg.debug_level > 1) LOG_print(0, "Lost Focus\n");
  sendToRange(table.firstOfPage, NE_WINDOW_LOST_FOCUS);
}

void OB_drawSelectionFrame(int onWindow, int32_t id) {
  TeqObject* object = OB_get(id);
  if (cfg.show_selection <= 0 || !cfg.full_redraw || object == nullptr) return;
  for (int i = 1; i <= cfg.show_selection; ++i) {
    // Each round lies one pixel further out, which gives nested outlines. For x = 10 and w = 20,
    // the first is at 9 with width 22 and the second at 8 with width 24.
    hooks.invertRectFrame(onWindow, object->x - i, object->y - i, object->w + 2 * i, object->h + 2 * i);
  }
}

void OB_drawLabel(const TeqObject* object) {
  if (object == nullptr || (object->state & OB_STATE_INVISIBLE) || object->tooltip == nullptr) return;
  const char* text = hooks.valueText(object->tooltip);
  if (text != nullptr) hooks.drawTooltip(text, object->x, object->y);
}

void OB_drawAllLabels() { sendToRange(OB_firstOfLayer(), NE_DRAW_LABEL); }

void OB_setModal(int on) {
  // A repeated call must do nothing: a second "on" would overwrite the saved focus with one from
  // the modal layer.
  if ((table.modal != 0) == (on != 0)) return;
  if (on) {
    table.savedFocusId = table.focusId;
    if (OB_get(table.focusId) != nullptr) OB_notify(table.focusId, NE_END_INPUT, 0, nullptr);
    // Has to be set before OB_focusFirst, which finds its range through OB_firstOfLayer.
    table.modal = 1;
    table.focusId = -1;
    if (cfg.show_selection > 0) OB_focusFirst();
  } else {
    table.modal = 0;
    // The saved id is put back without a focus event.
    table.focusId = table.savedFocusId;
  }
}

// Moves count slots starting at first down to target, and what lay between ends up behind them.
// Only moves to a lower position are carried out. For A B C D E F with target 2, first 4 and count
// 2, the first round gives A B E C D F and the second A B E F C D.
void OB_moveObjects(int32_t target, int32_t first, int32_t count) {
  if (target >= first || count <= 0 || target < 0) return;
  int32_t a = target, b = first;
  for (int32_t n = 0; n < count && b < OB_MAX_OBJECTS; ++n, ++a, ++b) {
    TeqObject* taken = table.slots[b];
    std::memmove(&table.slots[a + 1], &table.slots[a], static_cast<size_t>(b - a) * sizeof(TeqObject*));
    table.slots[a] = taken;
  }
  // An id must equal its slot number, so the page's objects are renumbered after the shift.
  for (int32_t id = std::max<int32_t>(table.firstOfPage, 0); id < table.count; ++id) {
    if (table.slots[id] != nullptr) table.slots[id]->id = static_cast<int16_t>(id);
  }
}

void OB_raiseMarkedObjects() {
  TeqReader& r = TEQ_reader();
  if (r.markedGroups <= 0) return;
  int32_t run = 0;
  for (int32_t i = OB_firstOfLayer(); i < table.count;) {
    TeqObject* object = table.slots[i];
    if (object != nullptr && (object->flags & OB_FLAG_MOVE_TO_TOP)) {
      // Cleared at once, so that an object already moved to the end is not raised again when the
      // scan reaches it there.
      object->flags &= static_cast<uint8_t>(~OB_FLAG_MOVE_TO_TOP);
      ++run;
      ++i;
    } else if (run > 0) {
      // The rest of the table goes down by the run, which lands at the end.
      OB_moveObjects(i - run, i, table.count - i);
      // The unmarked object now sits where the run began, so the scan resumes there. With A and C
      // marked, A B C D becomes B C D A and then B D A C, which keeps the raised objects in their
      // order. A run already at the end needs no move.
      i -= run;
      run = 0;
    } else {
      ++i;
    }
  }
  r.markedGroups = 0;
}

void OB_fitDialogToView() {
  const TeqReader& r = TEQ_reader();
  if (r.loadMode != 255) return;
  const int32_t pageW = TEQ_hooks().pageWidth(), pageH = TEQ_hooks().pageHeight();
  // Each axis gets its own factor, and neither exceeds 1, so a dialog is shrunk but never
  // enlarged. A width of 1200 on a page of 600 gives 0.5.
  double sx = (r.dialogWidth > 0 && pageW < r.dialogWidth) ? static_cast<double>(pageW) / r.dialogWidth : 1.0;
  double sy = (r.dialogHeight > 0 && pageH < r.dialogHeight) ? static_cast<double>(pageH) / r.dialogHeight : 1.0;
  int32_t dx = 0, dy = 0;
  if (r.dialogKind == 102) {
    int16_t kx = 0, ky = 0;
    TEQ_hooks().keypadPosition(&kx, &ky);
    // If the shrunken dialog would still pass the page edge from the keypad's position, that
    // position is taken back out. At width 1200, factor 0.5, kx 200 and page width 600, 800
    // exceeds 600 and dx becomes -200.
    if (r.dialogWidth * sx + kx > pageW) dx = -kx;
    if (r.dialogHeight * sy + ky > pageH) dy = -ky;
  }
  if (sx == 1.0 && sy == 1.0 && dx == 0 && dy == 0) return;
  double factors[2] = {sx, sy};
  for (int32_t id = std::max<int32_t>(hooks.dialogFirstId(), 0); id < table.count; ++id) {
    TeqObject* o = table.slots[id];
    if (o == nullptr) continue;
    // The shift comes before the scaling, and fractions are cut off: x = 301 with dx = -200 and
    // factor 0.5 gives 50.
    o->x = clamp16(static_cast<int32_t>((o->x + dx) * sx));
    o->y = clamp16(static_cast<int32_t>((o->y + dy) * sy));
    o->w = clamp16(static_cast<int32_t>(o->w * sx));
    o->h = clamp16(static_cast<int32_t>(o->h * sy));
    // Sent after the header has its new box, with both factors, so that a class can adapt fields
    // of its own.
    OB_notify(id, NE_RESCALED, 0, factors);
  }
}

void OB_applyDialogOffset(int16_t* x, int16_t* y) {
  TeqReader& r = TEQ_reader();
  if (r.containerInit) return;
  int16_t ox = 0, oy = 0;
  hooks.contentFrameOrigin(&ox, &oy);
  switch (r.dialogKind) {
    case 102: {
      int16_t kx = 0, ky = 0;
      TEQ_hooks().keypadPosition(&kx, &ky);
      if (kx == 0 && ky == 0) {
        // A keypad without a position is centred, unscaled.
        const int16_t pageW = TEQ_hooks().pageWidth(), pageH = TEQ_hooks().pageHeight();
        if (r.keypadWidth < pageW) ox = clamp16(ox + (pageW - r.keypadWidth) / 2);
        if (r.keypadHeight < pageH) oy = clamp16((pageH - r.keypadHeight) / 2);
        *x = clamp16(*x + ox);
        *y = clamp16(*y + oy);
        r.dialogX = ox;
        r.dialogY = oy;
        return;
      }
      ox = clamp16(ox + kx);
      oy = clamp16(oy + ky);
      break;
    }
    case 104:
    case 105:
      hooks.dialogPosition(r.dialogKind, &ox, &oy);
      break;
    default:
      break;
  }
  if (ox != 0) {
    TEQ_scaleShort(&ox, 0);
    *x = clamp16(*x + ox);
    r.dialogX = ox;
  }
  if (oy != 0) {
    TEQ_scaleShort(&oy, 1);
    *y = clamp16(*y + oy);
    r.dialogY = oy;
  }
}
