// The converter's current element: its resets, the states groups pass on, the
// last adjustments before it is written, beziers, and the event painters that
// compute its and its groups' dynamic properties.
#include "codesys/cdsconv_element.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codesys/codesys_teq_actions.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

namespace {

// What a group passes on to the elements inside it.
struct SavedState {
  char fontName[32];
  CdsRgb fillColor, frameColor, transparencyColor;
  // Kept at their original positions in the style word, so restoring can put them back with a
  // plain OR and no shifting. The same holds for inputType.
  uint32_t bitmapBits;
  uint8_t lineStyle;
  uint16_t fontHeight, fontStyle;
  uint8_t textAlignment;
  uint32_t accessMask;
  char text[CDS_ELEMENT_TEXT_SIZE];
  char fileName[250];
  char format[250];
  char formatKey[32];
  int32_t textKind, secondTextKind, textVariableType, formatKind;
  uint32_t inputType;
};
// The style bits that belong to a bitmap and travel from a group to its elements. The input type
// travels too, but in a field of its own; other style bits, such as interior and outline, stay the
// element's own.
constexpr uint32_t SAVED_STYLE = CDS_STYLE_TRANSPARENT_BITMAP | CDS_STYLE_BITMAP_MODE | CDS_STYLE_BITMAP_FLAG |
                                 CDS_STYLE_BITMAP;

// One slot per group depth, depth 1 in slot 0. A slot is allocated on the first save at its depth
// and overwritten by later groups at that depth.
SavedState* saved[CDS_SAVED_STATES];

// The attributes both records name alike, either way.
template <class To, class From>
void copyPassedOn(To& to, const From& from) {
  // The array copies take their length from the destination, so SavedState and CdsElement must
  // declare these arrays with equal sizes. A longer destination array would read past the end of
  // the source.
  std::memcpy(to.fontName, from.fontName, sizeof to.fontName);
  to.fillColor = from.fillColor;
  to.frameColor = from.frameColor;
  to.transparencyColor = from.transparencyColor;
  to.lineStyle = from.lineStyle;
  to.fontHeight = from.fontHeight;
  to.fontStyle = from.fontStyle;
  to.textAlignment = from.textAlignment;
  to.accessMask = from.accessMask;
  std::memcpy(to.text, from.text, sizeof to.text);
  std::memcpy(to.fileName, from.fileName, sizeof to.fileName);
  std::memcpy(to.format, from.format, sizeof to.format);
  std::memcpy(to.formatKey, from.formatKey, sizeof to.formatKey);
  to.textKind = from.textKind;
  to.secondTextKind = from.secondTextKind;
  to.textVariableType = from.textVariableType;
  to.formatKind = from.formatKind;
}

// The default hook reports every image size as unknown, so finishElementRecord leaves the box of a
// clipped bitmap as it was until a real hook is installed.
CdsElementHooks elementHooks = {[](const char*, int32_t*, int32_t*) { return 0; }};

// Clamps instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536 and throw
// the element to the other side of the page.
int16_t to16(int64_t v) { return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// The format must hold exactly one int conversion. Results are cut to 63 characters, which the
// short variable names used here stay well below.
std::string numbered(const char* format, int32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// Only the list's references are cleared; the nodes themselves stay in heap 3 and are not released
// here.
void emptyList(CdsTokenList& list) { list = CdsTokenList{}; }

// A list of one token is an operand already and can be used directly, without compiling it into a
// result variable first.
bool single(const CdsTokenList& list) { return list.count == 1 && list.head != nullptr; }

// The group's dynamics as action writers only, so that counting and writing
// run the same code.
void groupProgram(void* context) {
  // Runs twice per group, once to count and once to write, so it must issue the same actions both
  // times and leave the frame unchanged.
  CdsFrame* f = static_cast<CdsFrame*>(context);
  const int32_t n = f->index;
  auto compiled = [&](int32_t list, const char* name) {
    // Only lists of two or more tokens need a result variable. The final 0 leaves the list as it
    // is, which keeps the second run identical to the first.
    if (f->dynamics[list].count > 1)
      CODESYSTEQWRITER_compileExpression(&f->dynamics[list], numbered(name, n).c_str(), VK_CO, CDS_TRIGGER_REPAINT, 0);
  };
  compiled(CDS_GROUP_DISABLE, "$BS12_g_disableRes.%i");
  compiled(CDS_GROUP_HIDE, "$BS12_g_hideRes.%i");
  const CdsFrame* p = f->parent;
  const struct {
    int32_t list;
    const char* name;
    uint16_t scale;
  } offsets[] = {{CDS_GROUP_X_OFFSET, "$BS12_g_xOffRes.%i", p != nullptr ? p->scaleX : uint16_t{0}},
                 {CDS_GROUP_Y_OFFSET, "$BS12_g_yOffRes.%i", p != nullptr ? p->scaleY : uint16_t{0}}};
  // Offsets are scaled by the parent frame, not by the group itself. The 0 stored as scale for a
  // group without a parent is not used, because the factor then becomes "1.0".
  for (const auto& o : offsets) {
    CdsTokenList& list = f->dynamics[o.list];
    if (list.count == 0 || list.head == nullptr) continue;
    char factor[32];
    // Frame scales are in thousandths: a parent scale of 1500 gives the factor "1.5000".
    if (p != nullptr) std::snprintf(factor, sizeof factor, "%3.4f", o.scale / 1000.0);
    else std::strcpy(factor, "1.0");
    const std::string result = numbered(o.name, n);
    // A single token goes straight into the multiplication. A longer expression is compiled into
    // the result first and then multiplied in place, so these two actions must keep their order.
    if (single(list)) {
      const CdsToken& t = list.head->token;
      CODESYSTEQWRITER_writeOperationAction("*", result.c_str(), VK_CO, t.text, CDSCONV_operandKind(t.kind), factor,
                                            VK_STRING, CDS_TRIGGER_REPAINT);
    } else {
      CODESYSTEQWRITER_compileExpression(&list, result.c_str(), VK_CO, CDS_TRIGGER_REPAINT, 0);
      CODESYSTEQWRITER_writeOperationAction("*", result.c_str(), VK_CO, result.c_str(), VK_CO, factor, VK_STRING,
                                            CDS_TRIGGER_REPAINT);
    }
  }
  compiled(CDS_GROUP_LEFT, "$BS12_g_leftRes.%i");
  compiled(CDS_GROUP_RIGHT, "$BS12_g_rightRes.%i");
  compiled(CDS_GROUP_TOP, "$BS12_g_topRes.%i");
  compiled(CDS_GROUP_BOTTOM, "$BS12_g_bottomRes.%i");
  compiled(CDS_GROUP_SCALE, "$BS12_g_scaleRes.%i");
  const CdsTokenList& angle = f->dynamics[CDS_GROUP_ANGLE];
  if (single(angle))
    CODESYSTEQWRITER_writeRotation(angle.head->token.text, CDSCONV_operandKind(angle.head->token.kind), f->centerX,
                                   f->centerY, numbered("$BS12_g_rotResX.%i", n).c_str(),
                                   numbered("$BS12_g_rotResY.%i", n).c_str());
}

// One text source from one token: the second text kind of a text with input.
void takeToken(CdsElement* e, const CdsToken& t) {
  // A reference, so that the assignment below changes the field chosen here: a text with input
  // keeps its first kind, and the token describes the second.
  int32_t& kind = e->textKind == CDS_TEXT_WITH_INPUT ? e->secondTextKind : e->textKind;
  kind = CDSCONV_operandKind(t.kind);
  STR_copy(e->text, t.text, sizeof e->text);
  const bool constant = t.kind == CDS_TOKEN_CONST || t.kind == CDS_TOKEN_NOT_CONST;
  // A constant has no variable that could receive typed input, so both input bits go.
  if (constant) e->style &= ~CDS_STYLE_TEXT_INPUT;
  e->textDisplayMode = constant ? CDS_DISPLAY_CONSTANT : CDS_DISPLAY_VARIABLE;
}

void textDisplayProgram(void* context) {
  CdsElement* e = static_cast<CdsElement*>(context);
  // Passing 0 keeps the token list intact between the counting run and the writing run that
  // convertTextDisplay makes.
  CODESYSTEQWRITER_compileExpression(&e->dynamics[CDS_PROP_TEXT_DISPLAY],
                                     numbered("$BS64_textDispRes.%i", e->elementNumber).c_str(), VK_CO,
                                     CDS_TRIGGER_REPAINT, 0);
}

// The action counter hands its program a single pointer, so everything shapeProgram needs is
// bundled here. The flag reaches the expression compiler only while write is set.
struct ShapeRun {
  CdsElement* e;
  int flag;
  bool write;  // the counting pass changes nothing
};

// The text display bit counts even while no text kind is set, because convertTextDisplay can still
// turn such an element into a variable text.
bool hasText(const CdsElement* e) { return e->textKind != CDS_TEXT_NONE || (e->style & CDS_STYLE_TEXT_DISPLAY) != 0; }
// These shapes get their angle with the sign reversed in emitDynamicShape, and need a rotation
// point only when they carry text.
bool polygonLike(const CdsElement* e) { return e->shapeKind == CDS_SHAPE_POLYGON || e->shapeKind == CDS_SHAPE_PIE; }
// Only the four edges and the scale count. A group with just offsets or an angle gets no
// per-element share in shapeProgram.
bool movesGroup(const CdsFrame* f) {
  for (int32_t l : {CDS_GROUP_LEFT, CDS_GROUP_RIGHT, CDS_GROUP_TOP, CDS_GROUP_BOTTOM, CDS_GROUP_SCALE})
    if (f->dynamics[l].count > 0) return true;
  return false;
}

void operation(const char* op, const std::string& destination, const std::string& a, int aKind, const std::string& b,
               int bKind) {
  CODESYSTEQWRITER_writeOperationAction(op, destination.c_str(), VK_CO, a.c_str(), aKind, b.c_str(), bKind,
                                        CDS_TRIGGER_REPAINT);
}

// The operand of a property: its single token, or the element's own value.
void operandOf(const CdsTokenList& list, const char* own, const char** text, int* kind) {
  // Nothing is copied: the result points into the token or at the element's own value, so both
  // must live until the operand has been written. The caller keeps the formatted style and height
  // in local buffers for that reason.
  if (list.count > 0 && list.head != nullptr) {
    *text = list.head->token.text;
    *kind = CDSCONV_operandKind(list.head->token.kind);
  } else {
    *text = own;
    *kind = VK_STRING;
  }
}

void shapeProgram(void* context) {
  // Runs once to count and once to write. The count is written ahead of the actions, so both runs
  // must produce the same number of them; changes to the element are therefore tied to r.write.
  ShapeRun& r = *static_cast<ShapeRun*>(context);
  CdsElement* e = r.e;
  // Results about position, size and rotation are named after the dynamic index, most others after
  // the element number. Table cells and fonts use the cell and record numbers instead.
  const int32_t number = e->elementNumber, index = e->dynamicIndex;
  // Both bits of the mask must be clear. Otherwise the top, bottom and toggle colour expressions
  // are left out.
  const bool edges = (e->style & CDS_STYLE_NO_EDGE_COLORS) == 0;
  auto compile = [&](int32_t list, const char* name, int32_t n, bool always = false) {
    CdsTokenList& l = e->dynamics[list];
    if (l.count > 1 || (always && l.count > 0))
      CODESYSTEQWRITER_compileExpression(&l, numbered(name, n).c_str(), VK_CO, CDS_TRIGGER_REPAINT,
                                         r.write ? r.flag : 0);
  };
  compile(CDS_PROP_LEFT, "$BS12_leftRes.%i", index);
  compile(CDS_PROP_RIGHT, "$BS12_rightRes.%i", index);
  if (edges) compile(CDS_PROP_TOP, "$BS12_topRes.%i", index);
  if (edges) compile(CDS_PROP_BOTTOM, "$BS12_bottomRes.%i", index);
  compile(CDS_PROP_DISABLE, "$BS12_disableRes.%i", number);
  // A cell's hide result is named after the cell rather than the element. resetElement carries the
  // cell number over, so successive elements of one cell share the same result.
  if ((e->style & CDS_STYLE_TABLE_CELL) != 0) compile(CDS_PROP_HIDE, "$BS12_hideCellRes.%i", e->cellNumber);
  else compile(CDS_PROP_HIDE, "$BS12_hideRes.%i", number);
  compile(CDS_PROP_FILL_FLAGS, "$BS12_fillFlagRes.%i", number);
  // The same choice of list as in finishElementRecord, which has already turned a constant there
  // into the line style.
  if (e->shapeKind == CDS_SHAPE_PIE) compile(CDS_PROP_FRAME_FLAGS, "$BS12_frmFlagRes.%i", number);
  else compile(CDS_PROP_OUTLINE_FILL_FLAGS, "$BS12_outlineFillFlagRes.%i", number);
  compile(CDS_PROP_LINE_WIDTH, "$BS12_outlineWidthRes.%i", number);
  compile(CDS_PROP_SCALE, "$BS12_scaleRes.%i", index);
  // Offsets pass r.write instead of the caller's flag, so the result replaces the expression on
  // the writing run whatever flag was given.
  for (const auto& [list, name] : {std::pair{CDS_PROP_X_OFFSET, "$BS12_xOffRes.%i"}, {CDS_PROP_Y_OFFSET, "$BS12_yOffRes.%i"}}) {
    CdsTokenList& l = e->dynamics[list];
    // The result stays in the list for the element's movement.
    if (l.count > 1)
      CODESYSTEQWRITER_compileExpression(&l, numbered(name, index).c_str(), VK_CO, CDS_TRIGGER_REPAINT, r.write);
  }
  compile(CDS_PROP_FILL_COLOR, "$BS12_intColRes.%i", number);
  compile(CDS_PROP_FRAME_COLOR, "$BS12_outColRes.%i", number);
  compile(CDS_PROP_FILL_COLOR_ALARM, "$BS12_intAlmColRes.%i", number);
  compile(CDS_PROP_FRAME_COLOR_ALARM, "$BS12_outAlmColRes.%i", number);
  if (edges) compile(CDS_PROP_TOGGLE_COLOR, "$BS12_toggleColorRes.%i", number);
  compile(CDS_PROP_TEXT_COLOR, "$BS12_fontColRes.%i", number);

  // Rotation about the centre, relative to the box middle in page coordinates.
  const CdsTokenList& angle = e->dynamics[CDS_PROP_ANGLE];
  if (angle.count > 0 && angle.head != nullptr) {
    // Works on copies, because the mapping functions change their arguments in place and the
    // element must keep its own coordinates.
    int16_t x = e->x, y = e->y, w = e->width, h = e->height, cx = e->centerX, cy = e->centerY;
    CDSCONV_mapPoint(&x, &y, e->frame);
    CDSCONV_mapPoint(&cx, &cy, e->frame);
    CDSCONV_scaleX(&w, e->frame);
    CDSCONV_scaleY(&h, e->frame);
    // For a mapped box at x 100 with width 40 the middle is 120; a mapped centre at 150 then gives
    // rx = 30.
    const int32_t rx = cx - (x + w / 2), ry = cy - (y + h / 2);
    const std::string resX = numbered("$BS12_rotResX.%i", index), resY = numbered("$BS12_rotResY.%i", index);
    // A compound polygon angle is compiled into one result, which the rotation then reads, so the
    // compile must come first. The rotation itself is written only when there is text to move. A
    // single-token angle needs no compile and is passed on directly.
    if (polygonLike(e) && angle.count > 1) {
      const std::string res = numbered("$BS12_rotRes.%i", index);
      CODESYSTEQWRITER_compileExpression(&e->dynamics[CDS_PROP_ANGLE], res.c_str(), VK_CO, CDS_TRIGGER_REPAINT, 0);
      if (hasText(e)) CODESYSTEQWRITER_writeRotation(res.c_str(), VK_CO, rx, ry, resX.c_str(), resY.c_str());
    } else if (angle.count == 1 && (!polygonLike(e) || hasText(e))) {
      CODESYSTEQWRITER_writeRotation(angle.head->token.text, CDSCONV_operandKind(angle.head->token.kind), rx, ry,
                                     resX.c_str(), resY.c_str());
    }
  }

  // A button's frame colour fills it too.
  if (r.write && e->shapeKind == CDS_SHAPE_BUTTON) {
    // Has to follow the colour expressions above, since it refers to the frame colour result they
    // compute. Depending on the flag, compiling may already have reduced the list to one token,
    // which is why both lengths are handled.
    CdsTokenList& frameColor = e->dynamics[CDS_PROP_FRAME_COLOR];
    if (frameColor.count > 1) {
      // Cleared first, because appending would otherwise put the reference behind the tokens of
      // the old fill colour.
      e->dynamics[CDS_PROP_FILL_COLOR] = CdsTokenList{};
      CDSCONV_appendToken(&e->dynamics[CDS_PROP_FILL_COLOR], numbered("$BS12_outColRes.%i", number).c_str(),
                          CDS_TOKEN_CO);
    } else if (frameColor.count == 1) {
      // Only the list header is copied, so both properties now share the same nodes.
      e->dynamics[CDS_PROP_FILL_COLOR] = frameColor;
    }
  }

  // The element's share of each moving group around it.
  for (const CdsFrame* f = e->frame; f != nullptr; f = f->parent) {
    // Walks from the innermost frame outwards. Each moving group costs six actions, so deep
    // nesting quickly uses up the painter's limit.
    if (!movesGroup(f)) continue;
    char suffix[32];
    // With dynamic index 12 and group 3 the suffix is ".12.3". The share "$BS12_g_XOffset.12.3"
    // thus stays distinct from the group's own "$BS12_g_XOffset.3".
    std::snprintf(suffix, sizeof suffix, ".%d.%d", index, f->index);
    const std::string xs = numbered("$BS12_g_XScale.%i", f->index), xo = numbered("$BS12_g_XOffset.%i", f->index);
    const std::string ys = numbered("$BS12_g_YScale.%i", f->index), yo = numbered("$BS12_g_YOffset.%i", f->index);
    const std::string W = std::string("$BS12_g_WOffset") + suffix, X = std::string("$BS12_g_XOffset") + suffix;
    const std::string H = std::string("$BS12_g_HOffset") + suffix, Y = std::string("$BS12_g_YOffset") + suffix;
    operation("*", W, std::to_string(e->width), VK_STRING, xs, VK_CO);
    // The position is taken relative to the group's origin, scaled, then shifted. An element at
    // 130 in a group at 100, with scale 2 and offset 5, gets 30 * 2 + 5 = 65. Adding the offset
    // before the multiplication would scale it as well.
    operation("*", X, std::to_string(e->x - f->x), VK_STRING, xs, VK_CO);
    operation("+", X, X, VK_CO, xo, VK_CO);
    operation("*", H, std::to_string(e->height), VK_STRING, ys, VK_CO);
    operation("*", Y, std::to_string(e->y - f->y), VK_STRING, ys, VK_CO);
    operation("+", Y, Y, VK_CO, yo, VK_CO);
  }

  // Font expressions: one text of name, style and height.
  const CdsTokenList &fontName = e->dynamics[CDS_PROP_FONT_NAME], &fontFlags = e->dynamics[CDS_PROP_FONT_FLAGS],
                     &fontHeight = e->dynamics[CDS_PROP_FONT_HEIGHT];
  // One dynamic font property is enough to write the whole font text; the properties without an
  // expression are filled in from the element's fixed values.
  if (fontName.count > 0 || fontFlags.count > 0 || fontHeight.count > 0) {
    char style[8], height[8];
    // Eight bytes are enough: a 16-bit value has at most five digits.
    std::snprintf(style, sizeof style, "%hu", e->fontStyle);
    std::snprintf(height, sizeof height, "%hu", e->fontHeight);
    const char *nameText, *styleText, *heightText;
    int nameKind, styleKind, heightKind;
    operandOf(fontName, e->fontName, &nameText, &nameKind);
    operandOf(fontFlags, style, &styleText, &styleKind);
    operandOf(fontHeight, height, &heightText, &heightKind);
    CODESYSTEQWRITER_writeFontText(numbered("$BS64_fontRes.%i", e->recordNumber).c_str(), nameText, nameKind,
                                   styleText, styleKind, heightText, heightKind, e->fontName, e->frame);
    // Set on the writing run only, so that counting leaves no trace on the element.
    if (r.write) e->style |= CDS_STYLE_FONT_WRITTEN;
  }
  const CdsTokenList& textFlags = e->dynamics[CDS_PROP_TEXT_FLAGS];
  if (single(textFlags)) {
    CODESYSTEQWRITER_writeTextAlignment(e->recordNumber, textFlags.head->token.text);
    if (r.write) e->textAlignment = 128;
  }
}

}  // namespace

// Returns the table itself, so a hook is installed by assigning to its member.
CdsElementHooks& CDSCONV_elementHooks() { return elementHooks; }

CdsElement* CDSCONV_element() {
  CdsWorkBuffers* b = CDSCONV_buffers();
  return b != nullptr ? b->element : nullptr;
}

// Prepares the current element for the next record. A fresh reset applies default font height and
// line width and drops the frame. Otherwise the look, group depth and frame of the previous
// element carry over. Dynamic properties, actions, points and text are cleared either way.
void CDSCONV_resetElement(int fresh) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr) return;
  CdsSession* session = CDSCONV_session();
  // Each reset takes a new record number. The dynamic and element counters are only read here, so
  // several records can share those numbers.
  if (session != nullptr) ++session->elementRecordCounter;
  // Whatever is to survive must be read before the memset below.
  const int16_t lineWidth = e->lineWidth;
  // Of the style word only the fill and outline modes carry over; bitmap, text and input bits
  // start at zero.
  const uint32_t modes = e->style & (CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE);
  const uint16_t fontStyle = e->fontStyle, fontHeight = e->fontHeight;
  const uint8_t alignment = e->textAlignment;
  const CdsRgb fill = e->fillColor, frameColor = e->frameColor;
  const uint16_t cell = e->cellNumber, depth = e->groupDepth;
  CdsFrame* frame = e->frame;
  std::memset(e, 0, sizeof *e);
  // Width and height stay 0 from the memset; only the position and the centre use -1 for "not
  // set".
  e->x = e->y = e->centerX = e->centerY = -1;
  e->textId = -1;
  e->textVariableType = -1;
  e->formatKind = 3;
  std::strcpy(e->fontName, "Arial");
  if (session != nullptr) {
    e->recordNumber = session->elementRecordCounter;
    e->dynamicIndex = session->dynamicCounter;
    e->elementNumber = session->elementCounter;
  }
  // Kept even on a fresh reset. Only resetPageState brings it back to 0, by clearing the element
  // beforehand.
  e->cellNumber = cell;
  if (fresh) {
    e->fontHeight = 12;
    e->lineWidth = 1;
    return;
  }
  e->groupDepth = depth;
  e->frame = frame;
  e->lineWidth = lineWidth;
  e->style = modes;
  e->fontStyle = fontStyle;
  e->fontHeight = fontHeight;
  e->textAlignment = alignment;
  e->fillColor = fill;
  e->frameColor = frameColor;
}

