// Element texts of the CoDeSys V2 converter: placeholders of referenced
// visualizations and the page's jump parameters, bracketed array indexes, masked
// spaces, file names, and the translation of an element text into the element
// record's text, format and kinds.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_pass.h"
#include "core/heap.h"
#include "core/str.h"
#include "data/tcr_table.h"

namespace {

constexpr size_t PLACEHOLDER_SIZE = 256;

// One name and its replacement text. The lookup key is the pair of level and lowercased name, so
// the same name can have different replacements on different levels; level -1 holds the page's
// jump parameters.
struct Placeholder {
  char name[PLACEHOLDER_SIZE];
  char replacement[PLACEHOLDER_SIZE];
  int32_t level;
  Placeholder* next;
};
Placeholder* placeholders = nullptr;  // in heap 3

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares case-sensitively, so callers pass the name through lowered() first.
Placeholder* find(const std::string& name, int32_t level) {
  for (Placeholder* p = placeholders; p != nullptr; p = p->next)
    if (p->level == level && name == p->name) return p;
  return nullptr;
}

// Returns the existing entry when the pair is already known, so a later definition overwrites the
// replacement and adds no second node. A new entry starts zeroed, with an empty replacement; null
// means heap 3 gave no memory.
Placeholder* define(const std::string& name, int32_t level) {
  if (Placeholder* p = find(name, level)) return p;
  auto* p = static_cast<Placeholder*>(MU_allocHeap3(sizeof(Placeholder)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof *p);
  STR_copy(p->name, name.c_str(), sizeof p->name);
  p->level = level;
  p->next = placeholders;
  placeholders = p;
  return p;
}

// The quoted value after `attribute="` in a start tag, at most 255 characters.
std::string attributeValue(const char* tag, const char* attribute) {
  const std::string key = std::string(attribute) + "=\"";
  const char* at = std::strstr(tag, key.c_str());
  if (at == nullptr) return "";
  at += key.size();
  const char* end = std::strchr(at, '"');
  // Without a closing quote the value runs to the end of the tag.
  size_t n = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
  return std::string(at, std::min<size_t>(n, PLACEHOLDER_SIZE - 1));
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

void replaceFirst(std::string& s, const std::string& what, const std::string& with) {
  size_t at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// Resets only the list head and frees no node here; lookups find nothing until new definitions are
// collected.
void CDSCONV_forgetPlaceholders() { placeholders = nullptr; }

// Null means not defined, while an empty string is a defined, empty replacement. The pointer leads
// into the list entry, so redefining the same name on that level changes the text behind it.
const char* CDSCONV_findPlaceholder(const char* name, int32_t level) {
  const Placeholder* p = find(lowered(name != nullptr ? name : ""), level);
  return p != nullptr ? p->replacement : nullptr;
}

// Replaces each $name$ known on this level in one pass; inserted text is not searched again. With
// only b defined as 7, "$A$B$" becomes "$A7": "A" is unknown, so its closing '$' is tried as the
// opening one of "B".
void CDSCONV_substitutePlaceholders(char* text, size_t size, int32_t level) {
  if (text == nullptr || size == 0) return;
  std::string in = text, out;
  size_t i = 0;
  while (i < in.size()) {
    size_t open = in.find('$', i);
    size_t close = open != std::string::npos ? in.find('$', open + 1) : std::string::npos;
    if (close == std::string::npos) {
      out += in.substr(i);
      break;
    }
    out += in.substr(i, open - i);
    std::string name = in.substr(open + 1, close - open - 1);
    // The lookup uses an unmasked copy, because unmasking works in place; an unknown name goes to
    // the output with its masks unchanged.
    std::vector<char> key(name.begin(), name.end());
    key.push_back('\0');
    CDSCONV_unmaskSpaces(key.data());
    const Placeholder* p = find(lowered(key.data()), level);
    if (p != nullptr) {
      out += p->replacement;
      i = close + 1;
    } else {
      // Not a placeholder: the closing '$' may open the next one.
      out += '$' + name;
      i = close;
    }
  }
  if (out.size() > 249) out.resize(249);
  // A replacement ending in a dot before a dot in the text would double it: "$P$.x" with "PLC."
  // gives "PLC..x", then "PLC.x". Only the first pair is joined.
  replaceFirst(out, "..", ".");
  STR_copy(text, out.c_str(), static_cast<int>(size));
}

// Stores one placeholder/replacement pair of a start tag for this level. The name is
// entity-decoded and lowercased to match what the lookups search for.
void CDSCONV_collectPlaceholder(const char* tag, int32_t level) {
  if (tag == nullptr) return;
  std::string name = attributeValue(tag, "placeholder");
  if (name == "ROWCONST" || name == "COLCONST") return;  // the tables' own
  std::vector<char> decoded(name.begin(), name.end());
  decoded.push_back('\0');
  STR_decodeHtmlEntities(decoded.data());
  Placeholder* p = define(lowered(decoded.data()), level);
  if (p == nullptr) return;
  std::string value = attributeValue(tag, "replacement");
  size_t lead = value.find_first_not_of(' ');
  value = lead == std::string::npos ? "" : value.substr(lead);
  char buffer[PLACEHOLDER_SIZE];
  STR_copy(buffer, value.c_str(), sizeof buffer);
  // A replacement may itself use placeholders of the level above. On level 0 these are the jump
  // parameters, stored at -1. Since the search is one level up, the entry just defined cannot
  // match itself.
  if (std::strchr(buffer, '$') != nullptr) CDSCONV_substitutePlaceholders(buffer, sizeof buffer, level - 1);
  // The dot goes first, so ".TRUE" also ends up as "1".
  const char* r = buffer[0] == '.' ? buffer + 1 : buffer;
  if (strcasecmp(r, "true") == 0) r = "1";
  else if (strcasecmp(r, "false") == 0) r = "0";
  STR_copy(p->replacement, r, sizeof p->replacement);
}

// Reads the list in the first parentheses into level -1. "pg(Idx:=4, B:=x)" defines idx as "4" and
// b as "x"; names are lowercased, values keep their case.
void CDSCONV_readJumpParameters(const char* text) {
  const char* p = text != nullptr ? std::strchr(text, '(') : nullptr;
  if (p == nullptr) return;
  ++p;
  while (*p != '\0' && *p != ')') {
    const char* nameEnd = p + std::strcspn(p, ":<,)");
    std::string name = trimmed(std::string(p, nameEnd));
    // A part without a separator is skipped. On ')' or the end of the text the position stays
    // there, which ends the loop.
    if (*nameEnd != ':' && *nameEnd != '<') {
      p = *nameEnd == ',' ? nameEnd + 1 : nameEnd;
      continue;
    }
    const char* value = nameEnd;
    // Skips the two-character separator, such as ":=", but stops at the terminator so that a text
    // cut after ':' is not read past its end.
    for (int k = 0; k < 2 && *value != '\0'; ++k) ++value;
    while (*value == ' ') ++value;
    const char* valueEnd = value + std::strcspn(value, ",)");
    std::string v = trimmed(std::string(value, valueEnd));
    if (!name.empty() && !v.empty())
      if (Placeholder* ph = define(lowered(name), -1)) STR_copy(ph->replacement, v.c_str(), sizeof ph->replacement);
    p = *valueEnd == ',' ? valueEnd + 1 : valueEnd;
  }
}

// Replaces a symbolic index in the first bracket pair and returns 1 if the text changed. A name in
// the active symbol table becomes a "[@PPO_...@]" reference; otherwise an enum value is used, so
// "a[red]" becomes "a[2]" if red is 2. An index starting with a digit, or an unknown name, leaves
// the text as it is.
int32_t CDSCONV_resolveBracketIndex(char* text, size_t size) {
  if (text == nullptr) return 0;
  char* open = std::strchr(text, '[');
  char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
  if (close == nullptr) return 0;
  std::string index(open + 1, close);
  if (!index.empty() && std::isdigit(static_cast<unsigned char>(index[0]))) return 0;
  std::vector<char> name(index.begin(), index.end());
  name.resize(name.size() + 1, '\0');
  CDSCONV_lowerVariableName(name.data());
  std::string n = name.data();
  if (!n.empty() && n[0] == '.') n.erase(0, 1);
  std::erase(n, ' ');
  std::string replaced;
  if (TCR_isActive() && TCR_findByName(n.c_str()) != nullptr) {
    replaced = "[@PPO_" + n + "@]";
  } else if (int32_t v = CDSCONV_findEnumValue(n.c_str()); v >= 0) {
    replaced = "[" + std::to_string(v) + "]";
  } else {
    return 0;
  }
  // Built in a separate string first, because its head and tail are read from the buffer that is
  // then overwritten.
  std::string out = std::string(text, open) + replaced + (close + 1);
  STR_copy(text, out.c_str(), static_cast<int>(size));
  return 1;
}

// A doubled mask stands for the mask itself, and a space, '<' or '>' between two masks for that
// character: "a| |b||c" becomes "a b|c". Other masks stay. The old mask is two bytes long, hence
// the steps by m.
void CDSCONV_unmaskSpaces(char* text) {
  if (text == nullptr) return;
  const CdsSession* s = CDSCONV_session();
  const bool old = s != nullptr && (s->flags & CDS_FLAG_OLD_SPACE_MASK) != 0;
  const std::string mask = old ? "\xC2\xA7" : "|";
  const size_t m = mask.size();
  std::string in = text, out;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, m, mask) == 0) {
      if (in.compare(i + m, m, mask) == 0) {
        out += mask;
        i += 2 * m;
        continue;
      }
      // Keeps the compare below within the string: std::string::compare throws when its start lies
      // beyond the end.
      if (i + m < in.size()) {
        const char x = in[i + m];
        if ((x == ' ' || x == '<' || x == '>') && in.compare(i + m + 1, m, mask) == 0) {
          out += x;
          i += 2 * m + 1;
          continue;
        }
      }
    }
    out += in[i++];
  }
  std::memcpy(text, out.c_str(), out.size() + 1);  // never longer than the input
}

// Cuts the name after the first .bmp, .jpg or .vis, in any case, then drops the folders:
// "C:\pics\Pump.BMP;x" becomes "Pump.BMP". Without such an extension nothing changes, not even the
// path.
void CDSCONV_normaliseFileName(char* name) {
  if (name == nullptr) return;
  const size_t n = std::strlen(name);
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (strncasecmp(name + i, ".bmp", 4) != 0 && strncasecmp(name + i, ".jpg", 4) != 0 &&
        strncasecmp(name + i, ".vis", 4) != 0)
      continue;
    name[i + 4] = '\0';
    if (char* slash = std::strrchr(name, '\\')) std::memmove(name, slash + 1, std::strlen(slash + 1) + 1);
    return;
  }
}

