// The text field painter: loading, drawing, the Notify switch and fields made in code.
#include "widgets/text_field.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_color.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/act_engine.h"
#include "page/dialog.h"
#include "page/keyboard.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "widgets/draw3d.h"
#include "widgets/keypad.h"
#include "widgets/painter_common.h"
#include "widgets/painter_input.h"
#include "widgets/value_text.h"
#include "widgets/xrectangle.h"

namespace {

// With this state bit set, TextFieldP_draw finishes with the draw procedures hook, and NE_PAINT
// does not start the repaint actions itself.
constexpr uint8_t STATE_SHAPES = 0x40;
constexpr ColorRef kFocusFill = 0x444444;

// Only the answer 1 counts as holding; any other result of the evaluation is treated as a failed
// condition.
bool holds(const ConditionNode* node) { return MP_hooks().evaluateCondition(node, nullptr, 0) == 1; }

const char* textOf(const ValueSource* value) { return value != nullptr ? MP_hooks().valueText(value) : nullptr; }

int32_t intOf(const ValueSource* value) { return PAINTER_valueInt(value); }
int32_t alphaOf(const ValueSource* value) { return PAINTER_valueAlpha(value); }

// A sign, a decimal point or a blank makes this false: "120" passes, "-5" and "1.5" do not. Null
// and empty text fail too.
bool isDigits(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// sscanf is content with a numeric beginning, so "12 bar" passes while "abc" and an empty text
// fail.
bool parsesAsNumber(const char* text) {
  double v;
  return text != nullptr && std::sscanf(text, "%lf", &v) == 1;
}

// One mask character per byte of text, at most TF_TEXT_MAX.
void maskInto(char* out, const char* text, char mask) {
  size_t n = std::strlen(text);
  // The cap leaves room for the terminator: at 255 mask characters it lands in out[255], the last
  // byte of a TF_BUFFER_SIZE buffer.
  if (n > TF_TEXT_MAX) n = TF_TEXT_MAX;
  std::memset(out, mask, n);
  out[n] = '\0';
}

// What the repaint records made of one drawing.
struct Look {
  // Members without a default hold garbage until TextFieldP_draw fills them from the object
  // header, which it does before the first record is applied. The text colour is set only after
  // the last record.
  ColorRef fill, line, text;
  uint8_t fillAlpha = 255, lineAlpha = 255, textAlpha = 255;
  int32_t overallAlpha = 255;
  FontEntry* font;
  int32_t width, style;
  bool fillOn, outlineOn;
  bool widthRecord = false;
  bool sunken = false;
  bool insetIsWidth = false;
  bool wrap = false;
  uint32_t textFlags = 0;
  int32_t marqueeSpeed = 0;
  uint8_t password = 0;
  // These pointers lead into the painter's repaint records. Nothing is copied or owned here, and
  // null means that no holding record supplied the value.
  const ValueSource* value = nullptr;
  const ValueSource* textColor = nullptr;
  const ValueSource* blocked[4] = {};  // 106 .. 109
  const ValueSource* corner = nullptr;
  const ValueSource* tooltip = nullptr;
  const ValueSource* shadow = nullptr;
  const ValueSource* formatString = nullptr;
  const ValueSource* formatName = nullptr;
  const ValueSource* unit = nullptr;
  const ValueSource* scale = nullptr;
  const ValueSource* offset = nullptr;
};

// Applies one record whose condition holds; true for a hiding record.
bool applyHolding(TextFieldObject* o, const MpRepaint& r, Look& k, MpBox& box, int& force) {
  // Records are applied in table order, so for a property that replaces a value the last holding
  // record wins.
  const ValueSource* v = &r.value;
  switch (r.property) {
    case 5: k.value = v; break;
    // A hiding record ends the pass at once: the caller stops there and the records after it are
    // not evaluated.
    case 2:
    case 51:
    case 116: return true;
    case 6: k.textFlags |= DRAW_TEXT_VCENTER; break;
    case 7: k.textFlags |= DRAW_TEXT_CENTER; break;
    case 8: k.textFlags |= DRAW_TEXT_RIGHT; break;
    case 30: k.textFlags |= DRAW_TEXT_BOTTOM; break;
    case 76: k.textFlags |= DRAW_TEXT_LINES; break;
    case 100:
      // This replaces all text flags, while the alignment properties above only add theirs. Order
      // therefore matters: a centring record before this one is lost, one after it is kept. A
      // negative value changes nothing.
      if (int32_t f = intOf(v); f >= 0) k.textFlags = static_cast<uint32_t>(f);
      break;
    case 101: k.marqueeSpeed = intOf(v); break;
    case 50: k.wrap = true; break;
    case 41: k.fillOn = true; break;
    case 40: k.outlineOn = true; break;
    case 38: GFX_valueColor(v, &k.line, &k.lineAlpha); break;
    case 39: GFX_valueColor(v, &k.fill, &k.fillAlpha); break;
    case 105: k.overallAlpha = alphaOf(v); break;
    case 84:
      k.width = intOf(v);
      k.widthRecord = true;
      // With a targetKind other than 0 the line is at least one pixel wide. With targetKind 0 a
      // width of 0 stays, and the draw step then switches the outline off.
      if (k.width < 1 && VM_state().targetKind != 0) k.width = 1;
      break;
    case 92: k.style = intOf(v); break;
    case 62: k.textColor = v; break;
    case 42:
      // When no font is found, the one chosen so far stays in place.
      if (FontEntry* f = GFX_valueFont(v); f != nullptr) k.font = f;
      break;
    case 106:
    case 107:
    case 108:
    case 109: k.blocked[r.property - 106] = v; break;
    case 43:
    case 44:
      if (o->header.headerValue < 8) k.sunken = true;
      break;
    case 89: k.insetIsWidth = true; break;
    case 45: k.corner = v; break;
    case 52:
    case 53:
    case 54:
    case 55:
      // A box offset that reports a change forces the repaint, since the text comparison alone
      // would not notice it.
      if (MP_applyBoxOffset(&r, &box) != 0) force = 1;
      break;
    case 104: k.tooltip = v; break;
    case 112: k.shadow = v; break;
    case 67: k.formatString = v; break;
    case 80: k.formatName = v; break;
    case 83: k.unit = v; break;
    case 94: k.scale = v; break;
    case 95: k.offset = v; break;
    case 118: {
      const char* t = textOf(v);
      auto c = static_cast<uint8_t>(t != nullptr ? t[0] : 0);
      // Null, empty text and control characters all become '*', so a holding password record
      // always yields a non-zero character. Zero is thus free to mean "no password". A value of
      // "#12" gives '#'.
      k.password = c < ' ' ? '*' : c;
      break;
    }
    default: break;
  }
  return false;
}

// A failed condition is not simply ignored for these three properties: it takes back fill, outline
// or sunken look that the header flags or an earlier record had switched on.
void applyFailing(TextFieldObject* o, const MpRepaint& r, Look& k) {
  if (r.property == 41) k.fillOn = false;
  if (r.property == 40) k.outlineOn = false;
  if (r.property == 44 && o->header.headerValue < 8) k.sunken = false;
}

// The font goes into the shared drawing context, so this must run before a text is measured or
// drawn; otherwise widths come from the font of whatever was drawn before.
void selectFont(FontEntry* font) {
  DrawContext& c = DRAW_ctx();
  c.font = font != nullptr ? font : GFX_defaultFont();
  GW_SelectFont();
}

// The mask of a keypad's entry line (the keypad text) while the keypad open for a
// password shows; 0 for every other field.
char keypadEntryMask(const ValueSource* v) {
  // The value must not be null here; valueText returns early for a field without one.
  const KeypadState& kp = KP_state();
  if (kp.entryMask == 0 || VM_state().dialogKind != DLG_KIND_KEYPAD || v->kind != VK_CO) return 0;
  const char* name = TEQ_sourceText(*v);
  return name != nullptr && std::strcmp(name, "_KEYPAD") == 0 ? kp.entryMask : 0;
}

// The shown text of step "text": value, masks, scale, formats, metric forms.
void valueText(TextFieldObject* o, const Look& k, char* text) {
  // The buffer must hold TF_BUFFER_SIZE bytes. The password cases come first and return, so scale,
  // format and metric steps never see a masked value. Unit and format string are added later by
  // TextFieldP_draw.
  text[0] = '\0';
  if (k.value == nullptr) return;
  const ValueSource* v = k.value;
  char mask = static_cast<char>(o->passwordChar != 0 ? o->passwordChar : '*');
  if (v->kind == VK_PWPPO) {
    // This kind always shows four mask characters and its value is not read, so the length of the
    // password does not appear on the screen.
    std::memset(text, mask, 4);
    text[4] = '\0';
    return;
  }
  const char* raw = textOf(v);
  const char entry = keypadEntryMask(v);
  // The open keypad's own mask replaces the field's, so the entry line is masked even though the
  // field has no password record.
  if (entry != 0) mask = entry;
  if (v->kind == VK_PWCO || o->passwordChar != 0 || entry != 0) {
    maskInto(text, raw != nullptr ? raw : "", mask);
    return;
  }
  PAINTER_valueTextCopy(*v, text);
  if (k.scale != nullptr || k.offset != nullptr) {
    // The neutral defaults let a page give only a scale or only an offset.
    double scale = 1.0, offset = 0.0;
    if (k.scale != nullptr) VAL_scanDouble(k.scale, &scale);
    if (k.offset != nullptr) VAL_scanDouble(k.offset, &offset);
    KP_scaleText(text, scale, offset);
  }
  const char* formatName = k.formatName != nullptr ? textOf(k.formatName) : nullptr;
  // Only a name from a format name record goes through the general formatting. The name stored
  // with the variable is looked up further down and serves just the metric and digit forms.
  if (k.formatName != nullptr && formatName != nullptr) {
    FMT_formatValue(formatName, text);
    if (std::strcmp(formatName, "cds_boolean") == 0) FMT_boolText(text);
  }
  // The metric and digit forms only apply to numbers: other texts need no format lookup.
  if (!parsesAsNumber(text)) return;
  if (formatName == nullptr && TEQ_sourceText(*v) != nullptr) formatName = VAL_getFormatName(TEQ_sourceText(*v), v->kind);
  if (formatName == nullptr) return;
  // The number is taken from the text after scaling, and before the format calls below overwrite
  // that text.
  double number = std::strtod(text, nullptr);
  const char* digit = nullptr;
  bool metric = false;
  // The digit follows the prefix directly: "METRIC4x" leaves digit on '4', so n is 4 and 'x' is
  // passed on as digit[1]. For a bare "METRIC" it points at the terminator, which the range test
  // rejects before anything behind it is read.
  if (std::strncmp(formatName, "METRIC", 6) == 0) {
    digit = formatName + 6;
    metric = true;
  } else if (std::strncmp(formatName, "M_REAL_M", 8) == 0) {
    digit = formatName + 8;
    metric = true;
  } else if (std::strncmp(formatName, "NDIGIT", 6) == 0) {
    digit = formatName + 6;
  }
  if (digit == nullptr || *digit < '2' || *digit > '8') return;
  int n = *digit - '0';
  if (metric) {
    const char* unit = k.unit != nullptr ? textOf(k.unit) : nullptr;
    if (unit == nullptr && TEQ_sourceText(*v) != nullptr) unit = VAL_getUnitText(TEQ_sourceText(*v), v->kind);
    // The unit is handed to the metric formatting itself, which is why TextFieldP_draw appends
    // none for these formats.
    FMT_formatMetric(text, n, unit != nullptr && unit[0] != '\0' ? unit : nullptr, digit[1], number);
  } else {
    FMT_formatNdigit(text, n, number, digit[1]);
  }
}

// Has to pick the name and check the digit the same way as valueText. If the two drift apart, a
// unit shows up twice or gets lost.
bool metricFormat(const TextFieldObject*, const Look& k) {
  const char* name = k.formatName != nullptr ? textOf(k.formatName) : nullptr;
  if (name == nullptr && k.value != nullptr && TEQ_sourceText(*k.value) != nullptr && k.value->kind != VK_PWPPO)
    name = VAL_getFormatName(TEQ_sourceText(*k.value), k.value->kind);
  if (name == nullptr) return false;
  const char* d = std::strncmp(name, "METRIC", 6) == 0 ? name + 6 : std::strncmp(name, "M_REAL_M", 8) == 0 ? name + 8 : nullptr;
  return d != nullptr && *d >= '2' && *d <= '8';
}

// The plain editor of in-place editing.
void drawEditor(TextFieldObject* o, const Look& k, int32_t x, int32_t y, int32_t w, int32_t h) {
  selectFont(k.font);
  // Editor background and frame are painted fully opaque, whatever alpha the records set, so text
  // and cursor of the previous drawing do not shine through.
  DRAW_fillRectAlpha(x + 2, y + 2, w - 4, h - 4, k.fill, 255);
  DRAW_rectFrameAlpha(x, y, w, h, k.line, 255, 1);
  char shown[TF_BUFFER_SIZE];
  bool masked = KP_state().targetKind == VK_PWPPO || KP_state().targetKind == VK_PWCO || o->passwordChar != 0;
  if (masked)
    maskInto(shown, o->editBuffer, static_cast<char>(o->passwordChar != 0 ? o->passwordChar : '*'));
  else
    STR_copy(shown, o->editBuffer, sizeof shown);
  if (o->selectAll) {
    int32_t tw = GW_TextWidth(shown, w - 6, nullptr);
    DRAW_fillRectAlpha(x + 2, y + 2, tw + 1, h - 4, k.line, 255);
    // Text usually has the line colour, which is also the colour of the selection bar. In that
    // case it turns white on a black bar and black on any other.
    ColorRef c = k.text != k.line ? k.text : k.line == 0 ? 0xFFFFFF : 0x000000;
    DRAW_text(shown, x + 2, y + 2, w - 4, h - 4, DRAW_TEXT_VCENTER, c);
    return;
  }
  // Always left-aligned: the cursor bar is placed by the width of the text before it.
  DRAW_text(shown, x + 2, y + 2, w - 4, h - 4, DRAW_TEXT_VCENTER, k.text);
  // The cursor is a byte offset and is limited to 0 up to the shown length before it is used as a
  // copy size. Because masking gives one character per byte, the offset is also valid in a masked
  // text.
  int32_t cursor = o->cursor < 0 ? 0 : o->cursor;
  if (cursor > static_cast<int32_t>(std::strlen(shown))) cursor = static_cast<int32_t>(std::strlen(shown));
  char before[TF_BUFFER_SIZE];
  std::memcpy(before, shown, static_cast<size_t>(cursor));
  before[cursor] = '\0';
  int32_t cx = x + 2 + GW_TextWidth(before, w - 6, nullptr);
  DRAW_fillRectAlpha(cx, y + 2, 1, h - 4, k.line, 255);
}

// The marquee's first character, or 0 when the text is drawn from its start.
int marqueeShift(TextFieldObject* o, const char* text, int32_t inside, int32_t speed) {
  int n = CP_utf8Length(text);
  int fit = 0;
  GW_TextWidth(text, inside, &fit);
  if (fit >= n) return 0;
  uint64_t now = static_cast<uint64_t>(CLK_wallMs());
  // Zero means that no run is in progress; the first drawing of a text that is too long starts the
  // clock.
  if (o->marqueeStart == 0) o->marqueeStart = now;
  uint64_t elapsed = now - o->marqueeStart;
  if (elapsed < 2000) return 0;
  // After a pause of two seconds the text moves by speed characters per second. With speed 3 and
  // 4000 ms elapsed, the shift is 2000 * 3 / 1000 = 6.
  int64_t shift = static_cast<int64_t>((elapsed - 2000) * static_cast<uint64_t>(speed) / 1000);
  int64_t unclamped = shift;
  // Stops the text near its end. With 20 characters of which 8 fit, a shift of 14 leaves 6, fewer
  // than 7, and is set back to 13. At speed 3 the clock is cleared once the unlimited shift
  // reaches 12 + 6 = 18, and the next drawing begins with the pause again.
  if (n - shift < fit - 1) {
    shift = n - fit + 1;
    // Rested at the end long enough: start over with the pause.
    if (unclamped >= n - fit + 2 * speed) o->marqueeStart = 0;
  }
  return static_cast<int>(shift);
}

}  // namespace

// Collects the look from the header and the repaint records, then either hides the field, leaves
// it to the edit control, draws the in-place editor or paints the value. Without force, the value
// is painted only when the record snapshot or the text differs from the last drawing.
void TextFieldP_draw(TextFieldObject* o, int force) {
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  MpBox box{mp.x, mp.y, mp.w, mp.h};
  // Each drawing starts again from the painter's box, so the offsets applied by records do not add
  // up from one drawing to the next.
  h.x = box.x, h.y = box.y, h.w = box.w, h.h = box.h;
  // Both bits describe the latest drawing only; blockedNow reads the blocked bit between drawings.
  h.state &= static_cast<uint8_t>(~(PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED));
  Look k;
  k.fill = h.fillColor;
  k.line = h.lineColor;
  k.font = h.font;
  k.width = h.lineWidth;
  k.style = h.lineStyle;
  k.fillOn = (h.flags & FLAG_FILL) != 0;
  k.outlineOn = (h.flags & FLAG_OUTLINE) != 0;

  // One bit per record, the first one highest. Three records that hold, fail and hold give 1010 in
  // binary, because a shift follows each. Records 14 and 15 share bit 0, later ones are left out,
  // and bit 15 stays free for the focus mark.
  uint16_t snapshot = 0;
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    if (holds(&r.condition)) {
      if (i < 16) snapshot |= 1;
      if (applyHolding(o, r, k, box, force)) {
        // The half-built snapshot has its lowest bit set. A full pass over up to 14 records ends
        // with a shift and leaves that bit clear, so the two differ and the field is repainted
        // when it reappears.
        mp.reserved = snapshot;
        h.state |= PAINTER_STATE_HIDDEN;
        // Property 116 hides and also blocks, so the field refuses presses and tab stops until a
        // later drawing clears the bit.
        if (r.property == 116) h.state |= PAINTER_STATE_BLOCKED;
        if (TRACE_on(trace::ButtonTrace)) LOG_printInt(0, " %d:\tTF : is hidden.\n", h.id);
        return;
      }
    } else {
      applyFailing(o, r, k);
    }
    if (i < 14) snapshot = static_cast<uint16_t>(snapshot << 1);
  }
  // Hit tests use the header box, so it must follow the offsets that the records applied.
  h.x = box.x, h.y = box.y, h.w = box.w, h.h = box.h;
  o->passwordChar = k.password;

