// SVG paint: fill and stroke from attributes and the style, colour syntax and
// keywords, and gradient references resolved into gradient records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/heap.h"
#include "imaging/svg_doc.h"

namespace {

// Names are stored in lower case and `rgb` without alpha; SVG_lookupColorName lowers the searched
// text and adds the opaque alpha byte.
struct ColourName {
  const char* name;
  uint32_t rgb;
};

// The SVG colour keywords, sorted for the binary search.
constexpr ColourName kColours[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00}, {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F}, {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493}, {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF}, {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080}, {"green", 0x008000},
    {"greenyellow", 0xADFF2F}, {"grey", 0x808080}, {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5}, {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080}, {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00}, {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA}, {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000}, {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500}, {"orangered", 0xFF4500}, {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98}, {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5}, {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE}, {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD}, {"slategray", 0x708090},
    {"slategrey", 0x708090}, {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5}, {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};
// This pins only the number of entries, not their order. A new name has to go in at its
// alphabetical place, because the binary search would otherwise miss it or its neighbours while
// the code still compiles.
static_assert(std::size(kColours) == 147);

// SVG_nameAttr uses the state's read-ahead set only if it was read from this very element.
// Gradient and stop elements can therefore be queried with the state of the shape that refers to
// them.
const char* attr(DomNode* element, const SvgParseState& state, SvgName name) {
  return SVG_nameAttr(element, state, name);
}

// An opacity in 0..1 (a percentage of 1 allowed); false when outside.
bool readOpacity(const char* text, float* out) {
  float v = SVG_parseLength(text, 1);
  // Written as a negated range test so that NaN is refused too. `out` is left alone on failure,
  // which lets callers keep the value they had.
  if (!(v >= 0 && v <= 1)) return false;
  *out = v;
  return true;
}

// Three fields of up to `width` hex digits, each after any white space, as
// "%1x%1x%1x" or "%2x%2x%2x" scan them; false when one has no digit.
bool hexFields(const char* p, int32_t width, uint32_t v[3]) {
  // Setting bit 0x20 folds upper-case letters onto lower case. The terminating zero gives -1, so a
  // scan stops at the end of the text.
  auto digit = [](char c) -> int32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  };
  for (int32_t field = 0; field < 3; ++field) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    uint32_t value = 0;
    int32_t n = 0;
    // A field may be shorter than `width`: with width 2, "a b c " gives 10, 11 and 12, since each
    // blank ends a field early.
    for (int32_t d; n < width && (d = digit(*p)) >= 0; ++n, ++p) value = value * 16 + uint32_t(d);
    if (n == 0) return false;
    v[field] = value;
  }
  return true;
}

// Replaces the alpha byte and keeps the colour, rounding down: 0xFFFF0000 at 0.5 gives 127.5, so
// 0x7FFF0000. `v` must already lie in 0..1, as readOpacity ensures.
uint32_t withAlpha(uint32_t colour, float v) { return (colour & 0x00FFFFFFu) | (uint32_t(int32_t(v * 255)) << 24); }

// The value of a style declaration: from after its name and blanks to ';' or a blank.
bool declaration(const char* style, const char* name, char* out, size_t size) {
  // Takes the first occurrence of `name`, which has to include the colon: "fill:" then passes over
  // "fill-opacity:" and "fill-rule:". From "fill: red;stroke:blue" it yields "red". `out` stays
  // untouched when the name is absent.
  const char* at = std::strstr(style, name);
  if (at == nullptr) return false;
  at += std::strlen(name);
  while (*at == ' ') ++at;
  size_t n = std::strcspn(at, "; \t\n\r");
  // A longer value is cut to leave room for the terminator, so `size` must be at least 1.
  n = std::min(n, size - 1);
  std::memcpy(out, at, n);
  out[n] = 0;
  return true;
}

// Has to run after the fill colour is parsed, because SVG_parseColor writes a full alpha byte that
// would undo this one. Text outside 0..1 changes nothing.
void applyFillOpacity(SvgParseState* state, const char* text) {
  float v;
  if (!readOpacity(text, &v)) return;
  state->opacity = v;
  state->fill = withAlpha(state->fill, v);
}

