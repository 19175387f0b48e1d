/*
 * Loads, creates and draws rectangles with square or rounded corners, filled with a colour or a
 * gradient, and answers their events. Objects come either from a page through XRectangleP_load or
 * at run time through the hook set in XRECT_register; both get the same notify function. Drawing
 * collects its settings in a local PaintState, then paints the fill, the frame and finally the
 * optional draw procedure, in that order. DRAW_objectFrame and DRAW_parseGradientSpec work only on
 * their arguments and do not need a rectangle object.
 */
#include "widgets/xrectangle.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/heap.h"
#include "draw/draw_gradient_fill.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"
#include "draw/gfx_color.h"
#include "page/painter_factory.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/view_state.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_paint.h"

int XRectangleP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<XRectangleObject>(s, attrs, TEQ_reader().version >= 100);
  if (object == nullptr) return 0;
  object->header.notify = XRectangleP_notify;
  // Gestures need a painter record, so dragState stays null for pages below version 100. The
  // notify function passes it on when it routes gestures.
  object->dragState =
      object->mpainter == nullptr ? nullptr : PAINTER_inputHooks().registerGestures(&object->header, object->mpainter);
  return 0;
}

void DRAW_objectFrame(ColorRef colour, uint8_t alpha, int32_t width, int32_t style, int32_t corner, int32_t x,
                      int32_t y, int32_t w, int32_t h) {
  DRAW_TRACE(colour, alpha, width, style, corner, x, y, w, h);
  if (width > 1) {
    // Moves the path of a wide line inwards by half its width: width 4 turns a 100 by 50 box at 0,
    // 0 into 96 by 46 at 2, 2.
    int32_t half = width / 2;
    x += half;
    y += half;
    w -= 2 * half;
    h -= 2 * half;
  }
  // The styled call takes no alpha, so a styled frame is drawn in its plain colour; at alpha 10 or
  // less the alpha call is used and the style is dropped.
  if (style != 0 && alpha > 10)
    DRAW_roundRectFrameStyled(x, y, w, h, corner, colour, style, width);
  else
    DRAW_roundRectFrameAlpha(x, y, w, h, corner, colour, alpha, width);
}

// Reads a kind, then an angle or a centre, then two colours. Reading stops at the first missing
// word and at a position that is not a number, but the kind is still returned and the remaining
// fields keep the caller's values, so the caller should set defaults first. An unknown kind leaves
// the spec untouched.
uint8_t DRAW_parseGradientSpec(const char* text, GradientSpec* spec) {
  if (text == nullptr) return GRADIENT_NONE;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  long number = std::strtol(p, &end, 10);
  uint8_t kind;
  // strtol leaves `end` at the start when there are no digits, which tells a written 0 from a
  // word.
  if (end != p) {
    if (number < 0 || number > 2) return GRADIENT_NONE;
    kind = static_cast<uint8_t>(number);
  } else if (strncasecmp(p, "linear", 6) == 0) {
    kind = GRADIENT_LINEAR;
  } else if (strncasecmp(p, "radial", 6) == 0) {
    kind = GRADIENT_RADIAL;
  } else if (strncasecmp(p, "axial", 5) == 0) {
    kind = GRADIENT_AXIAL;
  } else {
    return GRADIENT_NONE;
  }
  spec->kind = kind;
  // The rest: words separated by blanks, read until one is missing.
  auto nextWord = [&p](char* word, size_t size) {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t') ++n;
    if (n == 0) return false;
    // A word over 63 characters is shortened to fit the buffer. Nothing spills into the next word,
    // because the next call first skips to the end of this one in the text.
    n = n < size - 1 ? n : size - 1;
    std::memcpy(word, p, n);
    word[n] = '\0';
    return true;
  };
  char word[64];
  auto number32 = [](const char* w, long* out) {
    char* e = nullptr;
    *out = std::strtol(w, &e, 10);
    return e != w;
  };
  long v;
  if (kind == GRADIENT_RADIAL) {
    if (!nextWord(word, sizeof word) || !number32(word, &v)) return kind;
    // The remainder keeps 0 to 100 unchanged and wraps larger values: 150 becomes 49. Angles wrap
    // at 360 in the same way, so 450 becomes 90.
    spec->centreX = static_cast<uint8_t>(v % 101);
    if (!nextWord(word, sizeof word) || !number32(word, &v)) return kind;
    spec->centreY = static_cast<uint8_t>(v % 101);
  } else {
    if (!nextWord(word, sizeof word) || !number32(word, &v)) return kind;
    spec->angle = static_cast<int16_t>(v % 360);
  }
  if (!nextWord(word, sizeof word)) return kind;
  GFX_parseColor(word, &spec->startColour, &spec->startAlpha);
  if (!nextWord(word, sizeof word)) return kind;
  GFX_parseColor(word, &spec->endColour, &spec->endAlpha);
  return kind;
}