  const bool blocked =
      PAINTER_applyBlockedLook(&h, &mp, k.blocked, {&k.fill, &k.fillAlpha, &k.line, &k.lineAlpha, &k.font});
  // Must come after the blocked look, which may have changed the line colour that the text takes
  // by default.
  k.text = k.line;
  // A blocked field ignores its normal text colour record. Without a record 109 its text takes the
  // line colour.
  const ValueSource* textColour = blocked ? k.blocked[3] : k.textColor;
  if (textColour != nullptr) GFX_valueColor(textColour, &k.text, &k.textAlpha);

  if (k.overallAlpha == 0) return;
  if (k.overallAlpha < 255) {
    auto a = static_cast<uint8_t>(k.overallAlpha);
    DRAW_scaleAlpha(&k.fillAlpha, a);
    DRAW_scaleAlpha(&k.lineAlpha, a);
    DRAW_scaleAlpha(&k.textAlpha, a);
  }
  if (k.lineAlpha == 0 || k.width < 1) k.outlineOn = false;
  if (k.shadow != nullptr)
    TF_hooks().drawShadow((k.fillOn ? 1u : 0u) | (k.outlineOn ? 2u : 0u), k.shadow, h.x, h.y, h.w, h.h);

  // While the window's edit control belongs to this field, the control shows the text and the
  // field paints nothing over it.
  if (TF_editOwner() == h.id) return;
  // A cursor of zero or more marks in-place editing; -1 is the resting state.
  if (o->cursor >= 0) {
    drawEditor(o, k, h.x, h.y, h.w, h.h);
    // Makes the first normal drawing after the edit a full repaint, unless that drawing's snapshot
    // really has all sixteen bits set.
    mp.reserved = 0xFFFF;
    return;
  }