// Like the fill version, this only rewrites the alpha of a colour already in the state, so it
// follows the parsing of the stroke.
void applyStrokeOpacity(SvgParseState* state, const char* text) {
  float v;
  if (readOpacity(text, &v)) state->stroke = withAlpha(state->stroke, v);
}

// The gradient elements visited while one reference is resolved. One chain is handed through the
// mutual recursion of findGradient and parseGradient, so that a cycle such as A to B to A ends
// when A turns up again.
struct HrefChain {
  const SvgXmlNode* links[SVG_MAX_HREF_CHAIN];
  int32_t count;
};

// Declared ahead because parseGradient and findGradient call each other.
void findGradient(const char* id, SvgGradient* gradient, const SvgParseState* state, HrefChain* chain,
                  bool reset);

// Layers one element's attributes over what `gradient` already holds. A missing attribute leaves
// the inherited or default value in place.
void parseGradient(DomNode* element, SvgGradient* gradient, const SvgParseState* state, HrefChain* chain) {
  const SvgParseState& s = *state;
  // A gradient already on the chain, or a chain past its length, inherits nothing more.
  bool onChain = false;
  for (int32_t i = 0; i < chain->count; ++i) onChain |= chain->links[i] == element->node;
  if (onChain || chain->count >= SVG_MAX_HREF_CHAIN) return;
  chain->links[chain->count++] = element->node;
  // The referenced gradient is read first, so that this element's own attributes then overwrite
  // the inherited ones. Only references of the form "#id" are followed.
  if (const char* href = attr(element, s, SVGN_href); href != nullptr && href[0] == '#')
    findGradient(href + 1, gradient, state, chain, false);
  // Points the slot at a new string only when the attribute exists and the string could be made;
  // otherwise the slot keeps its earlier text. The result tells the focus lines below whether to
  // fall back.
  auto take = [&](SvgName name, DomString** slot) {
    const char* v = attr(element, s, name);
    if (v == nullptr) return false;
    DomString* str;
    if (SVG_domStringCreate(v, uint32_t(std::strlen(v)), &str) != DOM_OK) return false;
    *slot = str;
    return true;
  };
  take(SVGN_x1, &gradient->x1);
  take(SVGN_y1, &gradient->y1);
  take(SVGN_x2, &gradient->x2);
  take(SVGN_y2, &gradient->y2);
  take(SVGN_cx, &gradient->cx);
  take(SVGN_cy, &gradient->cy);
  take(SVGN_r, &gradient->r);
  // Without a focus of its own the element's centre serves as focus: cx="30%" and no fx makes fx
  // "30%" as well, even over an inherited fx. With neither attribute the earlier value stays.
  if (!take(SVGN_fx, &gradient->fx)) take(SVGN_cx, &gradient->fx);
  if (!take(SVGN_fy, &gradient->fy)) take(SVGN_cy, &gradient->fy);
  // Any value other than userSpaceOnUse clears the flag, so an element can switch off what it
  // inherited.
  if (const char* units = attr(element, s, SVGN_gradientUnits); units != nullptr)
    gradient->userSpaceOnUse = std::strcmp(units, "userSpaceOnUse") == 0;
  if (const char* t = attr(element, s, SVGN_gradientTransform); t != nullptr) {
    // SVG_parseTransform writes into its text, hence the copy.
    char* copy = SVG_dupString(t, uint32_t(std::strlen(t)));
    if (copy != nullptr) {
      // Starts from identity, so this transform replaces an inherited one instead of being
      // multiplied onto it.
      float m[6] = {1, 0, 0, 1, 0, 0};
      SVG_parseTransform(copy, m[0], m[1], m[2], m[3], m[4], m[5]);
      std::memcpy(gradient->transform, m, sizeof m);
    }
  }
  // Stops are gathered aside first, so that an element without usable stops keeps the inherited
  // list whole. The limit counts the stops kept, not the ones skipped.
  SvgGradientStop kept[SVG_MAX_STOPS];
  uint32_t count = 0;
  for (SvgXmlNode* n = SVG_xmlChild(element->node, "stop"); n != nullptr && count < SVG_MAX_STOPS;
       n = n->nextSameName) {
    DomNode stop{n};
    // The starting offset -1 and colour 0 both mean "not given" and are tested below; opacity
    // starts at full.
    SvgGradientStop st{-1, 0, 1};
    if (const char* v = attr(&stop, s, SVGN_offset); v != nullptr) st.offset = SVG_parseStopOffset(v);
    if (const char* v = attr(&stop, s, SVGN_stop_color); v != nullptr)
      SVG_parseColor(v, &st.colour, nullptr, nullptr, state);
    // The attribute counts; a style declaration wins over it.
    if (const char* v = attr(&stop, s, SVGN_stop_opacity); v != nullptr) SVG_scan(v, "%f", &st.opacity, nullptr, nullptr);
    if (const char* style = attr(&stop, s, SVGN_style); style != nullptr) {
      char value[64];
      if (declaration(style, "stop-color:", value, sizeof value)) SVG_parseColor(value, &st.colour, nullptr, nullptr, state);
      if (declaration(style, "stop-opacity:", value, sizeof value)) SVG_scan(value, "%f", &st.opacity, nullptr, nullptr);
    }
    // Clamping would let NaN through, so non-finite values become full opacity first.
    if (!std::isfinite(st.opacity)) st.opacity = 1;
    st.opacity = std::clamp(st.opacity, 0.0f, 1.0f);
    // Offset -1 is also what SVG_parseStopOffset returns for text it refuses. Colour 0 means
    // "none" or an unrecognised colour; black passes, since parsed colours carry alpha and black
    // is 0xFF000000.
    if (st.offset != -1 && st.colour != 0) kept[count++] = st;
  }
  // The inherited stops are replaced as a whole, never merged with the element's own.
  if (count > 0) {
    std::memcpy(gradient->stops, kept, count * sizeof(SvgGradientStop));
    gradient->stopCount = count;
  }
}

