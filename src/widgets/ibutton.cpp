/*
 * Draws a clickable page object from its repaint records, runs its action lists on press and
 * release, and can move it as a slider knob. Events enter through IButtonP_notify, and painting
 * goes on to IButtonP_draw, which folds the records that hold into a DrawState, places the knob,
 * picks the element to show and paints only when something differs from the last drawing. The
 * sliders work both ways: a drag turns the knob offset into a value for the destination, and a
 * draw turns the destination's value back into an offset. A drag needs IButtonP_initSliders first,
 * because it sets the slider mask and the start offsets. Element texts pass through one shared
 * work buffer, so each must be used before the next is built.
 */
#include "widgets/ibutton.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_color.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/value_text.h"
#include "widgets/xrectangle.h"

namespace {

constexpr int16_t CLASS_BUTTON = 102;
// An action record with this code and at least five parameters describes a slider: parameters 0
// and 1 are the value range, 2 holds option bits, 3 and 4 are the offset limits in the same order
// as the range.
constexpr uint16_t ACTION_SELECT = 38;
// DrawState::further is initialised with exactly this many -1 entries, so change both together.
// Holding records of property 79 beyond this count are ignored.
constexpr int kMaxFurtherElements = 4;
constexpr int kTextSize = VALUE_TEXT_SIZE;
// While this state bit is set, endDraw calls the draw procedures and NE_PAINT does not run the
// repaint actions itself.
constexpr uint8_t STATE_DRAW_PROCEDURES = 0x40;
constexpr ColorRef kFocusFill = 0x444444;
// Events of the button without a name in the table.
constexpr int16_t NE_SLIDER_QUERY = 233;

// The text of the element being drawn; valid during one draw.
char workBuffer[kTextSize];

// Turns a missing value into an empty string, so callers may look at the first character or parse
// the result without a null check.
const char* textOf(const ValueSource& value) {
  const char* text = MP_hooks().valueText(&value);
  return text != nullptr ? text : "";
}

// Reads the leading whole number only: "12.7" gives 12, and a text that starts with no number
// gives 0.
int32_t intOf(const ValueSource& value) { return static_cast<int32_t>(std::strtol(textOf(value), nullptr, 10)); }

// The name of a PPO value source with the failed-read mark; null for any other.
const char* failedPpoName(const ValueSource& value) {
  const char* name = TEQ_sourceText(value);
  return (value.kind == VK_PPO || value.kind == VK_PWPPO) && name != nullptr && PPO_nameHasFailedMark(name) ? name
                                                                                                          : nullptr;
}

// On failure *out keeps its old value, so callers preset a default and may ignore the answer. Text
// after the number is accepted here, "12 kg" reads as 12, unlike in readsAsNumber.
bool doubleOf(const ValueSource& value, double* out) {
  const char* text = textOf(value);
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return false;
  *out = v;
  return true;
}

// A whole text that reads as a number (blanks around it allowed).
bool readsAsNumber(const char* text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

void printG(char* out, double value) {
  // %G keeps six significant digits and writes a capital E, which is what the search below looks
  // for: 1234567 becomes 1.23457E+06 before the exponent is trimmed. The buffer must hold
  // kTextSize characters.
  std::snprintf(out, kTextSize, "%lG", value);
  if (char* e = std::strchr(out, 'E'); e != nullptr) FMT_trimExponentZeros(e);
}

bool holds(const ConditionNode& node) { return COND_evaluate(&node, nullptr, 0) == 1; }

// A colour of a record: a COLOR value directly, any other as trimmed text.
bool colourOf(const ValueSource& value, ColorRef* colour, uint8_t* alpha) {
  return GFX_valueColor(&value, colour, alpha) != 0;
}

// Multiplies the two opacities on the 0..255 scale and cuts off the fraction: 128 with 128 gives
// 64. An opaque colour takes the object's alpha unchanged.
uint8_t combine(uint8_t alpha, uint8_t objectAlpha) {
  if (alpha == 255) return objectAlpha;
  return static_cast<uint8_t>(static_cast<double>(alpha) * objectAlpha / 255.0);
}

// Names that controller values turned into a path out of the page's folders:
// an absolute path or a ".." segment in any alternative of an image list.
bool leavesPageFolders(const char* name) {
  // Each alternative between '|' characters is examined by itself, since any of them may become
  // the file that is opened. Only a whole ".." segment counts: "img/../x" is reported, "a..b" is
  // not.
  for (const char* part = name; part != nullptr;) {
    if (part[0] == '/' || part[0] == '\\') return true;
    if (std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':') return true;
    const char* bar = std::strchr(part, '|');
    const char* end = bar != nullptr ? bar : part + std::strlen(part);
    // The bound keeps both dots inside this alternative, so a dot before a '|' is not paired with
    // one after it.
    for (const char* p = part; p + 1 < end; ++p) {
      if (p[0] != '.' || p[1] != '.') continue;
      bool startsSegment = p == part || p[-1] == '/' || p[-1] == '\\';
      bool endsSegment = p + 2 == end || p[2] == '/' || p[2] == '\\';
      if (startsSegment && endsSegment) return true;
    }
    part = bar != nullptr ? bar + 1 : nullptr;
  }
  return false;
}

// An update redraw soon; `id` (when not -1) is the lowest object that changed.
void requestRedraw(int16_t id) {
  // Only an idle request is raised to 3, so a request that is already pending keeps its own value.
  // The lowest changed id is lowered but not raised here, so one redraw covers several changed
  // objects.
  ViewState& vs = VM_state();
  vs.changed = 1;
  if (id >= 0 && (vs.lowestChangedId < 0 || id < vs.lowestChangedId)) vs.lowestChangedId = id;
  if (vs.redrawRequest.load() == 0) vs.redrawRequest = 3;
}

// The cast relies on the object header standing at the start of ButtonObject. It does not check
// the class, so the id must belong to a button, and a missing object comes back as null.
ButtonObject* buttonOf(int16_t id) { return reinterpret_cast<ButtonObject*>(OB_get(id)); }

bool isBlocked(const ButtonObject* o) { return (o->header.state & PAINTER_STATE_BLOCKED) != 0; }

int pressable(ButtonObject* o, int* longPress) {
  int dummy = 0;
  return MP_isPressable(&o->mpainter, 0, longPress != nullptr ? longPress : &dummy);
}

// Tests against the header's box, which the last draw moved by the box offsets and the knob
// position. Hits therefore follow the button to where it was drawn, not to where the page first
// placed it.
bool inside(const ButtonObject* o, int16_t x, int16_t y) {
  ObPoint p{x, y};
  return OB_pointInObject(&o->header, &p) != 0;
}

// ---------------------------------------------------------------- drawing

// What one draw finds in the repaint records.
struct DrawState {
  int32_t x = 0, y = 0, w = 0, h = 0;
  ColorRef fill = 0, line = 0, text = 0;
  uint8_t fillAlpha = 255, lineAlpha = 255, textAlpha = 255, objectAlpha = 255;
  bool fillOn = false, outlineOn = false, raised = false, shownPressed = false, inset89 = false, wrap = false;
  bool clockwise = false;
  int32_t lineWidth = 0, lineStyle = 0;
  uint32_t textFlags = 0;
  int32_t imageMode = 0;
  double rotation = 0;
  int32_t transparent = -1;
  FontEntry* font = nullptr;
  // Record indexes in this struct use -1 for "no such record holds"; 0 is a valid index, so test
  // them with >= 0.
  int main = -1, blockedElement = -1;
  int further[kMaxFurtherElements] = {-1, -1, -1, -1};
  int nFurther = 0;
  // Each of these keeps the index of the last holding record with that property number. Their
  // values are read after the walk, because which of them applies depends on the pressed and
  // blocked states found later.
  int r45 = -1, r62 = -1, r63 = -1, r64 = -1, r65 = -1, r66 = -1, r67 = -1, r80 = -1, r83 = -1, r84 = -1;
  int r94 = -1, r95 = -1, r98 = -1, r99 = -1, r104 = -1, r106 = -1, r107 = -1, r108 = -1, r109 = -1, r112 = -1;
  bool blockRecords = false;
  bool changed = false;
};

// Hides the button: the snapshot built so far is kept.
void hide(ButtonObject* o, uint16_t snapshot, bool block) {
  o->header.state |= PAINTER_STATE_HIDDEN;
  if (block) o->header.state |= PAINTER_STATE_BLOCKED;
  // The hiding record's bit has been set but not yet shifted, so this value is odd, while a
  // completed walk over up to 13 records ends on an even one. The first draw after the button
  // reappears therefore sees a different snapshot and repaints.
  o->mpainter.reserved = snapshot;
  if (TRACE_on(trace::ButtonTrace)) LOG_print(0, " %d:\tBTN: is hidden.\n", o->header.id);
}

// Walks the repaint records; false when a hide property holds.
bool walkRecords(ButtonObject* o, DrawState& d, uint16_t* snapshot) {
  // Records are applied in their stored order and a later one overrides an earlier one, so the
  // order is part of the page's meaning. The snapshot is handed out only when the walk completes;
  // on false, hide has already stored it.
  MPainter& mp = o->mpainter;
  uint16_t snap = 0;
  for (int i = 0; i < mp.nRepaints; ++i) {
    MpRepaint& r = mp.repaints[i];
    bool on = holds(r.condition);
    // A failed condition is not neutral for these three properties: it switches the look off even
    // when the header flags or the old format had switched it on.
    if (!on) {
      if (r.property == 41) d.fillOn = false;
      if (r.property == 40) d.outlineOn = false;
      if (r.property == 44 && o->header.headerValue < 8) d.raised = false;
    } else {
      if (i < 16) snap |= 1;
      switch (r.property) {
        case 1: d.main = i; break;
        case 79:
          // The indexes are collected in record order, which is also the order the further
          // elements are painted in, so later ones lie on top.
          if (d.nFurther < kMaxFurtherElements) d.further[d.nFurther++] = i;
          break;
        case 77:
          if (r.value.kind != VK_UNDEFINED) o->pressedIndex = static_cast<int16_t>(i);
          break;
        case 78: d.blockedElement = i; break;
        case 2:
        case 51:
        // These end the walk at once, so records behind a holding hide record have no effect.
        // Property 116 also marks the button blocked, which makes the press and focus events
        // refuse it.
        case 116: hide(o, snap, r.property == 116); return false;
        case 6: d.textFlags |= DRAW_TEXT_VCENTER; break;
        case 7: d.textFlags |= DRAW_TEXT_CENTER; break;
        case 8: d.textFlags |= DRAW_TEXT_RIGHT; break;
        case 30: d.textFlags |= DRAW_TEXT_BOTTOM; break;
        case 76: d.textFlags |= DRAW_TEXT_LINES; break;
        // This replaces the alignment gathered so far, while the single alignment properties add
        // bits. A record of property 6, 7, 8, 30 or 76 that follows still adds to the new flags.
        case 100: d.textFlags = static_cast<uint32_t>(intOf(r.value)) & 0x3F; break;
        case 9: d.imageMode = textOf(r.value)[0] == '\0' ? 2 : intOf(r.value); break;
        case 28: {
          int32_t period = intOf(r.value);
          // A new period restarts the count at 1, and the draw tests before it counts up. With a
          // period of 5 the tests see 1, 2, 3, 4, 5, so the fifth draw drops the image from the
          // cache.
          if (period != o->reloadPeriod) o->drawCounter = 1;
          o->reloadPeriod = period;
          break;
        }
        case 38: colourOf(r.value, &d.line, &d.lineAlpha); break;
        case 39: colourOf(r.value, &d.fill, &d.fillAlpha); break;
        case 40: d.outlineOn = true; break;
        case 41: d.fillOn = true; break;
        case 42: {
          FontEntry* f = GFX_valueFont(&r.value);
          d.font = f != nullptr ? f : o->header.font;
          break;
        }
        case 44: d.raised = true; break;
        case 45: d.r45 = i; break;
        case 50: d.wrap = true; break;
        case 52:
        case 53:
        case 54:
        case 55: {
          MpBox box{static_cast<int16_t>(d.x), static_cast<int16_t>(d.y), static_cast<int16_t>(d.w),
                    static_cast<int16_t>(d.h)};
          // Each offset record works on the box left by the earlier ones, so several of them add
          // up.
          MP_applyBoxOffset(&r, &box);
          d.x = box.x, d.y = box.y, d.w = box.w, d.h = box.h;
          // The move alone need not alter the snapshot or the text, so the draw is forced as long
          // as such a record holds.
          d.changed = true;
          // Properties 54 and 55 switch the image to the mode that keeps its proportions in the
          // new box, unless mode 2, which fills the box, was chosen before. A later record of
          // property 9 still has the last word.
          if (r.property >= 54 && d.imageMode != 2) d.imageMode = 1;
          break;
        }
        case 56: doubleOf(r.value, &d.rotation); break;
        case 31: d.clockwise = true; break;
        case 62: d.r62 = i; break;
        case 63: d.r63 = i; break;
        case 64: d.r64 = i; break;
        case 65: d.r65 = i; break;
        case 66: d.r66 = i; break;
        case 67: d.r67 = i; break;
        case 68: {
          ColorRef c = 0;
          uint8_t a = 255;
          // The colour is taken only when it could be read, so a bad text leaves the last setting;
          // -1 stands for no transparent colour.
          if (colourOf(r.value, &c, &a)) d.transparent = static_cast<int32_t>(c);
          break;
        }
        case 70: d.shownPressed = true; break;
        case 80: d.r80 = i; break;
        case 83: d.r83 = i; break;
        case 84: d.lineWidth = intOf(r.value), d.r84 = i; break;
        case 92: d.lineStyle = intOf(r.value); break;
        case 89: d.inset89 = true; break;
        case 105: {
          // Accepts decimal or 0x-prefixed hexadecimal, so "128" and "0x80" mean the same. Only
          // the low byte is kept: 256 becomes 0, and an object alpha of 0 draws nothing.
          const char* t = textOf(r.value);
          long v = (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) ? std::strtol(t + 2, nullptr, 16)
                                                                  : std::strtol(t, nullptr, 10);
          d.objectAlpha = static_cast<uint8_t>(v & 0xFF);
          break;
        }
        case 94: d.r94 = i; break;
        case 95: d.r95 = i; break;
        case 98: d.r98 = i; break;
        case 99: d.r99 = i; break;
        case 104: d.r104 = i; break;
        case 106: d.r106 = i; break;
        case 107: d.r107 = i; break;
        case 108: d.r108 = i; break;
        case 109: d.r109 = i; break;
        case 112: d.r112 = i; break;
        default: break;
      }
    }
    // Set even when the record's condition does not hold: its mere presence makes the draw ask
    // ACT_isObjectBlocked. A button without such records skips that check while drawing.
    if (r.property == 78 || (r.property >= 106 && r.property <= 109)) d.blockRecords = true;
    // Records 0 to 12 get a bit each, and the first one ends at bit 13 at most, which leaves
    // 0x4000 and 0x8000 free for focus and pressed. With three records of which the first and
    // third hold, the value runs 1, 2, 4, 5, 10. Records 13 to 15 share the lowest bit, and later
    // ones leave no trace in the snapshot.
    if (i < 13) snap = static_cast<uint16_t>(snap << 1);
  }
  *snapshot = snap;
  return true;
}

// Size of an image from the button's mode, into the area W x H.
struct ImageBox {
  int32_t w, h, mode;
};

int32_t roundHalfAway(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

// Answers the picture's own size, multiplied by the page scale when one is active. The second zero
// test catches small pictures that scaling shrinks to nothing. Use the results only on true, since
// callers divide by them.
bool naturalSize(const char* name, int32_t* w, int32_t* h) {
  int32_t nw = 0, nh = 0;
  if (!PAINTER_services().imageSize(name, &nw, &nh) || nw == 0 || nh == 0) return false;
  if (TEQ_isScaled(0)) {
    int16_t sw = static_cast<int16_t>(nw), sh = static_cast<int16_t>(nh);
    TEQ_scaleShort(&sw, 0);
    TEQ_scaleShort(&sh, 1);
    nw = sw, nh = sh;
  }
  *w = nw, *h = nh;
  return nw != 0 && nh != 0;
}

// Mode 1 fits the picture into the area with its proportions kept: 200 x 100 in an area of 100 x
// 100 has ratios 0.5 and 1, so the smaller one wins and the box becomes 100 x 50. The mode
// returned is the one for the drawing service and differs from the button's own: button mode 2
// goes out as 1, and a scaled mode 0 as 2.
ImageBox imageByButtonMode(const char* name, int32_t mode, int32_t W, int32_t H) {
  int32_t nw = 0, nh = 0;
  if (mode == 0 && TEQ_isScaled(0)) {
    if (naturalSize(name, &nw, &nh)) return {nw, nh, 2};
    return {W, H, 2};
  }
  if (mode == 1) {
    if (!naturalSize(name, &nw, &nh)) return {W, H, 1};
    double rw = static_cast<double>(W) / nw, rh = static_cast<double>(H) / nh;
    if (rh <= rw) return {roundHalfAway(nw * rh), H, 1};
    return {W, roundHalfAway(nh * rw), 1};
  }
  if (mode == 2) return {W, H, 1};
  return {W, H, mode};
}

// Width and height written into a list name after its '|': "..._<w hex>_<h hex>".
bool sizeFromName(const char* name, int32_t* w, int32_t* h) {
  // Only the text between the first and second '|' is read, and its last two underscore fields are
  // the size. For "a|pic_40_20" the backward search stops before "40", and the hexadecimal fields
  // give 64 x 32.
  const char* bar = std::strchr(name, '|');
  if (bar == nullptr) return false;
  const char* part = bar + 1;
  const char* end = std::strchr(part, '|');
  size_t n = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
  int seen = 0;
  const char* second = nullptr;
  // The test before the decrement lets an unsigned index reach 0 and stop there instead of
  // wrapping round.
  for (size_t i = n; i-- > 0;) {
    if (part[i] != '_') continue;
    if (++seen == 2) {
      second = part + i;
      break;
    }
  }
  if (second == nullptr) return false;
  char text[kTextSize];
  size_t k = std::min(n - static_cast<size_t>(second + 1 - part), sizeof text - 1);
  std::memcpy(text, second + 1, k);
  text[k] = '\0';
  unsigned int a = 0, b = 0;
  if (std::sscanf(text, "%x_%x", &a, &b) != 2) return false;
  *w = static_cast<int32_t>(a), *h = static_cast<int32_t>(b);
  return true;
}

// The name an image element draws; null when it must not be drawn.
const char* imageName(const char* recordText, char* out) {
  const char* resolved = VAL_resolveFileName(recordText, true);
  // A name that had text but resolved to nothing means there is no picture to show, which is not
  // the same as a record that was empty from the start.
  if (resolved != nullptr && resolved[0] == '\0' && recordText[0] != '\0') return nullptr;
  bool current = PPO_valuesCurrent() != 0;
  const char* name = resolved != nullptr ? resolved : recordText;
  STR_copy(out, name, kTextSize);
  ViewState& vs = VM_state();
  if (vs.targetKind == 2 || vs.serverLetter == 'v') PAINTER_services().lowerVariableName(out);
  if (resolved != nullptr && std::strcmp(resolved, recordText) != 0) {
    // Controller values chose this name: it must stay inside the page's folders.
    if (leavesPageFolders(out)) {
      LOG_print(1, "BTN: image name \"%s\" leaves the page folders, not drawn\n", out);
      return nullptr;
    }
    return out;
  }
  // From here on the name came back from resolving unchanged. One with "[]" in it is not drawn,
  // and one that still names a PPO is held back only while the PPO values are not current, so a
  // later draw may show it.
  if (std::strstr(out, "[]") != nullptr) return nullptr;
  if (!current && (std::strstr(out, "@PPO") != nullptr || std::strstr(out, "#PPO") != nullptr)) return nullptr;
  if (current && static_cast<unsigned char>(out[0]) <= ' ') return nullptr;
  return out;
}

// The place is found in one of three ways. A rotation turns the picture about a reference point
// and ignores the record's layout; otherwise a layout in the record's extras sets size and
// alignment; without either, the button's image mode alone decides.
void drawImageElement(ButtonObject* o, const DrawState& d, const MpRepaint& r, int32_t pressOffset) {
  char name[kTextSize];
  if (imageName(r.value.value.text != nullptr ? r.value.value.text : "", name) == nullptr) return;
  int32_t inset = 0;
  if (VM_state().targetKind == 2) {
    if (d.fillOn && d.raised)
      inset = 3;
    else if (d.outlineOn)
      inset = d.lineWidth;
  }
  const int32_t ax = d.x + inset, ay = d.y + inset, W = d.w - 2 * inset, H = d.h - 2 * inset;
  // The packed layout holds the mode in bits 0 to 2, a size in percent in bits 3 to 9, the
  // alignment in bits 10 to 13, and the x and y offsets in percent in bits 14 to 22 and 23 to 31.
  const uint32_t layout = r.extras;
  const int32_t layoutMode = static_cast<int32_t>(layout & 0x7);
  ImageBox box = imageByButtonMode(name, d.imageMode, W, H);
  int32_t px = 0, py = 0, cx = 0, cy = 0;
  double angle = 0;
  if (d.rotation != 0) {
    int16_t rx = 0, ry = 0;
    MPainter& mp = o->mpainter;
    // The centre moves with the box offsets; an absolute centre stays where it is.
    const int32_t dx = d.x - mp.x, dy = d.y - mp.y;
    MP_referencePoint(&rx, &ry, &mp, d.r65, d.r66, d.r63, d.r64, static_cast<int16_t>(dx), static_cast<int16_t>(dy));
    cx = rx + dx;
    cy = ry + dy;
    angle = d.clockwise ? -d.rotation : d.rotation;
  } else if (layoutMode != 0) {
    int32_t iw = 0, ih = 0;
    // A size written in the name comes before any measuring, and the layout's size percentage is
    // not applied to it. It follows the page scale when there is one.
    if (sizeFromName(name, &iw, &ih) && iw != 0 && ih != 0) {
      box.mode = 0;
      if (TEQ_isScaled(0)) {
        int16_t sw = static_cast<int16_t>(iw), sh = static_cast<int16_t>(ih);
        TEQ_scaleShort(&sw, 0);
        TEQ_scaleShort(&sh, 1);
        iw = sw, ih = sh;
        box.mode = 1;
      }
    } else {
      int32_t nw = 0, nh = 0;
      if (layoutMode == 1 && naturalSize(name, &nw, &nh)) {
        double rw = static_cast<double>(W) / nw, rh = static_cast<double>(H) / nh;
        if (rh <= rw)
          iw = static_cast<int32_t>(nw * rh), ih = H;
        else
          iw = W, ih = static_cast<int32_t>(nh * rw);
      } else {
        iw = W, ih = H;
      }
      box.mode = 1;
      const uint32_t scale = (layout >> 3) & 0x7F;
      // A percentage of 0 means none was given and keeps the full size; 50 turns a width of 200
      // into 100.
      if (scale != 0) iw = iw * static_cast<int32_t>(scale) / 100, ih = ih * static_cast<int32_t>(scale) / 100;
    }
    box.w = iw, box.h = ih;
    const uint32_t align = (layout >> 10) & 0xF;
    // The offsets are percentages of the whole box, not of the area inside the inset. With a box
    // 200 wide, no inset, a picture 100 wide and an offset of 10 percent, centring gives 50 and
    // ignores the offset, right alignment gives 80 and left alignment 20.
    const int32_t xp = d.w * static_cast<int32_t>((layout >> 14) & 0x1FF) / 100;
    const int32_t yp = d.h * static_cast<int32_t>((layout >> 23) & 0x1FF) / 100;
    if (align & 1)
      px = (W - iw) >> 1;
    else if (align & 2)
      px = (W - iw) - xp;
    else
      px = xp;
    if (align & 4)
      py = (H - ih) >> 1;
    else if (align & 8)
      py = (H - ih) - yp;
    else
      py = yp;
  }
  // Scaled, an unstretched picture is drawn at its own size scaled from the box's
  // corner: only what falls inside the box shows, turned or not, as at scale 1.
  if (d.imageMode == 0 && TEQ_isScaled(0) && layoutMode == 0) {
    PAINTER_services().drawImagePart(name, ax + pressOffset, ay + pressOffset, W, H, box.w, box.h, cx, cy, angle);
    return;
  }
  PAINTER_services().drawImage(name, ax + px + pressOffset, ay + py + pressOffset, box.w, box.h, box.mode, cx, cy,
                               angle);
}

void drawTextElement(const DrawState& d, const MpRepaint& r, const char* text, int32_t pressOffset) {
  if (text == nullptr || text[0] == '\0') return;
  const int32_t inset = d.lineWidth + (d.raised ? 1 : 0);
  int32_t x = d.x + inset + pressOffset, y = d.y + inset + pressOffset;
  int32_t w = d.w - 2 * inset, h = d.h - 2 * inset;
  uint32_t flags = d.textFlags;
  const uint32_t layout = r.extras;
  // A layout in the record replaces the button's text flags entirely. The offsets narrow the text
  // area on the side the text leans against, and centred text loses the same amount on both sides
  // so that its middle stays put.
  if ((layout & 0x7) != 0) {
    flags = (layout >> 10) & 0xF;
    const int32_t xp = d.w * static_cast<int32_t>((layout >> 14) & 0x1FF) / 100;
    const int32_t yp = d.h * static_cast<int32_t>((layout >> 23) & 0x1FF) / 100;
    if (flags & DRAW_TEXT_CENTER)
      x += xp, w -= 2 * xp;
    else if (flags & DRAW_TEXT_RIGHT)
      w -= xp;
    else
      x += xp, w -= xp;
    if (flags & DRAW_TEXT_VCENTER)
      y += yp, h -= 2 * yp;
    else if (flags & DRAW_TEXT_BOTTOM)
      h -= yp;
    else
      y += yp, h -= yp;
  }
  if (flags & DRAW_TEXT_BOTTOM) --h;
  if (flags & DRAW_TEXT_RIGHT) --w;
  DRAW_setFont(d.font);
  if (d.wrap) {
    // The wrapped copy belongs to this function and must be released with free after drawing. When
    // it cannot be made, no text is drawn.
    char* wrapped = TXT_wrapText(text, w);
    if (wrapped == nullptr) return;
    DRAW_textAlpha(wrapped, x, y, w, h, flags | DRAW_TEXT_LINES, d.text, d.textAlpha);
    std::free(wrapped);
    return;
  }
  DRAW_textAlpha(text, x, y, w, h, flags, d.text, d.textAlpha);
}

// The element's text in the work buffer: a file name, or its value text.
const char* elementText(ButtonObject* o, const DrawState& d, int index) {
  // The result points into the shared work buffer and lasts until the next call. The main element
  // must therefore be drawn, or its text stored, before a further element asks for its own.
  const MpRepaint& r = o->mpainter.repaints[index];
  o->currentIndex = static_cast<int16_t>(index);
  if (r.value.kind == VK_FILE) {
    STR_copy(workBuffer, r.value.value.text != nullptr ? r.value.value.text : "", kTextSize);
  } else {
    IButtonP_valueText(o, index, d.r67, d.r80, d.r83, d.r94, d.r95);
  }
  if (TRACE_on(trace::ButtonTrace)) {
    LOG_print(0, " %d:\tBTN:", o->header.id);
    LOG_print(0, " \"%s\"\n", workBuffer);
  }
  return workBuffer;
}

void focusFrame(const ButtonObject* o, const DrawState& d) {
  // The frame lies three pixels inside the box, so a button of six pixels or less in either
  // direction gets none.
  if (!(o->header.state & OB_STATE_FOCUS) || !cfg.show_selection || cfg.full_redraw) return;
  if (d.w - 6 <= 0 || d.h - 6 <= 0) return;
  DRAW_rectFrameStyled(d.x + 3, d.y + 3, d.w - 6, d.h - 6, d.line, DRAW_LINE_DOT, 1);
}

void endDraw(ButtonObject* o, const DrawState& d) {
  // The transparent colour is a setting of the shared drawing service, so it is reset here to keep
  // it from reaching the next object's images. Both the full drawing and the exit for an unchanged
  // button come through here, so draw procedures run even when nothing else was repainted.
  PAINTER_services().setImageTransparentColor(-1);
  if (o->header.state & STATE_DRAW_PROCEDURES)
    PAINTER_services().callDrawProcedures(&o->header, &o->mpainter, d.objectAlpha, d.x, d.y, d.w, d.h);
  focusFrame(o, d);
}

}  // namespace

// ---------------------------------------------------------------- loading

int IButtonP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* o = PAINTER_openObject<ButtonObject>(s, attrs, true);
  if (o == nullptr) return 0;
  o->header.notify = IButtonP_notify;
  // Pages with a reader version below 100 start each draw raised and with centred text; records
  // can still change both.
  o->oldFormat = TEQ_reader().version < 100 ? 1 : 0;
  int isStatic = 0;
  o->text = MP_staticText(&isStatic, &o->mpainter);
  // With this flag the draw does not write into the text it was given, so the text stays the one
  // from the page.
  if (isStatic) o->header.flags |= BUTTON_FLAG_STATIC_TEXT;
  o->pressedIndex = o->currentIndex = -1;
  o->knobX = o->knobY = 0;
  o->sliderNotAvailable = false;
  o->sliderH = o->sliderV = nullptr;
  // The slider pointers point into the action array itself, so that array must stay in place as
  // long as the button lives. Bit 1 of parameter 2 selects the horizontal direction, and the last
  // matching action wins for each direction.
  for (int i = 0; i < o->mpainter.nActions; ++i) {
    ActionRecord& a = o->mpainter.actions[i];
    if (a.code != ACTION_SELECT || a.nParams < 5) continue;
    if (intOf(a.params[2]) & 1)
      o->sliderH = &a;
    else
      o->sliderV = &a;
    if ((a.destination.kind == VK_PPO || a.destination.kind == VK_PWPPO) && a.destination.value.text != nullptr)
      PPO_registerName(a.destination.value.text);
  }
  PAINTER_services().registerHitAreas(&o->header, &o->mpainter);
  o->dragState = PAINTER_inputHooks().registerGestures(&o->header, &o->mpainter);
  return 0;
}

// Builds a button from plain values instead of a page source and answers null when the object, its
// text buffer or its records cannot be made. The text buffer has the full kTextSize because the
// draw copies the shown text into it.
ButtonObject* IButtonP_create(int16_t x, int16_t y, int16_t w, int16_t h, int outline, int nActions,
                              uint16_t actionCode, uint8_t destKind, const char* destText, uint8_t srcKind,
                              const char* srcText, int nRepaints, uint16_t repaintProperty, uint8_t repaintKind,
                              const char* repaintText) {
  int16_t id = -1;
  auto* o = reinterpret_cast<ButtonObject*>(OB_LoadObj(sizeof(ButtonObject), &id));
  if (o == nullptr) return nullptr;
  if (OB_get(id) != &o->header) return nullptr;  // the table had no room
  MpActionValues action{actionCode, destKind, destText, srcKind, srcText};
  MpRepaintValues repaint{repaintProperty, repaintKind, repaintText};
  o->text = static_cast<char*>(MU_allocHeap1(kTextSize));
  if (o->text == nullptr || !MP_buildRecord(nActions, &o->mpainter, &action, nRepaints, &repaint)) {
    // The object is already in the table at this point, so a failed build has to take it out
    // again.
    OB_unregister(id);
    return nullptr;
  }
  // Records past the first have no condition of their own yet: they always hold.
  for (int i = 1; i < o->mpainter.nRepaints; ++i) o->mpainter.repaints[i].condition.op = COND_OP_ALWAYS;
  o->header.x = x, o->header.y = y, o->header.w = w, o->header.h = h;
  if (outline) o->header.flags |= FLAG_OUTLINE;
  o->header.painterType = 22;
  o->header.notify = IButtonP_notify;
  // Each draw starts from the mpainter's box, so this has to come after the header's box has been
  // set.
  PAINTER_copyBox(&o->mpainter, &o->header);
  o->pressedIndex = o->currentIndex = -1;
  o->sliderNotAvailable = false;
  return o;
}

// ---------------------------------------------------------------- value text

char* IButtonP_valueText(ButtonObject* object, int record, int format, int formatName, int unit, int scale,
                         int offset) {
  // Builds the text in fixed steps: raw value, named format, mask for password kinds, scale and
  // offset, format string, then unit. Each step works on what the one before left, so changing the
  // order changes the result. The arguments after the record are record indexes, negative when
  // absent.
  char* out = workBuffer;
  const MpRepaint* records = object->mpainter.repaints;
  const ValueSource& v = records[record].value;
  const char* text = TEQ_sourceText(v) != nullptr ? TEQ_sourceText(v) : "";
  PAINTER_valueTextCopy(v, out);
  const char* nameText = formatName >= 0 ? textOf(records[formatName].value) : nullptr;
  if (nameText != nullptr && nameText[0] != '\0') {
    FMT_formatValue(nameText, out);
    if (STR_equalNoCase(nameText, "cds_boolean")) FMT_boolText(out);
  }
  // The mask comes after the named format and before the scaling, which finds no number in it and
  // leaves it as it is.
  if (v.kind == VK_PWPPO || v.kind == VK_PWCO) STR_copy(out, "****", kTextSize);
  if (scale >= 0 || offset >= 0) {
    double factor = 1.0, shift = 0.0, number = 0.0;
    if (scale >= 0) doubleOf(records[scale].value, &factor);
    if (offset >= 0) doubleOf(records[offset].value, &shift);
    // A text that is not wholly a number passes unscaled. With a scale of 0.1 and an offset of 5,
    // "25" becomes 7.5.
    if (readsAsNumber(out, &number)) printG(out, number * factor + shift);
  }
  if (format >= 0) {
    char input[kTextSize];
    // The formatter writes to the buffer that holds its input, so it reads from a copy.
    STR_copy(input, out, kTextSize);
    FMT_applyFormat(out, textOf(records[format].value), input);
  }
  const char* unitText = nullptr;
  // An explicit unit record wins even when its text is empty, which is how a page suppresses the
  // unit that comes with the variable.
  if (unit >= 0) {
    unitText = textOf(records[unit].value);
  } else if (v.kind == VK_PPO || v.kind == VK_PWPPO) {
    if (TcrEntry* entry = TCR_findForName(text); entry != nullptr) unitText = TCR_getUnitText(entry);
  } else if (v.kind == VK_CO || v.kind == VK_PWCO) {
    unitText = CO_getUnitText(VAL_resolveName(text));
  }
  const char* name = nameText != nullptr && nameText[0] != '\0' ? nameText : VAL_getFormatName(text, v.kind);
  if (name != nullptr) {
    double number = 0;
    int n = -1;
    char suffix = 0;
    // The digit test comes first, so the character after it is at worst the terminating zero and
    // may be read as the suffix. "METRIC3" gives 3 and no suffix.
    if (std::strncmp(name, "METRIC", 6) == 0 && std::isdigit(static_cast<unsigned char>(name[6]))) {
      n = name[6] - '0', suffix = name[7];
    } else if (std::strncmp(name, "M_REAL_M", 8) == 0 && std::isdigit(static_cast<unsigned char>(name[8]))) {
      n = name[8] - '0', suffix = name[9];
    }
    if (n >= 2 && n <= 8 && readsAsNumber(out, &number)) {
      FMT_formatMetric(out, n, unitText, suffix, number);
      // The unit has already gone to the metric formatter, so returning here keeps it from being
      // added a second time. The NDIGIT case goes on and gets its unit below.
      return out;
    }
    if (std::strncmp(name, "NDIGIT", 6) == 0 && std::isdigit(static_cast<unsigned char>(name[6]))) {
      n = name[6] - '0';
      if (n >= 2 && n <= 8 && readsAsNumber(out, &number)) FMT_formatNdigit(out, n, number, name[7]);
    }
  }
  if (unitText != nullptr && unitText[0] != '\0') {
    size_t length = std::strlen(out);
    std::snprintf(out + length, kTextSize - length, " %s", unitText);
  }
  return out;
}

// ---------------------------------------------------------------- drawing

static bool sliderValueNotAvailable(const ButtonObject* o);

// Starts from the page's box and header look, lets the records change them, then settles the
// pressed and blocked looks, and only then compares with the last drawing. With fullPaint set it
// paints in any case; otherwise an equal snapshot and text end it early.
void IButtonP_draw(ButtonObject* o, int fullPaint) {
  TeqObject& hd = o->header;
  MPainter& mp = o->mpainter;
  DrawState d;
  d.x = mp.x, d.y = mp.y, d.w = mp.w, d.h = mp.h;
  hd.x = mp.x, hd.y = mp.y, hd.w = mp.w, hd.h = mp.h;
  workBuffer[0] = '\0';
  d.fill = hd.fillColor, d.line = hd.lineColor;
  d.fillOn = (hd.flags & FLAG_FILL) != 0;
  d.outlineOn = (hd.flags & FLAG_OUTLINE) != 0;
  d.lineWidth = hd.lineWidth, d.lineStyle = hd.lineStyle;
  d.font = hd.font;
  d.changed = fullPaint != 0;
  // These bits and the pressed element come from the records, so each draw clears them and finds
  // them again.
  hd.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  o->currentIndex = -1;
  o->pressedIndex = -1;
  if (o->oldFormat) {
    d.raised = true;
    d.textFlags = DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER;
  }
  uint16_t snapshot = 0;
  if (!walkRecords(o, d, &snapshot)) return;
  // The header gets the moved box before the sliders are placed, because IButtonP_placeSliders
  // adds the knob offset to the header's position. The result is read back below so that painting
  // and hit tests agree.
  hd.x = static_cast<int16_t>(d.x), hd.y = static_cast<int16_t>(d.y);
  hd.w = static_cast<int16_t>(d.w), hd.h = static_cast<int16_t>(d.h);
  IButtonP_placeSliders(o);
  d.x = hd.x, d.y = hd.y;
  const bool sliderNotAvailable = sliderValueNotAvailable(o);
  if (sliderNotAvailable != o->sliderNotAvailable) {
    // The knob's look changes, and it may move when the value comes back: the
    // page is drawn again so that no old knob stays.
    o->sliderNotAvailable = sliderNotAvailable;
    d.changed = true;
    VM_state().repaintAll = 1;
    requestRedraw(-1);
  }

  const bool pressed = (hd.flags & BUTTON_FLAG_PRESSED) != 0;
  const MpRepaint* records = mp.repaints;
  // Pressed colours are applied before blocked ones, so a button that is both shows the blocked
  // look.
  if (pressed || d.shownPressed) {
    if (d.r98 >= 0) colourOf(records[d.r98].value, &d.fill, &d.fillAlpha);
    if (d.r99 >= 0) colourOf(records[d.r99].value, &d.line, &d.lineAlpha);
  }
  if (d.blockRecords && ACT_isObjectBlocked(&hd, &mp)) hd.state |= PAINTER_STATE_BLOCKED;
  const bool blocked = (hd.state & PAINTER_STATE_BLOCKED) != 0;
  if (blocked) {
    if (d.r106 >= 0) colourOf(records[d.r106].value, &d.fill, &d.fillAlpha);
    if (d.r107 >= 0) colourOf(records[d.r107].value, &d.line, &d.lineAlpha);
    if (d.r108 >= 0) {
      FontEntry* f = GFX_valueFont(&records[d.r108].value);
      if (f != nullptr) d.font = f;
    }
  }
  // Text takes the line colour unless a text colour record holds, so this must follow the pressed
  // and blocked changes to the line.
  d.text = d.line, d.textAlpha = d.lineAlpha;
  if (blocked && d.r109 >= 0)
    colourOf(records[d.r109].value, &d.text, &d.textAlpha);
  else if (d.r62 >= 0)
    colourOf(records[d.r62].value, &d.text, &d.textAlpha);

  if (d.raised)
    hd.flags |= BUTTON_FLAG_RAISED;
  else
    hd.flags &= static_cast<uint8_t>(~BUTTON_FLAG_RAISED);
  if (pressed) snapshot |= 0x8000;
  if (cfg.show_selection && !cfg.full_redraw) {
    if (hd.state & OB_STATE_FOCUS)
      snapshot |= 0x4000;
    else
      snapshot &= static_cast<uint16_t>(~0x4000);
  }
  // Bits that differ from the stored snapshot mean that a condition, the pressed state or the
  // focus changed, which forces painting even when the text is the same.
  if (snapshot != mp.reserved) d.changed = true;
  mp.reserved = snapshot;
  if (d.r104 >= 0) hd.tooltip = &mp.repaints[d.r104].value;

  if (d.w == 0 || d.h == 0) return;
  // A box may run left or up from its corner: x 100 with width -30 becomes x 70 with width 30.
  // Only the local copy is turned round; the header keeps the signed size.
  if (d.w < 0) d.x += d.w, d.w = -d.w;
  if (d.h < 0) d.y += d.h, d.h = -d.h;
  const int32_t smaller = std::min(d.w, d.h);
  const int32_t corner = d.r45 >= 0 ? PAINTER_services().cornerDiameter(&records[d.r45].value, smaller) : 0;
  if (d.objectAlpha == 0) return;
  if (d.objectAlpha < 255) {
    d.fillAlpha = combine(d.fillAlpha, d.objectAlpha);
    d.lineAlpha = combine(d.lineAlpha, d.objectAlpha);
    d.textAlpha = combine(d.textAlpha, d.objectAlpha);
  }
  if (d.lineAlpha == 0 || d.lineWidth < 1) d.outlineOn = false;

  // Image reload: every period-th draw drops the main image from the cache.
  if (o->reloadPeriod > 0 && d.main >= 0 && records[d.main].value.kind == VK_FILE) {
    const char* resolved = VAL_resolveName(records[d.main].value.value.text != nullptr
                                               ? records[d.main].value.value.text
                                               : "");
    if (resolved != nullptr && resolved[0] != '\0') {
      if (o->drawCounter % static_cast<uint32_t>(o->reloadPeriod) == 0) PAINTER_services().uncacheImage(resolved);
      ++o->drawCounter;
    }
  }

  // Element choice.
  int element = d.main;
  bool alternative = false;
  if (pressed && o->pressedIndex >= 0) {
    element = o->pressedIndex;
    alternative = true;
  }
  // Tested after the pressed element, so the blocked one wins when both apply.
  if (blocked && d.blockedElement >= 0) {
    element = d.blockedElement;
    alternative = true;
  }
  // A button without a pressed element of its own shows the press by moving its content one pixel.
  // On an update this needs a fill, which covers the unmoved content drawn before.
  const int32_t pressOffset = o->pressedIndex < 0 && (pressed || d.shownPressed) && (d.fillOn || fullPaint) ? 1 : 0;
  const char* text = element >= 0 ? elementText(o, d, element) : workBuffer;
  if (!d.changed && std::strncmp(text, o->text != nullptr ? o->text : "", kTextSize) == 0) {
    endDraw(o, d);
    return;
  }

  if (d.r112 >= 0) {
    int32_t flags = (d.fillOn ? 1 : 0) | (d.outlineOn ? 2 : 0);
    PAINTER_services().drawShadow(flags, &records[d.r112].value, d.x, d.y, d.w, d.h);
  }
  if (d.fillOn) {
    int32_t inset = 0;
    // The fill keeps clear of a solid outline. With rounded corners it reaches one pixel under the
    // line, so that no gap shows along the curve.
    const bool solidLine = d.outlineOn && d.lineStyle == 0;
    if (d.inset89)
      inset = d.lineWidth;
    else if (VM_state().targetKind == 2 && d.lineWidth >= 2 && d.r84 >= 0)
      inset = solidLine ? d.lineWidth / 2 : 0;
    else if (d.lineWidth > 0 && solidLine)
      inset = corner > 0 ? d.lineWidth - 1 : d.lineWidth;
    ColorRef fill = d.fill;
    if (cfg.show_selection && !cfg.full_redraw && (hd.state & OB_STATE_FOCUS)) fill = kFocusFill;
    DRAW_fillRoundRectAlpha(d.x + inset, d.y + inset, d.w - 2 * inset, d.h - 2 * inset, corner, fill, d.fillAlpha);
  }
  const bool staticText = (hd.flags & BUTTON_FLAG_STATIC_TEXT) != 0;
  if (!staticText && o->text != nullptr && text != o->text) STR_copy(o->text, text, kTextSize);
  // The stored text belongs to the normal element, and a static one is not overwritten, so a
  // pressed or blocked element has to be drawn from the work buffer. The same goes for a format
  // containing "%t".
  const bool fromWork = alternative || (d.r67 >= 0 && std::strstr(textOf(records[d.r67].value), "%t") != nullptr);
  if (element >= 0) {
    const MpRepaint& r = records[element];
    if (r.value.kind == VK_FILE) {
      PAINTER_services().setImageTransparentColor(d.transparent);
      drawImageElement(o, d, r, pressOffset);
    } else {
      drawTextElement(d, r, fromWork || o->text == nullptr ? text : o->text, pressOffset);
    }
  }
  for (int k = 0; k < d.nFurther; ++k) {
    const MpRepaint& r = records[d.further[k]];
    const char* further = elementText(o, d, d.further[k]);
    if (r.value.kind == VK_FILE) {
      PAINTER_services().setImageTransparentColor(d.transparent);
      drawImageElement(o, d, r, pressOffset);
    } else {
      drawTextElement(d, r, further, pressOffset);
    }
  }

  if (sliderNotAvailable) PAINTER_drawNotAvailable(d.x, d.y, d.w, d.h);

  bool raisedDrawn = false;
  if (d.outlineOn) {
    if (VM_state().targetKind == 2 && d.lineWidth >= 2 && d.r84 >= 0)
      GW_DrawRectFrame(d.x, d.y, d.w, d.h, d.line, d.lineWidth);
    else
      DRAW_objectFrame(d.line, d.lineAlpha, d.lineWidth, d.lineStyle, corner, d.x, d.y, d.w, d.h);
  }
  if (d.raised && (d.outlineOn || hd.headerValue > 7)) {
    const int32_t w1 = d.lineWidth > 0 ? d.lineWidth - 1 : 0;
    DRAW_3dRaisedFrame(d.x + w1, d.y + w1, d.w - 2 * w1, d.h - 2 * w1, 0, d.line, d.objectAlpha);
    raisedDrawn = true;
  }
  // Inverting the inner frame shows the press on a raised button, or on one with a line width and
  // no pressed element. It needs the memory device context, so nothing is inverted without one.
  if ((pressed || d.shownPressed) && (raisedDrawn || (o->pressedIndex < 0 && d.lineWidth > 0)) &&
      DRAW_ctx().memDc) {
    int32_t ix = d.x + d.lineWidth, iy = d.y + d.lineWidth, iw = d.w - 2 * d.lineWidth,
            ih = d.h - 2 * d.lineWidth;
    if (iw < 0) ix += iw, iw = -iw;
    if (ih < 0) iy += ih, ih = -ih;
    GW_InvertRectFrameOnScreen(0, ix, iy, iw, ih);
  }
  endDraw(o, d);
}

// ---------------------------------------------------------------- keys

void IButtonP_pressByKey(int16_t id) {
  // Plays a press and a release in one go, without the pressed look. The block state is asked
  // again before the second list because the first one may have changed the values it depends on.
  ButtonObject* o = buttonOf(id);
  if (o == nullptr) return;
  int32_t ran = 0;
  if (!ACT_isObjectBlocked(&o->header, &o->mpainter)) {
    MP_runActionList(&o->header, &o->mpainter, TRIG_MOUSE_DOWN, nullptr, o->mpainter.actions, o->mpainter.nActions,
                     1, &ran, nullptr);
  }
  if (!ACT_isObjectBlocked(&o->header, &o->mpainter)) {
    MP_runActionList(&o->header, &o->mpainter, TRIG_MOUSE_UP, nullptr, o->mpainter.actions, o->mpainter.nActions, 1,
                     &ran, nullptr);
  }
  if (ran != 0) MP_flags().actionsRan = 1;
}

// ---------------------------------------------------------------- sliders

bool IButtonP_sliderUsable(const ActionRecord* action) {
  // All five parameters must be of a known kind and have a value. Only the first, the low end of
  // the value range, may be empty.
  if (action == nullptr || action->nParams < 5) return false;
  for (int i = 0; i < 5; ++i) {
    const ValueSource& p = action->params[i];
    const char* text = TEQ_sourceText(p);
    const char* value = nullptr;
    switch (p.kind) {
      case VK_PPO:
      case VK_PWPPO: value = text != nullptr ? PPO_getValue(text) : nullptr; break;
      case VK_LANG:
      case VK_STRING:
      case VAL_LITERAL: value = text != nullptr ? VAL_getText(text, p.kind) : nullptr; break;
      case VK_CO:
      case VK_PWCO: value = text != nullptr ? CO_getValue(VAL_resolveName(text)) : nullptr; break;
      default: return false;
    }
    if (value == nullptr) return false;
    if (i >= 1 && value[0] == '\0') return false;
  }
  return true;
}

// Records which directions can move and where the knob stands now. The offsets in later drag
// samples count from this start, so this must run before the first move.
uint32_t IButtonP_initSliders(ButtonObject* o) {
  uint32_t mask = 0;
  if (o->sliderH != nullptr && IButtonP_sliderUsable(o->sliderH)) mask |= BUTTON_SLIDER_HORIZONTAL;
  if (o->sliderV != nullptr && IButtonP_sliderUsable(o->sliderV)) mask |= BUTTON_SLIDER_VERTICAL;
  o->sliderMask = mask;
  o->dragStartX = o->knobX;
  o->dragStartY = o->knobY;
  return mask;
}

// The sample holds the whole distance from the drag's start, not the step since the last sample:
// from a start of 40, distances of 15 and then 20 put the knob at 55 and then 60.
void IButtonP_dragSlider(ButtonObject* o, const int16_t* sample) {
  const int16_t dx = sample[2], dy = sample[3];
  if ((o->sliderMask & BUTTON_SLIDER_HORIZONTAL) && dx != 0) {
    o->knobX = static_cast<int16_t>(o->dragStartX + dx);
    IButtonP_applySlider(o->sliderH, &o->knobX);
  }
  if ((o->sliderMask & BUTTON_SLIDER_VERTICAL) && dy != 0) {
    o->knobY = static_cast<int16_t>(o->dragStartY + dy);
    IButtonP_applySlider(o->sliderV, &o->knobY);
  }
}

int IButtonP_applySlider(ActionRecord* action, int16_t* offset) {
  if (action == nullptr || action->nParams < 5) return 0;
  const int32_t low = intOf(action->params[3]), high = intOf(action->params[4]);
  int32_t at = *offset;
  // The limits may be given in either order, for example 200 to 0 for a knob whose value grows
  // upwards. The clamped offset goes back to the caller even when no value is written.
  if (low <= high)
    at = std::clamp(at, low, high);
  else
    at = std::clamp(at, high, low);
  *offset = static_cast<int16_t>(at);
  // Equal limits leave the knob no way to go, and the division below needs them to differ.
  if (low == high) return 0;
  // The value range from variables no reply carried gives no value to write.
  for (int i = 0; i < 2; ++i)
    if (const char* name = failedPpoName(action->params[i]); name != nullptr) {
      ACT_refuseFailedValue(action, name);
      return 0;
    }
  double lowValue = 0, highValue = 0;
  doubleOf(action->params[0], &lowValue);
  doubleOf(action->params[1], &highValue);
  // A straight line maps the offset to the value: with limits 0 to 200 and values 0 to 50, offset
  // 100 gives 25. Bit 2 of parameter 2 then rounds the result to a whole number.
  const double value = lowValue + (highValue - lowValue) * (at - low) / static_cast<double>(high - low);
  char text[kTextSize];
  // Whole numbers rounded as doubles: a range beyond 32 bits has no int to go through.
  WNUM_printGWritten(text, sizeof text, (intOf(action->params[2]) & 2) != 0 ? std::floor(value + 0.5) : value);
  const ValueSource& dest = action->destination;
  const char* name = TEQ_sourceText(dest) != nullptr ? TEQ_sourceText(dest) : "";
  PpoEntry* entry = nullptr;
  if (dest.kind == VK_PPO || dest.kind == VK_PWPPO) {
    entry = PPO_find(name);
    if (entry != nullptr && entry->symbol != nullptr) {
      const char* type = TCR_field(entry->symbol, 2);
      if (type != nullptr) FMT_numberFormatText(type, text);
    }
  }
  // A write the controller took is the variable's value at once (the PPO store keeps
  // it until the next read); a refused one leaves the value read.
  VAL_assign(text, name, dest.kind);
  requestRedraw(-1);
  return 1;
}

// The reverse of IButtonP_applySlider: finds the knob offset for the destination's value. Whenever
// no place can be worked out, it answers the current offset and the knob stays.
int16_t IButtonP_sliderPosition(const ActionRecord* action, int16_t current) {
  if (action == nullptr || action->nParams < 5) return current;
  const ValueSource& dest = action->destination;
  // A value no reply carried has no place on the scale: the knob stays.
  if (failedPpoName(dest) != nullptr || failedPpoName(action->params[0]) != nullptr ||
      failedPpoName(action->params[1]) != nullptr)
    return current;
  char buffer[kTextSize];
  double value = 0, lowValue = 0, highValue = 0;
  if (!VAL_getTextCopy(TEQ_sourceText(dest) != nullptr ? TEQ_sourceText(dest) : "", dest.kind, buffer)) return current;
  value = std::strtod(buffer, nullptr);
  doubleOf(action->params[0], &lowValue);
  doubleOf(action->params[1], &highValue);
  const int32_t low = intOf(action->params[3]), high = intOf(action->params[4]);
  if (lowValue == highValue) return current;
  const double lo = std::min(lowValue, highValue), hi = std::max(lowValue, highValue);
  // A value outside the range puts the knob at the nearer end: with values 0 to 100, 130 gives the
  // high limit. The comparison uses the sorted ends, so a range given from high to low works too.
  if (value < lo || value > hi) {
    const bool nearLow = std::fabs(value - lowValue) <= std::fabs(value - highValue);
    return static_cast<int16_t>(nearLow ? low : high);
  }
  if (low == high) return static_cast<int16_t>(low);
  // When the current offset already stands for this value it is kept, so that cutting off the
  // fraction below cannot push a resting knob by a pixel.
  const double atCurrent = lowValue + (highValue - lowValue) * (current - low) / static_cast<double>(high - low);
  if (atCurrent == value) return current;
  return static_cast<int16_t>((value - lowValue) * (high - low) / (highValue - lowValue) + low);
}

// Whether a slider's value, or the value range it maps, comes from a variable no
// reply carried: the knob then shows no place on the scale.
static bool sliderValueNotAvailable(const ButtonObject* o) {
  for (const ActionRecord* a : {o->sliderH, o->sliderV}) {
    if (a == nullptr || a->nParams < 5) continue;
    if (failedPpoName(a->destination) != nullptr || failedPpoName(a->params[0]) != nullptr ||
        failedPpoName(a->params[1]) != nullptr)
      return true;
  }
  return false;
}

// Adds the knob offsets to the header's position, so the caller must set that position anew before
// each call; two calls in a row would move the button twice.
void IButtonP_placeSliders(ButtonObject* o) {
  if (o->sliderH == nullptr && o->sliderV == nullptr) return;
  TeqObject& hd = o->header;
  // While the pointer holds the knob, its place comes from the drag and not from the value. The
  // counter, set to 4 on NE_SLOT_RELEASED, keeps the dropped place for the next four calls, so
  // that an older value does not pull the knob back at once.
  if (PAINTER_services().isHeldByPointer(hd.id) || o->holdCounter != 0) {
    if (o->holdCounter != 0) --o->holdCounter;
  } else {
    if (o->sliderH != nullptr) o->knobX = IButtonP_sliderPosition(o->sliderH, o->knobX);
    if (o->sliderV != nullptr) o->knobY = IButtonP_sliderPosition(o->sliderV, o->knobY);
  }
  hd.x = static_cast<int16_t>(hd.x + o->knobX);
  hd.y = static_cast<int16_t>(hd.y + o->knobY);
}

// ---------------------------------------------------------------- events

int16_t IButtonP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  // Each event the button handles returns from the first switch. Gesture events reach the second
  // one only when the load registered a drag state, and whatever is left goes to the default
  // handler.
  ButtonObject* o = buttonOf(id);
  if (o == nullptr) return -1;
  TeqObject& hd = o->header;
  MPainter& mp = o->mpainter;
  PainterInputHooks& input = PAINTER_inputHooks();
  switch (event) {
    case NE_PAINT:
      if ((hd.state & PAINTER_STATE_REPAINT_ACTIONS) && !(hd.state & STATE_DRAW_PROCEDURES))
        ACT_runPainterActions(&hd, &mp, TRIG_REPAINT);
      IButtonP_draw(o, 1);
      return id;
    case NE_FOCUS_GAINED: return OB_defaultNotify(id, event, pointer);  // the focus bit and the table's focus
    case NE_TAB_INDEX: return isBlocked(o) || !pressable(o, nullptr) ? -1 : id;
    case NE_ACTIVATE: IButtonP_pressByKey(id); return id;
    case NE_PRESS: {
      auto* record = static_cast<PressRecord*>(pointer);
      if (record == nullptr || isBlocked(o) || !inside(o, record->x, record->y)) return -1;
      int longPress = 0;
      if (!pressable(o, &longPress)) return -1;
      // A long press is claimed here without the pressed look and without running the press
      // actions.
      if (longPress) return id;
      hd.flags |= BUTTON_FLAG_PRESSED;
      if (argument == 0) {
        // The pressed look reaches the window before actions that may wait for a controller.
        IButtonP_draw(o, 0);
        DrawRect box{hd.x, hd.y, hd.w, hd.h};
        // The window copy needs a box with positive size, while the header keeps negative sizes as
        // the page gave them.
        if (box.w < 0) box.x = static_cast<int16_t>(box.x + box.w), box.w = static_cast<int16_t>(-box.w);
        if (box.h < 0) box.y = static_cast<int16_t>(box.y + box.h), box.h = static_cast<int16_t>(-box.h);
        GW_BlitRectToWindow(&box);
      }
      if (MP_runActions(&hd, &mp, TRIG_MOUSE_DOWN, record) != 0) record->answer = 1;
      // The mask is set on NE_SELECT, so moves are requested only for a button whose sliders were
      // found usable then.
      if (o->sliderMask != 0 && record->move != nullptr) record->move->wantMoves = 1;
      if (PAINTER_services().auditMouseEnabled()) {
        ObPoint p{record->x, record->y};
        PAINTER_services().auditMouse(id, &p);
      }
      return id;
    }
    case NE_RELEASE: {
      auto* record = static_cast<PressRecord*>(pointer);
      int16_t answer = -1;
      bool held = PAINTER_services().isHeldByPointer(id) != 0;
      // A button held by the pointer gets its release actions even when the pointer has left its
      // box, so a press that ran its actions is also ended.
      if (held || (record != nullptr && inside(o, record->x, record->y))) {
        if (MP_runActions(&hd, &mp, TRIG_MOUSE_UP, record) != 0) answer = id;
      }
      hd.flags &= static_cast<uint8_t>(~BUTTON_FLAG_PRESSED);
      // The pressed element replaced the normal one on screen, so the button has to be drawn again
      // to bring that back.
      if (o->pressedIndex >= 0) requestRedraw(id);
      return answer;
    }
    case NE_REPAINT_CHANGED: IButtonP_draw(o, 0); return id;
    case NE_WINDOW_GAIN_FOCUS:
      PAINTER_runTrigger(&hd, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS);
      return id;
    case NE_WINDOW_LOST_FOCUS:
      PAINTER_runTrigger(&hd, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS);
      return id;
    case NE_FOCUSABLE: return isBlocked(o) ? 0 : static_cast<int16_t>(pressable(o, nullptr));
    case NE_OWNS_KEY: {
      // Only the first function key of the list is compared with the key that was pressed.
      if (isBlocked(o) || mp.nFKeys == 0 || mp.fkeys == nullptr || mp.fkeys[0] == nullptr || pointer == nullptr)
        return 0;
      return STR_equal(mp.fkeys[0], static_cast<const char*>(pointer)) ? 1 : 0;
    }
    case NE_CLASS: return CLASS_BUTTON;
    case NE_MOVE:
      if (pointer != nullptr) IButtonP_dragSlider(o, static_cast<const int16_t*>(pointer));
      return id;
    case NE_SELECT: return static_cast<int16_t>(IButtonP_initSliders(o));
    case NE_SLOT_RELEASED: o->holdCounter = 4; return 1;
    case NE_SLIDER_QUERY: {
      auto* record = static_cast<PressRecord*>(pointer);
      if (isBlocked(o) || record == nullptr || !inside(o, record->x, record->y)) return 0;
      // Asks whether a slider is active at this point, from the slider's condition alone; whether
      // its values are usable is settled later on NE_SELECT.
      bool slider = (o->sliderH != nullptr && COND_isTrue(&o->sliderH->condition)) ||
                    (o->sliderV != nullptr && COND_isTrue(&o->sliderV->condition));
      return slider && pressable(o, nullptr) ? 1 : 0;
    }
    case NE_RESCALED: PAINTER_copyBox(&mp, &hd); return id;
    case NE_PRELOAD: input.collectActionFiles(&mp, 1, 1); return id;
    case NE_RESERVED238:
      PAINTER_runTrigger(&hd, &mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      return id;
    case NE_GESTURE_CLAIM: {
      auto* record = static_cast<PressRecord*>(pointer);
      if (isBlocked(o) || record == nullptr || !inside(o, record->x, record->y)) return 0;
      return static_cast<int16_t>(pressable(o, nullptr));
    }
    case NE_SHOW_TOOLTIP: {
      auto* record = static_cast<PressRecord*>(pointer);
      if (record == nullptr || !inside(o, record->x, record->y)) return -1;
      return MP_trackTooltip(&mp, record->x, record->y) ? id : -1;
    }
    default: break;
  }
  if (o->dragState != nullptr) {
    switch (event) {
      case NE_GESTURE_BEGIN: input.dragStart(o->dragState, pointer); return id;
      case NE_GESTURE_UPDATE: input.dragMove(o->dragState, pointer); return id;
      case NE_GESTURE_END: input.dragRelease(o->dragState, pointer); return id;
      case NE_GESTURE_INERTIA: input.dragInertia(o->dragState, argument); return id;
      default: break;
    }
  }
  return OB_defaultNotify(id, event, pointer);
}

void IBUTTON_register() { TEQ_setPainterLoader(PL_IButtonP, IButtonP_load); }