  h.tooltip = const_cast<ValueSource*>(k.tooltip);
  // Gaining or losing the focus changes the fill colour but no record, so it gets a snapshot bit
  // of its own.
  if (cfg.full_redraw == 0 && cfg.show_selection != 0 && (h.state & OB_STATE_FOCUS)) snapshot |= 0x8000;
  if (snapshot != mp.reserved) force = 1;
  mp.reserved = snapshot;

  char text[TF_BUFFER_SIZE];
  valueText(o, k, text);

  if (k.sunken)
    h.flags |= TF_FLAG_SUNKEN;
  else
    h.flags &= static_cast<uint8_t>(~TF_FLAG_SUNKEN);
  int32_t x = h.x, y = h.y, w = h.w, hh = h.h;
  if (w == 0 || hh == 0) return;
  // A negative size means that the box extends to the left or upwards: x 100 with w -40 becomes x
  // 60 with w 40.
  if (w < 0) x += w, w = -w;
  if (hh < 0) y += hh, hh = -hh;

  bool isStatic = (h.flags & TF_FLAG_STATIC) != 0;
  bool same = o->editBuffer != nullptr && std::strncmp(text, o->editBuffer, TF_BUFFER_SIZE) == 0;
  if (force || !same) {
    bool focused = (h.state & OB_STATE_FOCUS) != 0;
    if (cfg.full_redraw == 0 && cfg.show_selection != 0 && focused && k.fillOn) k.fill = kFocusFill;
    // Saved before format string and unit are added, because the next comparison and an edit both
    // work on the plain value text. The constant text of a static field must not be overwritten.
    if (!isStatic && o->editBuffer != nullptr) STR_copy(o->editBuffer, text, TF_BUFFER_SIZE);
    const char* formatString = k.formatString != nullptr ? textOf(k.formatString) : nullptr;
    if (formatString != nullptr && formatString[0] != '\0') {
      // For "%t" a text that is not purely digits is replaced by the value's unprocessed text, so
      // the format does not receive an already scaled or formatted form.
      if (std::strstr(formatString, "%t") != nullptr && !isDigits(text) && k.value != nullptr) {
        char raw[TF_BUFFER_SIZE];
        PAINTER_valueTextCopy(*k.value, raw);
        FMT_applyFormat(text, formatString, raw);
      } else {
        FMT_applyFormat(text, formatString, text);
      }
    }
    if (TRACE_on(trace::ButtonTrace)) {
      LOG_printInt(0, " %d:\tTF :", h.id);
      LOG_print(0, " \"%s\"\n", text);
    }
    const char* unit = k.unit != nullptr ? textOf(k.unit) : nullptr;
    // Without a unit record the variable's own unit is used, but not for password kinds, nor for
    // metric formats, whose text already carries it.
    if (unit == nullptr && k.value != nullptr && TEQ_sourceText(*k.value) != nullptr && k.value->kind != VK_PWPPO &&
        k.value->kind != VK_PWCO && !metricFormat(o, k))
      unit = VAL_getUnitText(TEQ_sourceText(*k.value), k.value->kind);
    if (k.unit != nullptr && metricFormat(o, k)) unit = nullptr;
    if (unit != nullptr && unit[0] != '\0') {
      // The remaining room limits the append, so a long value cuts the unit short instead of
      // running over the buffer. "12.5" with unit "bar" becomes "12.5 bar".
      size_t used = std::strlen(text);
      std::snprintf(text + used, TF_BUFFER_SIZE - used, " %s", unit);
    }

    // Pages with a version below 100 show an outline as a sunken frame. The next line then drops
    // the flat outline, so only one of the two is drawn.
    if (TEQ_reader().version < 100 && k.outlineOn) k.sunken = true;
    if (k.sunken) k.outlineOn = false;
    bool kind2 = VM_state().targetKind == 2;
    bool solid = k.style == 0;
    int32_t corner = 0;
    if (k.corner != nullptr) corner = TF_hooks().cornerDiameter(k.corner, w < hh ? w : hh);
    if (k.fillOn && k.fillAlpha != 0) {
      int32_t inset;
      if (k.insetIsWidth) {
        inset = k.width;
      } else if (kind2 && k.widthRecord && k.width >= 2 && !k.sunken) {
        inset = k.outlineOn && solid ? k.width / 2 : 0;
      } else {
        // The fill begins inside a solid outline: width 4 gives an inset of 4, or 3 with rounded
        // corners, where the fill reaches one pixel under the line. In the branch above, a width
        // record of 4 gives 2. Without a solid outline the inset is 0, raised to 2 for the sunken
        // frame.
        inset = (k.width < 1 || !k.outlineOn || !solid) ? 0 : corner != 0 ? k.width - 1 : k.width;
        if (k.sunken && h.headerValue < 8 && inset < 2) inset = 2;
      }
      DRAW_fillRoundRectAlpha(x + inset, y + inset, w - 2 * inset, hh - 2 * inset, corner, k.fill, k.fillAlpha);
    }
    if (k.sunken) DRAW_3dSunkenFrame(x, y, w, hh, static_cast<uint8_t>(k.overallAlpha));
    if (k.outlineOn) {
      if (kind2 && k.widthRecord && k.width >= 2)
        GW_DrawRectFrame(x, y, w, hh, k.line, k.width);
      else
        DRAW_objectFrame(k.line, k.lineAlpha, k.width, k.style, corner, x, y, w, hh);
    }
    selectFont(k.font);
    if (k.value != nullptr && text[0] != '\0') {
      // The line width is kept free on both sides even when no outline is drawn, so switching the
      // outline does not move the text. A width of 2 in a box of 100 leaves 96.
      int32_t b = k.width + (k.sunken ? 1 : 0);
      if (b < 0) b = 0;
      int32_t inside = w - 2 * b;
      const char* drawn = text;
      char* wrapped = nullptr;
      uint32_t flags = k.textFlags;
      bool marquee = false;
      if (k.marqueeSpeed >= 1 && inside >= 5) {
        int n = CP_utf8Length(text);
        int fit = 0;
        GW_TextWidth(text, inside, &fit);
        if (fit < n) {
          marquee = true;
          // A moving text has to start at the left edge on a single line, or the shift would not
          // show as even movement.
          flags &= ~(DRAW_TEXT_CENTER | DRAW_TEXT_RIGHT | DRAW_TEXT_LINES);
          int shift = marqueeShift(o, text, inside, k.marqueeSpeed);
          // The shift counts characters, not bytes, so the start is looked up and cannot fall
          // inside a UTF-8 sequence.
          if (shift > 0) drawn = CP_utf8CharAt(text, shift);
        }
      } else {
        o->marqueeStart = 0;
      }
      if (!marquee && k.wrap) {
        // The wrapped copy belongs to this block and is freed after drawing. If there is none, the
        // unwrapped text is drawn instead.
        wrapped = TXT_wrapText(text, inside);
        if (wrapped != nullptr) {
          drawn = wrapped;
          flags |= DRAW_TEXT_LINES;
        }
      }
      int32_t c = 0;
      if (kind2 && k.width >= 1 && !k.sunken && k.outlineOn) c = k.widthRecord ? (k.width + 1) / 2 : k.width;
      DRAW_textAlpha(drawn, x + b + 1 + c, y + b + c, w - 2 * b - 2 - 2 * c, hh - 2 * b - 2 * c, flags, k.text,
                     k.textAlpha);
      std::free(wrapped);
    }
  }
  // Stands outside the change test, so the procedures and the focus frame are drawn even when the
  // value itself was not repainted.
  if (h.state & STATE_SHAPES) TF_hooks().drawProcedures(&h, &mp, static_cast<uint8_t>(k.overallAlpha), &box);
  if ((h.state & OB_STATE_FOCUS) && cfg.show_selection != 0 && cfg.full_redraw == 0 && w != 8 && hh != 8)
    DRAW_rectFrameStyled(x + 4, y + 4, w - 8, hh - 8, k.line, DRAW_LINE_DOT, 1);
}

