// The emulated scrollbar: the page format has no scrollbar object, so one is
// built from rectangles, buttons and an event painter whose repaint actions keep
// the variable inside its bounds and lay the page areas out around the knob. The
// knob itself is a slider button (its drag writes the variable) and the range
// rectangle tells it how far it may travel.
#include "codesys/cdsconv_scrollbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_scrollbar_records.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/heap.h"
#include "core/str.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

namespace cdsrec {

void writeOperand(const Operand& o) { CODESYSTEQWRITER_writeOperand(o.kind, o.text.c_str()); }

void writeCompare(const Compare& c) {
  CODESYSTEQWRITER_writeComparisonOperand(c.op, c.left.kind, c.left.text.c_str(), c.right.kind, c.right.text.c_str());
}

// The second number tells the shape: 4 for no condition, 0 for one comparison, 1 or 2 for a pair.
// At most two comparisons are written, so a Condition must not hold more.
void writeCondition(const Condition& c) {
  if (c.compares.empty()) {
    CODESYSTEQWRITER_writeVarint(3), CODESYSTEQWRITER_writeVarint(4);
  } else if (c.compares.size() == 1) {
    CODESYSTEQWRITER_writeVarint(3), CODESYSTEQWRITER_writeVarint(0);
    writeCompare(c.compares[0]);
  } else {
    // Two leaves joined by AND (1) or OR (2).
    CODESYSTEQWRITER_writeVarint(3), CODESYSTEQWRITER_writeVarint(c.anyOf ? 2 : 1);
    writeCompare(c.compares[0]);
    writeCompare(c.compares[1]);
  }
}

// The parameter count goes ahead of the parameters and has to match them, since the operands
// follow one another without separators.
void writeRecord(const Record& r) {
  CODESYSTEQWRITER_writeVarint(7), CODESYSTEQWRITER_writeVarint(r.trigger), CODESYSTEQWRITER_writeVarint(r.code);
  writeOperand(r.destination);
  writeOperand(r.source);
  CODESYSTEQWRITER_writeVarint(static_cast<int32_t>(r.params.size()));
  for (const Operand& p : r.params) writeOperand(p);
  writeCondition(r.condition);
}

// The context must be a vector of Record; the cast cannot check it.
void writeRecords(void* context) {
  for (const Record& r : *static_cast<const std::vector<Record>*>(context)) writeRecord(r);
}

void writeRepaint(const Repaint& r) {
  CODESYSTEQWRITER_writeVarint(11), CODESYSTEQWRITER_writeVarint(r.property);
  writeOperand(r.value);
  writeCondition(r.condition);
}

void writeRepaints(void* context) {
  for (const Repaint& r : static_cast<const Extras*>(context)->repaints) writeRepaint(r);
}

// The writer passes one context to both callbacks, the Extras, while writeRecords expects the bare
// vector. This function bridges the two.
void writeExtraRecords(void* context) { writeRecords(&static_cast<Extras*>(context)->actions); }

// Sets up the writer's shared extras for the part emitted next. The counts are taken now but the
// lists are read later through the pointer, so `extras` must stay alive and unchanged until the
// part is written.
void arm(Extras& extras, bool input) {
  CdsCommonExtras& x = CODESYSTEQWRITER_commonExtras();
  x = CdsCommonExtras{};
  x.actions = static_cast<int32_t>(extras.actions.size());
  x.writeActions = writeExtraRecords;
  x.repaints = static_cast<int32_t>(extras.repaints.size());
  x.writeRepaints = writeRepaints;
  x.context = &extras;
  x.input = input ? 1 : 0;
}

// Runs over the steps twice, because the number of actions is handed over before the first one is
// written and an expression may compile to several. CODESYSTEQWRITER_expressionActionCount must
// therefore agree with what CODESYSTEQWRITER_compileExpression writes. An expression step uses
// only its record's destination and trigger.
void emitEventP(int32_t x, int32_t y, const std::vector<Step>& steps) {
  int32_t count = 0;
  for (const Step& s : steps)
    count += s.expression != nullptr ? CODESYSTEQWRITER_expressionActionCount(s.expression) : 1;
  CODESYSTEQWRITER_emitEventP(count, x, y, 0);
  for (const Step& s : steps) {
    if (s.expression != nullptr)
      CODESYSTEQWRITER_compileExpression(s.expression, s.record.destination.text.c_str(), s.record.destination.kind,
                                         s.record.trigger, 0);
    else
      writeRecord(s.record);
  }
  CODESYSTEQWRITER_writeVarint(0);
  CODESYSTEQWRITER_writeVarint(0);
}

// The pattern must hold exactly one integer conversion. Results are cut at 127 characters.
std::string format(const char* pattern, int32_t n) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, n);
  return text;
}