// Measures from the first '%' through the next '>'. "Temp %<A> C" gives prefix 5 and length 4. A
// '%' without a later '>' still sets the prefix but returns 0.
int32_t CDSCONV_findTextReference(const char* text, int32_t* prefixLength, int32_t* referenceLength) {
  if (prefixLength != nullptr) *prefixLength = 0;
  if (referenceLength != nullptr) *referenceLength = 0;
  if (text == nullptr) return 0;
  const char* percent = std::strchr(text, '%');
  if (percent == nullptr) return 0;
  if (prefixLength != nullptr) *prefixLength = static_cast<int32_t>(percent - text);
  const char* close = std::strchr(percent, '>');
  const int32_t length = close != nullptr ? static_cast<int32_t>(close - percent) + 1 : 0;
  if (referenceLength != nullptr) *referenceLength = length;
  return length;
}

// Works in two stages: the text is first stored as text or format according to its kind, then a
// language-file id or a "%<...>" reference may replace what was stored. The element's style,
// variable type, display mode and current text must therefore be set before the call.
void CDSCONV_translateText(const char* text) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr || text == nullptr) return;
  const CdsSession* s = CDSCONV_session();
  // A reference, so that later assignments to kind update the slot chosen here: the second kind
  // when the element also has an input.
  int32_t& kind = e->textKind == CDS_TEXT_WITH_INPUT ? e->secondTextKind : e->textKind;
  std::string current = text;
  switch (kind) {
    case 0:
      kind = CDS_TEXT_CONSTANT;
      if (current.find("%t") != std::string::npos) STR_copy(e->format, text, sizeof e->format);
      else STR_copy(e->text, text, sizeof e->text);
      break;
    case CDS_TEXT_VARIABLE:
    case CDS_TEXT_INTERNAL:
      if (e->textVariableType == 19 && current.find("%t") != std::string::npos) {
        std::string f = current;
        size_t at = f.find("%t");
        if (at > 241) at = 241;
        // "At %t h" becomes "At %tod h". The second find still searches the uncut text, so the
        // tail is right even when the head was shortened to 241 characters.
        f = f.substr(0, at) + "%tod" + f.substr(f.find("%t") + 2);
        STR_copy(e->format, f.c_str(), sizeof e->format);
        const bool own = s != nullptr && (s->flags & CDS_FLAG_TIME_FORMATS) != 0 && s->timeFormat[0] != '\0';
        STR_copy(e->formatKey, own ? s->timeFormat : "time_23", sizeof e->formatKey);
        return;
      }
      STR_copy(e->format, text, sizeof e->format);
      break;
    default: STR_copy(e->format, text, sizeof e->format); break;
  }
  const bool input = (e->style & CDS_STYLE_TEXT_INPUT) != 0;
  // The id, such as "P.7" for prefix P and text 7, replaces the text of a constant or of a
  // display-only second text; in other cases it becomes the format. References are then not looked
  // at.
  if (s != nullptr && (s->flags & CDS_FLAG_LANGUAGE_FILE) != 0 && e->textId >= 0) {
    char id[320];
    std::snprintf(id, sizeof id, "%s.%d", s->tagPrefix, e->textId);
    if (kind == CDS_TEXT_CONSTANT && e->textKind != CDS_TEXT_WITH_INPUT) {
      STR_copy(e->text, id, sizeof e->text);
      e->textKind = CDS_TEXT_LANGUAGE_ID;
    } else if (e->textKind == CDS_TEXT_WITH_INPUT && !input && !CDSCONV_hasTextReference(text)) {
      STR_copy(e->text, id, sizeof e->text);
      e->secondTextKind = CDS_TEXT_LANGUAGE_ID;
    } else {
      STR_copy(e->format, id, sizeof e->format);
      e->formatKind = 2;
    }
    return;
  }
  const char* ref = std::strstr(text, "%<");
  if (ref == nullptr) return;
  const char* close = std::strchr(ref + 2, '>');
  if (close == nullptr) return;
  e->textVariableType = -1;
  std::string name(ref + 2, close);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Saved before e->text is overwritten: it forms the part after the dot and is put back for
  // inputs.
  const std::string was = e->text;
  std::string t = name;
  const uint8_t mode = e->textDisplayMode;
  if (mode == CDS_DISPLAY_CONSTANT) {
    t += "." + was;
  } else if (mode == CDS_DISPLAY_VARIABLE) {
    // If the name already contains '@', the inner reference is marked with '#', so that the two
    // kinds of mark stay distinct.
    const char mark = name.find('@') != std::string::npos ? '#' : '@';
    t += std::string(".") + mark + "PPO_" + was + mark;
  } else {
    const char mark = name.find('@') != std::string::npos ? '#' : '@';
    char co[64];
    std::snprintf(co, sizeof co, "$BS64_textDispRes.%i", e->elementNumber);
    t += std::string(".") + mark + "CO_" + co + mark;
  }
  STR_copy(e->text, t.c_str(), sizeof e->text);
  kind = CDS_TEXT_LANGUAGE_ID;
  std::string format = std::string(text, ref) + "%s" + (close + 1);
  // An input keeps its own text, so the reference moves into the format: with mode constant and
  // text "5", "Temp %<a> C" gives "Temp @HTML_A.5@ C". A format that is only the reference becomes
  // the bare "A.5".
  if (input) {
    e->formatKind = 2;
    if (format == "%s") format = t;
    else replaceFirst(format, "%s", "@HTML_" + t + "@");
    STR_copy(e->text, was.c_str(), sizeof e->text);
  }
  STR_copy(e->format, format.c_str(), sizeof e->format);
}

