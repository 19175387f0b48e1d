/*
 * Turns the repaint records of a painter into the colours, widths, angles and box a shape is drawn
 * with. PAINT_begin must run first, because PAINT_walk overwrites only what the records ask for.
 * The walk leaves record indexes in the PaintState, and PAINT_levelFill and PAINT_blockedColours
 * use them to reach back into the repaints, so they need the same painter with its records
 * unchanged. The box, the state bits and the tooltip go to the object itself; everything else
 * travels in the PaintState.
 */
#include "widgets/painter_paint.h"

#include <cstdlib>
#include <cstring>

#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/view_state.h"
#include "widgets/painter_common.h"
#include "widgets/xrectangle.h"

namespace {

// A null text is replaced by an empty one, so the number parsers and the blank-skipping loop below
// have a string to read.
const char* textOf(const ValueSource* value) {
  const char* text = MP_hooks().valueText(value);
  return text == nullptr ? "" : text;
}

int32_t integerOf(const ValueSource* value) { return std::atoi(textOf(value)); }

// Angles below 0 are raised by whole turns into 0..359; larger ones are kept.
int32_t angleOf(const ValueSource* value) {
  int32_t a = integerOf(value);
  if (a < 0) {
    // The remainder keeps the sign of the dividend: -450 leaves -90 and becomes 270, while -720
    // leaves 0 and needs no further turn.
    a %= 360;
    if (a < 0) a += 360;
  }
  return a;
}

// Keeps only the index, so a later held record of the same property replaces an earlier one.
void remember(PaintState* s, PaintRecord which, int index) { s->record[which] = index; }

}  // namespace

int32_t PAINT_rawInteger(const ValueSource* value) {
  // Colour and font values are turned away before the text member is read as a string.
  if (value == nullptr || value->kind == VK_COLOR || value->kind == VK_FONT || value->value.text == nullptr) return 0;
  return std::atoi(value->value.text);
}

void PAINT_begin(TeqObject* o, PaintState* s, int fullPaint) {
  *s = PaintState{};
  s->fill = o->fillColor;
  s->line = o->lineColor;
  s->fillAlpha = s->lineAlpha = s->objectAlpha = 255;
  s->fillOn = (o->flags & FLAG_FILL) != 0;
  s->outlineOn = (o->flags & FLAG_OUTLINE) != 0;
  s->lineWidth = o->lineWidth;
  s->lineStyle = o->lineStyle;
  s->changed = fullPaint != 0;
  s->gradient = GradientSpec{GRADIENT_NONE, 0, 0, 0, 0, 255, 255, o->fillColor, o->lineColor};
  // 0 is a valid record index, so "none held" has to be -1.
  for (int& r : s->record) r = -1;
  o->state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
}

