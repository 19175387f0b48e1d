#pragma once
// SVG documents as flat lists of shapes at a target size: the walk over the XML
// tree with its inherited state, the basic shapes, path data and transform
// lists, and paint with colours and gradient references. All records live in
// the util heap until its next reset.
#include <cstdint>

#include "core/hash_table.h"
#include "imaging/svg_xml.h"

// Path commands, stored as floats in front of their coordinates.
constexpr float SVG_PATH_MOVE = 0;    // x y
constexpr float SVG_PATH_CLOSE = 1;   // -
constexpr float SVG_PATH_LINE = 2;    // x y
constexpr float SVG_PATH_BEZIER = 3;  // x1 y1 x2 y2 x y

enum SvgPaintKind : int32_t { SVG_PAINT_COLOUR = 0, SVG_PAINT_NONE = 1, SVG_PAINT_LINEAR = 2, SVG_PAINT_RADIAL = 3 };

enum SvgResult : int32_t { SVG_OK = 0, SVG_OUT_OF_MEMORY = 1, SVG_DOM_ERROR = 2, SVG_NOT_SVG = 3, SVG_SVG_ERROR = 4 };

constexpr uint32_t SVG_MAX_STOPS = 10;
// Elements nested deeper than this are skipped with their subtree.
constexpr int32_t SVG_MAX_DEPTH = 64;
// Gradient references followed through href before the chain is cut.
constexpr int32_t SVG_MAX_HREF_CHAIN = 16;

struct SvgGradientStop {
  float offset;
  uint32_t colour;  // 0xFFRRGGBB
  float opacity;
};

struct SvgGradient {
  int32_t type;  // 0 linear, 1 radial
  uint32_t stopCount;
  DomString *x1, *y1, *x2, *y2, *cx, *cy, *r, *fx, *fy;
  float resolvedX1, resolvedY1, resolvedX2, resolvedY2;
  float resolvedCx, resolvedCy, resolvedR, resolvedFx, resolvedFy;
  SvgGradientStop stops[SVG_MAX_STOPS];
  uint8_t userSpaceOnUse;
  float transform[6];
  // Filled by the set-ups and used by the spans.
  float inverse[6];
  float dx, dy, lengthSquared;
  float focusDx, focusDy;
  int32_t degenerate;  // no usable geometry: every pixel takes the last stop
  uint32_t stopIndex, previousIndex;
  float previousOffset, nextOffset;
  int32_t previousColour[4], nextColour[4];  // alpha, red, green, blue
};

struct SvgShape {
  float* path;
  uint32_t pathLength;
  char* text;
  float textX, textY;
  uint32_t fill;
  int32_t fillKind;
  int32_t fillRule;
  SvgGradient gradient;
  uint32_t stroke;
  int32_t strokeKind;
  float strokeWidth;
  float opacity;
};

struct SvgDiagram {
  int32_t width, height;
  SvgShape* shapes;
  uint32_t shapeCount;
  uint16_t errorLine;
  const char* errorMessage;
  uint32_t shapeCapacity;
};

// The names the walk compares with, one table for every document.
enum SvgName : int32_t {
  SVGN_svg, SVGN_viewBox, SVGN_display, SVGN_a, SVGN_d, SVGN_g, SVGN_r, SVGN_x, SVGN_y, SVGN_cx, SVGN_cy, SVGN_rx,
  SVGN_ry, SVGN_x1, SVGN_y1, SVGN_x2, SVGN_y2, SVGN_fx, SVGN_fy, SVGN_path, SVGN_points, SVGN_width, SVGN_height,
  SVGN_rect, SVGN_circle, SVGN_ellipse, SVGN_line, SVGN_polyline, SVGN_polygon, SVGN_text, SVGN_tspan, SVGN_fill,
  SVGN_opacity, SVGN_fill_opacity, SVGN_fill_rule, SVGN_stroke, SVGN_style, SVGN_transform, SVGN_linearGradient,
  SVGN_radialGradient, SVGN_href, SVGN_stop, SVGN_offset, SVGN_gradientUnits, SVGN_gradientTransform,
  SVGN_userSpaceOnUse, SVGN_stroke_width, SVGN_stroke_opacity, SVGN_stop_color, SVGN_stop_opacity, SVGN_0pc,
  SVGN_50pc, SVGN_100pc, SVGN_id, SVGN_COUNT
};

// The attributes of one element that the walk asks for, read in one pass: the
// first value of each name, where its bit of `present` is set.
struct SvgAttrSet {
  const SvgXmlNode* node;  // null: every question goes to the element itself
  uint64_t present;
  const char* values[SVGN_COUNT];
};
static_assert(SVGN_COUNT <= 64);