void CDSCONV_resetPageState() {
  // Must precede the reset, which would otherwise carry the old page's cell number into the new
  // one.
  if (CdsElement* e = CDSCONV_element(); e != nullptr) std::memset(e, 0, sizeof *e);
  CDSCONV_resetElement(1);
  CdsParseState& s = CDSCONV_parseState();
  s.startHook = nullptr;
  s.textHook = nullptr;
  s.endHook = nullptr;
  for (SavedState*& slot : saved) slot = nullptr;  // their heap went with the last page
}

void CDSCONV_saveElementState(int32_t depth) {
  const CdsElement* e = CDSCONV_element();
  // Depth counts from 1. Groups nested deeper than CDS_SAVED_STATES are silently not saved, and
  // the matching restore does nothing either.
  if (e == nullptr || depth < 1 || depth > CDS_SAVED_STATES) return;
  SavedState*& slot = saved[depth - 1];
  if (slot == nullptr) slot = static_cast<SavedState*>(MU_allocHeap3(sizeof(SavedState)));
  // After a failed allocation the slot stays null, and restoreElementState then leaves the element
  // alone.
  if (slot == nullptr) return;
  copyPassedOn(*slot, *e);
  slot->bitmapBits = e->style & SAVED_STYLE;
  slot->inputType = e->style & CDS_STYLE_INPUT_TYPE;
}