// ---------------------------------------------------------------- loading

int TextFieldP_load(TeqSource& s, TeqAttrs* attrs, int) {
  // Counts the variables the record registers as new.
  PPO_registrationCount() = 0;
  // Opening the record registers its variables, which is why the counter had to be cleared just
  // before.
  auto* o = PAINTER_openObject<TextFieldObject>(s, attrs, true);
  if (o == nullptr) return 0;
  const int16_t id = o->header.id;
  const uint32_t start = OB_table().heapPositionBeforeLoad;
  const TeqLayers& layers = TEQ_layers();
  if (o->header.painterType == '.' && PPO_registrationCount() == 0 && layers.nesting == 0 && layers.layersLoaded == 0) {
    // A field whose variables were all known already: the page shows them elsewhere.
    bool last = OB_table().count == id + 1;
    // The test for the last object is taken before unregistering, which may change the count. Only
    // the last object's heap space can be given back, since anything loaded later would lie above
    // it.
    OB_unregister(id);
    if (last) MU_setHeapPosition(start);
    return 0;
  }
  o->header.notify = TextFieldP_notify;
  o->cursor = -1;
  o->length = 0;
  o->selectAll = o->modified = o->pressed = o->editing = 0;
  int isStatic = 0;
  o->editBuffer = MP_staticText(&isStatic, &o->mpainter);
  if (o->editBuffer == nullptr) {
    OB_unregister(id);
    return 0;
  }
  if (isStatic)
    o->header.flags |= TF_FLAG_STATIC;
  else
    o->header.flags &= static_cast<uint8_t>(~TF_FLAG_STATIC);
  TF_state().editOwner = -1;
  return 0;
}

