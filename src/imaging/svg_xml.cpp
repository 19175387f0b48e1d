// The SVG decoder's XML parser and DOM layer.
#include "imaging/svg_xml.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/heap.h"

namespace {

// Names keep their ';' because referenceLength counts it. Values are themselves character
// references: "&lt;" pushes "&#60;", which decodes to a '<' that is put straight into the output
// and not scanned as markup or as a new reference.
const char* const kPredefined[] = {"lt;", "&#60;", "gt;", "&#62;", "quot;", "&#34;", "apos;", "&#39;", "amp;", "&#38;"};
// Shared by the elements without attributes, so their list can be walked like the others but is
// not a heap block.
char* kEmptyAttrs[1] = {nullptr};
// Shared empty value. startTag compares against this address, not the contents, to tell an
// attribute without a quoted value from one written as "".
char kEmptyText[1] = {0};
// Entity replacements nested deeper than this stop the parse (a backstop behind
// the declaration-time circularity check).
constexpr size_t kMaxEntityDepth = 256;

// CData only joins line ends. Text also expands references, Attribute also turns white space into
// blanks, and Normalise also trims and collapses those blanks. EntityValue expands character and
// parameter references but leaves general ones for the place where the entity is used.
enum class Mode { CData, Text, Attribute, Normalise, EntityValue };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes with the top bit set count as name starts, so names in UTF-8 pass without being decoded.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c & 0x80) != 0;
}