void CDSCONV_restoreElementState(int32_t depth) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr || depth < 1 || depth > CDS_SAVED_STATES || saved[depth - 1] == nullptr) return;
  // The slot is read but not consumed, so one saved state can be applied to every element of the
  // group in turn.
  const SavedState* slot = saved[depth - 1];
  copyPassedOn(*e, *slot);
  // The passed-on bits are cleared before the OR; otherwise a bit set in the element but not in
  // the group would survive.
  e->style = (e->style & ~(SAVED_STYLE | CDS_STYLE_INPUT_TYPE)) | slot->bitmapBits | slot->inputType;
}

void CDSCONV_finishElementRecord() {
  // The steps build on each other: the natural image size must be set before the outline widens
  // the box, and the format keys are chosen while "%s" is still in the format, which the last step
  // may empty.
  CdsElement* e = CDSCONV_element();
  if (e == nullptr) return;
  const CdsFrame* f = e->frame;
  // 1. A clipped bitmap takes its image's natural size, through the frame's scale.
  const uint32_t mode = (e->style & CDS_STYLE_BITMAP_MODE) >> 15;
  if ((e->style & CDS_STYLE_BITMAP) != 0 && mode == CDS_BITMAP_CLIP) {
    int32_t w = 0, h = 0;
    // Without a definite answer and a size of at least 1 by 1, the box keeps its size.
    if (elementHooks.imageSize(e->fileName, &w, &h) == 1 && w >= 1 && h >= 1) {
      // Clamped before scaling, because the scale functions work on 16-bit values.
      int16_t sw = to16(w), sh = to16(h);
      CDSCONV_scaleX(&sw, f);
      CDSCONV_scaleY(&sh, f);
      e->width = sw;
      e->height = sh;
      // 1000 means unscaled. Under any other scale the box no longer has the image's natural size,
      // so the mode changes from clipping to stretching.
      if (f != nullptr && (f->scaleX != 1000 || f->scaleY != 1000))
        e->style = (e->style & ~CDS_STYLE_BITMAP_MODE) | (CDS_BITMAP_ANISOTROPIC << 15);
    }
  }
  // 2. A constant frame-flags expression is the line style.
  CdsTokenList& flags = e->dynamics[e->shapeKind == CDS_SHAPE_PIE ? CDS_PROP_FRAME_FLAGS : CDS_PROP_OUTLINE_FILL_FLAGS];
  if (single(flags) && flags.head->token.kind == CDS_TOKEN_CONST) {
    e->lineStyle = static_cast<uint8_t>(std::atoi(flags.head->token.text));
    // Emptied so that the property no longer counts as dynamic.
    emptyList(flags);
  }
  // 3. The outline is drawn around the box.
  if ((e->style & CDS_STYLE_OUTLINE) != 0) {
    if (e->lineWidth > 1 && e->shapeKind != CDS_SHAPE_LINE && e->shapeKind != CDS_SHAPE_POLYLINE) {
      // Whole halves only: line width 5 gives half = 2, so a box at 10,10 of 100 by 50 becomes 8,8
      // of 104 by 54.
      const int16_t half = static_cast<int16_t>(e->lineWidth / 2);
      e->x = to16(e->x - half);
      e->y = to16(e->y - half);
      e->width = to16(e->width + 2 * half);
      e->height = to16(e->height + 2 * half);
      // A box pushed over the page edge starts at 0 but keeps its widened size.
      if (e->x < 0) e->x = 0;
      if (e->y < 0) e->y = 0;
    }
  } else if (e->shapeKind != CDS_SHAPE_LINE) {
    // Without an outline the box loses one unit each way. A size of 1 is kept, so that nothing
    // shrinks to zero.
    if (e->width > 1) --e->width;
    if (e->height > 1) --e->height;
  }
  // 4. Display formats of the time types and of booleans and enumerations.
  const CdsSession* s = CDSCONV_session();
  const bool own = s != nullptr && (s->flags & CDS_FLAG_TIME_FORMATS) != 0;
  const bool percentS = std::strstr(e->format, "%s") != nullptr;
  auto key = [&](const char* sessionFormat, const char* fallback) {
    // The session's format wins only when the session asks for its own formats and this one is not
    // empty.
    STR_copy(e->formatKey, own && sessionFormat[0] != '\0' ? sessionFormat : fallback, sizeof e->formatKey);
  };
  switch (e->textVariableType) {
    case 0:
      if (percentS) STR_copy(e->formatKey, "cds_boolean", sizeof e->formatKey);
      break;
    // own is false without a session, so the empty string here also avoids reading through a null
    // pointer.
    case 7: key(own ? s->timeFormat : "", "time_24"); break;
    case 18: key(own ? s->dateFormat : "", "date_26"); break;
    case 19: key(own ? s->timeFormat : "", "time_23"); break;
    case 20: key(own ? s->dateTimeFormat : "", "date_27"); break;
    case 10:
      // Only a "%s" format shows the enumeration's text; with any other format the number stays as
      // it is.
      if (!percentS) break;
      if ((e->style & CDS_STYLE_TEXT_INPUT) != 0) {
        e->textKind = CDS_TEXT_ENUM_TOGGLE;
        CDSCONV_addAction(&e->actions, 3, CDS_TOKEN_CO, numbered("$BS12_toggleSrc.%d", e->recordNumber).c_str(), 0,
                          "");
      } else {
        // The copy is needed because the text is both source and destination of the snprintf
        // below. The limit of 999 characters lets two copies and the fixed parts fit into the 2048
        // bytes.
        char variable[1000];  // twice into the text
        STR_copy(variable, e->text, sizeof variable);
        e->textKind = CDS_TEXT_INTERNAL;
        // For plc.mode this gives "$BS64_enum_plc.mode[@CO_plc.mode@]", matching the names under
        // which emitEnumTexts stores each value's text.
        std::snprintf(e->text, sizeof e->text, "$BS64_enum_%s[@CO_%s@]", variable, variable);
      }
      break;
    default: break;
  }
  // 5. A bare "%s" is the text itself; a hidden input shows its number as text.
  if (std::strcmp(e->format, "%s") == 0) e->format[0] = '\0';
  if (e->textKind == CDS_TEXT_VARIABLE && (e->style & CDS_STYLE_TEXT_INPUT) == (2u << 10))
    if (char* d = std::strstr(e->format, "%d"); d != nullptr) d[1] = 's';
}