// The element record as a plain part: no text, no actions, only the dynamics
// that hide or disable the whole scrollbar.
void plainPart(CdsElement* e, int16_t x, int16_t y, int16_t w, int16_t h, bool interior, bool outline,
               const CdsRgb& fill) {
  // This overwrites the shared element record, so anything still needed from it, such as the bound
  // expressions or the box, must be copied before the first part is made.
  for (int i = 0; i < CDS_PROPERTIES; ++i)
    if (i != CDS_PROP_HIDE && i != CDS_PROP_DISABLE) e->dynamics[i] = {};
  e->actions = {};
  e->points = {};
  e->textKind = e->secondTextKind = 0;
  e->text[0] = e->fileName[0] = e->format[0] = '\0';
  e->tooltip[0] = '\0';
  e->textId = -1;
  // Bit 1 marks a filled part, bit 2 an unfilled one, and 4 adds the outline: filled with outline
  // gives 5, the unfilled page areas get 2.
  e->style = (interior ? 1u : 2u) | (outline ? 4u : 0u);
  e->fillColor = fill;
  e->frameColor = {0, 0, 0};
  e->lineWidth = 1;
  e->x = x, e->y = y, e->width = w, e->height = h;
}

}  // namespace cdsrec

using namespace cdsrec;

namespace {

constexpr CdsRgb FACE{212, 208, 200};
constexpr CdsRgb TRACK{230, 230, 230};

// Every other kind counts as a constant, which covers the literal bounds held as VK_STRING.
int32_t tokenKind(int32_t valueKind) {
  return valueKind == VK_PPO ? CDS_TOKEN_VAR : valueKind == VK_CO ? CDS_TOKEN_CO : CDS_TOKEN_CONST;
}

// Clamps instead of wrapping: 40000 becomes 32767, not a negative coordinate.
int16_t to16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Prints six decimals, so 0.5 becomes "0.500000" and a step below half a millionth becomes zero.
std::string printed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf", v);
  return text;
}

// Everything the parts of one scrollbar share.
struct Bar {
  ScrollbarParams* p;
  // `constant` means both bounds are literals. Only then is `reversed` worked out here; with
  // variable bounds it stays false and the page tests the order itself through $BS2_sbar_reversed.
  bool horizontal, whole, constant, reversed;
  // Use these only when `constant` is set; a bound given by a variable has no number yet while the
  // page is being written.
  double lo, hi;
  int16_t x, y, length, thickness, button, knob;
  // `n` is the dynamic counter as it stood before the page areas: the first area uses n in its
  // variable names, the second n + 1. `s` numbers the scrollbar and names its range variable.
  int32_t n, s;
  Operand variable, lower, upper;
};

// The variable is still short of the bound it moves to.
Condition shortOf(const Bar& b, bool towardUpper) {
  const Operand& bound = towardUpper ? b.upper : b.lower;
  // Which bound is the larger is unknown until the page runs, so the test can only ask whether the
  // variable differs from the bound.
  if (!b.constant) return {{{OP_NE, b.variable, bound}}};
  // For a lower bound of 100 and an upper bound of 0, `reversed` is true. Moving toward the upper
  // bound then gives false, and the test becomes variable > 0.
  const bool below = towardUpper != b.reversed;  // the bound lies above the variable's way
  return {{{below ? OP_LT : OP_GT, b.variable, bound}}};
}

// The whole part of a difference of bounds, kept within long whatever the bounds.
long wholePart(double d) {
  // Lies below the 64-bit limit of about 9.22e18. Converting a NaN or a double out of range to an
  // integer is undefined in C++, hence the check and the clamp before the cast.
  constexpr double kLongRange = 9.0e18;
  return static_cast<long>(std::isnan(d) ? 0.0 : std::clamp(d, -kLongRange, kLongRange));
}