void XRectangleP_draw(XRectangleObject* object, int fullPaint) {
  TeqObject& o = object->header;
  MPainter* mp = object->mpainter;
  PaintState s;
  PAINT_begin(&o, &s, fullPaint);
  if (!PAINT_walk(&o, mp, &s)) return;
  PAINT_levelFill(&o, mp, &s);
  if (PAINT_drawnNotAvailable(&o, mp, &s)) return;
  int32_t x = o.x, y = o.y, w = o.w, h = o.h;
  if (w == 0 || h == 0) return;
  // The start moves before the sign flips, so x = 100, w = -40 describes the box from 60 to 100.
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  if (!s.changed) return;
  PAINT_blockedColours(&o, mp, &s);
  if (s.objectAlpha == 0) return;
  if (s.objectAlpha < 255) {
    DRAW_scaleAlpha(&s.fillAlpha, s.objectAlpha);
    DRAW_scaleAlpha(&s.lineAlpha, s.objectAlpha);
    // The gradient calls get their transparency from the spec alone, so its two alphas must be
    // scaled as well.
    if (s.gradient.kind != GRADIENT_NONE) {
      DRAW_scaleAlpha(&s.gradient.startAlpha, s.objectAlpha);
      DRAW_scaleAlpha(&s.gradient.endAlpha, s.objectAlpha);
    }
  }
  int32_t width = s.lineWidth;
  bool outline = s.outlineOn && s.lineAlpha != 0 && width >= 1;
  bool gradient = s.gradient.kind != GRADIENT_NONE;
  // Converted CoDeSys V2 pages centre wide lines on the box edge.
  bool centred = VM_state().targetKind == 2 && width >= 2 && s.record[PR_LINE_WIDTH] >= 0;
  if (s.record[PR_CORNER] < 0) {
    if (s.fillOn) {
      // The fill stops where a plain frame begins, so a translucent line does not blend with it.
      // With width 5 a 20 by 20 box is filled 10 by 10; with width 12 the frame would not fit
      // twice, and the fill keeps the full box unless insetByLine is set.
      int32_t inset = s.insetByLine || (outline && s.lineStyle == 0 && 2 * width <= w && 2 * width <= h) ? width : 0;
      if (gradient)
        DRAW_gradientRect(x + inset, y + inset, w - 2 * inset, h - 2 * inset, &s.gradient);
      else
        DRAW_fillRectAlpha(x + inset, y + inset, w - 2 * inset, h - 2 * inset, s.fill, s.fillAlpha);
    }
    // Centred lines go round DRAW_objectFrame, which would pull them inside the box.
    if (outline) {
      if (centred)
        GW_DrawRectFrame(x, y, w, h, s.line, width);
      else
        DRAW_objectFrame(s.line, s.lineAlpha, width, s.lineStyle, 0, x, y, w, h);
    }
  } else {
    // PR_CORNER is an index into the repaint list, so a value of 0 or more presumes a painter
    // record. The shorter side is passed as the limit for the diameter.
    int32_t corner = Draw_cornerDiameter(&mp->repaints[s.record[PR_CORNER]].value, w < h ? w : h);
    if (s.fillOn) {
      // With rounded corners the fill reaches one pixel under the frame (inset 3 for width 4),
      // which avoids a gap along the curve. A centred line covers only half its width inside the
      // box, hence width / 2.
      int32_t inset = 0;
      if (s.insetByLine)
        inset = width;
      else if (centred)
        inset = outline && s.lineStyle == 0 ? width / 2 : 0;
      else if (width > 0 && outline && s.lineStyle == 0)
        inset = corner > 0 ? width - 1 : width;
      if (gradient)
        DRAW_gradientRoundRect(x + inset, y + inset, w - 2 * inset, h - 2 * inset, corner, &s.gradient);
      else
        DRAW_fillRoundRectAlpha(x + inset, y + inset, w - 2 * inset, h - 2 * inset, corner, s.fill, s.fillAlpha);
    }
    if (outline) {
      if (centred)
        DRAW_roundRectFrameAlpha(x, y, w, h, corner, s.line, 255, width);
      else
        DRAW_objectFrame(s.line, s.lineAlpha, width, s.lineStyle, corner, x, y, w, h);
    }
  }
  if ((o.state & PAINTER_STATE_DRAW_PROCEDURE) != 0 && mp != nullptr)
    Draw_callFromObject(&o, mp, s.objectAlpha, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(w), static_cast<int16_t>(h));
}