// Builds the same object as the loader, but from arguments instead of a page record. Each failure
// after the object exists unregisters it and returns null, so no half-built field stays in the
// table.
TextFieldObject* TF_createTextField(int16_t w, int16_t h, const char* name, int hidden, int alphapad) {
  int16_t id = -1;
  auto* o = reinterpret_cast<TextFieldObject*>(OB_LoadObj(sizeof(TextFieldObject), &id));
  if (o == nullptr) return nullptr;
  TeqObject& hd = o->header;
  hd.x = hd.y = 0;
  hd.w = w;
  hd.h = h;
  o->editBuffer = static_cast<char*>(MU_allocHeap1(TF_BUFFER_SIZE));
  hd.flags &= static_cast<uint8_t>(~(FLAG_OUTLINE | TF_FLAG_STATIC));
  hd.painterType = 24;
  hd.notify = TextFieldP_notify;
  MpActionValues action{3, VK_STRING, "", VK_STRING, ""};
  MpRepaintValues first{5, VK_CO, name != nullptr ? name : ""};
  // The table size is fixed here and must match the records filled below: record 0 is the value,
  // and with both options there are 3 in total.
  int repaints = 1 + (hidden ? 1 : 0) + (alphapad ? 1 : 0);
  if (o->editBuffer == nullptr || MP_buildRecord(1, &o->mpainter, &action, repaints, &first) == 0) {
    OB_unregister(id);
    return nullptr;
  }
  int next = 1;
  if (hidden) {
    // Property 2 is one of the hiding properties in applyHolding.
    if (MP_setRepaintSource(next, o->mpainter.repaints, 2, VK_UNDEFINED, "") == 0) {
      OB_unregister(id);
      return nullptr;
    }
    ++next;
  }
  // The index is 2 behind a hidden record and 1 without it, so the table has no gap.
  if (alphapad && MP_setRepaintSource(next, o->mpainter.repaints, 72, VK_STRING, "alphapad.teq") == 0) {
    OB_unregister(id);
    return nullptr;
  }
  if (TEQ_isScaled(0)) {
    TEQ_scaleShort(&hd.x, 0);
    TEQ_scaleShort(&hd.y, 1);
    TEQ_scaleShort(&hd.w, 0);
    TEQ_scaleShort(&hd.h, 1);
  }
  // Must follow the scaling: drawing reads the box from the painter, not from the header.
  PAINTER_copyBox(&o->mpainter, &hd);
  o->cursor = -1;
  o->length = 0;
  o->selectAll = o->modified = o->pressed = o->editing = 0;
  return o;
}

