/*
 * Gives painter classes one way to load their record, answer presses and common events, read
 * property values and show blocked or unavailable states. Loading failures set teq_errno and take
 * the object out of the table, so a caller only has to stop. Event helpers answer the object's id
 * or -1, with the actions themselves run by the action engine. The unavailable look is a
 * translucent grey under a hatch aligned to screen coordinates.
 */
#include "widgets/painter_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/view_state.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "widgets/painter_input.h"

MPainter* PAINTER_loadRecord(TeqSource& s, TeqObject* object, int16_t id) {
  auto* painter = static_cast<MPainter*>(MU_allocHeap1(sizeof(MPainter)));
  if (painter == nullptr) {
    teq_errno = -2;
    OB_unregister(id);
    return nullptr;
  }
  return PAINTER_readRecord(s, object, painter, id) ? painter : nullptr;
}

bool PAINTER_readRecord(TeqSource& s, TeqObject* object, MPainter* painter, int16_t id) {
  int result = MP_loadMPainter(s, object, painter);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
    return false;
  }
  return true;
}

// 20000 times 2 gives 40000 and is held at 32767. NaN is caught first because the clamp would pass
// it through, and converting it to an integer is undefined.
int16_t PAINTER_scaledCoordinate(int16_t value, double factor) {
  const double scaled = value * factor;
  if (std::isnan(scaled)) return 0;
  return static_cast<int16_t>(std::clamp(scaled, double{INT16_MIN}, double{INT16_MAX}));
}

void PAINTER_copyBox(MPainter* painter, const TeqObject* object) {
  painter->x = object->x;
  painter->y = object->y;
  painter->w = object->w;
  painter->h = object->h;
}

// "0x80" gives 128, while "300" keeps only its low byte and gives 44. A missing text means fully
// opaque.
int32_t PAINTER_alphaOfText(const char* text) {
  if (text == nullptr) return 255;
  const long v = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? std::strtol(text + 2, nullptr, 16)
                                                                        : std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(v & 0xFF);
}

// "40000" is held at 32767; a text without a leading number gives 0.
int32_t PAINTER_pixelsOfText(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<int32_t>(std::clamp(std::strtol(text, nullptr, 10), -32768L, 32767L));
}

void PAINTER_runTrigger(TeqObject* object, MPainter* painter, uint8_t stateBit, uint8_t trigger) {
  if (object->state & stateBit) ACT_runPainterActions(object, painter, trigger);
}

int16_t PAINTER_press(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape) {
  auto* press = static_cast<PressRecord*>(pressRecord);
  if ((object->state & PAINTER_STATE_BLOCKED) != 0 || painter == nullptr || painter->nActions == 0 || press == nullptr)
    return -1;
  ObPoint point{press->x, press->y};
  int longPress = 0;
  if (!OB_pointInObject(object, &point) || !inShape || !MP_isPressable(painter, 0, &longPress)) return -1;
  // The id is answered even if no action ran; only the press record's `answer` tells the
  // difference. The audit hook comes afterwards, so it gets the record with that mark set.
  if (MP_runActions(object, painter, TRIG_MOUSE_DOWN, press) != 0) press->answer = 1;
  PAINTER_inputHooks().auditPress(object->id, press);
  return object->id;
}

int16_t PAINTER_release(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape) {
  auto* press = static_cast<PressRecord*>(pressRecord);
  if (press == nullptr || painter == nullptr) return -1;
  ObPoint point{press->x, press->y};
  if (!OB_pointInObject(object, &point) || !inShape) return -1;
  // Unlike a press, a release answers the id only when an action really ran.
  return MP_runActions(object, painter, TRIG_MOUSE_UP, press) != 0 ? object->id : -1;
}

int16_t PAINTER_pressable(TeqObject* object, MPainter* painter) {
  if ((object->state & PAINTER_STATE_BLOCKED) != 0) return 0;
  int longPress = 0;
  return static_cast<int16_t>(MP_isPressable(painter, 0, &longPress));
}