std::string arrowStep(const Bar& b, bool towardUpper) {
  // True when the value has to grow. With bounds 100 to 0, going toward the upper bound means
  // counting down, so a whole-number variable gets "-1".
  const bool up = towardUpper != b.reversed;
  if (b.whole) return up ? "1" : "-1";
  // A hundredth of the range: bounds 0 and 50 give 0.500000 per press.
  const double step = std::fabs(b.hi - b.lo) / 100;
  return printed(up ? step : -step);
}

std::string fastStep(const Bar& b, bool towardUpper) {
  // The difference carries the direction in its sign, so reversed bounds need no case of their
  // own.
  const double d = towardUpper ? b.hi - b.lo : b.lo - b.hi;
  if (b.whole || std::fabs(d) >= 5) {
    // A fifth of the range, cut to a whole number: 0 to 100 gives 20 one way and -20 the other. A
    // range of 7 would give 1 and is raised to 2, so that a page step stays larger than the
    // arrow's step of 1.
    long q = wholePart(d) / 5;
    if (std::labs(q) < 2) q = d < 0 ? -2 : 2;
    return std::to_string(q);
  }
  // Reached only for fractional variables with a range under 5: 0 to 1 gives 0.200000.
  return printed(d / 5);
}

// Draws the arrow on a button whose corner is (bx, by), with the tip toward the bar's near end for
// `first` and toward the far end otherwise. With button and thickness both 20, the first
// horizontal arrow has the points (5,10), (15,5) and (15,15).
void emitArrowTriangle(CdsElement* e, const Bar& b, int16_t bx, int16_t by, bool first) {
  // (b x T) horizontal, (T x b) vertical, each point relative to its button.
  const int32_t B = b.button, T = b.thickness;
  int32_t pts[3][2];
  if (b.horizontal) {
    if (first) {
      const int32_t q[3][2] = {{B / 4, T / 2}, {3 * B / 4, T / 4}, {3 * B / 4, 3 * T / 4}};
      std::memcpy(pts, q, sizeof pts);
    } else {
      const int32_t q[3][2] = {{3 * B / 4, T / 2}, {B / 4, T / 4}, {B / 4, 3 * T / 4}};
      std::memcpy(pts, q, sizeof pts);
    }
  } else if (first) {
    const int32_t q[3][2] = {{T / 2, B / 4}, {T / 4, 3 * B / 4}, {3 * T / 4, 3 * B / 4}};
    std::memcpy(pts, q, sizeof pts);
  } else {
    const int32_t q[3][2] = {{T / 2, 3 * B / 4}, {T / 4, B / 4}, {3 * T / 4, B / 4}};
    std::memcpy(pts, q, sizeof pts);
  }
  // The part's box is taken from the points themselves. The 20 by 20 arrow on a button at (100,50)
  // gets its corner at (105,55) and a size of 10 by 10.
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (auto& p : pts) {
    p[0] += bx, p[1] += by;
    minX = std::min(minX, p[0]), minY = std::min(minY, p[1]);
    maxX = std::max(maxX, p[0]), maxY = std::max(maxY, p[1]);
  }
  plainPart(e, to16(minX), to16(minY), to16(maxX - minX), to16(maxY - minY), true, false, {0, 0, 0});
  e->style |= CDS_STYLE_TEXT_OVER_SHAPE;  // a press goes through to the button
  // The points go in after plainPart, which empties the list.
  for (const auto& p : pts) CDSCONV_appendPoint(&e->points, to16(p[0]), to16(p[1]));
  CODESYSTEQWRITER_emitPolygon(e);
}