// Looks an id up and reads the gradient element found into the record. An unknown id or an element
// of another kind adds nothing, which after a reset leaves zero stops.
void findGradient(const char* id, SvgGradient* gradient, const SvgParseState* state, HrefChain* chain,
                  bool reset) {
  // Only the outermost call resets; the links of an href chain all build on the same record.
  if (reset) SVG_resetGradient(gradient, state);
  HashTable* ids = SVG_idTable();
  if (ids == nullptr) return;
  auto* node = static_cast<DomNode*>(HT_get(ids, id));
  if (node == nullptr) return;
  bool linear = std::strcmp(node->node->name, "linearGradient") == 0;
  bool radial = std::strcmp(node->node->name, "radialGradient") == 0;
  if (!linear && !radial) return;
  parseGradient(node, gradient, state, chain);
  // Set after the recursion, so the referring element decides the type: a radial gradient that
  // takes its stops from a linear one stays radial.
  gradient->type = linear ? 0 : 1;
}

}  // namespace

void SVG_resetGradient(SvgGradient* gradient, const SvgParseState* state) {
  // Clearing everything also drops the stops and type of a gradient that the record held before.
  std::memset(gradient, 0, sizeof *gradient);
  DomString* const* n = state->names;
  // Without a name table the geometry texts stay null. The defaults are shared strings of that
  // table; parseGradient swaps the pointers and does not edit the text.
  if (n != nullptr) {
    gradient->x1 = n[SVGN_0pc];
    gradient->y1 = n[SVGN_0pc];
    gradient->x2 = n[SVGN_100pc];
    gradient->y2 = n[SVGN_0pc];
    gradient->cx = gradient->cy = gradient->r = gradient->fx = gradient->fy = n[SVGN_50pc];
  }
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(gradient->transform, identity, sizeof identity);
}

bool SVG_lookupColorName(const char* text, uint32_t length, uint32_t* colour) {
  // The limit fits the local buffer and is well above the longest keyword, "lightgoldenrodyellow"
  // with 20 letters. `text` need not be terminated.
  if (length == 0 || length > 32) return false;
  char lower[33];
  std::memcpy(lower, text, length);
  lower[length] = 0;
  SVG_domLower(lower);
  std::string_view key(lower, length);
  const auto* end = std::end(kColours);
  const auto* it = std::lower_bound(std::begin(kColours), end, key,
                                    [](const ColourName& c, std::string_view k) { return c.name < k; });
  // The search yields the first name not below the key, which may be a different word, so equality
  // still has to be checked.
  if (it == end || it->name != key) return false;
  *colour = 0xFF000000u | it->rgb;
  return true;
}

