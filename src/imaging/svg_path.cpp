// SVG path data into the shared float path format, and transform lists onto a matrix.
#include <cmath>
#include <cstring>

#include "core/heap.h"
#include "imaging/svg_doc.h"

namespace {

// Growing float array of commands and coordinates. Each append reserves the room for its whole
// segment first, so a failed allocation never leaves half a segment behind.
struct PathBuilder {
  float* data;
  uint32_t capacity;
  uint32_t used;
  bool failed;

  // Room for `n` more floats, growing by 2.5 times.
  bool reserve(uint32_t n) {
    // Subtracting is free of overflow because `used` never exceeds `capacity`. The growth loop
    // below needs a capacity above zero to make progress, which SVG_parsePath ensures by starting
    // with at least 8: 8 grows to 20, then to 50.
    if (capacity - used >= n) return true;
    uint32_t grown = capacity;
    while (grown - used < n) grown = grown * 2 + grown / 2;
    auto* p = static_cast<float*>(MU_reallocUtil(data, size_t(grown) * sizeof(float)));
    // `data` and `capacity` change only after success, so they keep describing the same block.
    if (p == nullptr) {
      failed = true;
      return false;
    }
    data = p;
    capacity = grown;
    return true;
  }
  bool point(float code, float x, float y) {
    if (!reserve(3)) return false;
    data[used++] = code;
    data[used++] = x;
    data[used++] = y;
    return true;
  }
  bool close() {
    if (!reserve(1)) return false;
    data[used++] = SVG_PATH_CLOSE;
    return true;
  }
  bool curve(float x1, float y1, float x2, float y2, float x, float y) {
    if (!reserve(7)) return false;
    const float segment[7] = {SVG_PATH_BEZIER, x1, y1, x2, y2, x, y};
    std::memcpy(data + used, segment, sizeof segment);
    used += 7;
    return true;
  }
};

// After a command that is not a curve both control points are set to the current point. A
// following S or T then reflects to the current point itself, so segment() has to update all three
// pairs every time.
struct Cursor {
  float x = 0, y = 0;            // current point
  float startX = 0, startY = 0;  // subpath start
  float cubicX = 0, cubicY = 0;  // second control point of the last cubic
  float quadX = 0, quadY = 0;    // control point of the last quadratic
};

// A quadratic from the current point as a cubic, in double precision.
bool quadratic(PathBuilder& b, Cursor& c, float qx, float qy, float x, float y) {
  // Each cubic control point lies two thirds of the way from an end to the quadratic's control
  // point: from 0 through 3 to 6 the x values become 2 and 4.
  double x1 = double(c.x) / 3 + 2.0 * qx / 3, y1 = double(c.y) / 3 + 2.0 * qy / 3;
  double x2 = 2.0 * qx / 3 + double(x) / 3, y2 = 2.0 * qy / 3 + double(y) / 3;
  return b.curve(float(x1), float(y1), float(x2), float(y2), x, y);
}

// Numbers a command's segment takes; -1 for a character that starts none.
int32_t numbersOf(char letter) {
  // Bit 0x20 folds the case, since relative and absolute forms take the same count. 0 is a valid
  // answer, for close, and distinct from -1.
  switch (letter | 0x20) {
    case 'm':
    case 'l':
    case 't': return 2;
    case 'z': return 0;
    case 'h':
    case 'v': return 1;
    case 'c': return 6;
    case 's':
    case 'q': return 4;
    case 'a': return 7;
    default: return -1;
  }
}

// Blanks and commas separate alike (the commas count as blanks).
const char* skipSeparators(const char* p) {
  while (*p == ' ' || *p == ',' || (*p >= '\t' && *p <= '\r')) ++p;
  return p;
}

// `count` numbers from `at`, each after any separators; the position after the
// last, or null when one is missing.
const char* readNumbers(const char* at, float* v, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const char* p = skipSeparators(at);
    const char* e;
    v[k] = SVG_readNumber(p, &e);
    // No progress means no number here. `v` may be partly overwritten by then, so callers drop it
    // on null. Numbers need no separator: "10-5" reads as 10 and -5.
    if (e == p) return nullptr;
    at = e;
  }
  return at;
}