// The repaint program of the position event painter.
std::vector<Step> positionProgram(const Bar& b, CdsTokenList* lowerList, CdsTokenList* upperList, CdsTokenList* knob,
                                  int32_t m) {
  // The order of the steps matters: computed bounds first, then the variable is brought inside
  // them, then the knob offset is worked out from the corrected variable, and last come the values
  // derived from that offset.
  std::vector<Step> steps;
  auto write = [&](const Operand& destination, const Operand& source, Condition c = {}) {
    steps.push_back({Record{TRIG_REPAINT_CODE, ACTION_WRITE, destination, source, {}, std::move(c)}, nullptr});
  };
  auto operation = [&](const std::string& destination, const char* op, const Operand& a, const Operand& c) {
    steps.push_back({Record{TRIG_REPAINT_CODE, ACTION_OPERATION, co(destination), str(op), {a, c}, {}}, nullptr});
  };
  // A list is passed only for a bound made of several tokens. Its result goes into the same
  // variable that CDSCONV_emitScrollbar put in place of the bound, so the steps below read the
  // finished value.
  if (lowerList != nullptr)
    steps.push_back({Record{TRIG_REPAINT_CODE, 0, co(format("$BS12_lowBndRes.%d", m)), {}, {}, {}}, lowerList});
  if (upperList != nullptr)
    steps.push_back({Record{TRIG_REPAINT_CODE, 0, co(format("$BS12_uppBndRes.%d", m)), {}, {}, {}}, upperList});
  const Operand& v = b.variable;
  const Operand reversedFlag = co("$BS2_sbar_reversed");
  if (b.constant) {
    if (!b.reversed) {
      write(v, b.upper, {{{OP_GT, v, b.upper}}});
      write(v, b.lower, {{{OP_LT, v, b.lower}}});
    } else {
      // With reversed bounds the upper one is the smaller number. For 100 to 0, a value of -5 is
      // set to 0 and a value of 120 to 100.
      write(v, b.upper, {{{OP_LT, v, b.upper}}});
      write(v, b.lower, {{{OP_GT, v, b.lower}}});
    }
  } else {
    // The flag's name has no number, so scrollbars on one page share it. Each program sets it
    // again before its own tests, and those tests must stay after these two writes.
    write(reversedFlag, str("1"), {{{OP_GT, b.lower, b.upper}}});
    write(reversedFlag, str("0"), {{{OP_LE, b.lower, b.upper}}});
    const Compare normal{OP_EQ, reversedFlag, str("0")}, reversed{OP_EQ, reversedFlag, str("1")};
    write(v, b.lower, {{{OP_LT, v, b.lower}, normal}});
    write(v, b.lower, {{{OP_GT, v, b.lower}, reversed}});
    write(v, b.upper, {{{OP_GT, v, b.upper}, normal}});
    write(v, b.upper, {{{OP_LT, v, b.upper}, reversed}});
  }
  const std::string offset = format(b.horizontal ? "$BS12_xOffRes.%d" : "$BS12_yOffRes.%d", b.n);
  steps.push_back({Record{TRIG_REPAINT_CODE, 0, co(offset), {}, {}, {}}, knob});
  const char* sizeName = b.horizontal ? "$BS12_WOffset.%d" : "$BS12_HOffset.%d";
  const char* moveName = b.horizontal ? "$BS12_XOffset.%d" : "$BS12_YOffset.%d";
  // The first page area grows by the offset, while the second moves along by it and shrinks by it.
  // With an offset of 30 the second area starts 30 pixels further on and is 30 shorter.
  write(co(format(sizeName, b.n)), co(offset));
  write(co(format(moveName, b.n + 1)), co(offset));
  operation(format(sizeName, b.n + 1), "*", co(offset), str("-1"));
  if (!b.constant) {
    // The operands are swapped because the first area leads to the lower bound on a horizontal bar
    // and to the upper one on a vertical bar. For 0 to 100 a horizontal bar gets -100, so its
    // first area steps by -20 and its second by 20.
    if (b.horizontal) operation("$BS24_tmp0", "-", b.lower, b.upper);
    else operation("$BS24_tmp0", "-", b.upper, b.lower);
    operation(format("$BS12_scrbarFastIncrPlus.%d", b.n), "/", co("$BS24_tmp0"), str("5"));
    operation(format("$BS12_scrbarFastIncrMinus.%d", b.n + 1), "/", co("$BS24_tmp0"), str("-5"));
    // Plus belongs to the first button and Minus to the second, whatever their signs. Unlike the
    // page steps, these fixed steps hold no difference of bounds, so the reversed flag has to swap
    // them.
    const char* plus = b.horizontal ? "-1" : "1";
    const char* minus = b.horizontal ? "1" : "-1";
    const Compare normal{OP_EQ, reversedFlag, str("0")}, reversed{OP_EQ, reversedFlag, str("1")};
    write(co(format("$BS12_scrbarIncrPlus.%d", b.n)), str(plus), {{normal}});
    write(co(format("$BS12_scrbarIncrPlus.%d", b.n)), str(minus), {{reversed}});
    write(co(format("$BS12_scrbarIncrMinus.%d", b.n)), str(minus), {{normal}});
    write(co(format("$BS12_scrbarIncrMinus.%d", b.n)), str(plus), {{reversed}});
  }
  return steps;
}