// The source needs no terminator, since the length alone bounds the copy. Callers use it to cut
// names out of the middle of the text.
char* dupUtil(const char* text, size_t length) {
  auto* copy = static_cast<char*>(MU_allocUtil(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// UTF-8 bytes of a code point, as many payload bytes as its bit length asks.
int encodeUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  // Each continuation byte adds five bits to what the sequence can hold. For 0x20AC the bit length
  // is 14, so payload is 12 / 5 = 2 and the bytes are E2 82 AC; for 0xE9 it is 8, payload is 1 and
  // the bytes are C3 A9.
  int bits = 32 - __builtin_clz(code);
  int payload = (bits - 2) / 5;
  out[0] = static_cast<char>((0xFF << (7 - payload)) | (code >> (6 * payload)));
  for (int i = 1; i <= payload; ++i) out[i] = static_cast<char>(0x80 | ((code >> (6 * (payload - i))) & 0x3F));
  return payload + 1;
}

// A start tag's attribute name, value pairs and name ends, kept from tag to tag
// and from parse to parse, so that a tag takes no allocations of its own.
struct TagLists {
  // Name and value alternate, so the size is even and a pair starts at each even index.
  std::vector<char*> attrs;
  // Places where a terminator has to be written once the whole tag has been read.
  std::vector<char*> cuts;
};
// Parsers on one thread share these lists. That works because startTag clears them on entry and
// copies the result out before it returns, so nothing in them has to outlive one tag.
TagLists& tagLists() {
  thread_local TagLists lists;
  return lists;
}

// The work area is parsed in place. Its last byte is replaced by a 0 so that C string functions
// stop inside it, and the real byte is kept in `last`. Code that may reach that position has to
// read through at(), or it sees the end one byte early.
struct Parser {
  SvgXmlDocument* doc;
  char* end;  // one past the work area
  char last;  // the work area's last byte, overwritten by the terminator
  // A null pointer follows the last pair, since lookup stops at a null name. The names include
  // their ';'.
  std::vector<char*> params;  // parameter entities of the internal subset: name, value pairs
  std::vector<char*>& attrs = tagLists().attrs;
  std::vector<char*>& cuts = tagLists().cuts;

  // Gives 0 from `end` on, so callers can look ahead without a bounds test. For the text "<a>" the
  // buffer holds 0 in its third byte, but at() still answers '>'.
  char at(const char* x) const {
    if (x >= end) return 0;
    return x == end - 1 ? last : *x;
  }
  bool startsWith(const char* x, const char* literal) const {
    for (; *literal; ++x, ++literal)
      if (at(x) != *literal) return false;
    return true;
  }
  // First position of `c` (not 0) from `from`, or null at the end of the text.
  char* find(char* from, char c) const {
    if (from >= end) return nullptr;
    // The terminator at end - 1 stops the search at the latest.
    char* y = strchrnul(from, c);
    // A hit on the terminator counts only when it is the one at end - 1 and the saved byte is `c`.
    // A 0 earlier in the text also ends the search, with null.
    if (*y == c) return y;
    return y == end - 1 && last == c ? y : nullptr;
  }
  // Past the run of characters from x that none of `stops` classes ends; the
  // terminator at end - 1 ends every run, so only the last byte reads slowly.
  char* skipUntil(char* x, uint8_t stops) const;
  char* findText(char* from, const char* literal) const {
    // Compares through at(), so a literal whose final character is the last byte of the text is
    // still found.
    for (char* y = from; y < end && at(y) != 0; ++y)
      if (startsWith(y, literal)) return y;
    return nullptr;
  }
};

// Classes of the characters that end a run of tag text.
constexpr uint8_t kEndsTagName = 1;   // 0, white space, '/', '>'
constexpr uint8_t kEndsAttrName = 2;  // as a tag name, and '='
struct CharClasses {
  // One bit set per byte value, letting a single table serve both kinds of run. It is indexed by
  // unsigned char because a plain char may be negative for non-ASCII bytes.
  uint8_t of[256] = {};
  constexpr CharClasses() {
    for (char c : {'\0', ' ', '\t', '\n', '\r', '/', '>'}) of[static_cast<unsigned char>(c)] = kEndsTagName | kEndsAttrName;
    of[static_cast<unsigned char>('=')] = kEndsAttrName;
  }
};
constexpr CharClasses kClasses;

// Reads *x directly, so x must lie before `end`; both calls in startTag follow an at(x) that was
// not 0. When the saved last byte belongs to the run, the result is `end` itself, where at() gives
// 0 and the caller reports an unfinished tag.
char* Parser::skipUntil(char* x, uint8_t stops) const {
  while ((kClasses.of[static_cast<unsigned char>(*x)] & stops) == 0) ++x;
  // Stopped by a 0: the last byte stands in the buffer as one.
  if (x == end - 1 && *x == 0 && (kClasses.of[static_cast<unsigned char>(last)] & stops) == 0) ++x;
  return x;
}

// The document is allocated zeroed, so an empty message stands for no error.
bool failed(const SvgXmlDocument* doc) { return doc->error[0] != 0; }

// Only the first error is kept, as later ones tend to be its consequences. The position must point
// into the text at doc->start, because the line is one plus the newlines between the two.
void SVG_xmlError(SvgXmlDocument* doc, const char* position, const char* format, ...) {
  if (failed(doc)) return;
  int line = 1;
  if (doc->start != nullptr && position != nullptr)
    for (const char* x = doc->start; x < position; ++x) line += *x == '\n';
  char reason[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  // The message is cut to the record's size.
  std::string message = "[error near line " + std::to_string(line) + "]: " + reason;
  std::snprintf(doc->error, sizeof doc->error, "%s", message.c_str());
}

// The length must match as well as the bytes, and it includes the ';'. The search runs from the
// front, so an entity declared twice keeps its first value and the predefined ones cannot be
// replaced.
const char* lookup(char* const* list, const char* name, size_t length) {
  if (list == nullptr) return nullptr;
  for (size_t i = 0; list[i] != nullptr; i += 2)
    if (std::strlen(list[i]) == length && std::memcmp(list[i], name, length) == 0) return list[i + 1];
  return nullptr;
}

// Length of a reference name ending in ';' at x (';' included), 0 when none.
size_t referenceLength(const char* x, const char* end) {
  // For "amp;" the result is 4; the caller adds 1 for the marker. White space, a quote, '<' or
  // another marker before the ';' gives 0, so a bare '&' as in "a & b;" stays ordinary text.
  size_t n = 0;
  while (x + n < end && x[n] != ';') {
    char c = x[n];
    if (c == 0 || isSpace(c) || c == '&' || c == '%' || c == '<' || c == '"' || c == '\'') return 0;
    ++n;
  }
  return x + n < end && n > 0 ? n + 1 : 0;
}

// "&#n;" or "&#xh;" at x: its length, the code point in *code; 0 when not one.
size_t characterReference(const char* x, const char* end, uint32_t* code) {
  // The shortest form is four bytes, such as "&#9;". On "&#x41;" the function returns 6 with code
  // 0x41.
  if (end - x < 4 || x[0] != '&' || x[1] != '#') return 0;
  const char* y = x + 2;
  bool hex = *y == 'x';
  if (hex) ++y;
  uint64_t value = 0;
  const char* digits = y;
  for (; y < end; ++y) {
    int d;
    char c = *y;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * (hex ? 16 : 10) + uint64_t(d);
    // Tested after each digit, so the 64-bit value cannot overflow however long the number is. It
    // also keeps the code within 31 bits, which encodeUtf8 writes in at most six bytes.
    if (value > 0x7FFFFFFF) return 0;
  }
  // Code point 0 is refused because the decoded text is a terminated string and would end there.
  if (y == digits || y >= end || *y != ';' || value == 0) return 0;
  *code = static_cast<uint32_t>(value);
  return size_t(y - x) + 1;
}

// Decodes a terminated text; the result is the same buffer or a new copy, null
// when the parse has to stop (error set).
char* SVG_xmlDecode(Parser& ps, char* s, Mode mode) {
  // Most texts have nothing to change: no line end to join, no reference and,
  // in attributes, no white space other than blanks.
  if (mode == Mode::Text || mode == Mode::Attribute || mode == Mode::CData) {
    const char* changing = mode == Mode::Attribute ? "\r&\t\n" : mode == Mode::Text ? "\r&" : "\r";
    // strcspn gives the index of the first byte that needs work; when that is the terminator, the
    // text is returned untouched without a second pass.
    if (s[std::strcspn(s, changing)] == 0) return s;
  }
  // Line ends first, in place.
  char* w = s;
  // "\r\n" and a lone "\r" both become "\n". The write position never passes the read position, so
  // this can run in place.
  for (char* r = s; *r; ++r) {
    if (*r == '\r') {
      *w++ = '\n';
      if (r[1] == '\n') ++r;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
  if (mode == Mode::CData) return s;
  size_t length = size_t(w - s);
  bool attribute = mode == Mode::Attribute || mode == Mode::Normalise;
  // A '%' matters only inside entity values; elsewhere it is plain text.
  bool references = std::memchr(s, '&', length) != nullptr ||
                    (mode == Mode::EntityValue && std::memchr(s, '%', length) != nullptr);
  char* result = s;
  if (!references) {
    if (attribute)
      for (char* x = s; *x; ++x)
        if (isSpace(*x)) *x = ' ';
  } else {
    // An unread stretch, either of the text itself or of an entity's value. The stack holds the
    // text at the bottom and above it the values being expanded, so nested references need no
    // recursion.
    struct Source {
      const char* p;
      const char* end;
    };
    std::vector<Source> stack{{s, s + length}};
    // Output is gathered apart from the buffer because the bottom source still reads from it.
    std::string out;
    out.reserve(length);
    SvgXmlDocument* doc = ps.doc;
    while (!stack.empty()) {
      Source& top = stack.back();
      if (top.p >= top.end) {
        stack.pop_back();
        continue;
      }
      char c = *top.p;
      uint32_t code;
      size_t n;
      // The decoded character goes straight to the output and is not examined again. In an
      // attribute "&#10;" therefore stays a line break, while a line break typed literally becomes
      // a blank.
      if (c == '&' && (n = characterReference(top.p, top.end, &code)) != 0) {
        char bytes[8];
        out.append(bytes, size_t(encodeUtf8(code, bytes)));
        top.p += n;
        continue;
      }
      bool general = c == '&' && mode != Mode::EntityValue;
      bool parameter = c == '%' && mode == Mode::EntityValue;
      // A reference that is malformed or names no known entity falls through, and its marker is
      // copied as an ordinary character.
      if ((general || parameter) && (n = referenceLength(top.p + 1, top.end)) != 0) {
        const char* value = general ? lookup(doc->entities, top.p + 1, n)
                                    : lookup(ps.params.empty() ? nullptr : ps.params.data(), top.p + 1, n);
        if (value != nullptr) {
          // Must come before the push: push_back may move the stack's storage, after which `top`
          // no longer refers to a valid element. It also makes reading resume behind the reference
          // once the value is used up.
          top.p += n + 1;
          if (stack.size() >= kMaxEntityDepth) {
            SVG_xmlError(doc, s, "entity references nested too deeply");
            return nullptr;
          }
          stack.push_back({value, value + std::strlen(value)});
          continue;
        }
      }
      // Counts the ordinary bytes copied out of entity values, not those of the text itself. The
      // counter lives in the document, so many small expansions add up across the texts of one
      // parse.
      if (stack.size() > 1 && ++doc->expanded > SVG_XML_EXPANSION_LIMIT) {
        SVG_xmlError(doc, s, "entity expansion over %u bytes", SVG_XML_EXPANSION_LIMIT);
        return nullptr;
      }
      out.push_back(attribute && isSpace(c) ? ' ' : c);
      ++top.p;
    }
    // The result returns to the caller's buffer when it fits, as with "&amp;", where five bytes
    // shrink to one. A longer one gets its own block, so callers must go on with the returned
    // pointer rather than the one they passed in.
    if (out.size() <= length) {
      std::memcpy(s, out.data(), out.size());
      s[out.size()] = 0;
    } else {
      result = dupUtil(out.data(), out.size());
      if (result == nullptr) {
        SVG_xmlError(doc, s, "out of memory");
        return nullptr;
      }
    }
  }
  if (mode == Mode::Normalise) {
    char* o = result;
    const char* r = result;
    while (*r == ' ') ++r;
    // A blank is kept only after a character that is not a blank, which drops leading ones and
    // joins runs; at most one trailing blank is left for the next step. "  a   b " becomes "a b".
    for (; *r; ++r)
      if (*r != ' ' || o == result || o[-1] != ' ') *o++ = *r;
    if (o > result && o[-1] == ' ') --o;
    *o = 0;
  }
  return result;
}

// True unless `value` leads back to `name` through the entities of `list`.
bool SVG_xmlEntityOk(char* const* list, char marker, const char* name, const char* value) {
  size_t count = 0;
  while (list != nullptr && list[count] != nullptr) count += 2;
  std::vector<bool> visited(count / 2, false);
  std::vector<const char*> work{value};
  size_t nameLength = std::strlen(name);
  while (!work.empty()) {
    const char* v = work.back();
    work.pop_back();
    const char* vEnd = v + std::strlen(v);
    for (const char* x = v; (x = std::strchr(x, marker)) != nullptr; ++x) {
      size_t n = referenceLength(x + 1, vEnd);
      if (n == 0) continue;
      if (n == nameLength && std::memcmp(x + 1, name, n) == 0) return false;
      for (size_t i = 0; i < count; i += 2)
        if (std::strlen(list[i]) == n && std::memcmp(list[i], x + 1, n) == 0) {
          // Each listed entity is queued at most once, so the walk ends and stays cheap even when
          // many values refer to the same one.
          if (!visited[i / 2]) {
            visited[i / 2] = true;
            work.push_back(list[i + 1]);
          }
          break;  // the first declaration wins
        }
    }
  }
  return true;
}

// Stores the two pointers without copying, so both strings must live as long as the list. The list
// must be a block that MU_reallocUtil can grow, and it is null terminated again after each
// addition.
bool appendPair(char*** list, const char* name, const char* value) {
  size_t count = 0;
  while ((*list)[count] != nullptr) count += 2;
  auto* grown = static_cast<char**>(MU_reallocUtil(*list, (count + 3) * sizeof(char*)));
  if (grown == nullptr) return false;
  grown[count] = const_cast<char*>(name);
  grown[count + 1] = const_cast<char*>(value);
  grown[count + 2] = nullptr;
  *list = grown;
  return true;
}

// The root node starts as the current node with a null name, which means that no root tag has been
// seen yet. startTag fills in that node instead of allocating one.
SvgXmlDocument* SVG_xmlNewRoot() {
  auto* doc = static_cast<SvgXmlDocument*>(MU_callocUtil(sizeof(SvgXmlDocument)));
  if (doc == nullptr) return nullptr;
  doc->root.attrs = kEmptyAttrs;
  doc->root.text = kEmptyText;
  doc->current = &doc->root;
  // The predefined pairs are copied to the heap because appendPair reallocates this list. The
  // extra pointer is for the terminating null.
  auto** entities = static_cast<char**>(MU_allocUtil(sizeof kPredefined + sizeof(char*)));
  if (entities == nullptr) return nullptr;
  for (size_t i = 0; i < std::size(kPredefined); ++i) entities[i] = const_cast<char*>(kPredefined[i]);
  entities[std::size(kPredefined)] = nullptr;
  doc->entities = entities;
  // One zeroed slot makes an empty, null-terminated list, so searches need no special case for a
  // document without declarations.
  auto** lists = static_cast<char***>(MU_callocUtil(sizeof(char**)));
  if (lists == nullptr) return nullptr;
  doc->defaultAttrs = lists;
  return doc;
}

// Appends a node at the end of its parent's lists: offsets only grow while the
// text is read, so every new child comes after all earlier ones, in document
// order, behind the last of its name, or as a new name behind the last group.
void SVG_xmlInsert(SvgXmlNode* parent, SvgXmlNode* node) {
  node->parent = parent;
  // The child's place within the parent's text: in "ab<b/>cd" the child gets offset 2, the length
  // gathered before it.
  node->offset = parent->textLength;
  if (parent->child == nullptr) {
    parent->child = node;
    parent->lastChild = node;
    node->lastSameName = node;
    return;
  }
  parent->lastChild->nextInOrder = node;
  parent->lastChild = node;
  SvgXmlNode* lastGroup = nullptr;
  // One step per distinct name, not per child. The first node of each name heads its group, and
  // only that head's lastSameName is kept up to date, so adding to a long run of equal tags does
  // not walk the run.
  for (SvgXmlNode* g = parent->child; g != nullptr; g = g->nextTagGroup) {
    lastGroup = g;
    if (std::strcmp(g->name, node->name) == 0) {
      g->lastSameName->nextSameName = node;
      g->lastSameName = node;
      return;
    }
  }
  lastGroup->nextTagGroup = node;
  node->lastSameName = node;
}

void SVG_xmlCharContent(Parser& ps, char* data, Mode mode) {
  SvgXmlDocument* doc = ps.doc;
  SvgXmlNode* node = doc->current;
  // Drops character data before the root tag, when the current node has no name, and after the
  // root is closed, when there is no current node.
  if (node == nullptr || node->name == nullptr || *data == 0) return;
  char* text = SVG_xmlDecode(ps, data, mode);
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  if (length == 0) return;
  // The first run is used where it lies, without a copy; for the common element with a single run
  // this is all that happens. The copied flag stays clear, marking memory that must not be
  // extended.
  if (node->textLength == 0 && (node->flags & SVG_XML_TEXT_COPIED) == 0) {
    node->text = text;
    node->textLength = uint32_t(length);
    return;
  }
  // Later runs, split off by child tags, comments or CDATA, are joined in a block of the node's
  // own. Its size is doubled to make repeated additions cheap: 10 bytes held plus 5 new need 16,
  // so 32 are allocated.
  size_t needed = size_t(node->textLength) + length + 1;
  if ((node->flags & SVG_XML_TEXT_COPIED) == 0 || needed > node->textCapacity) {
    size_t capacity = needed * 2;
    if (capacity > 0xFFFFFFFFu) {
      SVG_xmlError(doc, data, "out of memory");
      return;
    }
    auto* copy = static_cast<char*>(MU_allocUtil(capacity));
    if (copy == nullptr) {
      SVG_xmlError(doc, data, "out of memory");
      return;
    }
    std::memcpy(copy, node->text, node->textLength);
    node->text = copy;
    node->textCapacity = uint32_t(capacity);
    node->flags |= SVG_XML_TEXT_COPIED;
  }
  // Copies one byte more than the length, which brings the terminator along; the block copy above
  // leaves it out.
  std::memcpy(node->text + node->textLength, text, length + 1);
  node->textLength += uint32_t(length);
}

// Only the "xml" instruction has an effect, and only through its standalone setting, which decides
// in SVG_xmlInternalDtd whether reading goes on after a parameter reference. Direct reads are fine
// here: the body ends before "?>", so it cannot contain the replaced last byte.
void SVG_xmlProcInst(Parser& ps, char* body, char* bodyEnd) {
  char* x = body;
  while (x < bodyEnd && !isSpace(*x)) ++x;
  if (x - body != 3 || std::memcmp(body, "xml", 3) != 0) return;
  std::string rest(x, bodyEnd);
  size_t at = rest.find("standalone");
  if (at == std::string::npos) return;
  // Steps over the ten letters of "standalone"; the loop below then passes the equals sign and the
  // opening quote.
  at += 10;
  while (at < rest.size() && (isSpace(rest[at]) || rest[at] == '=' || rest[at] == '"' || rest[at] == '\'')) ++at;
  if (rest.compare(at, 3, "yes") == 0) ps.doc->standalone = 1;
}

// Each element has one list: its name first, then triples of attribute name, default value and
// marker, then null. With `create` the element pointer is stored as it is, so it must outlive the
// document's use. The result points into an array that may move when another element is added.
char*** defaultListFor(SvgXmlDocument* doc, const char* element, bool create) {
  size_t i = 0;
  for (; doc->defaultAttrs[i] != nullptr; ++i)
    if (std::strcmp(doc->defaultAttrs[i][0], element) == 0) return &doc->defaultAttrs[i];
  if (!create) return nullptr;
  auto* lists = static_cast<char***>(MU_reallocUtil(doc->defaultAttrs, (i + 2) * sizeof(char**)));
  if (lists == nullptr) return nullptr;
  auto** list = static_cast<char**>(MU_allocUtil(2 * sizeof(char*)));
  if (list == nullptr) return nullptr;
  list[0] = const_cast<char*>(element);
  list[1] = nullptr;
  lists[i] = list;
  lists[i + 1] = nullptr;
  doc->defaultAttrs = lists;
  return &lists[i];
}

// The declared attribute of an element: its default and marker pointers, or null.
char** declaredAttribute(const SvgXmlDocument* doc, const char* element, const char* name) {
  if (element == nullptr || doc->defaultAttrs == nullptr) return nullptr;
  for (size_t i = 0; doc->defaultAttrs[i] != nullptr; ++i) {
    char** list = doc->defaultAttrs[i];
    if (std::strcmp(list[0], element) != 0) continue;
    for (size_t k = 1; list[k] != nullptr; k += 3)
      if (std::strcmp(list[k], name) == 0) return &list[k];
  }
  return nullptr;
}

// Terminated word at x (it ends at white space, '>' or the end); x moves past it.
char* word(char*& x, char* limit, const char* stops) {
  while (x < limit && isSpace(*x)) ++x;
  // Nothing is written to the text: the word's length is the new x minus the returned start, and
  // it is 0 when a stop character comes first.
  char* start = x;
  while (x < limit && *x && !isSpace(*x) && std::strchr(stops, *x) == nullptr) ++x;
  return start;
}

char* skipSpace(char* x, char* limit) {
  while (x < limit && isSpace(*x)) ++x;
  return x;
}

// A quoted value at x, terminated in place; x moves past its closing quote.
char* quoted(char*& x, char* limit) {
  // Both failures, no opening quote and no closing one, return null and leave x where it was.
  if (x >= limit || (*x != '"' && *x != '\'')) return nullptr;
  char q = *x;
  char* close = static_cast<char*>(std::memchr(x + 1, q, size_t(limit - x - 1)));
  if (close == nullptr) return nullptr;
  char* value = x + 1;
  *close = 0;
  x = close + 1;
  return value;
}

// A '>' inside quotes does not end the declaration. An unclosed declaration gives `limit`, which
// ends the caller's loop.
char* skipDeclaration(char* x, char* limit) {
  char q = 0;
  for (; x < limit && *x; ++x) {
    if (q != 0) {
      if (*x == q) q = 0;
    } else if (*x == '"' || *x == '\'') {
      q = *x;
    } else if (*x == '>') {
      return x + 1;
    }
  }
  return limit;
}

void entityDeclaration(Parser& ps, char*& x, char* limit) {
  SvgXmlDocument* doc = ps.doc;
  x = skipSpace(x, limit);
  bool parameter = x < limit && *x == '%';
  if (parameter) ++x;
  char* name = word(x, limit, ">\"'");
  size_t nameLength = size_t(x - name);
  x = skipSpace(x, limit);
  if (nameLength == 0 || x >= limit || (*x != '"' && *x != '\'')) {
    x = skipDeclaration(x, limit);  // external entities are never fetched
    return;
  }
  char* raw = quoted(x, limit);
  if (raw == nullptr) {
    x = limit;
    return;
  }
  // The ';' is made part of the key so that it compares equal to what referenceLength measures at
  // a point of use.
  std::string key(name, nameLength);
  key.push_back(';');
  char* keyCopy = dupUtil(key.data(), key.size());
  // Character and parameter references are resolved now, with the parameter entities declared so
  // far. General references stay in the value, so they may name an entity that is declared later.
  char* value = SVG_xmlDecode(ps, raw, Mode::EntityValue);
  if (keyCopy == nullptr || value == nullptr) {
    SVG_xmlError(doc, name, "out of memory");
    return;
  }
  if (parameter) {
    ps.params.pop_back();
    if (!SVG_xmlEntityOk(ps.params.data(), '%', keyCopy, value)) {
      ps.params.push_back(nullptr);
      SVG_xmlError(doc, name, "circular entity declaration %%%s", keyCopy);
      return;
    }
    ps.params.push_back(keyCopy);
    ps.params.push_back(value);
    ps.params.push_back(nullptr);
  } else {
    if (!SVG_xmlEntityOk(doc->entities, '&', keyCopy, value)) {
      SVG_xmlError(doc, name, "circular entity declaration &%s", keyCopy);
      return;
    }
    if (!appendPair(&doc->entities, keyCopy, value)) SVG_xmlError(doc, name, "out of memory");
  }
  x = skipDeclaration(x, limit);
}

// Reads attribute definitions until '>' and adds a triple for each one that affects later parsing.
// startTag uses the marker to choose the decoding mode, and SVG_xmlAttr supplies the default when
// a tag lacks the attribute.
void attlistDeclaration(Parser& ps, char* declaration, char*& x, char* limit) {
  SvgXmlDocument* doc = ps.doc;
  char* element = word(x, limit, ">");
  if (x == element) {
    SVG_xmlError(doc, declaration, "unclosed <!ATTLIST");
    return;
  }
  char* elementEnd = x;
  std::string elementName(element, elementEnd);
  for (;;) {
    x = skipSpace(x, limit);
    if (x >= limit || *x == 0) {
      SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
      return;
    }
    if (*x == '>') {
      ++x;
      return;
    }
    char* name = word(x, limit, ">");
    char* nameEnd = x;
    x = skipSpace(x, limit);
    if (nameEnd == name || x >= limit) {
      SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
      return;
    }
    // The type: an enumeration, NOTATION with one, or a keyword.
    bool cdata = false;
    if (*x == '(') {
      char* close = static_cast<char*>(std::memchr(x, ')', size_t(limit - x)));
      if (close == nullptr) {
        SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
        return;
      }
      x = close + 1;
    } else {
      char* type = word(x, limit, ">(");
      // Only CDATA keeps its blanks as written; enumerations and the other types are normalised.
      cdata = x - type == 5 && std::memcmp(type, "CDATA", 5) == 0;
      if (x - type == 8 && std::memcmp(type, "NOTATION", 8) == 0) {
        x = skipSpace(x, limit);
        char* close = x < limit && *x == '(' ? static_cast<char*>(std::memchr(x, ')', size_t(limit - x))) : nullptr;
        if (close == nullptr) {
          SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
          return;
        }
        x = close + 1;
      } else if (x == type) {
        SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
        return;
      }
    }
    x = skipSpace(x, limit);
    char* value = nullptr;
    bool record = true;
    if (x < limit && *x == '#') {
      char* keyword = word(x, limit, ">\"'");
      bool fixed = x - keyword == 6 && std::memcmp(keyword, "#FIXED", 6) == 0;
      if (fixed) {
        x = skipSpace(x, limit);
        value = quoted(x, limit);
        if (value == nullptr) {
          SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
          return;
        }
      } else if (cdata) {
        // CDATA without a default behaves like an undeclared attribute, so there is nothing to
        // remember. Other types are recorded even without a default, with a null value, because
        // their marker still has to select Normalise.
        record = false;
      }
    } else {
      value = quoted(x, limit);
      if (value == nullptr) {
        SVG_xmlError(doc, declaration, "malformed <!ATTLIST");
        return;
      }
    }
    if (!record) continue;
    if (value != nullptr) {
      // Defaults are decoded once, here, so an entity they use must be declared earlier in the
      // subset; otherwise the reference stays in the text as written.
      value = SVG_xmlDecode(ps, value, cdata ? Mode::Attribute : Mode::Normalise);
      if (value == nullptr) return;
    }
    char* nameCopy = dupUtil(name, size_t(nameEnd - name));
    char* elementCopy = dupUtil(elementName.data(), elementName.size());
    char*** list = elementCopy == nullptr ? nullptr : defaultListFor(doc, elementCopy, true);
    if (nameCopy == nullptr || list == nullptr) {
      SVG_xmlError(doc, declaration, "out of memory");
      return;
    }
    // Starts behind the element name and steps by triple. Growing to count + 4 makes room for the
    // new triple and the null after it.
    size_t count = 1;
    while ((*list)[count] != nullptr) count += 3;
    auto* grown = static_cast<char**>(MU_reallocUtil(*list, (count + 4) * sizeof(char*)));
    if (grown == nullptr) {
      SVG_xmlError(doc, declaration, "out of memory");
      return;
    }
    grown[count] = nameCopy;
    grown[count + 1] = value;
    grown[count + 2] = const_cast<char*>(cdata ? " " : "*");
    grown[count + 3] = nullptr;
    *list = grown;
  }
}

// The internal subset between `x` and `limit` (terminated there).
bool SVG_xmlInternalDtd(Parser& ps, char* x, char* limit) {
  // Works with plain string functions, which is possible because doctype has put a 0 in place of
  // the closing ']'.
  SvgXmlDocument* doc = ps.doc;
  ps.params.assign(1, nullptr);
  while (x < limit && *x && !failed(doc)) {
    if (*x == '%') {
      // A parameter reference between declarations is not expanded, and what it would have
      // declared is unknown. Reading therefore stops here, without an error, unless the document
      // calls itself standalone.
      if (!doc->standalone) break;
      ++x;
      continue;
    }
    if (*x != '<') {
      ++x;
      continue;
    }
    char* declaration = x;
    if (std::strncmp(x, "<!--", 4) == 0) {
      char* close = std::strstr(x + 4, "-->");
      x = close == nullptr ? limit : close + 3;
    } else if (std::strncmp(x, "<?", 2) == 0) {
      char* close = std::strstr(x + 2, "?>");
      if (close == nullptr) break;
      SVG_xmlProcInst(ps, x + 2, close);
      x = close + 2;
    } else if (std::strncmp(x, "<!ENTITY", 8) == 0 && isSpace(x[8])) {
      x += 8;
      entityDeclaration(ps, x, limit);
    } else if (std::strncmp(x, "<!ATTLIST", 9) == 0) {
      x += 9;
      attlistDeclaration(ps, declaration, x, limit);
    } else {
      // Other declarations, such as <!ELEMENT, have no effect and are stepped over as a whole.
      x = skipDeclaration(x + 1, limit);
    }
  }
  return !failed(doc);
}

// An element start at x (just past '<'); false when the parse stops.
bool startTag(Parser& ps, char*& x) {
  SvgXmlDocument* doc = ps.doc;
  char* tagStart = x - 1;
  // Closing the root element leaves no current node, so a second root ends the parse here.
  if (doc->current == nullptr) {
    SVG_xmlError(doc, tagStart, "markup outside of root element");
    return false;
  }
  char* name = x;
  x = ps.skipUntil(x, kEndsTagName);
  char c = ps.at(x);
  char* nameCut = x;
  std::vector<char*>& attrs = ps.attrs;
  std::vector<char*>& cuts = ps.cuts;  // ends of attribute names
  attrs.clear();
  cuts.clear();
  bool selfClosing = false;
  for (;;) {
    while (isSpace(c)) c = ps.at(++x);
    if (c == '>') {
      ++x;
      break;
    }
    if (c == '/') {
      if (ps.at(x + 1) != '>') {
        SVG_xmlError(doc, x, "missing >");
        return false;
      }
      x += 2;
      selfClosing = true;
      break;
    }
    if (c == 0) {
      SVG_xmlError(doc, x, "missing >");
      return false;
    }
    char* attrName = x;
    // An unquoted value is not taken as a value: in a=b, `a` gets the empty text and `b` is read
    // as the next attribute name.
    x = ps.skipUntil(x, kEndsAttrName);
    c = ps.at(x);
    char* attrCut = x;
    while (isSpace(c) || c == '=') c = ps.at(++x);
    char* value = kEmptyText;
    if (c == '"' || c == '\'') {
      // Goes through find so that a closing quote in the last byte of the text is seen too. White
      // space, '/' and '>' inside the quotes are just part of the value.
      char* close = ps.find(x + 1, c);
      if (close == nullptr) {
        SVG_xmlError(doc, x, "missing %c", c);
        return false;
      }
      value = x + 1;
      *close = 0;
      x = close + 1;
      c = ps.at(x);
    }
    cuts.push_back(attrCut);
    attrs.push_back(attrName);
    attrs.push_back(value);
  }
  // The tag has been read to its end, so the stop bytes can now become terminators.
  *nameCut = 0;
  for (char* cut : cuts) *cut = 0;
  // Values are decoded once the names are terminated: a declaration names their mode.
  const bool anyDeclared = doc->defaultAttrs != nullptr && doc->defaultAttrs[0] != nullptr;
  for (size_t i = 0; i < attrs.size(); i += 2) {
    if (attrs[i + 1] == kEmptyText) continue;
    char** declared = anyDeclared ? declaredAttribute(doc, name, attrs[i]) : nullptr;
    // '*' marks a declared type other than CDATA, whose blanks are trimmed and collapsed;
    // undeclared attributes are treated as CDATA.
    Mode mode = declared != nullptr && declared[2][0] == '*' ? Mode::Normalise : Mode::Attribute;
    attrs[i + 1] = SVG_xmlDecode(ps, attrs[i + 1], mode);
    if (attrs[i + 1] == nullptr) return false;
  }
  char** list = kEmptyAttrs;
  if (!attrs.empty()) {
    list = static_cast<char**>(MU_allocUtil((attrs.size() + 1) * sizeof(char*)));
    if (list == nullptr) {
      SVG_xmlError(doc, x, "out of memory");
      return false;
    }
    // The pointers move to a block of the node's own, because the shared lists are overwritten by
    // the next tag. Names and most values still point into the text.
    std::memcpy(list, attrs.data(), attrs.size() * sizeof(char*));
    list[attrs.size()] = nullptr;
  }
  SvgXmlNode* current = doc->current;
  SvgXmlNode* node = current;
  // The first tag of the document takes over the root node made by SVG_xmlNewRoot; later ones
  // become new children of the current node.
  if (current->name != nullptr) {
    node = static_cast<SvgXmlNode*>(MU_callocUtil(sizeof(SvgXmlNode)));
    if (node == nullptr) {
      SVG_xmlError(doc, x, "out of memory");
      return false;
    }
    node->type = 1;
    node->text = kEmptyText;
    node->name = name;
    node->attrs = list;
    SVG_xmlInsert(current, node);
  } else {
    current->name = name;
    current->attrs = list;
  }
  // A self-closing tag returns to its parent at once, with no end tag to come. For the root that
  // parent is null, which marks the document as complete.
  doc->current = selfClosing ? node->parent : node;
  return true;
}

bool endTag(Parser& ps, char*& x) {
  SvgXmlDocument* doc = ps.doc;
  char* name = x;
  char c = ps.at(x);
  while (c != 0 && !isSpace(c) && c != '>') c = ps.at(++x);
  std::string closing(name, x);
  SvgXmlNode* current = doc->current;
  // Tags must close in the reverse order of opening, so only the innermost open element is
  // compared. A missing current node means the root has already been closed.
  if (current == nullptr || current->name == nullptr || closing != current->name) {
    SVG_xmlError(doc, name, "unexpected closing tag </%s>", closing.c_str());
    return false;
  }
  while (isSpace(c)) c = ps.at(++x);
  if (c != '>') {
    SVG_xmlError(doc, x, "missing >");
    return false;
  }
  ++x;
  doc->current = current->parent;
  return true;
}

// "<!DOCTYPE ... >" at x (past "<!DOCTYPE").
bool doctype(Parser& ps, char*& x, char* tagStart) {
  char q = 0;
  for (char* y = x; y < ps.end; ++y) {
    char c = ps.at(y);
    if (c == 0) break;
    if (q != 0) {
      if (c == q) q = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      q = c;
    } else if (c == '>') {
      x = y + 1;
      return true;
    } else if (c == '[') {
      for (char* z = y + 1; z < ps.end && ps.at(z) != 0; ++z) {
        // The subset ends at a ']' with nothing but white space between it and a '>'; other
        // brackets, such as those of "a[1]", are passed over.
        if (ps.at(z) != ']') continue;
        char* w = z + 1;
        while (isSpace(ps.at(w))) ++w;
        if (ps.at(w) != '>') continue;
        *z = 0;
        x = w + 1;
        return SVG_xmlInternalDtd(ps, y + 1, z);
      }
      break;
    }
  }
  SVG_xmlError(ps.doc, tagStart, "unclosed <!DOCTYPE");
  return false;
}

}  // namespace

// Null means either that the text does not start like UTF-16 or that memory ran out. On success
// *length becomes the UTF-8 length without the terminator; otherwise it is left alone.
char* SVG_xmlToUtf8(const char* text, uint32_t* length) {
  uint32_t n = *length;
  if (n < 2) return nullptr;
  auto first = static_cast<uint8_t>(text[0]);
  if (first != 0xFE && first != 0xFF) return nullptr;
  bool big = first == 0xFE;
  // Rounded up to a multiple of four, so 7 bytes give 8. This is only a first guess, since a
  // two-byte unit can need three bytes in UTF-8, and the loop grows the block as needed.
  uint32_t capacity = (n + 3) & ~3u;
  auto* out = static_cast<char*>(MU_allocUtil(capacity));
  if (out == nullptr) return nullptr;
  uint32_t used = 0;
  auto unit = [&](uint32_t i) -> uint32_t {
    auto a = static_cast<uint8_t>(text[i]), b = static_cast<uint8_t>(text[i + 1]);
    return big ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  // Starts behind the byte order mark; an odd byte at the end is ignored.
  for (uint32_t i = 2; i + 1 < n; i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDFFF && i + 3 < n) {
      // Joins a surrogate pair by taking ten bits from each half: D83D and DE00 give 0xF400 |
      // 0x200 = 0xF600, and adding 0x10000 makes 0x1F600.
      code = (((code & 0x3FF) << 10) | (unit(i + 2) & 0x3FF)) + 0x10000;
      i += 2;
    }
    if (capacity - used < 6) {
      capacity += 1024;
      auto* grown = static_cast<char*>(MU_reallocUtil(out, capacity));
      if (grown == nullptr) return nullptr;
      out = grown;
    }
    used += uint32_t(encodeUtf8(code, out + used));
  }
  if (capacity - used < 1) {
    auto* grown = static_cast<char*>(MU_reallocUtil(out, capacity + 4));
    if (grown == nullptr) return nullptr;
    out = grown;
  }
  out[used] = 0;
  *length = used;
  return out;
}

// Null comes back only when the document itself could not be allocated; other failures are left in
// its error text. The input is overwritten while parsing and nodes point into it, so the buffer
// must be writable and outlive the document. UTF-16 input is converted first, and nodes then point
// into that copy.
SvgXmlDocument* SVG_xmlParse(char* text, uint32_t length) {
  SvgXmlDocument* doc = SVG_xmlNewRoot();
  if (doc == nullptr) return nullptr;
  doc->start = text;
  if (length == 0 || text == nullptr) {
    SVG_xmlError(doc, text, "root tag missing");
    return doc;
  }
  auto first = static_cast<uint8_t>(text[0]);
  if ((first == 0xFE || first == 0xFF) && length >= 2) {
    char* utf8 = SVG_xmlToUtf8(text, &length);
    if (utf8 == nullptr) {
      SVG_xmlError(doc, text, "out of memory");
      return doc;
    }
    text = utf8;
    doc->start = text;
    if (length == 0) {
      SVG_xmlError(doc, text, "root tag missing");
      return doc;
    }
  }
  // The last byte is saved before the next line replaces it by the terminator. `end` is taken
  // after the conversion, since that changes both the text and the length.
  Parser ps{doc, text + length, text[length - 1], {}};
  text[length - 1] = 0;
  // Whatever precedes the first '<' is skipped without an error.
  char* x = ps.find(text, '<');
  if (x == nullptr) {
    SVG_xmlError(doc, text, "root tag missing");
    return doc;
  }
  while (x != nullptr && !failed(doc)) {
    // x is at a '<' that has already been replaced by a terminator
    char* tagStart = x;
    char* y = x + 1;
    char c = ps.at(y);
    bool ok = true;
    if (isNameStart(c)) {
      ok = startTag(ps, y);
    } else if (c == '/') {
      ++y;
      ok = endTag(ps, y);
    } else if (ps.startsWith(y, "!--")) {
      // Searches for "--" rather than "-->", so a double hyphen inside a comment is an error and
      // not part of it.
      char* close = ps.findText(y + 3, "--");
      if (close == nullptr || ps.at(close + 2) != '>') {
        SVG_xmlError(doc, tagStart, "unclosed <!--");
        ok = false;
      } else {
        y = close + 3;
      }
    } else if (ps.startsWith(y, "![CDATA[")) {
      char* close = ps.findText(y + 8, "]]>");
      if (close == nullptr) {
        SVG_xmlError(doc, tagStart, "unclosed <![CDATA[");
        ok = false;
      } else {
        *close = 0;
        // References inside CDATA stay as written. The text joins the current element's content in
        // order, just like ordinary character data.
        SVG_xmlCharContent(ps, y + 8, Mode::CData);
        y = close + 3;
      }
    } else if (ps.startsWith(y, "!DOCTYPE")) {
      y += 8;
      ok = doctype(ps, y, tagStart);
    } else if (c == '?') {
      char* close = ps.findText(y + 1, "?>");
      if (close == nullptr) {
        SVG_xmlError(doc, tagStart, "unclosed <?");
        ok = false;
      } else {
        SVG_xmlProcInst(ps, y + 1, close);
        y = close + 2;
      }
    } else {
      SVG_xmlError(doc, tagStart, "unexpected <");
      ok = false;
    }
    if (!ok || failed(doc)) break;
    // Character data up to the next '<'; the data after the last construct is dropped.
    x = ps.find(y, '<');
    if (x == nullptr) break;
    *x = 0;
    // The data has just been terminated by overwriting the '<' behind it, so it can be decoded in
    // place. That tag is then parsed in the next round from the byte after the 0.
    SVG_xmlCharContent(ps, y, Mode::Text);
  }
  if (!failed(doc)) {
    // A null current node means that the root was opened and closed, which is the only successful
    // end. Otherwise either no tag was found, or the innermost element still open is named in the
    // error.
    if (doc->current == &doc->root && doc->root.name == nullptr)
      SVG_xmlError(doc, ps.end - 1, "root tag missing");
    else if (doc->current != nullptr)
      SVG_xmlError(doc, ps.end - 1, "unclosed tag <%s>", doc->current->name);
  }
  return doc;
}

const char* SVG_xmlAttr(const SvgXmlNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  // Attributes written in the tag come before declared defaults. The first characters are compared
  // first to spare most calls of strcmp.
  for (char** a = node->attrs; a != nullptr && a[0] != nullptr; a += 2)
    if (a[0][0] == name[0] && std::strcmp(a[0], name) == 0) return a[1];
  const SvgXmlNode* root = node;
  while (root->parent != nullptr) root = root->parent;
  // Relies on the root node lying at the very start of the document structure, so a node must
  // belong to a tree made by SVG_xmlNewRoot for the climb to end at a real document.
  const auto* doc = reinterpret_cast<const SvgXmlDocument*>(root);
  char** declared = declaredAttribute(doc, node->name, name);
  // Null may also mean that the attribute is declared but has no default. The string belongs to
  // the document and must not be freed by the caller.
  return declared != nullptr ? declared[1] : nullptr;
}

// Tells whether the element has recorded declarations, even if none of them carries a default. As
// in SVG_xmlAttr, the document is reached by climbing to the root.
bool SVG_xmlHasDeclaredAttrs(const SvgXmlNode* node) {
  if (node == nullptr || node->name == nullptr) return false;
  const SvgXmlNode* root = node;
  while (root->parent != nullptr) root = root->parent;
  const auto* doc = reinterpret_cast<const SvgXmlDocument*>(root);
  if (doc->defaultAttrs == nullptr) return false;
  for (size_t i = 0; doc->defaultAttrs[i] != nullptr; ++i)
    if (std::strcmp(doc->defaultAttrs[i][0], node->name) == 0) return true;
  return false;
}

// Looks at direct children only and returns the first one with the name; the rest follow through
// nextSameName in document order.
SvgXmlNode* SVG_xmlChild(const SvgXmlNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (SvgXmlNode* g = node->child; g != nullptr; g = g->nextTagGroup)
    if (std::strcmp(g->name, name) == 0) return g;
  return nullptr;
}

// The string gets its own terminated copy, so it does not depend on the source text. *out stays
// null unless both allocations succeed.
int32_t SVG_domStringCreate(const char* text, uint32_t length, DomString** out) {
  *out = nullptr;
  auto* s = static_cast<DomString*>(MU_allocUtil(sizeof(DomString)));
  char* data = s == nullptr ? nullptr : dupUtil(text, length);
  if (data == nullptr) return DOM_NO_MEMORY;
  s->data = data;
  s->length = length;
  *out = s;
  return DOM_OK;
}

int32_t SVG_domStringEqual(const DomString* a, const DomString* b) {
  // Two null strings are equal; a null and a real string are not.
  if (a == nullptr || b == nullptr) return a == b;
  return a->length == b->length && std::memcmp(a->data, b->data, a->length) == 0;
}

// Makes a new wrapper on each call, so two wrappers of one node have different addresses; compare
// their `node` pointers instead.
int32_t SVG_domWrapNode(SvgXmlNode* node, DomNode** out) {
  *out = static_cast<DomNode*>(MU_allocUtil(sizeof(DomNode)));
  if (*out == nullptr) return DOM_NO_MEMORY;
  (*out)->node = node;
  return DOM_OK;
}

int32_t dom_element_get_attribute(const DomNode* element, const DomString* name, DomString** out) {
  *out = nullptr;
  const char* value = SVG_xmlAttr(element->node, name->data);
  // A missing attribute is not a failure: the call returns DOM_OK and leaves *out null, so callers
  // have to test both.
  if (value == nullptr) {
    if (std::strchr(name->data, ':') != nullptr)
      std::fprintf(stderr, "TODO:dom_element_get_attribute - namespace %s\n", name->data);
    return DOM_OK;
  }
  return SVG_domStringCreate(value, uint32_t(std::strlen(value)), out);
}

// A node without a name yields an empty string instead of null.
int32_t SVG_domNodeName(const DomNode* node, DomString** out) {
  const char* name = node->node->name;
  return SVG_domStringCreate(name == nullptr ? "" : name, name == nullptr ? 0 : uint32_t(std::strlen(name)), out);
}

int32_t SVG_domNodeType(const DomNode* node, int32_t* out) {
  // Several parser types share one result, and types outside the list give 6. Elements inserted by
  // startTag have type 1 and so report 0.
  switch (node->node->type) {
    case 1: *out = 0; break;
    case 2: *out = 1; break;
    case 3:
    case 4: *out = 2; break;
    case 8: *out = 3; break;
    case 9:
    case 10:
    case 11:
    case 13:
    case 21: *out = 4; break;
    default: *out = 6; break;
  }
  return DOM_OK;
}

// Finds direct children only, not deeper descendants. When there are none it returns DOM_OK with a
// null list rather than an empty one.
int32_t SVG_domElementsByTagName(const DomNode* element, const DomString* name, DomNodeList** out) {
  *out = nullptr;
  SvgXmlNode* first = SVG_xmlChild(element->node, name->data);
  if (first == nullptr) return DOM_OK;
  // Counted first so that the array is allocated once at its exact size; the second walk over the
  // same chain fills it in document order.
  uint32_t count = 0;
  for (SvgXmlNode* n = first; n != nullptr; n = n->nextSameName) ++count;
  auto* list = static_cast<DomNodeList*>(MU_allocUtil(sizeof(DomNodeList)));
  auto** items = static_cast<DomNode**>(MU_allocUtil(sizeof(DomNode*) * count));
  if (list == nullptr || items == nullptr) return DOM_NO_MEMORY;
  uint32_t i = 0;
  for (SvgXmlNode* n = first; n != nullptr; n = n->nextSameName)
    if (SVG_domWrapNode(n, &items[i++]) != DOM_OK) return DOM_NO_MEMORY;
  list->items = items;
  list->count = count;
  *out = list;
  return DOM_OK;
}

// Changes the text in place and touches only ASCII letters, so UTF-8 sequences keep their bytes.
void SVG_domLower(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = char(*text - 'A' + 'a');
}