bool PAINT_walk(TeqObject* o, MPainter* mp, PaintState* s) {
  if (mp == nullptr) return true;
  // Starting from the painter's own copy, not from the object's current box, keeps offsets from
  // adding up from one paint to the next.
  MpBox box{mp->x, mp->y, mp->w, mp->h};
  uint16_t snapshot = 0;
  for (int i = 0; i < mp->nRepaints; ++i) {
    const MpRepaint& r = mp->repaints[i];
    // Fill and outline are the two properties that a failed condition also changes: it turns them
    // off, even against the header flags. With several such records the last one decides.
    if (!COND_isTrue(&r.condition)) {
      if (r.property == 41) s->fillOn = false;
      if (r.property == 40) s->outlineOn = false;
    } else {
      // Each of the first 16 records gets one bit, the earliest ending up highest. With three
      // records of which the first and third hold, the value runs 1, 2, 4, 5 and ends as 10. Later
      // records leave no bit, so their conditions alone do not show up as a change.
      if (i < 16) snapshot |= 1;
      switch (r.property) {
        case 2:
        case 51:
        case 116:
          // The walk stops here, so later records are not looked at and the deltas stay 0. With at
          // most 15 records the stored value is odd, whereas a completed walk ends on a shift and
          // gives an even one; the first walk after the hiding ends therefore sees a change.
          mp->reserved = snapshot;
          o->state |= r.property == 116 ? PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED : PAINTER_STATE_HIDDEN;
          o->x = box.x, o->y = box.y, o->w = box.w, o->h = box.h;
          return false;
        case 38:
          // Without a gradient its end colour follows the line colour, as its start colour follows
          // the fill below. Once a gradient kind is set, later colour records leave the gradient
          // alone, so the order of the records matters.
          if (GFX_valueColor(&r.value, &s->line, &s->lineAlpha) && s->gradient.kind == GRADIENT_NONE)
            s->gradient.endColour = s->line, s->gradient.endAlpha = s->lineAlpha;
          break;
        case 39:
          if (GFX_valueColor(&r.value, &s->fill, &s->fillAlpha) && s->gradient.kind == GRADIENT_NONE)
            s->gradient.startColour = s->fill, s->gradient.startAlpha = s->fillAlpha;
          break;
        case 40: s->outlineOn = true; break;
        case 41: s->fillOn = true; break;
        case 45: remember(s, PR_CORNER, i); break;
        case 52:
        case 53:
        case 54:
        case 55:
          // A place or size from a value no reply carried is no place: the
          // box stays where the page put it and the shape is not drawn.
          if (PAINTER_valueNotAvailable(r.value))
            s->notAvailable = true;
          else
            MP_applyBoxOffset(&r, &box);
          s->changed = true;
          break;
        case 84:
          s->lineWidth = integerOf(&r.value);
          // Converted pages never lose a line to a zero width.
          if (VM_state().targetKind != 0 && s->lineWidth < 1) s->lineWidth = 1;
          remember(s, PR_LINE_WIDTH, i);
          break;
        case 85: remember(s, PR_LEVEL, i); break;
        case 86: remember(s, PR_LEVEL_SECOND, i); break;
        case 87: remember(s, PR_LEVEL_MAX, i); break;
        case 88: remember(s, PR_LEVEL_FACTOR, i); break;
        case 89: s->insetByLine = true; break;
        case 92: s->lineStyle = integerOf(&r.value); break;
        case 103: DRAW_parseGradientSpec(textOf(&r.value), &s->gradient); break;
        case 104: remember(s, PR_LABEL, i); break;
        case 105: {
          const char* t = textOf(&r.value);
          while (*t == ' ' || *t == '\t') ++t;
          // Hexadecimal needs the 0x prefix, anything else is read as decimal, and only the low
          // byte is kept: "0x80" gives 128, "256" gives 0.
          long v = (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) ? std::strtol(t + 2, nullptr, 16) : std::atol(t);
          s->objectAlpha = static_cast<uint8_t>(v & 0xFF);
          break;
        }
        case 106: remember(s, PR_BLOCKED_FILL, i); break;
        case 107: remember(s, PR_BLOCKED_LINE, i); break;
        case 47: s->lineEnds = PAINT_rawInteger(&r.value); break;
        case 34: s->startAngle = angleOf(&r.value); break;
        case 35: s->endAngle = angleOf(&r.value); break;
        case 56: s->rotation = static_cast<float>(std::atof(textOf(&r.value))); break;
        case 31: s->clockwise = true; break;
        case 63: remember(s, PR_CENTRE_DX, i); break;
        case 64: remember(s, PR_CENTRE_DY, i); break;
        case 65: remember(s, PR_CENTRE_X, i); break;
        case 66: remember(s, PR_CENTRE_Y, i); break;
        default: break;
      }
    }
    if (i < 15) snapshot = static_cast<uint16_t>(snapshot << 1);
  }
  // The comparison has to come before the store, which replaces the previous walk's value. The
  // flag is only ever raised here, so a full paint or a box offset is not undone.
  if (snapshot != mp->reserved) s->changed = true;
  mp->reserved = snapshot;
  // The level fill (85 with 87 and 88) over a value no reply carried.
  if (s->record[PR_LEVEL] >= 0 && s->record[PR_LEVEL_MAX] >= 0 && s->record[PR_LEVEL_FACTOR] >= 0)
    for (PaintRecord which : {PR_LEVEL, PR_LEVEL_SECOND, PR_LEVEL_MAX, PR_LEVEL_FACTOR})
      if (s->record[which] >= 0 && PAINTER_valueNotAvailable(mp->repaints[s->record[which]].value))
        s->notAvailable = true;
  o->x = box.x, o->y = box.y, o->w = box.w, o->h = box.h;
  s->dx = static_cast<int16_t>(box.x - mp->x);
  s->dy = static_cast<int16_t>(box.y - mp->y);
  s->dw = static_cast<int16_t>(box.w - mp->w);
  s->dh = static_cast<int16_t>(box.h - mp->h);
  // The tooltip points into the repaint record and is no copy, so the records must stay in place
  // while the object refers to it. Without a held label the pointer is left as it was.
  if (s->record[PR_LABEL] >= 0) o->tooltip = &mp->repaints[s->record[PR_LABEL]].value;
  return true;
}