// ---------------------------------------------------------------- Notify

namespace {

bool pressable(TextFieldObject* o) {
  int longPress = 0;
  return MP_isPressable(&o->mpainter, 0, &longPress) != 0;
}

// A missing point counts as outside. The test uses the header box left by the last drawing,
// offsets included.
bool inside(TextFieldObject* o, const void* pointer) {
  return pointer != nullptr && OB_pointInObject(&o->header, static_cast<const ObPoint*>(pointer));
}

bool blockedNow(TextFieldObject* o) {
  return (o->header.state & PAINTER_STATE_BLOCKED) != 0 || ACT_isObjectBlocked(&o->header, &o->mpainter) != 0;
}

// Answers the field's id when a keypad opened or an action ran, otherwise -1.
int16_t release(TextFieldObject* o, void* pointer) {
  int16_t id = o->header.id;
  if (!inside(o, pointer)) return -1;
  int16_t answer = -1;
  // Keypads bound to the mouse-down trigger open here, at the release, and only if the press began
  // on this field. The old text is selected as a whole at that point.
  if (o->pressed) {
    o->selectAll = 1;
    if (KP_openFromActions(o, TRIG_MOUSE_DOWN)) answer = id;
  }
  if (KP_openFromActions(o, TRIG_MOUSE_UP)) answer = id;
  if (MP_runActions(&o->header, &o->mpainter, TRIG_MOUSE_UP, pointer) > 0) answer = id;
  if (answer == id) TF_hooks().inputHandled();
  o->pressed = 0;
  return answer;
}

int16_t press(TextFieldObject* o, void* pointer) {
  // Cleared before the checks, so a refused press cannot leave an older mark for the next release.
  o->pressed = 0;
  if (blockedNow(o) || !inside(o, pointer) || !pressable(o)) return -1;
  auto* point = static_cast<const ObPoint*>(pointer);
  TF_hooks().auditMouse(&o->header, point->x, point->y);
  o->pressed = 1;
  // Cleared right before the run, so that the flag read afterwards speaks for this press alone.
  MP_flags().actionsRan = 0;
  MP_runActions(&o->header, &o->mpainter, TRIG_MOUSE_DOWN, pointer);
  if (MP_flags().actionsRan != 0) static_cast<PressRecord*>(pointer)->answer = 1;
  return o->header.id;
}

int16_t keyName(TextFieldObject* o, int32_t argument, const char* name) {
  if (name == nullptr) return 0;
  // The editing keys act only on the focused field and only while the keyboard queue is handling a
  // key. They do not influence the answer, which depends solely on the field's first function key
  // name.
  if ((o->header.state & OB_STATE_FOCUS) && TF_hooks().keyPressing()) {
    if (std::strcmp(name, "+/-") == 0) TF_keyChar(o, 5, 0);
    else if (std::strcmp(name, "BACKSPACE") == 0) TF_keyChar(o, 8, 0);
    else if (std::strcmp(name, "DELETE") == 0 || std::strcmp(name, "DEL") == 0) TF_keyChar(o, 127, 0);
    else if (std::strcmp(name, "HOME") == 0 || std::strcmp(name, "END") == 0) TF_moveCursor(o, name[0] == 'H' ? 36 : 35);
  }
  (void)argument;
  const MPainter& mp = o->mpainter;
  return mp.nFKeys > 0 && mp.fkeys != nullptr && mp.fkeys[0] != nullptr && std::strcmp(mp.fkeys[0], name) == 0 ? 1 : 0;
}

int16_t gestureCancel(TextFieldObject* o, void* pointer) {
  // Works as a toggle: a running edit is ended, with changes written first, and the caller's
  // record is set to 1. Without an edit, input is opened.
  if (o->editing) {
    if (o->modified) {
      TF_commitModified(o);
      TF_postEnterKey();
      KP_endTargetInput();
    } else {
      TF_unbindEditKeys(o);
    }
    if (pointer != nullptr) *static_cast<int32_t*>(pointer) = 1;
    TF_endEditControl(o);
  } else {
    o->selectAll = 0;
    TF_openInput(o);
  }
  return o->header.id;
}

int32_t argumentRecord(const void* pointer) { return pointer != nullptr ? *static_cast<const int32_t*>(pointer) : 0; }

}  // namespace