// One segment of command `letter` with its numbers `v`.
bool segment(PathBuilder& b, Cursor& c, char letter, const float* v, bool first) {
  // Lower-case commands are relative to the current point, so their coordinates get it as an
  // offset; upper-case ones get 0.
  bool relative = letter >= 'a';
  float ox = relative ? c.x : 0, oy = relative ? c.y : 0;
  switch (letter | 0x20) {
    case 'm':
    case 'l': {
      float x = v[0] + ox, y = v[1] + oy;
      // Only the first pair after M is a move, further pairs are lines: "M0 0 10 0" gives a move
      // to 0,0 and a line to 10,0.
      bool move = (letter | 0x20) == 'm' && first;
      if (!b.point(move ? SVG_PATH_MOVE : SVG_PATH_LINE, x, y)) return false;
      if (move) c.startX = x, c.startY = y;
      c.x = c.cubicX = c.quadX = x;
      c.y = c.cubicY = c.quadY = y;
      return true;
    }
    case 'z':
      if (!b.close()) return false;
      // Closing returns to the start of the subpath, from which a following relative command is
      // measured.
      c.x = c.cubicX = c.quadX = c.startX;
      c.y = c.cubicY = c.quadY = c.startY;
      return true;
    case 'h':
    case 'v': {
      float x = c.x, y = c.y;
      if ((letter | 0x20) == 'h')
        x = v[0] + ox;
      else
        y = v[0] + oy;
      if (!b.point(SVG_PATH_LINE, x, y)) return false;
      c.x = c.cubicX = c.quadX = x;
      c.y = c.cubicY = c.quadY = y;
      return true;
    }
    case 'c':
    case 's': {
      float x1, y1;
      const float* rest = v;
      if ((letter | 0x20) == 'c') {
        x1 = v[0] + ox, y1 = v[1] + oy;
        rest = v + 2;
      } else {
        // S mirrors the last cubic's second control point through the current point: at x 10 with
        // that control at 8, the new one is 12.
        x1 = 2 * c.x - c.cubicX, y1 = 2 * c.y - c.cubicY;
      }
      float x2 = rest[0] + ox, y2 = rest[1] + oy, x = rest[2] + ox, y = rest[3] + oy;
      if (!b.curve(x1, y1, x2, y2, x, y)) return false;
      // The control point is remembered for a following S, while the quadratic one is reset to the
      // end so that a following T reflects nothing.
      c.cubicX = x2, c.cubicY = y2;
      c.x = c.quadX = x;
      c.y = c.quadY = y;
      return true;
    }
    case 'q':
    case 't': {
      float qx, qy, x, y;
      if ((letter | 0x20) == 'q') {
        qx = v[0] + ox, qy = v[1] + oy, x = v[2] + ox, y = v[3] + oy;
      } else {
        qx = 2 * c.x - c.quadX, qy = 2 * c.y - c.quadY, x = v[0] + ox, y = v[1] + oy;
      }
      if (!quadratic(b, c, qx, qy, x, y)) return false;
      // A reflected control point is stored too, so a run of T commands keeps mirroring the one
      // before.
      c.quadX = qx, c.quadY = qy;
      c.x = c.cubicX = x;
      c.y = c.cubicY = y;
      return true;
    }
    default: {  // arcs become a straight line to their end
      // The end is in the last two of the seven numbers; the other five go unused.
      float x = v[5] + ox, y = v[6] + oy;
      if (!b.point(SVG_PATH_LINE, x, y)) return false;
      c.x = c.cubicX = c.quadX = x;
      c.y = c.cubicY = c.quadY = y;
      return true;
    }
  }
}

}  // namespace

// `state` is a copy, so the style and transform read here apply to this path alone. Both are read
// before SVG_addPath receives the state. A missing d is an error, while an empty one succeeds
// without a shape.
int32_t SVG_parsePath(DomNode* element, SvgParseState state) {
  SVG_parseStyle(element, &state);
  SVG_parseTransformAttr(element, &state);
  DomString* d = nullptr;
  const char* raw = SVG_nameAttr(element, state, SVGN_d);
  if (raw == nullptr) {
    state.diagram->errorLine = 65535;
    state.diagram->errorMessage = "path: missing d attribute";
    return SVG_SVG_ERROR;
  }
  if (SVG_domStringCreate(raw, uint32_t(std::strlen(raw)), &d) != DOM_OK) {
    state.diagram->errorLine = 65535;
    state.diagram->errorMessage = "path: error retrieving d attribute";
    return SVG_SVG_ERROR;
  }
  if (d->length == 0) return SVG_OK;
  const char* text = d->data;  // a private copy
  // First guess at the floats needed, from the text length: 40 characters reserve 40, 200 reserve
  // 100. reserve() makes up for a low guess.
  uint32_t capacity = d->length < 8 ? 8 : d->length > 64 ? d->length / 2 : d->length;
  PathBuilder b{static_cast<float*>(MU_callocUtil(size_t(capacity) * sizeof(float))), capacity, 0, false};
  if (b.data == nullptr) return SVG_OUT_OF_MEMORY;
  Cursor cursor;
  const char* at = text;
  // A command letter after any separators, its numbers, then further groups of
  // numbers for as long as whole groups follow; anything else ends the path.
  while (*at) {
    const char* p = skipSeparators(at);
    char letter = *p;
    int32_t numbers = numbersOf(letter);
    float v[7];
    // An unknown letter or too few numbers ends the loop, and the segments built so far are still
    // used.
    if (numbers < 0 || (p = readNumbers(p + 1, v, numbers)) == nullptr) break;
    at = p;
    if (!segment(b, cursor, letter, v, true)) return SVG_OUT_OF_MEMORY;
    // Close takes no numbers, so the loop below would succeed without advancing and never end.
    if (numbers == 0) continue;
    while ((p = readNumbers(at, v, numbers)) != nullptr) {
      at = p;
      if (!segment(b, cursor, letter, v, false)) return SVG_OUT_OF_MEMORY;
    }
  }
  // Four floats are at most a move and a close, which draw nothing; a move with one line already
  // takes six.
  if (b.used <= 4) return SVG_OK;
  return SVG_addPath(b.data, b.used, &state);
}