// Runs after the walk, since it starts from the box the walk stored in the object. The second
// level record is optional and is passed on as -1 when it did not hold.
void PAINT_levelFill(TeqObject* o, MPainter* mp, PaintState* s) {
  if (mp == nullptr || s->record[PR_LEVEL] < 0 || s->record[PR_LEVEL_MAX] < 0 || s->record[PR_LEVEL_FACTOR] < 0) return;
  if (s->notAvailable) return;
  MpBox box{o->x, o->y, o->w, o->h};
  MP_applyVerticalFill(mp->repaints, s->record[PR_LEVEL], s->record[PR_LEVEL_SECOND], s->record[PR_LEVEL_MAX],
                       s->record[PR_LEVEL_FACTOR], &box);
  o->x = box.x, o->y = box.y, o->w = box.w, o->h = box.h;
  s->dx = static_cast<int16_t>(box.x - mp->x);
  s->dy = static_cast<int16_t>(box.y - mp->y);
  s->dw = static_cast<int16_t>(box.w - mp->w);
  s->dh = static_cast<int16_t>(box.h - mp->h);
}

bool PAINT_drawnNotAvailable(TeqObject* o, MPainter* mp, const PaintState* s, int32_t least) {
  const bool drawn = (o->reserved & PAINTER_DRAWN_NOT_AVAILABLE) != 0;
  // The bit in the object remembers which look was drawn last. Flipping it only on a difference
  // asks for one page redraw per change instead of one per paint.
  if (drawn != s->notAvailable) {
    o->reserved ^= PAINTER_DRAWN_NOT_AVAILABLE;
    PAINTER_requestPageRedraw();
  }
  if (!s->notAvailable || mp == nullptr) return s->notAvailable;
  // The painter's box is used because the object's may already carry some of the offsets.
  int32_t x = mp->x, y = mp->y, w = mp->w, h = mp->h;
  // Negative sizes are turned round first: x 100 with w -30 becomes x 70 with w 30. Growing then
  // keeps the box centred: w 0 with least 12 moves x left by 6.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (w < least) x -= (least - w) / 2, w = least;
  if (h < least) y -= (least - h) / 2, h = least;
  PAINTER_drawNotAvailable(x, y, w, h);
  return true;
}

void PAINT_blockedColours(TeqObject* o, MPainter* mp, PaintState* s) {
  // The block test is asked only when a blocked colour record held, so without one the blocked bit
  // stays clear even for a blocked object.
  if (mp == nullptr || (s->record[PR_BLOCKED_FILL] < 0 && s->record[PR_BLOCKED_LINE] < 0)) return;
  if (!ACT_isObjectBlocked(o, mp)) return;
  o->state |= PAINTER_STATE_BLOCKED;
  if (s->record[PR_BLOCKED_FILL] >= 0)
    GFX_valueColor(&mp->repaints[s->record[PR_BLOCKED_FILL]].value, &s->fill, &s->fillAlpha);
  if (s->record[PR_BLOCKED_LINE] >= 0)
    GFX_valueColor(&mp->repaints[s->record[PR_BLOCKED_LINE]].value, &s->line, &s->lineAlpha);
}

uint8_t PAINT_underObject(uint8_t alpha, uint8_t objectAlpha) {
  if (alpha == 255) return objectAlpha;
  // For example, 128 under 128 is 64.25 and gives 64.
  return static_cast<uint8_t>(static_cast<float>(alpha) * static_cast<float>(objectAlpha) / 255.0f);
}