// The knob offset as a token list: the share of the range the value has covered
// times the knob's travel.
void knobOffsetList(CdsTokenList* list, const Bar& b) {
  // The tokens are in postfix order. A vertical bar has its upper bound at the top, so it takes 1
  // minus the share. With bounds 0 to 100, a value of 25 and a travel of 200, a horizontal knob is
  // offset by 50 and a vertical one by 150.
  if (!b.horizontal) CDSCONV_appendToken(list, "1", CDS_TOKEN_CONST);
  CDSCONV_appendToken(list, b.variable.text.c_str(), tokenKind(b.variable.kind));
  CDSCONV_appendToken(list, b.lower.text.c_str(), tokenKind(b.lower.kind));
  CDSCONV_appendToken(list, "-", CDS_TOKEN_OP);
  if (b.constant) {
    // With literal bounds the range is worked out now and goes in as one token, which spares the
    // page a subtraction.
    char text[64];
    if (b.whole) std::snprintf(text, sizeof text, "%ld", wholePart(b.hi - b.lo));
    else std::snprintf(text, sizeof text, "%lf", b.hi - b.lo);
    CDSCONV_appendToken(list, text, CDS_TOKEN_CONST);
  } else {
    CDSCONV_appendToken(list, b.upper.text.c_str(), tokenKind(b.upper.kind));
    CDSCONV_appendToken(list, b.lower.text.c_str(), tokenKind(b.lower.kind));
    CDSCONV_appendToken(list, "-", CDS_TOKEN_OP);
  }
  CDSCONV_appendToken(list, "/", CDS_TOKEN_OP);
  if (!b.horizontal) CDSCONV_appendToken(list, "-", CDS_TOKEN_OP);
  char travel[16];
  // The travel is what the two buttons and the knob leave free: a bar of 300 with buttons of 20
  // and a knob of 20 leaves 240.
  std::snprintf(travel, sizeof travel, "%hd", to16(b.length - 2 * b.button - b.knob));
  CDSCONV_appendToken(list, travel, CDS_TOKEN_CONST);
  CDSCONV_appendToken(list, "*", CDS_TOKEN_OP);
}

// The scrollbar being read, set by the start handler and cleared by the end handler. While it is
// null the text handler claims nothing.
ScrollbarParams* current = nullptr;

}  // namespace