// 1 for evenodd; every other value, unknown ones included, gives 0.
int32_t SVG_parseFillRule(const char* value) { return std::strcmp(value, "evenodd") == 0 ? 1 : 0; }

// Answers an offset in 0..1, or -1 for text to be refused: "50%" gives 0.5, "150%" is clamped to 1
// and empty text gives 0.
float SVG_parseStopOffset(const char* text) {
  float n = SVG_readNumber(text, nullptr);
  // The unit is whatever follows the plain digits, signs and points. "0.5px", a leading blank or
  // an exponent such as "1e-1" therefore ends in -1.
  const char* unit = text + std::strspn(text, "0123456789+-.");
  float v;
  if (*unit == 0)
    v = n;
  else if (*unit == '%')
    v = n / 100;
  else
    return -1;
  if (!std::isfinite(v)) return -1;
  return std::clamp(v, 0.0f, 1.0f);
}

// Text in no known form leaves the outputs alone, so an inherited paint or a caller's starting
// value stands. `kind` and `gradient` may be null, as they are for stop colours.
void SVG_parseColor(const char* text, uint32_t* colour, int32_t* kind, SvgGradient* gradient,
                    const SvgParseState* state) {
  size_t length = std::strlen(text);
  uint32_t v[3];
  auto set = [&](uint32_t c, int32_t k) {
    *colour = c;
    if (kind != nullptr) *kind = k;
  };
  if (length == 4 && text[0] == '#') {
    // Multiplying by 17 doubles a hex digit, so 0xF becomes 0xFF: "#f80" gives 15, 8 and 0, and so
    // 0xFFFF8800.
    if (hexFields(text + 1, 1, v))
      set(0xFF000000u | (v[0] * 17) << 16 | (v[1] * 17) << 8 | v[2] * 17, SVG_PAINT_COLOUR);
    return;
  }
  if (length == 4 && std::strcmp(text, "none") == 0) {
    set(0, SVG_PAINT_NONE);
    return;
  }
  if (length == 7 && text[0] == '#') {
    if (hexFields(text + 1, 2, v))
      set(0xFF000000u | v[0] << 16 | v[1] << 8 | v[2], SVG_PAINT_COLOUR);
    return;
  }
  // Ten characters is the shortest possible form, "rgb(0,0,0)".
  if (length >= 10 && std::strncmp(text, "rgb(", 4) == 0 && text[length - 1] == ')') {
    float p[3];
    // Integers are tried first. For "rgb(100%,0%,0%)" this scan stops at the first percent sign,
    // where it needs a comma, and the percentage form gets its turn.
    if (SVG_scan(text + 4, "%u,%u,%u", nullptr, v, nullptr) == 3) {
      for (uint32_t& c : v) c = std::min(c, 255u);
      set(0xFF000000u | v[0] << 16 | v[1] << 8 | v[2], SVG_PAINT_COLOUR);
    } else if (SVG_scan(text + 4, "%f%%,%f%%,%f%%", p, nullptr, nullptr) == 3) {
      uint32_t c[3];
      for (int i = 0; i < 3; ++i) {
        float x = p[i] * 255 / 100;
        // Non-finite values become 0 because converting them to an integer is undefined. 50% gives
        // 127.5, which is cut to 127.
        c[i] = std::isfinite(x) ? uint32_t(std::clamp(x, 0.0f, 255.0f)) : 0;
      }
      set(0xFF000000u | c[0] << 16 | c[1] << 8 | c[2], SVG_PAINT_COLOUR);
    }
    return;
  }
  if (length > 5 && std::strncmp(text, "url(", 4) == 0) {
    // A caller without a gradient record, such as a stop colour, gets opaque black and no lookup
    // takes place.
    if (gradient == nullptr) {
      *colour = 0xFF000000u;
      return;
    }
    if (text[4] != '#') return;
    const char* id = text + 5;
    // The id ends at the closing bracket, so "url(#g1)" looks up "g1"; the copy supplies its
    // terminator.
    size_t idLength = std::strcspn(id, ")");
    char* copy = SVG_dupString(id, uint32_t(idLength));
    if (copy == nullptr) return;
    HrefChain chain{};
    findGradient(copy, gradient, state, &chain, true);
    // The number of stops decides the paint: none paints nothing, one is a flat colour, and only
    // two or more make a real gradient, where `colour` keeps its old value.
    if (gradient->stopCount == 0) {
      set(0, SVG_PAINT_NONE);
    } else if (gradient->stopCount == 1) {
      set(gradient->stops[0].colour, SVG_PAINT_COLOUR);
    } else if (kind != nullptr) {
      *kind = gradient->type == 1 ? SVG_PAINT_RADIAL : SVG_PAINT_LINEAR;
    }
    return;
  }
  uint32_t named;
  if (SVG_lookupColorName(text, uint32_t(length), &named)) set(named, SVG_PAINT_COLOUR);
}