struct SvgParseState {
  SvgDiagram* diagram;
  DomNode* document;
  float viewportWidth, viewportHeight;
  float matrix[6];
  uint32_t fill;
  int32_t fillKind;
  int32_t fillRule;
  uint32_t stroke;
  int32_t strokeKind;
  float opacity;
  float strokeWidthUser;
  SvgGradient fillGradient, strokeGradient;
  DomString* const* names;  // SVGN_COUNT strings
  int32_t depth;
  const SvgAttrSet* attrs;  // of the element being handled, when read ahead
};

// ---- document walk and shapes
int32_t SVG_parseDocument(SvgDiagram* diagram, char* text, uint32_t length, int32_t width, int32_t height);
int32_t SVG_parseForSize(SvgDiagram* diagram, char* text, uint32_t length, float* width, float* height);
int32_t SVG_parseContainer(DomNode* element, SvgParseState state);
int32_t SVG_parseRect(DomNode* element, SvgParseState state);
int32_t SVG_parseCircle(DomNode* element, SvgParseState state);
int32_t SVG_parseEllipse(DomNode* element, SvgParseState state);
int32_t SVG_parseLine(DomNode* element, SvgParseState state);
int32_t SVG_parsePoly(DomNode* element, SvgParseState state, bool closed);
int32_t SVG_parseText(DomNode* element, SvgParseState state);
float SVG_parseLength(const char* text, float viewportSize);
// The attribute's length; `fallback` when absent.
float SVG_parseLengthAttr(DomNode* element, const DomString* name, float viewportSize, float fallback);
void SVG_parsePosition(DomNode* element, const SvgParseState& state, float* x, float* y, float* width,
                       float* height);
int32_t SVG_addPath(float* path, uint32_t length, SvgParseState* state);
void SVG_transformPath(float* path, uint32_t length, const float* matrix);
char* SVG_dupString(const char* text, uint32_t n);
// The gradient-id table of the walk; null while none could be made.
HashTable* SVG_idTable();
void SVG_initIdTable();
// Ends the table of the last walk: the buckets it used are emptied and the util
// heap is told that the bucket array is zero, so its next clear skips it. Call
// before anything else uses the util heap; the table is gone afterwards.
void SVG_emptyIdTable();

// Reads the element's attributes into `set`; an element whose document declares
// defaults for it gets a set that sends every question to the element.
void SVG_readAttrSet(const SvgXmlNode* node, SvgAttrSet* set);
// The element's attribute `name` (as SVG_xmlAttr), from the state's set when it
// was read from this element.
inline const char* SVG_nameAttr(const DomNode* element, const SvgParseState& state, SvgName name) {
  const SvgAttrSet* set = state.attrs;
  if (set != nullptr && set->node == element->node && set->node != nullptr)
    return (set->present >> name & 1) != 0 ? set->values[name] : nullptr;
  return SVG_xmlAttr(element->node, state.names[name]->data);
}

// ---- path data and transforms
int32_t SVG_parsePath(DomNode* element, SvgParseState state);
void SVG_parseTransform(char* text, float& a, float& b, float& c, float& d, float& e, float& f);
void SVG_parseTransformAttr(DomNode* element, SvgParseState* state);

// ---- paint, colours and gradients
void SVG_parseStyle(DomNode* element, SvgParseState* state);
void SVG_parseColor(const char* text, uint32_t* colour, int32_t* kind, SvgGradient* gradient,
                    const SvgParseState* state);
// The 0xFFRRGGBB colour of a keyword (any letter case); false when it is none.
bool SVG_lookupColorName(const char* text, uint32_t length, uint32_t* colour);
int32_t SVG_parseFillRule(const char* value);
void SVG_findGradient(const char* id, SvgGradient* gradient, const SvgParseState* state);
void SVG_parseGradient(DomNode* element, SvgGradient* gradient, const SvgParseState* state);
float SVG_parseStopOffset(const char* text);
// Identity transform, default geometry texts, no stops.
void SVG_resetGradient(SvgGradient* gradient, const SvgParseState* state);

// ---- gradient paints (rendering side)
int32_t SVG_linearGradientSetup(const float* path, uint32_t count, const SvgParseState* state,
                                SvgGradient* gradient);
int32_t SVG_radialGradientSetup(const float* path, uint32_t count, const SvgParseState* state,
                                SvgGradient* gradient);

// ---- locale-independent scanning with the formatted-input grammar: ' ' skips
// any white space, %f a decimal float, %u an unsigned, %1x / %2x hex digits,
// %1[set] one character of the set, %n the characters consumed, %% a percent.
// Answers the number of fields assigned; float outputs go to `floats`, the
// others (as uint32) to `ints`, %n to `consumed`.
int32_t SVG_scan(const char* text, const char* format, float* floats, uint32_t* ints, int32_t* consumed);
// A leading decimal number (C-locale rules, no hex, inf or nan); 0 when none.
// `end` gets the position after it.
float SVG_readNumber(const char* text, const char** end);