void CDSCONV_emitGroupDynamics(CdsFrame* frame) {
  if (frame == nullptr) return;
  // The count has to be known first, since it is written in front of the actions.
  const int32_t n = CODESYSTEQWRITER_countActionsOf(groupProgram, frame);
  if (CDSCONV_tooManyActions(n)) return;
  if (n == 0) return;
  CODESYSTEQWRITER_emitEventP(n, frame->x, frame->y, 0);
  groupProgram(frame);
  // Two zeros close the event painter, as after every emitEventP call in the converter files here.
  CODESYSTEQWRITER_writeVarint(0);
  CODESYSTEQWRITER_writeVarint(0);
}

void CDSCONV_convertTextDisplay() {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr) return;
  // Whatever the outcome below, the list is emptied at the end; its content lives on only in the
  // element's text fields.
  CdsTokenList& list = e->dynamics[CDS_PROP_TEXT_DISPLAY];
  if (list.count == 0 || list.head == nullptr) {
    // A text display without an expression shows the element's variable.
    if ((e->style & CDS_STYLE_TEXT_DISPLAY) != 0) e->textKind = CDS_TEXT_VARIABLE;
  } else if (single(list)) {
    takeToken(e, list.head->token);
  } else if (const int32_t n = CODESYSTEQWRITER_countActionsOf(textDisplayProgram, e); n == 0) {
    // No actions came out of the expression. With exactly two tokens the first is still used as
    // the text source; anything else leaves the text unchanged.
    if (list.count == 2 && list.head->next != nullptr) {
      const CdsToken& a = list.head->token;
      const CdsToken& b = list.head->next->token;
      char shown[600];
      std::snprintf(shown, sizeof shown, "%d:'%s', %d:'%s'", a.kind, a.text, b.kind, b.text);
      LOG_print(0, "Unknown expr in text-display [%s]\n", shown);
      takeToken(e, a);
    } else {
      LOG_print(0, "Unknown expr in text-display\n");
    }
  } else if (!CDSCONV_tooManyActions(n)) {
    CODESYSTEQWRITER_emitEventP(n, e->x, e->y, 0);
    textDisplayProgram(e);
    CODESYSTEQWRITER_writeVarint(0);
    CODESYSTEQWRITER_writeVarint(0);
    // The text now refers to the computed result. Input is switched off, because a computed value
    // has no variable to write back to.
    e->textKind = CDS_TEXT_INTERNAL;
    STR_copy(e->text, numbered("$BS64_textDispRes.%i", e->elementNumber).c_str(), sizeof e->text);
    e->style &= ~CDS_STYLE_TEXT_INPUT;
    e->textDisplayMode = CDS_DISPLAY_COMPUTED;
  }
  emptyList(list);
}