int16_t XRectangleP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  auto* object = reinterpret_cast<XRectangleObject*>(OB_get(id));
  if (object == nullptr) return -1;
  TeqObject& o = object->header;
  MPainter* mp = object->mpainter;
  switch (event) {
    case NE_PAINT:
      // Repaint actions run before the drawing, and only on a full paint of an object without a
      // draw procedure.
      if ((o.state & PAINTER_STATE_DRAW_PROCEDURE) == 0)
        PAINTER_runTrigger(&o, mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      XRectangleP_draw(object, 1);
      return id;
    case NE_REPAINT_CHANGED: XRectangleP_draw(object, 0); return id;
    case NE_PRESS: return PAINTER_press(&o, mp, pointer, true);
    case NE_RELEASE: return PAINTER_release(&o, mp, pointer, true);
    case NE_RESCALED:
      // Brings the box in the painter record into line with the rescaled object.
      if (mp != nullptr) PAINTER_copyBox(mp, &o);
      return id;
    default: break;
  }
  int16_t answer;
  // Order matters: shared painter events come first, then gestures, and the default handler sees
  // only what both declined. `answer` is read only when the shared code took the event.
  if (PAINTER_commonEvent(&o, mp, event, pointer, &answer)) return answer;
  if (PAINTER_routeGesture(object->dragState, event, argument, pointer)) return id;
  return OB_defaultNotify(id, event, pointer);
}

// Builds a rectangle without a page, so the fields a loader would supply are set by hand. The
// dialog offset moves the position but not the size. Returns null when the object cannot be made.
TeqObject* XRectangleP_create(int16_t x, int16_t y, int16_t w, int16_t h, ColorRef fill, ColorRef line) {
  int16_t id = -1;
  auto* object = reinterpret_cast<XRectangleObject*>(OB_LoadObj(sizeof(XRectangleObject), &id));
  if (object == nullptr) return nullptr;
  OB_applyDialogOffset(&x, &y);
  TeqObject& o = object->header;
  o.x = x;
  o.y = y;
  o.w = w;
  o.h = h;
  o.fillColor = fill;
  o.lineColor = line;
  o.flags |= FLAG_FILL | FLAG_OUTLINE;
  o.lineStyle = 0;
  o.lineWidth = 1;
  o.painterType = 0;
  o.notify = XRectangleP_notify;
  // The null pointers mark a rectangle without painter record or gestures; the notify and draw
  // functions test for this.
  object->mpainter = nullptr;
  object->dragState = nullptr;
  return &o;
}

void XRECT_register() {
  TEQ_setPainterLoader(PL_XRectangleP, XRectangleP_load);
  TEQ_hooks().createRectangle = XRectangleP_create;
}