int16_t PAINTER_tooltip(TeqObject* object, MPainter* painter, void* point) {
  auto* p = static_cast<const ObPoint*>(point);
  if (p == nullptr || painter == nullptr || !OB_pointInObject(object, p)) return -1;
  return MP_trackTooltip(painter, p->x, p->y) ? object->id : -1;
}

// Focus events answer the id whether or not actions ran. When the result is false, `answer` has
// not been written and must not be read.
bool PAINTER_commonEvent(TeqObject* object, MPainter* painter, int16_t event, void* pointer, int16_t* answer) {
  switch (event) {
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(object, painter, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      *answer = object->id;
      return true;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(object, painter, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      *answer = object->id;
      return true;
    case NE_FOCUSABLE: *answer = PAINTER_pressable(object, painter); return true;
    case NE_PRELOAD:
      if (painter != nullptr) PAINTER_inputHooks().collectActionFiles(painter, 1, 0);
      *answer = object->id;
      return true;
    case NE_SHOW_TOOLTIP: *answer = PAINTER_tooltip(object, painter, pointer); return true;
    default: return false;
  }
}

bool PAINTER_routeGesture(void* dragState, int16_t event, int32_t argument, void* pointer) {
  if (dragState == nullptr) return false;
  PainterInputHooks& input = PAINTER_inputHooks();
  switch (event) {
    case NE_GESTURE_BEGIN: input.dragStart(dragState, pointer); return true;
    case NE_GESTURE_UPDATE: input.dragMove(dragState, pointer); return true;
    case NE_GESTURE_END: input.dragRelease(dragState, pointer); return true;
    // Inertia takes its data from `argument`, the other three gestures from `pointer`.
    case NE_GESTURE_INERTIA: input.dragInertia(dragState, argument); return true;
    default: return false;
  }
}

void PAINTER_valueTextCopy(const ValueSource& value, char* out) {
  out[0] = '\0';
  const char* text = TEQ_sourceText(value);
  if (text == nullptr) return;
  // A missed language lookup still leaves the name in `out`, which is what is shown.
  if (!VAL_getTextCopy(text, value.kind, out) && value.kind != VK_LANG) out[0] = '\0';
}

int32_t PAINTER_valueInt(const ValueSource* value) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// The value is not reduced to a byte as in PAINTER_alphaOfText: "300" stays 300, so a caller that
// needs a byte must narrow it.
int32_t PAINTER_valueAlpha(const ValueSource* value) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  if (text == nullptr) return 255;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<int32_t>(std::strtol(text + 2, nullptr, 16));
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

bool PAINTER_applyBlockedLook(TeqObject* object, MPainter* painter, const ValueSource* const blocked[4],
                              const BlockedLook& look) {
  // Without any of the four records the answer is false and the state bit stays unset, even if the
  // object is blocked.
  if (!blocked[0] && !blocked[1] && !blocked[2] && !blocked[3]) return false;
  if (ACT_isObjectBlocked(object, painter) == 0) return false;
  object->state |= PAINTER_STATE_BLOCKED;
  // Each part of the look changes only where its record exists, so the rest keeps the caller's
  // values. The fourth record enables the blocked state but sets nothing here.
  if (blocked[0]) GFX_valueColor(blocked[0], look.fill, look.fillAlpha);
  if (blocked[1]) GFX_valueColor(blocked[1], look.line, look.lineAlpha);
  if (blocked[2])
    if (FontEntry* f = GFX_valueFont(blocked[2]); f != nullptr) *look.font = f;
  return true;
}

namespace {
constexpr ColorRef kNotAvailableGrey = 0xC8C8C8;
constexpr ColorRef kNotAvailableHatch = 0x707070;
constexpr uint8_t kNotAvailableAlpha = 200;
constexpr int32_t kHatchSpacing = 8;
}  // namespace

void PAINTER_requestPageRedraw() {
  ViewState& vs = VM_state();
  vs.repaintAll = 1;
  vs.changed = 1;
  // Only an idle request is raised to 3; one already pending keeps its own value.
  if (vs.redrawRequest.load() == 0) vs.redrawRequest = 3;
}

bool PAINTER_valueNotAvailable(const ValueSource& value) {
  if (value.kind != VK_PPO && value.kind != VK_PWPPO) return false;
  const char* name = TEQ_sourceText(value);
  return name != nullptr && PPO_nameHasFailedMark(name);
}

void PAINTER_drawNotAvailable(int32_t x, int32_t y, int32_t w, int32_t h) {
  // A negative size extends the box to the other side: x 50 with w -20 becomes x 30 with w 20.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (w == 0 || h == 0) return;
  DRAW_fillRectAlpha(x, y, w, h, kNotAvailableGrey, kNotAvailableAlpha);
  // Diagonal hatch lines through the pixels whose x + y is a multiple of the
  // spacing, over the part of the box that shows.
  const pgfx::Rect shown = GW_VisibleBounds().intersected(pgfx::Rect::xywh(x, y, w, h));
  if (shown.isEmpty()) return;
  const int32_t left = shown.left, right = shown.right - 1, top = shown.top, bottom = shown.bottom - 1;
  int32_t first = left + top;
  // Rounds up to the next multiple of the spacing: 13 becomes 16. The outer remainder keeps 16 at
  // 16, and a negative sum works too: -3 becomes 0.
  first += (kHatchSpacing - first % kHatchSpacing) % kHatchSpacing;
  for (int32_t c = first; c <= right + bottom; c += kHatchSpacing) {
    // Each line holds the pixels with x + y = c, clipped to the box. In a box from 0 to 9 both
    // ways, c = 16 runs from (7, 9) to (9, 7).
    const int32_t x1 = std::max(left, c - bottom), x2 = std::min(right, c - top);
    if (x1 > x2) continue;
    // The end point is left out by a slanted line: one step further.
    if (x1 == x2)
      GW_SetPixel(x1, c - x1, kNotAvailableHatch);
    else
      GW_DrawLine(x1, c - x1, x2 + 1, c - x2 - 1, kNotAvailableHatch, 1);
  }
}

void PAINTER_drawNotAvailableDial(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (w == 0 || h == 0) return;
  DRAW_fillEllipseAlpha(x, y, w, h, kNotAvailableGrey, kNotAvailableAlpha);
  // The hatch, cut to the dial: one chord per row, hatched as a box of one row.
  const pgfx::Rect shown = GW_VisibleBounds().intersected(pgfx::Rect::xywh(x, y, w, h));
  const double cx = x + w / 2.0, cy = y + h / 2.0, a = w / 2.0, b = h / 2.0;
  for (int32_t row = shown.top; row < shown.bottom; ++row) {
    // The row's centre measured in half heights from the middle; at 1 or beyond, the row misses
    // the ellipse.
    const double v = (row + 0.5 - cy) / b;
    if (v * v >= 1) continue;
    const double half = a * std::sqrt(1 - v * v);
    // In a 10 by 10 dial at 0, 0, row 0 gives v = -0.9 and a half chord of about 2.18, so columns
    // 3 to 6 are inside.
    const int32_t from = std::max(shown.left, int32_t(std::ceil(cx - half))), to = std::min(shown.right - 1, int32_t(std::floor(cx + half)) - 1);
    // Starts at the first column where column plus row is a multiple of the spacing, which
    // continues the same diagonals from row to row as in the box version.
    for (int32_t col = from + ((kHatchSpacing - (from + row) % kHatchSpacing) % kHatchSpacing); col <= to;
         col += kHatchSpacing)
      GW_SetPixel(col, row, kNotAvailableHatch);
  }
}
