// The SVG document walk: inherited state, lengths, the basic shapes and the
// shape list; plus the locale-independent number scanning the grammars share.
#include "imaging/svg_doc.h"

#include <cfloat>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/heap.h"

namespace {

// The buckets the walk wrote to are remembered, so that the table can be left
// empty (zero) for the next clear of the util heap to skip.
constexpr int32_t kTrackedBuckets = 16;
// One table of ids for the whole program, so one document uses it at a time. SVG_initIdTable
// starts it, registerGradient fills it during the walk, and SVG_emptyIdTable clears it through the
// recorded buckets.
struct IdTableState {
  HashTable table{};
  bool present = false;
  int32_t puts = 0;  // past kTrackedBuckets the buckets are no longer all known
  uint32_t buckets[kTrackedBuckets] = {};
};
IdTableState idTable;

// The bucket is noted before the put, and puts goes on counting past the array's end. That is how
// SVG_emptyIdTable learns that some writes were not recorded: a 17th gradient makes puts 17 with
// only 16 buckets known.
void registerGradient(HashTable* ids, const char* id, DomNode* element) {
  if (idTable.puts < kTrackedBuckets) idTable.buckets[idTable.puts] = HT_hash(ids, id);
  ++idTable.puts;
  HT_put(ids, id, element);
}

// Indexed by SvgName, so the order here must follow that enum. Two users limit the entries:
// SvgAttrSet's 64-bit mask needs each index below 64, and sharedNames passes data() on as a C
// string, so each entry must be a whole literal.
constexpr std::string_view kNames[SVGN_COUNT] = {
    "svg", "viewBox", "display", "a", "d", "g", "r", "x", "y", "cx", "cy", "rx", "ry", "x1", "y1", "x2", "y2", "fx",
    "fy", "path", "points", "width", "height", "rect", "circle", "ellipse", "line", "polyline", "polygon", "text",
    "tspan", "fill", "opacity", "fill-opacity", "fill-rule", "stroke", "style", "transform", "linearGradient",
    "radialGradient", "href", "stop", "offset", "gradientUnits", "gradientTransform", "userSpaceOnUse",
    "stroke-width", "stroke-opacity", "stop-color", "stop-opacity", "0%", "50%", "100%", "id"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* attr(DomNode* element, const SvgParseState& state, SvgName name) {
  return SVG_nameAttr(element, state, name);
}

// The walk's names by a hash of their bytes, open addressing.
uint32_t nameHash(uint32_t h, char c) { return h * 33 + static_cast<unsigned char>(c); }
// Maps a name's hash to its index in kNames, with -1 for a free slot. A taken slot sends the name
// to the next one, wrapping at 256. The table must keep free slots, because a free slot is what
// ends an unsuccessful search in nameOf.
struct NameSlots {
  static constexpr uint32_t kSize = 256;
  int8_t slot[kSize];
  NameSlots() {
    for (int8_t& k : slot) k = -1;
    for (int32_t k = 0; k < SVGN_COUNT; ++k) {
      uint32_t h = 0;
      // For "id" the hash is 105 * 33 + 100 = 3565, so probing starts at slot 3565 % 256 = 237.
      // nameOf must use the same nameHash and the same start value 0, or it would look in other
      // slots.
      for (char c : kNames[k]) h = nameHash(h, c);
      uint32_t i = h % kSize;
      while (slot[i] >= 0) i = (i + 1) % kSize;
      slot[i] = int8_t(k);
    }
  }
};
const NameSlots nameSlots;

// The walk's name an attribute has, -1 for none.
int32_t nameOf(const char* name) {
  uint32_t h = 0, n = 0;
  for (; name[n] != 0; ++n) h = nameHash(h, name[n]);
  for (uint32_t i = h % NameSlots::kSize; nameSlots.slot[i] >= 0; i = (i + 1) % NameSlots::kSize) {
    const std::string_view known = kNames[nameSlots.slot[i]];
    // A shared slot or a probe step can lead to another name, so length and bytes are both
    // compared before the index is accepted.
    if (known.size() != n) continue;
    uint32_t k = 0;
    while (k < n && known[k] == name[k]) ++k;
    if (k == n) return nameSlots.slot[i];
  }
  return -1;
}

// The fallback stands only for a missing attribute. One that is present but unreadable, such as
// r="abc", goes through SVG_parseLength and gives 0.
float lengthOf(DomNode* element, const SvgParseState& state, SvgName name, float viewport, float fallback) {
  const char* v = attr(element, state, name);
  return v == nullptr ? fallback : SVG_parseLength(v, viewport);
}

// Element errors end the walk; the shapes before them stay.
int32_t elementError(SvgParseState& state, const char* message) {
  // The message is kept as a pointer, not copied, so callers must pass text that lives as long as
  // the diagram; string literals do.
  state.diagram->errorLine = 65535;
  state.diagram->errorMessage = message;
  return SVG_SVG_ERROR;
}

// Path memory comes from the util heap, and the shape that SVG_addPath records keeps the pointer.
// Nothing here frees it.
float* newPath(uint32_t floats) { return static_cast<float*>(MU_callocUtil(floats * sizeof(float))); }

// The four cubic quarters of an ellipse, starting on the right.
int32_t addEllipse(SvgParseState& state, float cx, float cy, float rx, float ry) {
  // 32 floats: a move with its point (3), four curves of a code and three points (4 * 7 = 28), and
  // the close (1).
  float* p = newPath(32);
  if (p == nullptr) return SVG_OUT_OF_MEMORY;
  // The usual control point distance for a quarter circle drawn as a cubic, 4/3 * (sqrt(2) - 1).
  // For a radius of 10 the control points lie 5.52 from the quarter's ends.
  const float k = 0.5522848f;
  const float path[32] = {SVG_PATH_MOVE,   cx + rx,      cy,           SVG_PATH_BEZIER, cx + rx,      cy + ry * k,
                          cx + rx * k,     cy + ry,      cx,           cy + ry,         SVG_PATH_BEZIER, cx - rx * k,
                          cy + ry,         cx - rx,      cy + ry * k,  cx - rx,         cy,           SVG_PATH_BEZIER,
                          cx - rx,         cy - ry * k,  cx - rx * k,  cy - ry,         cx,           cy - ry,
                          SVG_PATH_BEZIER, cx + rx * k,  cy - ry,      cx + rx,         cy - ry * k,  cx + rx,
                          cy,              SVG_PATH_CLOSE};
  std::memcpy(p, path, sizeof path);
  return SVG_addPath(p, 32, &state);
}

}  // namespace

// Reads blanks, a sign, digits with an optional point, and an optional exponent. end receives the
// first character not used. The sign is taken by hand because std::from_chars does not accept a
// leading plus.
float SVG_readNumber(const char* text, const char** end) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* digits = p;
  size_t count = 0;
  while (isDigit(*p)) ++p, ++count;
  const char* wholeEnd = p;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++count;
  }
  // Without a digit, as in "-" or ".", end goes back to the very start, before the blanks too.
  // Callers compare end with their start to tell "no number" from a real 0.
  if (count == 0) {
    if (end) *end = text;
    return 0;
  }
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    // The exponent counts only when a digit follows. In "2em" the number ends before the e, which
    // leaves "em" for the caller, while "2e3" is read whole.
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      p = e;
    }
  }
  float value = 0;
  // p equals wholeEnd only when neither a point nor an exponent was read. Seven digits reach at
  // most 9999999, below 2^24 = 16777216, so the int converts to float without rounding.
  if (p == wholeEnd && count <= 7) {
    // A whole number below 2^24 is its own float.
    int32_t whole = 0;
    for (const char* d = digits; d < p; ++d) whole = whole * 10 + (*d - '0');
    if (end) *end = p;
    value = float(whole);
    return negative ? -value : value;
  }
  auto [ptr, ec] = std::from_chars(digits, p, value, std::chars_format::general);
  // std::from_chars leaves value untouched on a range error, so the exponent's sign picks the
  // result: 1e99 gives FLT_MAX and 1e-99 gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large: the largest float; too small: zero.
    const char* e = digits;
    while (e < p && *e != 'e' && *e != 'E') ++e;
    value = (e < p && e[1] == '-') ? 0.0f : FLT_MAX;
  } else if (ec != std::errc() || ptr != p) {
    value = 0;
  }
  (void)start;
  if (end) *end = p;
  return negative ? -value : value;
}