// Writes the parts one after the other through the one shared element record, so the order of the
// calls is the order of the objects on the page. It also changes `p`: computed bounds are replaced
// by their result variables and the mapped box is stored.
void CDSCONV_emitScrollbar(ScrollbarParams* p, const CdsFrame* frame) {
  CdsElement* e = CDSCONV_element();
  CdsSession* session = CDSCONV_session();
  if (p == nullptr || e == nullptr || session == nullptr) return;
  const int32_t s = ++session->scrollbarCounter;
  CDSCONV_emitDynamicShape(0);
  const int32_t m = e->elementNumber;
  // Copied now because plainPart clears these two dynamics with the first part, while the position
  // program needs them later.
  CdsTokenList lowerList = e->dynamics[CDS_PROP_LOWER_BOUND], upperList = e->dynamics[CDS_PROP_UPPER_BOUND];
  // More than one token means an expression that the page has to evaluate. From here on the bound
  // is the variable holding the result, and its kind VK_CO keeps the bar from counting as
  // constant.
  if (lowerList.count > 1) {
    STR_copy(p->lowerBound, format("$BS12_lowBndRes.%d", m).c_str(), sizeof p->lowerBound);
    p->lowerKind = VK_CO;
  }
  if (upperList.count > 1) {
    STR_copy(p->upperBound, format("$BS12_uppBndRes.%d", m).c_str(), sizeof p->upperBound);
    p->upperKind = VK_CO;
  }
  int16_t x = std::max<int16_t>(e->x, 0), y = std::max<int16_t>(e->y, 0), w = e->width, h = e->height;
  CDSCONV_mapPoint(&x, &y, frame);
  CDSCONV_scaleX(&w, frame);
  CDSCONV_scaleY(&h, frame);
  p->x = x, p->y = y, p->w = w, p->h = h;

  Bar b{};
  b.p = p;
  b.horizontal = (p->flags & SCROLLBAR_HORIZONTAL) != 0;
  b.whole = (p->flags & SCROLLBAR_WHOLE_STEPS) != 0;
  b.constant = p->lowerKind == VK_STRING && p->upperKind == VK_STRING;
  b.lo = std::strtod(p->lowerBound, nullptr);
  b.hi = std::strtod(p->upperBound, nullptr);
  // Equal literal bounds count as reversed too. The corrections then still bring the variable to
  // that one value.
  b.reversed = b.constant && !(b.lo < b.hi);
  b.x = x, b.y = y;
  b.length = b.horizontal ? w : h;
  b.thickness = b.horizontal ? h : w;
  // A long bar gets square buttons: 300 by 20 gives buttons of 20 and a knob of 13. On a short one
  // they are shares of the length, so that buttons and knob fit: 60 by 20 gives buttons of 15 and
  // a knob of 10.
  if (b.length > 4 * b.thickness) {
    b.button = b.thickness;
    b.knob = to16(2 * b.thickness / 3);
  } else {
    b.button = to16(b.length / 4);
    b.knob = to16(b.length / 6);
  }
  // Raises both knobs of the examples above to 20.
  b.knob = std::max<int16_t>(b.knob, 20);
  // Kept in `b` because the session's counter moves on below while the names must go on using the
  // starting number.
  b.n = session->dynamicCounter;
  b.s = s;
  b.variable = {p->variableKind, p->variable};
  b.lower = {p->lowerKind, p->lowerBound};
  b.upper = {p->upperKind, p->upperBound};
  const bool translucent = (p->flags & SCROLLBAR_TRANSLUCENT) != 0;
  const int16_t T = b.thickness, B = b.button, K = b.knob, L = b.length;
  // A part's box along the bar: `at` pixels from its start, `size` long.
  auto along = [&](int32_t at, int32_t size, int16_t box[4]) {
    box[0] = b.horizontal ? to16(x + at) : x;
    box[1] = b.horizontal ? y : to16(y + at);
    box[2] = b.horizontal ? to16(size) : T;
    box[3] = b.horizontal ? T : to16(size);
  };

  // Track.
  plainPart(e, x, y, w, h, true, !translucent, TRACK);
  if (translucent) {
    // The writer's extras keep a pointer to this object after the block ends, so it cannot be a
    // plain local. It is emptied each time, or the entries of earlier scrollbars would be written
    // again.
    static Extras track;
    track = Extras{};
    track.repaints.push_back({PROP_FILL_COLOR, str("#c0c0c080"), {}});
    arm(track, false);
  }
  CODESYSTEQWRITER_emitRectangle(e);

  // Arrow buttons: the first moves toward the lower bound on a horizontal bar and
  // toward the upper bound on a vertical one; the second the other way.
  const bool firstUp = !b.horizontal;
  // Literal bounds allow the step to be fixed now. Otherwise the button reads a variable filled by
  // positionProgram, and the two names must stay the same.
  const Operand firstStep = b.constant ? str(arrowStep(b, firstUp)) : co(format("$BS12_scrbarIncrPlus.%d", b.n));
  const Operand secondStep = b.constant ? str(arrowStep(b, !firstUp)) : co(format("$BS12_scrbarIncrMinus.%d", b.n));
  static Extras parts[6];
  for (Extras& x2 : parts) x2 = Extras{};
  int16_t box[4];
  for (int i = 0; i < 2; ++i) {
    const bool up = i == 0 ? firstUp : !firstUp;
    along(i == 0 ? 0 : L - B, B, box);
    plainPart(e, box[0], box[1], box[2], box[3], true, translucent, FACE);
    // The condition is tested before the step is added, so the last step may overshoot the bound;
    // the position program then pulls the variable back.
    parts[i].actions.push_back(
        {TRIG_MOUSE_UP_CODE, ACTION_INCREMENT, b.variable, i == 0 ? firstStep : secondStep, {}, shortOf(b, up)});
    arm(parts[i], true);
    CODESYSTEQWRITER_emitButton(e);
  }

  // The position event painter.
  CdsTokenList knob{};
  knobOffsetList(&knob, b);
  const std::vector<Step> program =
      positionProgram(b, lowerList.count > 1 ? &lowerList : nullptr, upperList.count > 1 ? &upperList : nullptr, &knob, m);
  emitEventP(x, y, program);

  // Page areas: the first between the first button and the knob, the second from
  // the knob to the second button; both follow the knob offset.
  const Operand firstFast = b.constant ? str(fastStep(b, firstUp)) : co(format("$BS12_scrbarFastIncrPlus.%d", b.n));
  const Operand secondFast =
      b.constant ? str(fastStep(b, !firstUp)) : co(format("$BS12_scrbarFastIncrMinus.%d", b.n + 1));
  const int sizeProperty = b.horizontal ? PROP_W_OFFSET : PROP_H_OFFSET;
  const int moveProperty = b.horizontal ? PROP_X_OFFSET : PROP_Y_OFFSET;
  const char* sizeName = b.horizontal ? "$BS12_WOffset.%d" : "$BS12_HOffset.%d";
  const char* moveName = b.horizontal ? "$BS12_XOffset.%d" : "$BS12_YOffset.%d";
  // One pixel long at offset 0; its size property adds the knob offset to that.
  along(B, 1, box);
  plainPart(e, box[0], box[1], box[2], box[3], false, false, FACE);
  // With bounds 0 to 100 and a value of 95, a page step of 20 toward the upper bound gives 115,
  // which the position program sets back to 100.
  parts[2].actions.push_back({TRIG_MOUSE_UP_CODE, ACTION_INCREMENT, b.variable, firstFast, {}, shortOf(b, firstUp)});
  parts[2].repaints.push_back({sizeProperty, co(format(sizeName, b.n)), {}});
  arm(parts[2], true);
  CODESYSTEQWRITER_emitRectangle(e);
  // One count for each page area, matching the n and n + 1 in their variable names, so that the
  // next scrollbar starts with other numbers.
  ++session->dynamicCounter;

  // The area's full length at offset 0. The extra pixel keeps it at least 1 long: with a travel of
  // 240 it starts at 241 and is down to 1 when the knob reaches the far end.
  const int32_t travel = L - 2 * B - K + 1;
  along(B + K, travel, box);
  plainPart(e, box[0], box[1], box[2], box[3], false, false, FACE);
  parts[3].actions.push_back({TRIG_MOUSE_UP_CODE, ACTION_INCREMENT, b.variable, secondFast, {}, shortOf(b, !firstUp)});
  parts[3].repaints.push_back({moveProperty, co(format(moveName, b.n + 1)), {}});
  parts[3].repaints.push_back({sizeProperty, co(format(sizeName, b.n + 1)), {}});
  arm(parts[3], true);
  CODESYSTEQWRITER_emitRectangle(e);
  ++session->dynamicCounter;

  // The range rectangle measures the knob's travel once the page is open.
  const std::string range = format("$BS12_scrollrange.%hu", s);
  // Uses the second page area's box again, so the measured length includes that area's extra
  // pixel.
  plainPart(e, box[0], box[1], box[2], box[3], false, false, FACE);
  e->style |= CDS_STYLE_TEXT_OVER_SHAPE;  // a press goes through to the page area
  // The rectangle stores its own width or height in the range variable, which the knob's slider
  // action receives as its last parameter. Both must use the same name.
  parts[4].actions.push_back(
      {TRIG_GAINED_FOCUS_CODE, b.horizontal ? ACTION_WRITE_WIDTH : ACTION_WRITE_HEIGHT, co(range), str(""), {}, {}});
  arm(parts[4], false);
  CODESYSTEQWRITER_emitRectangle(e);

  // The knob: a slider from the near end's value to the far end's.
  along(B, K, box);
  plainPart(e, box[0], box[1], box[2], box[3], true, true, FACE);
  // The near end is the left or the top one. A vertical bar has its upper bound there, in line
  // with the 1 minus share in knobOffsetList.
  const Operand& nearValue = b.horizontal ? b.lower : b.upper;
  const Operand& farValue = b.horizontal ? b.upper : b.lower;
  parts[5].actions.push_back({TRIG_MOUSE_DOWN_CODE, ACTION_SLIDER, b.variable, str(""),
                              {nearValue, farValue, str(b.horizontal ? "1" : "0"), str("0"), co(range)}, {}});
  arm(parts[5], true);
  CODESYSTEQWRITER_emitButton(e);

  // Arrow triangles.
  along(0, B, box);
  emitArrowTriangle(e, b, box[0], box[1], true);
  along(L - B, B, box);
  emitArrowTriangle(e, b, box[0], box[1], false);
  // Drops the pointer to `parts`, so that an element emitted later does not write this scrollbar's
  // records.
  CODESYSTEQWRITER_commonExtras() = CdsCommonExtras{};
}

