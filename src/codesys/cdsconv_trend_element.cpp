// The converted trend element: its keys are read into a record of their own while
// the element is open; at its end the trend graph and everything drawn around it
// are written, and the curves' variables go into the trend configuration.
#include "codesys/cdsconv_trend_element.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_sidefiles.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

namespace {

constexpr int PAGE_OPEN = 4;  // sent to every object once its page is loaded
constexpr int BAR_BUTTON = 34;
constexpr int BAR_PITCH = 33;
constexpr int VALUE_BAR = 34;  // width a value-axis symbol bar takes
constexpr int TIME_BAR = 34;   // height a time-axis symbol bar takes

// The hooks at the end of this file and the reading and drawing helpers share this one record. The
// start tag "element" creates it, the text hook fills it, and the end tag writes the trend and
// sets the pointer back to null. The helpers dereference it unchecked, so they may run only
// between those two tags; the hooks test it first.
TrendElementRecord* record = nullptr;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
// Clamps first, because converting a double that is out of range to int16_t is undefined; the cast
// then drops the fraction toward zero. So 40000.0 gives 32767 and 55.9 gives 55.
int16_t to16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// The result is cut at 255 characters. Arguments go through C varargs, so strings must be passed
// as char pointers, not as std::string.
std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// The trend's own variable of that stem ("@MACRO<stem>.<n>").
std::string macro(const char* stem) { return format("@MACRO%s.%d", stem, record->number); }
// Names one cell of the curve list. Row 0 is the "#sp" line, so curves count from 1, and k counts
// the tab-separated fields of completeCurve's line from 0: 2 is the lower and 3 the upper end of
// the value range. For trend 7, column(1, 2) is "@MACROActiveTrends[1][2].7".
std::string column(int32_t curve, int32_t k) { return format("@MACROActiveTrends[%d][%d].%d", curve, k, record->number); }

// Keys given as numbers or as "true"/"false".
int32_t flag(const char* text) { return CDSCONV_isTrue(text) != 0 ? 1 : std::atoi(text); }

// Leaves the colour as it was unless three comma-separated numbers are read.
void rgb(const char* text, CdsRgb* out) {
  int r = 0, g = 0, b = 0;
  if (std::sscanf(text, "%d,%d,%d", &r, &g, &b) != 3) return;
  *out = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// ---------------------------------------------------------------- reading

void createRecord() {
  // If this allocation fails, record is null and the hooks ignore the element's keys up to its end
  // tag, so nothing is drawn for it.
  record = static_cast<TrendElementRecord*>(MU_allocHeap3(sizeof(TrendElementRecord)));
  if (record == nullptr) {
    LOG_print(0, "CoDeSys: no room for a trend element, not converted\n");
    return;
  }
  std::memset(record, 0, sizeof *record);
  record->section = TREND_SECTION_ELEMENT;
  // The list begins with this line. completeCurve appends the curves after it, and
  // propertyEventPainter recognises it by its "#sp;" prefix to leave it out of the available
  // trends.
  STR_copy(record->listText, "#sp;120,0,30,50,70\n", sizeof record->listText);
  // Points into the record itself, so it has to be set after the memset, and a byte copy of the
  // record would still point into the old one.
  record->axis = &record->timeAxis;
  // The number ends up in the names of the trend's variables and keeps several trends of one
  // session apart. Without a session it stays 0.
  if (CdsSession* s = CDSCONV_session()) record->number = ++s->trendCounter;
}

// Takes the keys both axes have in common. record->axis, set by the axis start tag, decides whose
// style is filled, so the same key name serves both axes.
void axisKey(const char* key, const char* text) {
  TrendAxisStyle* a = record->axis;
  if (is(key, "font-name")) {
    // A leading '@' is dropped: "@Arial" is stored as "Arial".
    STR_copy(a->fontName, text[0] == '@' ? text + 1 : text, sizeof a->fontName);
  } else if (is(key, "font-height")) {
    // The sign is ignored and the multiplication comes before the integer division: "-12" gives 3
    // + 36 / 4 = 12, and "-13" gives 3 + 39 / 4 = 12 as well.
    a->fontSize = static_cast<int16_t>(3 + std::abs(std::atoi(text)) * 3 / 4);
  } else if (is(key, "font-weight")) {
    // This assignment starts the style mask afresh, while the italic, underline and strike-out
    // keys add their bits to it; those bits last only if their keys are read after the weight. A
    // weight of 700 gives bold, 400 gives none.
    a->style = std::atoi(text) > 499 ? 1 : 0;
  } else if (is(key, "font-italic") || is(key, "font-underline") || is(key, "font-strike-out")) {
    if (CDSCONV_isTrue(text)) a->style |= is(key, "font-italic") ? 2 : is(key, "font-underline") ? 4 : 8;
  } else if (is(key, "font-color")) {
    rgb(text, &a->fontColor);
  } else if (is(key, "scale-start")) {
    // Text that is not a number leaves the former value, which is 0 in a new record.
    std::sscanf(text, "%lf", &record->valueStart);
  } else if (is(key, "scale-end")) {
    std::sscanf(text, "%lf", &record->valueEnd);
  } else if (is(key, "direction")) {
    record->direction = static_cast<uint8_t>(std::atoi(text));
  } else if (is(key, "line-type")) {
    a->gridLineType = static_cast<uint8_t>(std::atoi(text));
  } else if (is(key, "visible")) {
    a->gridVisible = flag(text) != 0 ? 1 : 0;
  } else if (is(key, "color")) {
    rgb(text, &a->gridColor);
  } else if (is(key, "has-symbol-bar")) {
    a->hasSymbolBar = flag(text) != 0 ? 1 : 0;
  }
}

// Answers 1 for the keys the caller still has to read for the element in general, 0 for the
// others. Only the element's own section gets here, so a key of the same name inside an axis or a
// curve is answered with 0.
int32_t elementKey(const char* key, const char* text) {
  if (is(key, "adjustment-type")) {
    record->adjustmentType = static_cast<uint8_t>(std::atoi(text));
    return 0;
  }
  if (is(key, "record-type")) {
    record->recordType = static_cast<uint8_t>(std::atoi(text));
    return 0;
  }
  static constexpr const char* COMMON[] = {"rect",       "enable-text-input", "fill-color-alarm", "fill-color",
                                           "frame-color-alarm", "frame-color", "has-inside-color", "has-frame-color",
                                           "line-width", "center",            "elem-id"};
  for (const char* common : COMMON)
    if (is(key, common)) return 1;
  return 0;
}

// Tries the keys that only the time axis has, through a table of member pointers, and hands the
// rest to axisKey. A further integer key needs just a table row.
void timeAxisKey(const char* key, const char* text) {
  static constexpr struct {
    const char* key;
    int32_t TrendElementRecord::*field;
  } FIELDS[] = {{"scale-length", &TrendElementRecord::timeLength},
                {"scale-divisions", &TrendElementRecord::timeScaleDivision},
                {"scale-subdivisions", &TrendElementRecord::timeSubdivision},
                {"label-divisions", &TrendElementRecord::timeLabelDivision},
                {"line-divisions", &TrendElementRecord::timeLineDivision},
                {"accuracy", &TrendElementRecord::accuracy}};
  for (const auto& f : FIELDS)
    if (is(key, f.key)) {
      // Text that is not a number becomes 0, which pixelStep later takes as "no division", so
      // nothing is drawn for it.
      record->*f.field = std::atoi(text);
      return;
    }
  if (is(key, "has-time-format")) record->hasTimeFormat = flag(text) != 0 ? 1 : 0;
  else if (is(key, "has-date-format")) record->hasDateFormat = flag(text) != 0 ? 1 : 0;
  else axisKey(key, text);
}

// Works like timeAxisKey, but the divisions are doubles because they are in units of the value and
// may be fractions such as 0.5.
void valueAxisKey(const char* key, const char* text) {
  static constexpr struct {
    const char* key;
    double TrendElementRecord::*field;
  } FIELDS[] = {{"scale-divisions", &TrendElementRecord::valueScaleDivision},
                {"scale-subdivisions", &TrendElementRecord::valueSubdivision},
                {"label-divisions", &TrendElementRecord::valueLabelDivision},
                {"line-divisions", &TrendElementRecord::valueLineDivision}};
  for (const auto& f : FIELDS)
    if (is(key, f.key)) {
      // sscanf leaves the field alone when the text holds no number, so an unreadable division
      // stays 0 and draws nothing.
      std::sscanf(text, "%lf", &(record->*f.field));
      return;
    }
  axisKey(key, text);
}

// A curve's list line; the variable also goes into the trend configuration.
void completeCurve() {
  // The name is normalised in a copy of the same size, so the copy cannot cut it shorter than the
  // record holds it.
  char variable[sizeof record->curveVariable];
  STR_copy(variable, record->curveVariable, sizeof variable);
  CDSCONV_lowerVariableName(variable);
  CDSCONV_stripLeadingDot(variable);
  char line[512];
  // The range is what has been read up to now, so the value axis has to come before the curve. For
  // plc_prg.temp from 0 to 100 in "255,0,0" the fields after the "#sfc" one are plc_prg.temp, 0,
  // 100 and 255,0,0.
  std::snprintf(line, sizeof line, "#sfc;0,0,0#\t%s\t%lG\t%lG\t%s\n", variable, record->valueStart, record->valueEnd,
                record->curveColor);
  // The strict comparison leaves a byte for the terminating zero, so the text can reach 2047
  // characters. A line goes in whole or not at all, and curveCount rises only with a line added;
  // valueBar relies on that count to address existing rows.
  if (std::strlen(record->listText) + std::strlen(line) < TREND_LIST_SIZE) {
    std::strcat(record->listText, line);
    ++record->curveCount;
  } else {
    LOG_print(0, "CoDeSys: the trend's curve list is full, '%s' left out\n", variable);
  }
  // Done for a curve the full list left out as well.
  CDSCONV_writeTrendConfig(variable);
  // Emptied so that a following curve without a "var" key does not take over this name.
  record->curveVariable[0] = '\0';
}

// ---------------------------------------------------------------- action programs

struct Step {
  // For 'w' and 'i' steps operation and b stay empty. The kinds tell the writer whether an operand
  // is a literal (VK_STRING) or the name of a variable (VK_CO).
  int code;  // 'w' write, 'i' increment, 'o' operation
  std::string destination;
  std::string a;
  int aKind;
  std::string operation;
  std::string b;
  int bKind;
};

// A list of actions that one trigger runs. The steps are written in the order they were added,
// which matters where a step reads what an earlier one stored. Destinations are variables; values
// are literals unless the caller passes VK_CO.
struct Program {
  int trigger;
  std::vector<Step> steps;
  void write(const std::string& destination, const std::string& value, int kind = VK_STRING) {
    steps.push_back({'w', destination, value, kind, "", "", 0});
  }
  void increment(const std::string& destination, const std::string& by, int kind = VK_STRING) {
    steps.push_back({'i', destination, by, kind, "", "", 0});
  }
  // The first operand is taken as a variable's name, the second as a literal unless bKind says
  // otherwise.
  void operation(const std::string& destination, const std::string& a, const char* op, const std::string& b,
                 int bKind = VK_STRING) {
    steps.push_back({'o', destination, a, VK_CO, op, b, bKind});
  }
};

// Writes exactly one action for each step, so steps.size() can be announced as the action count
// beforehand. The untyped parameter lets it serve as the callback in the button's extras as well
// as being called directly by emitEventPainter.
void writeProgram(void* context) {
  const auto* p = static_cast<const Program*>(context);
  for (const Step& s : p->steps) {
    const char* d = s.destination.c_str();
    switch (s.code) {
      case 'w': CODESYSTEQWRITER_writeWriteAction(s.a.c_str(), s.aKind, d, VK_CO, p->trigger); break;
      case 'i': CODESYSTEQWRITER_writeIncrementAction(s.a.c_str(), s.aKind, d, VK_CO, p->trigger); break;
      default:
        CODESYSTEQWRITER_writeOperationAction(s.operation.c_str(), d, VK_CO, s.a.c_str(), s.aKind, s.b.c_str(),
                                              s.bKind, p->trigger);
        break;
    }
  }
}

// The order is fixed by the page data: the head with the action count, then that many actions,
// then two closing zeros. The const_cast only satisfies the callback's signature; writeProgram
// does not change the program.
void emitEventPainter(const Program& p, int32_t x, int32_t y) {
  CODESYSTEQWRITER_emitEventP(static_cast<int32_t>(p.steps.size()), x, y, 0);
  writeProgram(const_cast<Program*>(&p));
  CODESYSTEQWRITER_writeVarint(0);
  CODESYSTEQWRITER_writeVarint(0);
}

// ---------------------------------------------------------------- page objects

// The objects drawn around the graph share the trend's frame, numbers and access.
CdsElement& part(const CdsElement& base) {
  // One static object is handed out again and again: a call wipes what the former one returned.
  // Fill and emit a part before asking for the next, and never pass the scratch itself as base,
  // since it is cleared before base is read.
  static CdsElement scratch;
  scratch = CdsElement{};
  scratch.centerX = scratch.centerY = -1;
  scratch.textId = -1;
  scratch.textVariableType = -1;
  scratch.formatKind = 3;
  scratch.lineWidth = 1;
  scratch.style = 2u;  // no interior, no outline
  std::strcpy(scratch.fontName, base.fontName[0] != '\0' ? base.fontName : "Arial");
  scratch.fontHeight = base.fontHeight;
  scratch.frameColor = base.frameColor;
  scratch.recordNumber = base.recordNumber;
  scratch.dynamicIndex = base.dynamicIndex;
  scratch.elementNumber = base.elementNumber;
  scratch.groupDepth = base.groupDepth;
  scratch.accessMask = base.accessMask;
  scratch.frame = base.frame;
  return scratch;
}

void box(CdsElement& e, double x, double y, double w, double h) {
  e.x = to16(x), e.y = to16(y), e.width = to16(w), e.height = to16(h);
}

// A horizontal (h 0) or vertical (w 0) line: a polyline of its two ends, in a box
// at least a pixel wide so that it is drawn.
void line(const CdsElement& base, double x, double y, double w, double h, CdsRgb colour, uint8_t type) {
  CdsElement& e = part(base);
  box(e, x, y, w, h);
  // A line is drawn as an outline, so its colour goes into the frame colour, not the fill.
  e.frameColor = colour;
  e.lineStyle = type;
  e.style = 2u | 4u;  // outlined: a line is its outline
  e.shapeKind = CDS_SHAPE_POLYLINE;
  // The end point is taken from the box after its rounding to whole pixels, so box and points
  // agree. If either point cannot be added, the line is left out.
  if (CDSCONV_appendPoint(&e.points, e.x, e.y) != 0 ||
      CDSCONV_appendPoint(&e.points, static_cast<int16_t>(e.x + e.width), static_cast<int16_t>(e.y + e.height)) != 0)
    return;
  CODESYSTEQWRITER_emitPolyline(&e);
}

void axisFont(CdsElement& e, const TrendAxisStyle& a) {
  // A font name or size the axis lacks leaves what part() took from the element. emitTrend has
  // already filled in missing sizes by the time labels are drawn.
  if (a.fontName[0] != '\0') STR_copy(e.fontName, a.fontName, sizeof e.fontName);
  e.fontStyle = static_cast<uint16_t>(a.style);
  if (a.fontSize > 0) e.fontHeight = static_cast<uint16_t>(a.fontSize);
  e.fontColor = a.fontColor;
  e.style |= CDS_STYLE_FONT_GIVEN | CDS_STYLE_FONT_COLOR;
}

// A label: a constant (CDS_TEXT_CONSTANT) or a variable's value (CDS_TEXT_INTERNAL).
void label(const CdsElement& base, double x, double y, double w, double h, const TrendAxisStyle& a, int32_t kind,
           const std::string& text, const char* shownAs, uint8_t alignment) {
  CdsElement& e = part(base);
  box(e, x, y, w, h);
  axisFont(e, a);
  e.shapeKind = 5;
  e.textKind = kind;
  STR_copy(e.text, text.c_str(), sizeof e.text);
  // Without a display format the field stays empty, as part() left it.
  if (shownAs != nullptr) STR_copy(e.format, shownAs, sizeof e.format);
  e.textAlignment = alignment;
  CODESYSTEQWRITER_emitTextfield(&e);
}

// A 34-pixel button on the bar grey, showing an image or a text, running its program on release.
void barButton(const CdsElement& base, double x, double y, const char* image, const char* text, Program& program) {
  CdsElement& e = part(base);
  box(e, x, y, BAR_BUTTON, BAR_BUTTON);
  e.shapeKind = CDS_SHAPE_BUTTON;
  e.style = CDS_STYLE_BUTTON | 1u | 4u;
  e.fillColor = {200, 200, 200};
  // The same colour for both states, so the button looks no different in alarm.
  e.fillColorAlarm = e.fillColor;
  if (image != nullptr) {
    e.textKind = CDS_TEXT_WITH_INPUT;
    STR_copy(e.fileName, image, sizeof e.fileName);
  } else {
    e.textKind = CDS_TEXT_CONSTANT;
    STR_copy(e.text, text, sizeof e.text);
  }
  // Overrides the trigger the caller gave; whatever it was, the button runs its program on
  // release.
  program.trigger = CDS_TRIGGER_MOUSE_UP;
  // The extras belong to the writer and are shared by the objects it emits. They hold a pointer to
  // the caller's program, so that program must live until emitButton returns.
  CdsCommonExtras& extras = CODESYSTEQWRITER_commonExtras();
  extras = CdsCommonExtras{};
  extras.actions = static_cast<int32_t>(program.steps.size());
  extras.writeActions = writeProgram;
  extras.context = &program;
  CODESYSTEQWRITER_emitButton(&e);
  // Cleared again so that the next object emitted does not carry this button's actions or a
  // pointer to a program that is gone.
  CODESYSTEQWRITER_commonExtras() = CdsCommonExtras{};
}

// ---------------------------------------------------------------- emission

std::string number(const char* pattern, double value) { return format(pattern, value); }

// The trend's geometry in page pixels, worked out once in emitTrend and read by the drawing
// functions. A box of 400 by 300 at 0,0 with both symbol bars and one label row gives V = H = 34,
// e = 400 - 34 - 90 = 276, d = 300 - 34 - 40 = 226, px = 45 and py = 10.
struct Plot {
  int32_t x, y, w, h;  // the box
  int32_t V, H;        // room the symbol bars take
  int32_t e, d;        // plot width and height
  int32_t px, py;      // plot left and top
};

// Writes the variables the trend starts with twice over: into the page, as actions at page open,
// and straight into the variable store during the conversion.
void propertyEventPainter(const Plot& p) {
  const TrendElementRecord& r = *record;
  std::string available;
  for (const char* l = r.listText; *l != '\0';) {
    const char* end = std::strchr(l, '\n');
    // The newline is counted as part of the line, and a last line without one is taken up to the
    // end of the text, so the loop ends either way.
    const size_t n = end != nullptr ? static_cast<size_t>(end - l) + 1 : std::strlen(l);
    std::string one(l, n);
    l += n;
    if (startsWith(one.c_str(), "#sp;")) continue;
    // The available trends hold the bare curve: with the prefix gone, the line begins at the
    // variable's name.
    if (startsWith(one.c_str(), "#sfc;0,0,0#\t")) one.erase(0, std::strlen("#sfc;0,0,0#\t"));
    available += one;
  }
  const int32_t seconds = r.timeLength / 1000;
  Program program{PAGE_OPEN, {}};
  program.write(macro("ActiveTrends"), r.listText);
  program.write(macro("AvailableTrends"), available);
  program.write(macro("DisplayedTime"), std::to_string(seconds));
  // With a time bar at least 600 seconds are kept, so a trend showing 60 seconds stores 600 while
  // one showing 900 stores 900. Without the bar the stored and the displayed time are the same.
  program.write(macro("MaxStoreTime"), std::to_string(r.timeAxis.hasSymbolBar != 0 && seconds < 600 ? 600 : seconds));
  program.write(macro("UpdateTime"), std::to_string(r.accuracy / 1000));
  program.write(macro("ActiveTrendsMouseDownAction"), r.hasSlider != 0 ? "0" : "DISABLE");
  if (r.hasSlider != 0) program.write(macro("ActiveTrendsMouseDownVal"), "");
  program.write(macro("XAutoUpdate"), "1");
  // Goes together with timeBar, which picks the "leftest" image for the same adjustment type.
  if (r.adjustmentType == 0) program.write(macro("ReverseDirection"), "1");
  // The graph takes these at once; the list update is asked for only once the page is open.
  for (const Step& s : program.steps) CO_setValue(s.destination.c_str(), s.a.c_str());
  program.write(macro("ActiveTrends[][]Update"), "UPDATE");
  emitEventPainter(program, p.x, p.y);
}

// Positions computed in pixels may land a rounding error beyond the edge they reach.
constexpr double EDGE = 1e-6;

// The pixel step of `division` on an axis of `length` units over `pixels`; 0 when
// the axis gives no usable step (no division, no length, or less than a pixel).
double pixelStep(double division, double length, double pixels) {
  if (division == 0 || length == 0 || !std::isfinite(division) || !std::isfinite(length)) return 0;
  // fabs keeps the step positive for an axis whose end lies below its start. A division of 10000
  // on a length of 60000 over 276 pixels gives 46.
  const double step = std::fabs(division * pixels / length);
  // Refusing steps under a pixel also bounds the callers' loops, which run about pixels / step
  // times; a tiny division would otherwise write a flood of objects into the page.
  return std::isfinite(step) && step >= 1 ? step : 0;
}

// Both loops begin at k = 1, so no grid line falls on the edge the count starts from.
void grids(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  if (r.timeAxis.gridVisible != 0) {
    // The lines sit one pixel left of the exact division. With a step of 46 on 276 pixels they are
    // at offsets 45, 91 and so on to 275, the plot's last column.
    const double step = pixelStep(r.timeLineDivision, r.timeLength, p.e);
    if (step > 0)
      for (int k = 1; p.px - 1 + k * step < p.px + p.e; ++k)
        line(base, p.px - 1 + k * step, p.y + 12, 0, p.d - 2, r.timeAxis.gridColor, r.timeAxis.gridLineType);
  }
  if (r.valueAxis.gridVisible != 0) {
    // Here the far edge is excluded: a range of 100 with a division of 25 on 226 pixels gives a
    // step of 56.5 and lines at 56.5, 113 and 169.5, but none at 226.
    const double step = pixelStep(r.valueLineDivision, r.valueEnd - r.valueStart, p.d);
    if (step > 0)
      for (int k = 1; p.py + k * step < p.py + p.d; ++k)
        line(base, p.px, p.py + k * step, p.e - 2, 0, r.valueAxis.gridColor, r.valueAxis.gridLineType);
  }
}

// The graph names the list variable that propertyEventPainter fills; this name is the link between
// the two.
void graph(const CdsElement& base, const Plot& p) {
  CdsElement& e = part(base);
  box(e, p.px, p.py, p.e, p.d);
  e.textKind = CDS_TEXT_INTERNAL;
  STR_copy(e.text, macro("ActiveTrends").c_str(), sizeof e.text);
  CODESYSTEQWRITER_emitIGraphic(&e);
  // This reuses the object e refers to, which is why the graph is emitted first. The rectangle
  // starts one pixel left of and above the plot and is one pixel larger each way than the plot.
  CdsElement& frame = part(base);
  box(frame, p.x + 44, p.y + 9, p.w - p.V - 89, p.d + 1);
  frame.style = 2u | 4u;
  CODESYSTEQWRITER_emitRectangle(&frame);
}

// Draws long ticks at the main divisions and short ones at the subdivisions, counted from the left
// end of the time axis and from the bottom of the value axis. Unlike the grid loops these include
// both ends; EDGE keeps the last tick when rounding puts it a hair beyond.
void ticks(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  const double bottom = p.py + p.d;
  const struct {
    double division;
    double length;
  } time[] = {{static_cast<double>(r.timeScaleDivision), 8}, {static_cast<double>(r.timeSubdivision), 4}};
  for (const auto& t : time) {
    const double step = pixelStep(t.division, r.timeLength, p.e);
    if (step > 0)
      for (int k = 0; k * step <= p.e + EDGE; ++k)
        line(base, p.px + k * step, bottom, 0, t.length, base.frameColor, 0);
  }
  // Both lengths end at x + 44, on the left edge of the plot's frame: 36 + 8 and 40 + 4.
  const struct {
    double division;
    double from, length;
  } value[] = {{r.valueScaleDivision, 36, 8}, {r.valueSubdivision, 40, 4}};
  for (const auto& t : value) {
    const double step = pixelStep(t.division, r.valueEnd - r.valueStart, p.d);
    if (step > 0)
      for (int k = 0; k * step <= p.d + EDGE; ++k)
        line(base, p.x + t.from, bottom - k * step, t.length, 0, base.frameColor, 0);
  }
}

void timeLabels(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  const int32_t height = r.timeAxis.fontSize + 2;
  // The stride through the eleven label positions that keeps 100-pixel labels from overlapping. A
  // plot 276 wide gives 1000 / 276 + 1 = 4, so positions 0, 4 and 8 are labelled, 110.4 pixels
  // apart. The width is above 0 here because emitTrend has turned narrower trends away.
  const int32_t n = 1000 / p.e + 1;
  double top = p.py + p.d + height / 2.0;
  for (int kind = 0; kind < 2; ++kind) {
    if ((kind == 0 ? r.hasTimeFormat : r.hasDateFormat) == 0) continue;
    for (int32_t i = 0; i <= 10; i += n) {
      const std::string shown = format(kind == 0 ? "@MACROONTXTime[%d].%d" : "@MACROONTXDate[%d].%d", i, r.number);
      // Taking off 50, half the label's width, centres it on its position.
      label(base, p.px + i * p.e / 10.0 - 50, top, 100, height, r.timeAxis, CDS_TEXT_INTERNAL, shown, nullptr, 3);
    }
    // Reached only for a row that was drawn, so dates without times take the first row. The row
    // height has to match dateRow in emitTrend, which keeps the room for the second row.
    top += height;
  }
}

// The value labels; answers the number of label positions on the axis.
int32_t valueLabels(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  const double range = r.valueEnd - r.valueStart;
  const double step = pixelStep(r.valueLabelDivision, range, p.d);
  // Zero positions tell valueBar that there are no label values to compute.
  if (step <= 0) return 0;
  const int32_t height = r.valueAxis.fontSize;
  const bool bar = r.valueAxis.hasSymbolBar != 0;
  double previous = 0;
  int32_t positions = 0;
  // Positions count the labels skipped below too, because valueBar divides the range by the
  // intervals between positions, not between the labels shown.
  for (int32_t i = 0; i * step <= p.d + EDGE; ++i, ++positions) {
    const double top = p.py + p.d - i * step - height / 2.0;
    // Leaves out a label that would run into the last one drawn. With a step of 10 and a height of
    // 12 the second position is skipped and the third, 20 pixels up, is drawn.
    if (i > 0 && previous - top < height) continue;
    previous = top;
    if (bar) {
      // With a value bar the range can change while the page is open, so the labels show
      // variables. The lowest reads the first curve's lower end itself, the others the values that
      // valueBar's repaint program computes. Without the bar constants will do.
      const std::string shown = i == 0 ? column(1, 2) : format("$BS12_trend_ylabel[%d].%d", i, r.number);
      label(base, p.x, top, p.px - p.x - 8, height, r.valueAxis, CDS_TEXT_INTERNAL, shown, "%.0f", 5);
    } else {
      label(base, p.x, top, p.px - p.x - 8, height, r.valueAxis, CDS_TEXT_CONSTANT,
            number("%G", r.valueStart + i * r.valueLabelDivision), nullptr, 5);
    }
  }
  return positions;
}

void saveButton(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  // The button appears only if the trend records and its database is of the "filesystem" type.
  if (r.recordType == 0 || r.fileSystemDatabase == 0) return;
  Program program{CDS_TRIGGER_MOUSE_UP, {}};
  program.write(macro("AvailableTrendsAction"), "SAVELOGSTOFILE");
  // The value bar's buttons start at the top of the right-hand column, so the save button moves to
  // the bottom when that bar exists. Without it the button fits in the 45 pixels right of the
  // plot.
  const double y = r.valueAxis.hasSymbolBar != 0 ? p.y + p.h - BAR_BUTTON : p.y;
  barButton(base, p.x + p.w - BAR_BUTTON, y, nullptr, "S", program);
}

// Draws a row of buttons along the bottom edge, each writing one literal into one of the trend's
// variables. Neighbours overlap by a pixel, as the pitch is 33 and the width 34.
void timeBar(const CdsElement& base, const Plot& p) {
  const TrendElementRecord& r = *record;
  if (r.timeAxis.hasSymbolBar == 0) return;
  const struct {
    const char* image;
    const char* stem;
    const char* value;
  } BUTTONS[] = {{"leftleft.bmp", "Scroll", "-80"},
                 {"left.bmp", "Scroll", "-10"},
                 {"right.bmp", "Scroll", "10"},
                 {"rightrig.bmp", "Scroll", "80"},
                 {r.adjustmentType == 0 ? "leftest.bmp" : "rightest.bmp", "XAutoUpdate", "SETAUTO"},
                 {"loupe_b.bmp", "Zoom", "-100"},
                 {"loupe__b.bmp", "Zoom", "50"}};
  double x = p.x + (p.w - 238) / 2;
  for (const auto& b : BUTTONS) {
    // Declared inside the loop so that a button gets a program with just its own step; it outlives
    // the barButton call that points to it.
    Program program{CDS_TRIGGER_MOUSE_UP, {}};
    program.write(macro(b.stem), b.value);
    barButton(base, x, p.y + p.h - BAR_BUTTON, b.image, nullptr, program);
    x += BAR_PITCH;
  }
}

void valueBar(const CdsElement& base, const Plot& p, int32_t positions) {
  const TrendElementRecord& r = *record;
  if (r.valueAxis.hasSymbolBar == 0) return;
  // Scratch variables shared by the programs below. A program that uses them sets them in its
  // first steps, so nothing is carried from one to another.
  const std::string t0 = "$BS24_tmp0", t1 = "$BS24_tmp1";
  Program labels{CDS_TRIGGER_REPAINT, {}};
  labels.operation(t0, column(1, 3), "-", column(1, 2), VK_CO);
  // Positions enclose one interval fewer than their number: 5 positions over 0 to 100 give 100 / 4
  // = 25. The lower limit of 1 avoids a division by zero when there are 0 or 1 positions.
  labels.operation(t1, t0, "/", std::to_string(std::max(positions - 1, 1)));
  for (int32_t i = 1; i <= positions; ++i) {
    const std::string previous = i == 1 ? column(1, 2) : format("$BS12_trend_ylabel[%d].%d", i - 1, r.number);
    // Each value builds on the one before, so the steps must stay in ascending order: from 0 with
    // an interval of 25 the labels become 25, 50, 75 and 100.
    labels.operation(format("$BS12_trend_ylabel[%d].%d", i, r.number), previous, "+", t1, VK_CO);
  }
  emitEventPainter(labels, p.x, p.y);

  // The configured range, not the current one: the shift buttons move by the same amount however
  // far the user has zoomed.
  const double range = r.valueEnd - r.valueStart;
  const std::string update = macro("ActiveTrends[][]Update");
  auto zoom = [&](const char* factor) {
    Program program{CDS_TRIGGER_MOUSE_UP, {}};
    // Both amounts are computed before an increment changes the first curve's range they come
    // from. With factor -0.1 a range of 20 to 120 gives -2 and -12, hence 18 to 108. The other
    // curves move by the same amounts, not by a share of their own ranges.
    program.operation(t0, column(1, 2), "*", factor);
    program.operation(t1, column(1, 3), "*", factor);
    for (int32_t n = 1; n <= r.curveCount; ++n) {
      program.increment(column(n, 2), t0, VK_CO);
      program.increment(column(n, 3), t1, VK_CO);
    }
    // Comes last, so that the update is asked for when the new limits are already in place.
    program.write(update, "UPDATE");
    return program;
  };
  // Adds the same amount to both ends, so the width of the range stays: 0.2 of a range of 100
  // turns 0 to 100 into 20 to 120.
  auto shift = [&](double by) {
    Program program{CDS_TRIGGER_MOUSE_UP, {}};
    for (int32_t n = 1; n <= r.curveCount; ++n) {
      program.increment(column(n, 2), number("%lG", by));
      program.increment(column(n, 3), number("%lG", by));
    }
    program.write(update, "UPDATE");
    return program;
  };
  // Puts the curves back to the limits read from the file, undoing zooms and shifts.
  Program home{CDS_TRIGGER_MOUSE_UP, {}};
  for (int32_t n = 1; n <= r.curveCount; ++n) {
    home.write(column(n, 2), number("%lG", r.valueStart));
    home.write(column(n, 3), number("%lG", r.valueEnd));
  }
  home.write(update, "UPDATE");
  // The order has to match IMAGES below, since the loop pairs the two arrays by index; a new
  // button needs an entry in both and a higher loop limit.
  Program programs[] = {zoom("-0.1"), zoom("0.1"), shift(range), shift(0.2 * range), shift(-0.2 * range), shift(-range),
                        home};
  static constexpr const char* IMAGES[] = {"loupe__b.bmp", "loupe_b.bmp", "upup.bmp", "up.bmp",
                                           "down.bmp",     "downdown.bmp", "home.bmp"};
  for (int i = 0; i < 7; ++i) barButton(base, p.x + p.w - BAR_BUTTON, p.y + i * BAR_PITCH, IMAGES[i], nullptr, programs[i]);
}

// Places the trend on the page, works out the plot and writes the parts in turn. A trend too small
// for a plot is logged and left out before anything is written for it.
void emitTrend() {
  CdsElement* e = CDSCONV_element();
  TrendElementRecord& r = *record;
  if (e == nullptr) return;
  // Negative positions are raised to 0 before the mapping, so the limit applies in the element's
  // own coordinates, not the page's.
  if (e->x < 0) e->x = 0;
  if (e->y < 0) e->y = 0;
  CDSCONV_mapPoint(&e->x, &e->y, e->frame);
  if (e->frame != nullptr) {
    CDSCONV_scaleX(&e->width, e->frame);
    CDSCONV_scaleY(&e->height, e->frame);
  }
  r.x = e->x, r.y = e->y, r.w = e->width, r.h = e->height;
  // An axis without a font height of its own writes in the element's.
  for (TrendAxisStyle* a : {&r.timeAxis, &r.valueAxis})
    if (a->fontSize <= 0) a->fontSize = static_cast<int16_t>(std::max<uint16_t>(e->fontHeight, 1));
  Plot p{};
  p.x = r.x, p.y = r.y, p.w = r.w, p.h = r.h;
  p.V = r.valueAxis.hasSymbolBar != 0 ? VALUE_BAR : 0;
  p.H = r.timeAxis.hasSymbolBar != 0 ? TIME_BAR : 0;
  // The 90 pixels are the 45 left of the plot, for value labels and ticks, and 45 on its right.
  p.e = p.w - p.V - 90;
  if (p.w - p.V <= 90) {
    LOG_print(0, "CoDeSys: trend %d is too narrow for its plot, not converted\n", r.number);
    return;
  }
  // Room for a second label row is needed only if both time and date are shown; a single row fits
  // in the 40 fixed pixels, 10 above the plot and 30 below it.
  const int32_t dateRow = r.hasTimeFormat != 0 && r.hasDateFormat != 0 ? r.timeAxis.fontSize + 2 : 0;
  p.d = p.h - p.H - dateRow - 40;
  if (p.d <= 0) {
    LOG_print(0, "CoDeSys: trend %d is too low for its plot, not converted\n", r.number);
    return;
  }
  p.px = p.x + 45, p.py = p.y + 10;
  const CdsElement base = *e;  // the parts below are written from copies of it

  // The background is the one part that keeps the element's own fill, line and style; the others
  // start from part()'s defaults.
  CdsElement& frame = part(base);
  box(frame, p.x, p.y, p.w, p.h);
  frame.style = base.style;
  frame.fillColor = base.fillColor;
  frame.lineStyle = base.lineStyle;
  frame.lineWidth = base.lineWidth;
  CODESYSTEQWRITER_emitRectangle(&frame);
  propertyEventPainter(p);
  grids(base, p);
  graph(base, p);
  ticks(base, p);
  if (r.hasTimeFormat != 0 || r.hasDateFormat != 0) timeLabels(base, p);
  // Has to run before valueBar, which needs the number of positions to compute the values these
  // labels show.
  const int32_t positions = valueLabels(base, p);
  saveButton(base, p);
  timeBar(base, p);
  valueBar(base, p, positions);
}

}  // namespace

// ---------------------------------------------------------------- hooks

TrendElementRecord* CDSCONV_trendRecord() { return record; }

// Start tags arrive with their attributes, hence the prefix comparisons. The tag chooses the
// section, and with it the reader that trendTextCallback passes the following texts to.
int32_t CDSCONV_trendStartElement(const char* tag) {
  if (tag == nullptr) return 0;
  if (startsWith(tag, "element")) {
    createRecord();
    return 0;
  }
  // Also covers a trend whose record could not be allocated: its inner tags are passed over.
  if (record == nullptr) return 0;
  if (startsWith(tag, "horizontal-axis")) {
    record->section = TREND_SECTION_TIME_AXIS;
    record->axis = &record->timeAxis;
  } else if (startsWith(tag, "vertical-axis")) {
    record->section = TREND_SECTION_VALUE_AXIS;
    record->axis = &record->valueAxis;
  } else if (startsWith(tag, "variable-info")) {
    record->section = TREND_SECTION_VARIABLE_INFO;
  } else if (startsWith(tag, "trend-variable")) {
    record->section = TREND_SECTION_TREND_VARIABLE;
  } else if (startsWith(tag, "slider-variable")) {
    record->section = TREND_SECTION_SLIDER_VARIABLE;
  } else if (startsWith(tag, "database")) {
    char type[32] = "";
    // The first quoted value of the tag is taken as the type. The section stays as it is, so the
    // end of this tag needs no handling either.
    CDSCONV_quotedValue(1, tag, type, sizeof type);
    if (is(type, "filesystem")) record->fileSystemDatabase = 1;
  }
  return 0;
}

int32_t CDSCONV_trendTextCallback(const char* element, const char* text) {
  if (record == nullptr || element == nullptr || text == nullptr) return 0;
  switch (record->section) {
    // The one section whose answer is passed on; texts of the other sections are answered with 0.
    case TREND_SECTION_ELEMENT: return elementKey(element, text);
    case TREND_SECTION_TIME_AXIS: timeAxisKey(element, text); break;
    case TREND_SECTION_VALUE_AXIS: valueAxisKey(element, text); break;
    case TREND_SECTION_VARIABLE_INFO:
      if (is(element, "color")) STR_copy(record->curveColor, text, sizeof record->curveColor);
      else if (is(element, "line-type")) record->curveLineType = static_cast<uint8_t>(std::atoi(text));
      break;
    case TREND_SECTION_TREND_VARIABLE:
      if (is(element, "var")) STR_copy(record->curveVariable, text, sizeof record->curveVariable);
      break;
    case TREND_SECTION_SLIDER_VARIABLE:
      // The slider's variable itself is not kept; that one is named is enough to enable the
      // mouse-down action at page open.
      if (is(element, "var")) record->hasSlider = 1;
      break;
    default: break;
  }
  return 0;
}

// End tags are compared whole. The inner ones step the section back to the enclosing one, so that
// keys after them reach the right reader.
int32_t CDSCONV_trendEndElement(const char* tag) {
  if (tag == nullptr) return 0;
  if (is(tag, "element")) {
    if (record != nullptr) emitTrend();
    record = nullptr;
    // Comes after emitTrend, which still reads the element's position, size and style.
    CDSCONV_resetElement(0);
    return 2;
  }
  if (record == nullptr) return 0;
  if (is(tag, "horizontal-axis") || is(tag, "vertical-axis")) {
    record->section = TREND_SECTION_ELEMENT;
  } else if (is(tag, "trend-variable") || is(tag, "slider-variable")) {
    // Returning to the curve's section lets its remaining keys be read, and lets the end of
    // "variable-info" below recognise the curve as complete.
    record->section = TREND_SECTION_VARIABLE_INFO;
  } else if (is(tag, "variable-info") && record->section == TREND_SECTION_VARIABLE_INFO) {
    completeCurve();
    record->section = TREND_SECTION_ELEMENT;
  }
  return 0;
}

void CDSCONV_installTrendHooks() {
  record = nullptr;  // a trend a damaged file left open went with its page
  CdsParseState& s = CDSCONV_parseState();
  s.startHook = CDSCONV_trendStartElement;
  s.textHook = CDSCONV_trendTextCallback;
  s.endHook = CDSCONV_trendEndElement;
}