int16_t TextFieldP_notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  auto* o = reinterpret_cast<TextFieldObject*>(OB_get(id));
  if (o == nullptr) return -1;
  TeqObject& h = o->header;
  MPainter& mp = o->mpainter;
  switch (event) {
    case NE_PAINT:
      // When the shapes bit is set, these actions are not started from here.
      if ((h.state & PAINTER_STATE_REPAINT_ACTIONS) && !(h.state & STATE_SHAPES))
        ACT_runPainterActions(&h, &mp, TRIG_REPAINT);
      TextFieldP_draw(o, 1);
      return id;
    case NE_FOCUS_LOST:
    case NE_DELETE:
      // Leaving the field for another writes what was typed; a page going away does
      // not write a half-typed entry.
      if (o->modified && event == NE_FOCUS_LOST) TF_commitModified(o);
      // Has to come after the commit above, as it ends the edit whose text the commit writes.
      TF_cancelEdit(o);
      h.state &= static_cast<uint8_t>(~OB_STATE_FOCUS);
      return id;
    case NE_FOCUS_GAINED: h.state |= OB_STATE_FOCUS; return id;
    case NE_TAB_INDEX:
      // Static, blocked and non-pressable fields are skipped when tabbing.
      if ((h.flags & TF_FLAG_STATIC) || blockedNow(o) || !pressable(o)) return -1;
      return id;
    case NE_ACTIVATE:
      if (TF_hooks().keyPressing()) {
        if (pointer != nullptr && o->editing) *static_cast<int32_t*>(pointer) = 1;
        TF_commitEdit(o);
      }
      return id;
    case NE_KEY_EVENT_210:
    case NE_KEY_EVENT_211:
      if (TF_hooks().keyPressing()) TF_moveCursor(o, event);
      return id;
    case NE_EDIT_COMMIT:
      // The handed-over text must be taken first, because that step sets the modified flag tested
      // next.
      TF_takeHandedOverText(o);
      if (o->modified) TF_commitModified(o);
      // 13 is the carriage return code; only Enter also posts the pending key and ends the keypad
      // target input.
      if (argumentRecord(pointer) == 13) {
        TF_postEnterKey();
        KP_endTargetInput();
      }
      return id;
    case NE_KEY:
      if (argument == 0) TF_takeHandedOverText(o);
      return TF_keyChar(o, argument, argumentRecord(pointer));
    case NE_PRESS: return press(o, pointer);
    case NE_RELEASE: return release(o, pointer);
    // Unlike NE_PAINT this does not force, so an unchanged field is not painted again.
    case NE_REPAINT_CHANGED: TextFieldP_draw(o, 0); return id;
    case NE_WINDOW_GAIN_FOCUS: PAINTER_runTrigger(&h, &mp, PAINTER_STATE_GAINED_FOCUS_ACTIONS, TRIG_GAINED_FOCUS); return id;
    case NE_WINDOW_LOST_FOCUS: PAINTER_runTrigger(&h, &mp, PAINTER_STATE_LOST_FOCUS_ACTIONS, TRIG_LOST_FOCUS); return id;
    case NE_FOCUSABLE:
      // A field being edited keeps the focus even if it becomes blocked in the meantime.
      if (o->editing) return 1;
      if (blockedNow(o)) return 0;
      return pressable(o) ? 1 : 0;
    case NE_OWNS_KEY: return keyName(o, argument, static_cast<const char*>(pointer));
    case NE_CLASS: return TF_CLASS;
    // Rescaling changes the header box; without this copy the next drawing would restore the old
    // size from the painter.
    case NE_RESCALED: PAINTER_copyBox(&mp, &h); return id;
    case NE_PRELOAD: PAINTER_inputHooks().collectActionFiles(&mp, 1, 0); return id;
    case NE_GESTURE_CANCEL: return gestureCancel(o, pointer);
    case NE_GESTURE_CLAIM: return inside(o, pointer) && pressable(o) ? 1 : 0;
    case NE_SHOW_TOOLTIP: {
      if (!inside(o, pointer)) return -1;
      auto* p = static_cast<const ObPoint*>(pointer);
      return MP_trackTooltip(&mp, p->x, p->y) ? id : -1;
    }
    case NE_END_INPUT: TF_cancelEdit(o); return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

void TEXTFIELD_register() {
  TEQ_setPainterLoader(PL_TextFieldP, TextFieldP_load);
  ActHooks& act = ACT_hooks();
  // A text field is recognised by its notify function, so both the loader and TF_createTextField
  // must set it. The cast in the keypad slot relies on the header being the first member of
  // TextFieldObject.
  act.isTextField = [](const TeqObject* object) { return object != nullptr && object->notify == TextFieldP_notify; };
  act.openKeypad = [](TeqObject* object, int trigger) {
    KP_openFromActions(reinterpret_cast<TextFieldObject*>(object), trigger);
  };
}