// Resolves an id into a freshly reset record. A `stopCount` of 0 afterwards means that nothing
// usable was found.
void SVG_findGradient(const char* id, SvgGradient* gradient, const SvgParseState* state) {
  HrefChain chain{};
  findGradient(id, gradient, state, &chain, true);
}

// Works on the record as it stands: it neither resets it nor sets `type` from `element`, so the
// caller prepares both.
void SVG_parseGradient(DomNode* element, SvgGradient* gradient, const SvgParseState* state) {
  HrefChain chain{};
  parseGradient(element, gradient, state, &chain);
}

// Overwrites the inherited paint in `state` with what the element declares. Presentation
// attributes come first and the style declarations after them, so that the style wins where both
// name a property.
void SVG_parseStyle(DomNode* element, SvgParseState* state) {
  const SvgParseState& s = *state;
  if (const char* v = attr(element, s, SVGN_fill); v != nullptr)
    SVG_parseColor(v, &state->fill, &state->fillKind, &state->fillGradient, state);
  if (const char* v = attr(element, s, SVGN_stroke); v != nullptr)
    SVG_parseColor(v, &state->stroke, &state->strokeKind, &state->strokeGradient, state);
  // Follows the fill colour, whose parsing sets the alpha byte to 0xFF.
  if (const char* v = attr(element, s, SVGN_fill_opacity); v != nullptr) applyFillOpacity(state, v);
  if (const char* v = attr(element, s, SVGN_fill_rule); v != nullptr) state->fillRule = SVG_parseFillRule(v);
  if (const char* v = attr(element, s, SVGN_stroke_opacity); v != nullptr) applyStrokeOpacity(state, v);
  // A percentage is taken of the viewport width.
  if (const char* v = attr(element, s, SVGN_stroke_width); v != nullptr)
    state->strokeWidthUser = SVG_parseLength(v, state->viewportWidth);
  if (const char* style = attr(element, s, SVGN_style); style != nullptr) {
    // Holds one value at a time; declaration() cuts anything over 255 characters.
    char value[256];
    if (declaration(style, "fill:", value, sizeof value)) {
      SVG_parseColor(value, &state->fill, &state->fillKind, &state->fillGradient, state);
      state->strokeKind = state->fillKind;
    }
    if (declaration(style, "stroke:", value, sizeof value))
      SVG_parseColor(value, &state->stroke, &state->strokeKind, &state->strokeGradient, state);
    if (declaration(style, "stroke-width:", value, sizeof value))
      state->strokeWidthUser = SVG_parseLength(value, state->viewportWidth);
    if (declaration(style, "fill-opacity:", value, sizeof value)) applyFillOpacity(state, value);
    if (declaration(style, "stroke-opacity:", value, sizeof value)) applyStrokeOpacity(state, value);
  }
  // Comes after both fill-opacity steps, which store into the same field, so a valid value here is
  // the one that remains. An invalid one changes nothing.
  if (const char* v = attr(element, s, SVGN_opacity); v != nullptr) {
    float o;
    if (readOpacity(v, &o)) state->opacity = o;
  }
}