// When the heap has no room, `current` stays null, the text handler passes everything on and the
// end handler draws nothing.
int32_t CDSCONV_scrollbarStartElement(const char* tag) {
  // Whatever the pass took for an element start (it calls this with that tag).
  if (tag == nullptr || std::strncmp(tag, "element", 7) != 0) return 1;
  current = static_cast<ScrollbarParams*>(MU_allocHeap3(sizeof(ScrollbarParams)));
  // The zeros matter: the end handler reads a kind of 0 as a value the element never gave.
  if (current != nullptr) std::memset(current, 0, sizeof *current);
  return 0;
}

int32_t CDSCONV_scrollbarTextCallback(const char* text) {
  if (current == nullptr || text == nullptr) return 1;
  const char* tag = CDSCONV_elementNameAt(0);
  // Index 0 is the newest name. The key lies two names back, with one other name between it and
  // the tag around the text.
  const char* key = CDSCONV_elementNameAt(2);
  const bool variable = std::strcmp(tag, "var") == 0 || std::strcmp(tag, "placeholder") == 0;
  auto lowered = [&](char* out, size_t size) {
    STR_copy(out, text, size);
    CDSCONV_lowerVariableName(out);
  };
  if (std::strcmp(key, "expr-tap-var") == 0 && variable) {
    lowered(current->variable, sizeof current->variable);
    CDSCONV_stripLeadingDot(current->variable);
    current->variableKind = VK_PPO;
    // A variable missing from the table keeps fractional steps. One that is listed counts in whole
    // steps unless its type is exactly "float", even when the type field is empty.
    if (const TcrEntry* symbol = TCR_findByName(current->variable); symbol != nullptr) {
      const char* type = TCR_field(symbol, 2);
      if (type == nullptr || std::strcmp(type, "float") != 0) current->flags |= SCROLLBAR_WHOLE_STEPS;
    }
    return 0;
  }
  const bool lower = std::strcmp(key, "expr-lower-bound") == 0, upper = std::strcmp(key, "expr-upper-bound") == 0;
  if (!lower && !upper) return 1;
  char* bound = lower ? current->lowerBound : current->upperBound;
  int32_t& kind = lower ? current->lowerKind : current->upperKind;
  if (std::strcmp(tag, "const") == 0) {
    // `bound` is a pointer, so sizeof would give the pointer's size. The 96 must not exceed the
    // size of either bound array.
    STR_copy(bound, text, 96);
    if (upper) {
      CDSCONV_lowerVariableName(bound);
      CDSCONV_stripLeadingDot(bound);
    }
    kind = VK_STRING;
    // The common handling records it too: a bound that is an expression starting
    // with a constant keeps every token.
    return 1;
  }
  if (variable) {
    lowered(bound, 96);
    kind = VK_PPO;
    return 1;
  }
  return 1;
}

int32_t CDSCONV_scrollbarEndElement(const char* tag) {
  if (tag == nullptr || std::strcmp(tag, "element") != 0) return 1;
  CdsElement* e = CDSCONV_element();
  if (current != nullptr && e != nullptr) {
    // The shape decides the direction, and a square element counts as horizontal.
    if (e->width >= e->height) current->flags |= SCROLLBAR_HORIZONTAL;
    // A bound the element never gave reads as the constant 0.
    if (current->lowerKind == 0) std::strcpy(current->lowerBound, "0"), current->lowerKind = VK_STRING;
    if (current->upperKind == 0) std::strcpy(current->upperBound, "0"), current->upperKind = VK_STRING;
    if (current->variableKind == 0) current->variableKind = VK_PPO;
    CDSCONV_emitScrollbar(current, e->frame);
  }
  // From here on texts of other elements no longer reach this scrollbar's parameters.
  current = nullptr;
  // Comes after the drawing, which needs the element's box, frame and bound lists and leaves the
  // last part's values in the record.
  CDSCONV_resetElement(0);
  return 2;
}