// A small sscanf that returns how many values it stored, and stops at the first mismatch with the
// earlier values kept. Floats go to one array and all other values to ints, each in format order,
// so the caller must size both for the whole format. %n is not counted, and consumed stays
// unwritten if the scan stops before it.
int32_t SVG_scan(const char* text, const char* format, float* floats, uint32_t* ints, int32_t* consumed) {
  const char* p = text;
  int32_t assigned = 0;
  for (const char* f = format; *f; ++f) {
    if (isSpace(*f)) {
      while (isSpace(*p)) ++p;
      continue;
    }
    if (*f != '%') {
      if (*p != *f) return assigned;
      ++p;
      continue;
    }
    ++f;
    if (*f == '%') {
      while (isSpace(*p)) ++p;
      if (*p != '%') return assigned;
      ++p;
      continue;
    }
    if (*f == 'n') {
      if (consumed != nullptr) *consumed = int32_t(p - text);
      continue;
    }
    // Only %x obeys the width. "%2x%2x%2x" on "ff8000" stores 255, 128 and 0; without a width the
    // first conversion would take all six digits.
    int width = 0;
    while (isDigit(*f)) width = width * 10 + (*f++ - '0');
    if (*f == 'f') {
      const char* e;
      float v = SVG_readNumber(p, &e);
      if (e == p) return assigned;
      *floats++ = v;
      p = e;
    } else if (*f == 'u') {
      while (isSpace(*p)) ++p;
      if (!isDigit(*p)) return assigned;
      uint64_t v = 0;
      while (isDigit(*p)) {
        v = v * 10 + uint64_t(*p++ - '0');
        // Held at the 32-bit maximum after each digit, so the next multiplication by ten still
        // fits in 64 bits and a long number saturates instead of wrapping.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      }
      *ints++ = uint32_t(v);
    } else if (*f == 'x') {
      while (isSpace(*p)) ++p;
      uint32_t v = 0;
      int n = 0;
      for (; (width == 0 || n < width) && std::isxdigit(static_cast<unsigned char>(*p)); ++n, ++p) {
        char c = *p;
        // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give
        // 15.
        v = v * 16 + uint32_t(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (n == 0) return assigned;
      *ints++ = v;
    } else if (*f == '[') {
      // Matches exactly one character out of those listed, and stores its code. Ranges and
      // negation have no special meaning, and blanks before the character are not skipped.
      const char* set = f + 1;
      const char* close = std::strchr(set, ']');
      if (close == nullptr || *p == 0 || std::memchr(set, *p, size_t(close - set)) == nullptr) return assigned;
      *ints++ = static_cast<unsigned char>(*p++);
      // f must stop on the bracket, because the loop's own ++f then steps past it.
      f = close;
    } else {
      return assigned;
    }
    ++assigned;
  }
  return assigned;
}

// Fills the set in one pass over the node's attributes, a null-terminated list of alternating
// names and values. The values array is not cleared, so an entry means something only when its bit
// in present is set. A node with declared attributes leaves the set empty with a null node.
void SVG_readAttrSet(const SvgXmlNode* node, SvgAttrSet* set) {
  set->present = 0;
  set->node = nullptr;
  if (node == nullptr || SVG_xmlHasDeclaredAttrs(node)) return;
  set->node = node;
  for (char** a = node->attrs; a != nullptr && a[0] != nullptr; a += 2) {
    int32_t k = nameOf(a[0]);
    if (k < 0 || (set->present >> k & 1) != 0) continue;  // the first of a name counts
    set->present |= uint64_t{1} << k;
    set->values[k] = a[1];
  }
}

HashTable* SVG_idTable() { return idTable.present ? &idTable.table : nullptr; }

void SVG_initIdTable() {
  idTable.puts = 0;
  // A failed creation leaves present false. SVG_idTable then returns null and the walk registers
  // no gradients.
  idTable.present = HT_create(&idTable.table, 1000, MU_callocUtil) != nullptr;
}

// Clears only the recorded buckets instead of the whole table, then tells the util heap that this
// memory is zero again. That statement must be true, so it gives up when a write may be
// unrecorded: more puts than can be tracked, or more entries in the table than puts.
void SVG_emptyIdTable() {
  IdTableState& t = idTable;
  // Only while every write is known: all went through the walk and were tracked.
  if (!t.present || t.puts > kTrackedBuckets || t.table.count > t.puts) return;
  for (int32_t i = 0; i < t.puts; ++i) t.table.buckets[t.buckets[i]] = HashEntry{};
  MU_utilLeftZero(t.table.buckets, size_t(t.table.bucketCount) * sizeof(HashEntry));
  t.present = false;
}

// Copies at most n characters, stopping earlier at a NUL, and always terminates the copy. The
// memory is from the util heap; null means there was none.
char* SVG_dupString(const char* text, uint32_t n) {
  size_t length = strnlen(text, n);
  auto* copy = static_cast<char*>(MU_allocUtil(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Converts a length to user units at 90 to the inch: "1in" is 90, "72pt" is 72 * 1.25 = 90, "6pc"
// is 6 * 15 = 90. An em is a fixed 20 units whatever the font size, and an ex is half of that. An
// unknown unit gives 0.
float SVG_parseLength(const char* text, float viewportSize) {
  if (text == nullptr) return 0;
  float n = SVG_readNumber(text, nullptr);
  const char* unit = text + std::strspn(text, "0123456789+-.");
  char u0 = unit[0], u1 = u0 != 0 ? unit[1] : 0;
  auto is = [&](char a, char b) { return u0 == a && u1 == b; };
  if (u0 == 0) return n;
  if (u0 == '%') {
    // The viewport is taken in whole pixels.
    float whole = std::isfinite(viewportSize) ? std::trunc(viewportSize) : 0;
    return n / 100 * whole;
  }
  if (is('e', 'm')) return n * 20;
  if (is('e', 'x')) return n * 0.5f * 20;
  if (is('p', 'x')) return n;
  if (is('p', 't')) return n * 1.25f;
  if (is('p', 'c')) return n * 15;
  if (is('m', 'm')) return n * 3.543307f;
  if (is('c', 'm')) return n * 35.43307f;
  if (is('i', 'n')) return n * 90;
  return 0;
}

// Asks the node directly by name instead of going through the state's attribute set, so it works
// for elements whose attributes were not read ahead.
float SVG_parseLengthAttr(DomNode* element, const DomString* name, float viewportSize, float fallback) {
  const char* v = SVG_xmlAttr(element->node, name->data);
  return v == nullptr ? fallback : SVG_parseLength(v, viewportSize);
}

// A missing width or height means the full viewport. For the root this makes the size equal to the
// one requested, and so the scale 1.
void SVG_parsePosition(DomNode* element, const SvgParseState& state, float* x, float* y, float* width,
                       float* height) {
  *x = lengthOf(element, state, SVGN_x, state.viewportWidth, 0);
  *y = lengthOf(element, state, SVGN_y, state.viewportHeight, 0);
  *width = lengthOf(element, state, SVGN_width, state.viewportWidth, state.viewportWidth);
  *height = lengthOf(element, state, SVGN_height, state.viewportHeight, state.viewportHeight);
}

// Works in place, so a path must go through it once only. The matrix is column by column: x' =
// m[0]*x + m[2]*y + m[4] and y' = m[1]*x + m[3]*y + m[5].
void SVG_transformPath(float* path, uint32_t length, const float* m) {
  for (uint32_t i = 0; i < length;) {
    float code = path[i++];
    int points = code == SVG_PATH_MOVE || code == SVG_PATH_LINE ? 1 : code == SVG_PATH_BEZIER ? 3 : 0;
    if (code != SVG_PATH_CLOSE && points == 0) continue;  // unknown: skipped as one float
    // The bound ends the loop before a point that lacks its second float, so a path cut short is
    // never read past its length.
    for (int k = 0; k < points && i + 1 < length; ++k, i += 2) {
      float x = path[i], y = path[i + 1];
      path[i] = m[0] * x + m[2] * y + m[4];
      path[i + 1] = m[1] * x + m[3] * y + m[5];
    }
  }
}

// Every shape ends up here. It takes the path in user units, moves it to device units and appends
// a record with the paint of the moment. The diagram's shape array, count and capacity must be
// valid on entry, zero for an empty one.
int32_t SVG_addPath(float* path, uint32_t length, SvgParseState* state) {
  // The gradient setup is given the path before the transform, while its points are still in the
  // element's own units. Swapping these steps would hand it device coordinates.
  if (state->fillKind == SVG_PAINT_LINEAR)
    SVG_linearGradientSetup(path, length, state, &state->fillGradient);
  else if (state->fillKind == SVG_PAINT_RADIAL)
    SVG_radialGradientSetup(path, length, state, &state->fillGradient);
  SVG_transformPath(path, length, state->matrix);
  SvgDiagram* diagram = state->diagram;
  if (diagram->shapeCount == diagram->shapeCapacity) {
    // Grown geometrically: one record at a time would use util heap in the square of the count.
    uint32_t capacity = diagram->shapeCapacity == 0 ? 8 : diagram->shapeCapacity * 2;
    auto* grown = static_cast<SvgShape*>(MU_reallocUtil(diagram->shapes, capacity * sizeof(SvgShape)));
    // The diagram is changed only after this check, so when memory runs out it still holds its old
    // array and count.
    if (grown == nullptr) return SVG_OUT_OF_MEMORY;
    diagram->shapes = grown;
    diagram->shapeCapacity = capacity;
  }
  SvgShape& s = diagram->shapes[diagram->shapeCount];
  std::memset(&s, 0, sizeof s);
  s.fill = state->fill;
  s.fillKind = state->fillKind;
  s.fillRule = state->fillRule;
  s.gradient = state->fillGradient;
  s.stroke = state->stroke;
  s.strokeKind = state->strokeKind;
  s.opacity = state->opacity;
  // The user width times the mean of the two axis scales: scales 2 and 4 with a width of 1 give (2
  // + 4) * 1 * 0.5 = 3.
  float width = std::round((state->matrix[0] + state->matrix[3]) * state->strokeWidthUser * 0.5f);
  if (!std::isfinite(width)) width = 0;
  // A thin stroke that rounds to 0 would vanish, so it is kept at one pixel. Only a stroke width
  // of 0 in the document stays 0.
  if (width == 0 && state->strokeWidthUser > 0) width = 1.0f;
  s.strokeWidth = width;
  s.path = path;
  s.pathLength = length;
  diagram->shapeCount++;
  return SVG_OK;
}

// The state is a copy, as in the other shape handlers: the style and transform read here apply to
// this element and do not reach its siblings.
int32_t SVG_parseRect(DomNode* element, SvgParseState state) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  float x, y, w, h;
  SVG_parsePosition(element, state, &x, &y, &w, &h);
  float* p = newPath(13);
  if (p == nullptr) return SVG_OUT_OF_MEMORY;
  const float path[13] = {SVG_PATH_MOVE, x, y, SVG_PATH_LINE, x + w, y, SVG_PATH_LINE, x + w, y + h,
                          SVG_PATH_LINE, x, y + h, SVG_PATH_CLOSE};
  std::memcpy(p, path, sizeof path);
  return SVG_addPath(p, 13, &state);
}

int32_t SVG_parseCircle(DomNode* element, SvgParseState state) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  float cx = lengthOf(element, state, SVGN_cx, state.viewportWidth, 0);
  float cy = lengthOf(element, state, SVGN_cy, state.viewportHeight, 0);
  // The fallback of -1 separates a missing radius from a zero one. Missing or negative ends the
  // walk with an error; zero draws nothing and the walk goes on.
  float r = lengthOf(element, state, SVGN_r, state.viewportWidth, -1);
  if (r < 0) return elementError(state, "circle: r missing or negative");
  if (r == 0) return SVG_OK;
  return addEllipse(state, cx, cy, r, r);
}

int32_t SVG_parseEllipse(DomNode* element, SvgParseState state) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  float cx = lengthOf(element, state, SVGN_cx, state.viewportWidth, 0);
  float cy = lengthOf(element, state, SVGN_cy, state.viewportHeight, 0);
  float rx = lengthOf(element, state, SVGN_rx, state.viewportWidth, -1);
  float ry = lengthOf(element, state, SVGN_ry, state.viewportWidth, -1);
  if (rx < 0 || ry < 0) return elementError(state, "ellipse: rx or ry missing or negative");
  if (rx == 0 || ry == 0) return SVG_OK;
  return addEllipse(state, cx, cy, rx, ry);
}

int32_t SVG_parseLine(DomNode* element, SvgParseState state) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  float x1 = lengthOf(element, state, SVGN_x1, state.viewportWidth, 0);
  float y1 = lengthOf(element, state, SVGN_y1, state.viewportHeight, 0);
  float x2 = lengthOf(element, state, SVGN_x2, state.viewportWidth, 0);
  float y2 = lengthOf(element, state, SVGN_y2, state.viewportHeight, 0);
  float* p = newPath(7);
  if (p == nullptr) return SVG_OUT_OF_MEMORY;
  const float path[7] = {SVG_PATH_MOVE, x1, y1, SVG_PATH_LINE, x2, y2, SVG_PATH_CLOSE};
  std::memcpy(p, path, sizeof path);
  return SVG_addPath(p, 7, &state);
}

// Turns the point list into one move and then lines, plus a close for a polygon. Reading stops at
// the first incomplete pair: "1,2 3" keeps only the point 1,2.
int32_t SVG_parsePoly(DomNode* element, SvgParseState state, bool closed) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  const char* points = attr(element, state, SVGN_points);
  if (points == nullptr) return elementError(state, "polyline/polygon: missing points attribute");
  uint32_t length = uint32_t(std::strlen(points));
  char* text = SVG_dupString(points, length);
  // One float more than the text has characters, for the close. "1 2" has 3 characters and fills 3
  // floats, and a polygon needs a fourth.
  float* p = newPath(length + 1);
  if (text == nullptr || p == nullptr) return SVG_OUT_OF_MEMORY;
  // SVG_readNumber skips blanks but not commas, so commas become blanks. This is done on a copy
  // because the attribute's text belongs to the document.
  for (char* c = text; *c; ++c)
    if (*c == ',') *c = ' ';
  uint32_t n = 0;
  const char* at = text;
  float xy[2];
  // A pair takes at least three characters, so three floats per pair always fit.
  while (n + 3 <= length) {
    const char* afterX;
    xy[0] = SVG_readNumber(at, &afterX);
    if (afterX == at) break;
    const char* afterY;
    xy[1] = SVG_readNumber(afterX, &afterY);
    if (afterY == afterX) break;
    p[n] = n == 0 ? SVG_PATH_MOVE : SVG_PATH_LINE;
    ++n;
    p[n++] = xy[0];
    p[n++] = xy[1];
    at = afterY;
  }
  if (closed) p[n++] = SVG_PATH_CLOSE;
  return SVG_addPath(p, n, &state);
}

int32_t SVG_parseText(DomNode* element, SvgParseState state) {
  if (++state.depth > SVG_MAX_DEPTH) return SVG_OK;
  SVG_parseTransformAttr(element, &state);
  for (SvgXmlNode* n = element->node->child; n != nullptr; n = n->nextInOrder) {
    if (std::strcmp(n->name, "tspan") != 0) continue;
    DomNode child{n};
    if (int32_t r = SVG_parseText(&child, state); r != SVG_OK) return r;
  }
  return SVG_OK;
}

// Handles the root, nested svg, g and a. Its own attributes are read first, then its children are
// walked in document order, each handler getting a copy of the state. Any result but SVG_OK stops
// the walk and passes up through all levels.
int32_t SVG_parseContainer(DomNode* element, SvgParseState state) {
  // Each level copies the whole state on the stack: deep nests are skipped.
  if (++state.depth > SVG_MAX_DEPTH) return SVG_OK;
  const char* display = attr(element, state, SVGN_display);
  if (display != nullptr && std::strcmp(display, "none") == 0) return SVG_OK;
  SVG_parseStyle(element, &state);
  if (const char* box = attr(element, state, SVGN_viewBox); box != nullptr) {
    float v[4];
    // Tries commas first, then blanks. "0 0 100 50" stops the first scan after one value, and the
    // second scan overwrites it.
    if ((SVG_scan(box, "%f,%f,%f,%f", v, nullptr, nullptr) == 4 ||
         SVG_scan(box, "%f %f %f %f", v, nullptr, nullptr) == 4) &&
        v[2] > 0 && v[3] > 0) {
      // A zero or negative box size has no scale; it is ignored.
      state.matrix[0] = state.viewportWidth / v[2];
      state.matrix[3] = state.viewportHeight / v[3];
      // Moves the box's corner to the origin, using the scale just set. With a viewport width of
      // 200 and the box "10 0 100 50", the scale is 2 and the shift -20, so x = 10 lands on 0.
      state.matrix[4] -= v[0] * state.matrix[0];
      state.matrix[5] -= v[1] * state.matrix[3];
    }
  }
  SVG_parseTransformAttr(element, &state);
  HashTable* ids = SVG_idTable();
  for (SvgXmlNode* n = element->node->child; n != nullptr; n = n->nextInOrder) {
    // Type 1 is the DOM's number for an element; text and other nodes are passed over.
    if (n->type != 1 || n->name == nullptr) continue;
    // Allocated rather than local, because registerGradient may put this pointer in the id table,
    // where it must outlast the loop step.
    auto* child = static_cast<DomNode*>(MU_allocUtil(sizeof(DomNode)));
    if (child == nullptr) return SVG_OUT_OF_MEMORY;
    child->node = n;
    // Read once here, the child's attributes answer its handler's questions.
    SvgAttrSet set;
    SVG_readAttrSet(n, &set);
    // From here on the state describes the child, so the container's own attributes must have been
    // read above. The set is a local of this loop step, valid only until the handler returns.
    state.attrs = &set;
    const char* name = n->name;
    int32_t r = SVG_OK;
    // An element with none of these names is passed over together with everything inside it.
    if (!std::strcmp(name, "svg") || !std::strcmp(name, "g") || !std::strcmp(name, "a"))
      r = SVG_parseContainer(child, state);
    else if (!std::strcmp(name, "path"))
      r = SVG_parsePath(child, state);
    else if (!std::strcmp(name, "rect"))
      r = SVG_parseRect(child, state);
    else if (!std::strcmp(name, "circle"))
      r = SVG_parseCircle(child, state);
    else if (!std::strcmp(name, "ellipse"))
      r = SVG_parseEllipse(child, state);
    else if (!std::strcmp(name, "line"))
      r = SVG_parseLine(child, state);
    else if (!std::strcmp(name, "polyline"))
      r = SVG_parsePoly(child, state, false);
    else if (!std::strcmp(name, "polygon"))
      r = SVG_parsePoly(child, state, true);
    else if (!std::strcmp(name, "text"))
      r = SVG_parseText(child, state);
    else if (!std::strcmp(name, "linearGradient") || !std::strcmp(name, "radialGradient")) {
      const char* id = attr(child, state, SVGN_id);
      if (id != nullptr && ids != nullptr) registerGradient(ids, id, child);
    }
    if (r != SVG_OK) return r;
  }
  return SVG_OK;
}

namespace {

// Steps 1 to 3 of both entry points: the tree, the svg root and the names.
// The names never change: one table of them serves every document.
DomString* const* sharedNames() {
  // Built once, on the first call, as static locals are. The text is that of kNames itself, which
  // is why nobody may write through these strings.
  static DomString strings[SVGN_COUNT];
  static DomString* pointers[SVGN_COUNT];
  static const bool made = [] {
    // Literals: NUL-terminated, and only ever read.
    for (int32_t i = 0; i < SVGN_COUNT; ++i) {
      strings[i] = DomString{const_cast<char*>(kNames[i].data()), uint32_t(kNames[i].size())};
      pointers[i] = &strings[i];
    }
    return true;
  }();
  (void)made;
  return pointers;
}

// Zeroes the state, parses the text and checks that the root is an svg. The memset is the starting
// point for all fields not set later, such as depth, attrs and the matrix's skew and shift, so
// SvgParseState must stay a plain struct.
int32_t setUp(SvgDiagram* diagram, char* text, uint32_t length, SvgParseState* state) {
  std::memset(state, 0, sizeof *state);
  state->diagram = diagram;
  SvgXmlDocument* doc = SVG_xmlParse(text, length);
  if (doc == nullptr) return SVG_OUT_OF_MEMORY;
  // Type 9 is the DOM's document node. The same root node also serves as the svg element, whose
  // name is checked below.
  doc->root.type = 9;
  if (SVG_domWrapNode(&doc->root, &state->document) != DOM_OK) return SVG_DOM_ERROR;
  if (doc->root.name == nullptr || std::strcmp(doc->root.name, "svg") != 0) return SVG_NOT_SVG;
  state->names = sharedNames();
  return SVG_OK;
}

int32_t truncated(float v) {
  if (!std::isfinite(v)) return 0;
  // 2147483520 is the largest float below 2^31. The int maximum itself would round up to 2^31 as a
  // float, and converting that to int32_t is undefined.
  return int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

}  // namespace

// Builds the diagram scaled to the requested width and height. The viewport is set before
// SVG_parsePosition, since percentages and missing sizes depend on it. A root 150 wide drawn at
// 300 starts with a scale of 2, which a valid viewBox then replaces in SVG_parseContainer.
int32_t SVG_parseDocument(SvgDiagram* diagram, char* text, uint32_t length, int32_t width, int32_t height) {
  SvgParseState state;
  if (int32_t r = setUp(diagram, text, length, &state); r != SVG_OK) return r;
  SvgAttrSet set;
  SVG_readAttrSet(state.document->node, &set);
  state.attrs = &set;
  state.viewportWidth = float(width);
  state.viewportHeight = float(height);
  float x, y, w, h;
  SVG_parsePosition(state.document, state, &x, &y, &w, &h);
  diagram->width = truncated(w);
  diagram->height = truncated(h);
  // A root without size draws nothing rather than dividing by zero.
  state.matrix[0] = w > 0 ? float(width) / w : 0;
  state.matrix[3] = h > 0 ? float(height) / h : 0;
  // The initial values that elements inherit until a style changes them: an opaque black fill, no
  // stroke and a stroke width of 1.
  state.fill = 0xFF000000u;
  state.fillKind = SVG_PAINT_COLOUR;
  state.stroke = 0;
  state.strokeKind = SVG_PAINT_NONE;
  state.opacity = 1.0f;
  state.strokeWidthUser = 1.0f;
  SVG_resetGradient(&state.fillGradient, &state);
  SVG_resetGradient(&state.strokeGradient, &state);
  return SVG_parseContainer(state.document, state);
}

// Reads only the root's size and walks no elements. The viewport is still zero from setUp, so a
// missing width or one in percent comes out as 0, which tells the caller that the document gives
// no size of its own.
int32_t SVG_parseForSize(SvgDiagram* diagram, char* text, uint32_t length, float* width, float* height) {
  SvgParseState state;
  if (int32_t r = setUp(diagram, text, length, &state); r != SVG_OK) return r;
  float x, y;
  SVG_parsePosition(state.document, state, &x, &y, width, height);
  return SVG_OK;
}