void CDSCONV_bezierPoint(CdsPointNode* result, const CdsPointNode* p0, const CdsPointNode* p1, const CdsPointNode* p2,
                         const CdsPointNode* p3, int32_t t) {
  // Interpolates with t in thousandths and truncates towards zero: from 0 to 10 at t = 250 gives
  // 2. The difference is widened to 32 bits, as the product would overflow 16.
  auto lerp = [t](int16_t a, int16_t b) { return to16(a + (int32_t{b} - a) * t / 1000); };
  // Repeated interpolation: four control points give three, then two, then the curve point. At t =
  // 0 and t = 1000 this yields exactly p0 and p3.
  const int16_t ax = lerp(p0->x, p1->x), ay = lerp(p0->y, p1->y);
  const int16_t bx = lerp(p1->x, p2->x), by = lerp(p1->y, p2->y);
  const int16_t cx = lerp(p2->x, p3->x), cy = lerp(p2->y, p3->y);
  const int16_t dx = lerp(ax, bx), dy = lerp(ay, by);
  const int16_t ex = lerp(bx, cx), ey = lerp(by, cy);
  result->x = lerp(dx, ex);
  result->y = lerp(dy, ey);
}

void CDSCONV_flattenBezier(CdsPointList* points) {
  if (points == nullptr) return;
  // Points into the old list, which stays untouched until the new one replaces it at the end.
  std::vector<const CdsPointNode*> in;
  int32_t i = 0;
  for (const CdsPointNode* p = points->head; p != nullptr && i < points->count; p = p->next, ++i) in.push_back(p);
  const int32_t n = static_cast<int32_t>(in.size());
  CdsPointList out{};
  if (n < 4) {
    // Never more than the list holds.
    const int32_t copy = std::min(3 - n % 3, n);
    for (int32_t k = 0; k < copy; ++k) CDSCONV_appendPoint(&out, in[k]->x, in[k]->y);
  } else {
    // Neighbouring segments share an end point, so 4 points make one segment and 7 make two.
    const int32_t segments = (n - 1) / 3;
    for (int32_t s = 0; s < segments; ++s)
      for (int32_t t = 0; t <= 1000; t += 100) {
        // Each segment adds eleven points, both ends included, so a shared end point appears twice
        // in the result.
        CdsPointNode p{};
        CDSCONV_bezierPoint(&p, in[3 * s], in[3 * s + 1], in[3 * s + 2], in[3 * s + 3], t);
        CDSCONV_appendPoint(&out, p.x, p.y);
      }
    // Points left over after the last full segment are kept as straight corners: of 6 points, the
    // last two.
    for (int32_t k = 3 * segments + 1; k < n; ++k) CDSCONV_appendPoint(&out, in[k]->x, in[k]->y);
  }
  *points = out;
}