// Multiplies each transform of the list onto the matrix passed in. It overwrites commas in `text`,
// so callers hand over a writable copy.
void SVG_parseTransform(char* text, float& a, float& b, float& c, float& d, float& e, float& f) {
  for (char* x = text; *x; ++x)
    if (*x == ',') *x = ' ';
  const char* at = text;
  const float toRadians = 3.1415927f / 180.0f;
  while (*at) {
    float t[6] = {1, 0, 0, 1, 0, 0};  // ta tb tc td te tf
    float v[6];
    int32_t used = 0;
    // %n comes last in each format, so `used` is above 0 only if the closing bracket matched.
    // "translate(5 6)" thus fails the one-number format though one number was read. Resetting
    // `used` keeps an earlier attempt from counting.
    auto read = [&](const char* format, int32_t count) {
      used = 0;
      return SVG_scan(at, format, v, nullptr, &used) == count && used > 0;
    };
    if (read(" matrix (%f %f %f %f %f %f )%n", 6)) {
      std::memcpy(t, v, sizeof t);
    } else if (read(" translate (%f %f )%n", 2)) {
      t[4] = v[0], t[5] = v[1];
    } else if (read(" translate (%f )%n", 1)) {
      t[4] = v[0];
    } else if (read(" scale (%f %f )%n", 2)) {
      t[0] = v[0], t[3] = v[1];
    } else if (read(" scale (%f )%n", 1)) {
      t[0] = t[3] = v[0];
    } else if (read(" rotate (%f %f %f )%n", 3)) {
      float angle = v[0] / 180.0f * 3.1415927f;
      float cs = float(std::cos(double(angle))), sn = float(std::sin(double(angle)));
      float cx = v[1], cy = v[2];
      t[0] = t[3] = cs, t[1] = sn, t[2] = -sn;
      // Moves the centre to the origin, rotates and moves it back. For 90 degrees about 10,0 the
      // offsets are 10 and -10, which map 10,0 onto itself.
      t[4] = -cx * cs + cy * sn + cx;
      t[5] = -cx * sn - cy * cs + cy;
    } else if (read(" rotate (%f )%n", 1)) {
      float angle = v[0] / 180.0f * 3.1415927f;
      float cs = float(std::cos(double(angle))), sn = float(std::sin(double(angle)));
      t[0] = t[3] = cs, t[1] = sn, t[2] = -sn;
    } else if (read(" skewX (%f )%n", 1)) {
      t[2] = float(std::tan(double(v[0] * toRadians)));
    } else if (read(" skewY (%f )%n", 1)) {
      t[1] = float(std::tan(double(v[0] * toRadians)));
    } else {
      // Unrecognised text ends the list; the transforms before it stay applied.
      break;
    }
    // The new transform goes on the right, so the last one listed acts on points first:
    // "translate(10) scale(2)" gives a = 2 and e = 10, taking x 1 to 12. All six results are
    // computed before any is stored, because they read the old values.
    float na = a * t[0] + c * t[1], nb = b * t[0] + d * t[1];
    float nc = a * t[2] + c * t[3], nd = b * t[2] + d * t[3];
    float ne = a * t[4] + c * t[5] + e, nf = b * t[4] + d * t[5] + f;
    a = na, b = nb, c = nc, d = nd, e = ne, f = nf;
    at += used;
  }
}

// Combines the element's transform with the matrix inherited in `state`. With no attribute, or
// when the copy fails, the matrix stays as it was.
void SVG_parseTransformAttr(DomNode* element, SvgParseState* state) {
  const char* value = SVG_nameAttr(element, *state, SVGN_transform);
  if (value == nullptr) return;
  char* copy = SVG_dupString(value, uint32_t(std::strlen(value)));
  if (copy == nullptr) return;
  float* m = state->matrix;
  SVG_parseTransform(copy, m[0], m[1], m[2], m[3], m[4], m[5]);
}