// Fills the element's text for one table cell. A text reference with dynamic texts comes first,
// then the language-file id, then the plain text.
void CDSCONV_setCellText(const char* text, int32_t number, int32_t offset) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr || text == nullptr) return;
  char buffer[CDS_ELEMENT_TEXT_SIZE];
  STR_copy(buffer, text, sizeof buffer);
  // Entities must be decoded before unmasking: "|&lt;|" becomes "|<|" and only then "<". Likewise
  // "&amp;&amp;" has to be "&&" before it is reduced to one '&'.
  STR_decodeHtmlEntities(buffer);
  CDSCONV_unmaskSpaces(buffer);
  if (char* amp = std::strstr(buffer, "&&")) std::memmove(amp, amp + 1, std::strlen(amp + 1) + 1);
  const CdsSession* s = CDSCONV_session();
  const uint32_t flags = s != nullptr ? s->flags : 0;
  if ((flags & CDS_FLAG_DYNAMIC_TEXT) != 0 && CDSCONV_hasTextReference(buffer)) {
    e->textKind = CDS_TEXT_CONSTANT;
    // The number is stored first because the translation reads it back as the part after the dot:
    // without the language-file flag and text input, number 12 with "%<abc>" gives "ABC.12".
    std::snprintf(e->text, sizeof e->text, "%d", number);
    e->style |= CDS_STYLE_TEXT_DISPLAY;
    e->textDisplayMode = CDS_DISPLAY_CONSTANT;
    CDSCONV_translateText(buffer);
  } else if ((flags & CDS_FLAG_LANGUAGE_FILE) != 0) {
    e->textKind = CDS_TEXT_LANGUAGE_ID;
    // The session cannot be null here, since flags is 0 without one. Number 4 with offset 10 gives
    // id 15 after the prefix.
    std::snprintf(e->text, sizeof e->text, "%s.%d", s->tagPrefix, number + offset + 1);
  } else {
    e->textKind = CDS_TEXT_CONSTANT;
    STR_copy(e->text, buffer, sizeof e->text);
  }
}