void CDSCONV_emitDynamicShape(int flag) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr) return;
  CdsTokenList& angle = e->dynamics[CDS_PROP_ANGLE];
  if (polygonLike(e) && angle.count > 1) {
    // Polygons turn the other way.
    CDSCONV_appendToken(&angle, "-1", CDS_TOKEN_CONST);
    // Tokens are in postfix order, so this multiplies the whole angle by -1. A second call for the
    // same element would reverse it again.
    CDSCONV_appendToken(&angle, "*", CDS_TOKEN_OP);
  }
  ShapeRun run{e, flag, false};
  const int32_t n = CODESYSTEQWRITER_countActionsOf(shapeProgram, &run);
  // From here on shapeProgram may change the element, so the count above must already be taken.
  run.write = true;
  if (CDSCONV_tooManyActions(n)) {
    // No painter, but the element still refers to the results it would compute.
    CODESYSTEQWRITER_countActionsOf(shapeProgram, &run);
    return;
  }
  if (n > 0) CODESYSTEQWRITER_emitEventP(n, e->x, e->y, 0);
  // Runs even when there are no actions, because it also adjusts the element, such as a button
  // taking its single frame colour token as fill colour.
  shapeProgram(&run);
  if (n > 0) {
    CODESYSTEQWRITER_writeVarint(0);
    CODESYSTEQWRITER_writeVarint(0);
  }
}

// An event painter holds fewer than 256 actions; a larger one is not written.
bool CDSCONV_tooManyActions(int32_t n) {
  if (n < 256) return false;
  LOG_error(0, "Number of actions in an event painter exceeded (%d).\n", n);
  return true;
}
