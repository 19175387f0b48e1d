/*
 * Builds a tree of elements from markup text, escapes and unescapes its strings, and checks a
 * finished tree. Loading turns the bytes into UTF-8, splits off the declaration and parses the
 * rest by recursion: a start tag is first paired with its end tag, then the text between them is
 * parsed as that element's content. Parents own their children, while children, attributes and
 * text nodes point back to their element, so an element must stay at its address. The document's
 * status tells whether the text was loaded, replaced by defaults or failed; a root exists after
 * loading in all three cases.
 */
#include "core/xml_doc.h"

#include <cstring>

#include "core/os_files.h"

namespace {

// Counts of entries, not bytes, by which lists grow. They affect memory use only, not how much a
// list can hold.
constexpr size_t kChildStep = 20;
constexpr size_t kAttributeStep = 20;
constexpr size_t kTextStep = 4;
constexpr size_t kCommentStep = 10;
constexpr size_t kCdataStep = 10;
constexpr size_t kDocCommentFirst = 5;
constexpr size_t kDocCommentStep = 10;

// The UTF-8 byte order mark, put before the default declaration when a text has no declaration of
// its own.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lists grow in fixed steps; documents are small and compacting drops the rest.
template <class List>
void growIfFull(List& list, size_t step) {
  // Reserving can move the entries, so pointers and references into the list end here. Child
  // elements themselves stay put, as their list holds owning pointers.
  if (list.size() == list.capacity()) list.reserve(list.capacity() + step);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Answers a view into s, so the characters must outlive it; an all-blank text gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Writes one to four bytes depending on the size of cp, with six bits in each byte after the
// first: U+20AC becomes E2 82 AC. Callers keep out surrogate halves and values above 0x10FFFF.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16leToUtf8(const unsigned char* p, size_t size) {
  std::string out;
  // One two-byte unit gives at most three bytes and a pair of units four, so one and a half times
  // the size is always enough.
  out.reserve(size + size / 2 + 32);
  // An odd last byte is dropped.
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    // The shifts fix the byte order whatever the machine's own is. A leading byte order mark is
    // converted like any character and stays in front as EF BB BF.
    uint32_t u = p[2 * i] | (static_cast<uint32_t>(p[2 * i + 1]) << 8);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = p[2 * i + 2] | (static_cast<uint32_t>(p[2 * i + 3]) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i passes the second
        // half, which the loop would otherwise take for an unpaired one.
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // unpaired half of a pair
    appendUtf8(out, u);
  }
  return out;
}

// ---- Markup scanning, shared by the parser and the end-tag search so that both
// always agree where a markup ends. ----

enum class Markup { Comment, Cdata, Instruction, EndTag, EmptyTag, StartTag };

struct MarkupSpan {
  Markup kind;
  size_t end;  // one past the last character
};

// `at` must not lie beyond the end of s, or the unsigned subtraction wraps.
bool startsWith(std::string_view s, size_t at, std::string_view prefix) {
  return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

// s[lt] is '<'. False when the markup has no end.
bool scanMarkup(std::string_view s, size_t lt, MarkupSpan& span) {
  // Searches only behind the opening characters, so that the dashes opening a comment cannot also
  // close it.
  auto closeAt = [&](std::string_view from, size_t skip, Markup kind) {
    size_t at = s.find(from, lt + skip);
    if (at == std::string_view::npos) return false;
    span = {kind, at + from.size()};
    return true;
  };
  // The special openings are tested before the general tag scan, which could end at a '>' inside a
  // comment or CDATA.
  if (startsWith(s, lt, "<![CDATA[")) return closeAt("]]>", 9, Markup::Cdata);
  if (startsWith(s, lt, "<!--")) return closeAt("-->", 4, Markup::Comment);
  if (startsWith(s, lt, "<?")) return closeAt("?>", 2, Markup::Instruction);
  if (startsWith(s, lt, "</")) return closeAt(">", 2, Markup::EndTag);
  // A '>' inside a quoted attribute value does not end the tag.
  bool quoted = false;
  for (size_t i = lt + 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == '>' && !quoted) {
      // Only a '/' right before the '>' makes an empty tag; one inside a quoted value has at least
      // the quote behind it.
      bool empty = i > lt + 1 && s[i - 1] == '/';
      span = {empty ? Markup::EmptyTag : Markup::StartTag, i + 1};
      return true;
    }
  }
  return false;
}

struct CloseTag {
  size_t start;  // the end tag's '<'
  size_t end;    // just after its '>'
};

// s begins with the start tag to be closed, which raises depth to 1; the end tag met at depth 1 is
// its partner. For a containing b the depth runs 1, 2, 1, and then a's end tag matches. Names are
// not compared, only nesting counts; comments, CDATA, instructions and empty tags leave the depth
// alone.
std::optional<CloseTag> findCloseTag(std::string_view s) {
  int64_t depth = 0;
  size_t pos = 0;
  for (;;) {
    size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    MarkupSpan span;
    if (!scanMarkup(s, lt, span)) return std::nullopt;
    switch (span.kind) {
      case Markup::EndTag:
        if (depth == 1) return CloseTag{lt, span.end};
        --depth;
        break;
      case Markup::StartTag:
        ++depth;
        break;
      default:
        break;
    }
    pos = span.end;
  }
}

// Shared by all recursion levels of one parse, so fail() at any depth also stops the loops of the
// levels around it. Either pointer may be null: a failure then sets no status, and comments
// outside the root are dropped.
struct ParseContext {
  XdDocument* document;
  XdDeclaration* declaration;
  bool stopped = false;
  void fail() {
    if (document != nullptr) document->status = XD_STATUS_FAILED;
    stopped = true;
  }
};

// The count doubles as a position: a node stored with 2 stands behind two children and before the
// third.
int32_t childCount(const XdElement* element) {
  return element == nullptr ? 0 : static_cast<int32_t>(element->children.size());
}

// Copies the text, so the tree does not depend on the buffer it was parsed from.
void addNode(std::vector<XdNode>& list, size_t step, XdElement* parent, std::string_view text,
             int32_t position) {
  growIfFull(list, step);
  list.push_back(XdNode{parent, std::string(text), position});
}

// One call per element; depth is that of element (0 at document level). Recursion
// is bounded by XD_MAX_DEPTH, so hostile nesting fails instead of exhausting the stack.
std::unique_ptr<XdElement> parseContent(ParseContext& ctx, XdElement* element,
                                        std::string_view text, int32_t depth) {
  // Document level: the last top-level element with content, else the first empty one.
  std::unique_ptr<XdElement> top;
  // Empty tags set it too. A document-level comment stores 0 before the first element and 1 after
  // it.
  bool seenStartTag = false;
  size_t pos = 0;
  // Each turn takes the text up to the next '<', then one whole markup, and sets pos behind it.
  // Cases that call fail() may leave pos alone, since `stopped` ends the loop.
  while (!ctx.stopped) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      XD_addTrimmedText(element, text.substr(pos), childCount(element));
      break;
    }
    // Done before the markup is handled, so that the position counts only the children in front of
    // this text. At document level element is null and the text is dropped.
    XD_addTrimmedText(element, text.substr(pos, lt - pos), childCount(element));
    MarkupSpan span;
    // Markup without an end stops this level; the nodes made so far stay.
    if (!scanMarkup(text, lt, span)) break;
    switch (span.kind) {
      case Markup::Comment: {
        // Cuts off the four opening and three closing characters. scanMarkup searched only behind
        // the opening, so the length cannot fall below zero.
        std::string_view body = text.substr(lt + 4, span.end - 3 - (lt + 4));
        if (element != nullptr) {
          addNode(element->comments, kCommentStep, element, body, childCount(element));
        } else if (ctx.declaration != nullptr) {
          // Comments outside the root belong to the declaration, which is why loadText creates it
          // before parsing.
          growIfFull(ctx.declaration->comments, kDocCommentStep);
          ctx.declaration->comments.push_back(XdDocComment{std::string(body), seenStartTag ? 1 : 0});
        }
        pos = span.end;
        break;
      }
      case Markup::Instruction:  // processing instructions are not kept
      case Markup::EndTag:       // a stray end tag; balanced ones are consumed below
        pos = span.end;
        break;
      case Markup::Cdata:
        // Stored untrimmed, unlike plain text, and dropped outside any element.
        if (element != nullptr) {
          std::string_view body = text.substr(lt + 9, span.end - 3 - (lt + 9));
          addNode(element->cdata, kCdataStep, element, body, childCount(element));
        }
        pos = span.end;
        break;
      case Markup::EmptyTag: {
        seenStartTag = true;
        // Top-level elements have depth 1, so XD_MAX_DEPTH is the number of levels a parsed tree
        // may have.
        if (depth + 1 > XD_MAX_DEPTH) {
          ctx.fail();
          break;
        }
        auto child = std::make_unique<XdElement>();
        XD_elementInit(child.get(), element, text.substr(lt, span.end - lt));
        if (element != nullptr) {
          XD_elementAppendChild(element, std::move(child));
        } else if (!top) {
          top = std::move(child);
        }
        pos = span.end;
        break;
      }
      case Markup::StartTag: {
        seenStartTag = true;
        if (depth + 1 > XD_MAX_DEPTH) {
          ctx.fail();
          break;
        }
        // The offsets found count from lt, because the search runs on the text that begins there.
        // Each level searches its own content again, so deep nesting costs repeated passes over
        // the same text.
        std::optional<CloseTag> close = findCloseTag(text.substr(lt));
        if (!close) {
          ctx.fail();
          break;
        }
        // Belongs to this call until its content is parsed, and is attached below even when that
        // failed; this is how the partial tree survives.
        auto child = std::make_unique<XdElement>();
        XD_elementInit(child.get(), element, text.substr(lt, span.end - lt));
        size_t contentEnd = lt + close->start;
        // The end tag always lies behind the start tag; a partial tree is kept on failure.
        if (contentEnd >= span.end)
          parseContent(ctx, child.get(), text.substr(span.end, contentEnd - span.end), depth + 1);
        if (element != nullptr) {
          XD_elementAppendChild(element, std::move(child));
        } else {
          // Frees an earlier top-level element with its whole subtree.
          top = std::move(child);
        }
        pos = lt + close->end;
        break;
      }
    }
  }
  return top;
}

// Counts the element itself: null gives 0 and a root 1, matching the depth that parseContent hands
// down.
int32_t depthOf(const XdElement* element) {
  int32_t depth = 0;
  for (const XdElement* e = element; e != nullptr; e = e->parent) ++depth;
  return depth;
}

std::unique_ptr<XdElement> emptyRoot() {
  auto root = std::make_unique<XdElement>();
  XD_elementInit(root.get(), nullptr, "root");
  return root;
}

std::unique_ptr<XdDeclaration> newDeclaration(std::string_view text) {
  auto decl = std::make_unique<XdDeclaration>();
  XD_declInit(decl.get(), text);
  return decl;
}

// Steps after the file is read: declaration, then the root.
void loadText(XdDocument* document, std::string_view text) {
  // Needs a document fresh from XD_docClear: its XD_STATUS_LOADED stands unless a step here or in
  // the parser changes it.
  size_t start = 0;
  // All text up to the first "?>" becomes the declaration, a byte order mark included.
  size_t declEnd = text.find("?>");
  if (declEnd != std::string_view::npos) {
    start = declEnd + 2;
    document->declaration = newDeclaration(text.substr(0, start));
  } else {
    // The content is still parsed, but the document counts as defaults, unless parsing fails, and
    // forgets its file name.
    document->status = XD_STATUS_DEFAULTS;
    document->fileName.clear();
    document->declaration = newDeclaration(std::string(kBom) + XD_DEFAULT_DECLARATION);
  }
  size_t lt = text.find('<', start);
  if (lt != std::string_view::npos) {
    // The parser may set the failed status itself and still answer a partial root, which is kept.
    document->root = XD_parseElement(nullptr, document->declaration.get(), text.substr(lt), document);
    // Markup without any element (only comments, or one left open before the root):
    // not a usable empty document, whose reader would write its defaults over it.
    if (!document->root) document->status = XD_STATUS_FAILED;
  } else {
    // Text without any markup: a usable default.
    document->status = XD_STATUS_DEFAULTS;
    document->fileName.clear();
  }
  if (!document->root) document->root = emptyRoot();
}

}  // namespace

// ---- Documents ----------------------------------------------------------------

void XD_docClear(XdDocument* document) {
  if (document == nullptr) return;
  document->root.reset();
  document->declaration.reset();
  document->fileName.clear();
  document->status = XD_STATUS_LOADED;
}

void XD_docDestroy(XdDocument* document) { XD_docClear(document); }

// Replaces whatever the document held. fileName must not point into the document's own name, which
// is emptied before it is read. An empty file is read with success and ends as defaults; an
// unreadable one keeps its name and fails.
void XD_docLoad(XdDocument* document, const char* fileName) {
  if (document == nullptr) return;
  XD_docClear(document);
  if (fileName != nullptr) document->fileName = fileName;
  std::optional<std::string> text = XD_readFileUtf8(fileName);
  if (!text) {
    // A usable document, but not reported as loaded: nothing was read.
    document->declaration = newDeclaration(XD_DEFAULT_DECLARATION);
    document->root = emptyRoot();
    document->status = XD_STATUS_FAILED;
    return;
  }
  loadText(document, *text);
}

// The tree holds copies, so data is not needed after the call. A null or empty buffer counts as
// empty text and gives a default document.
void XD_docLoadBuffer(XdDocument* document, const void* data, size_t size) {
  if (document == nullptr) return;
  XD_docClear(document);
  std::string text = XD_bytesToUtf8(data, size);
  loadText(document, text);
}

// The first two bytes decide the encoding: a UTF-16LE mark or a zero second byte leads to
// conversion, anything else is taken as UTF-8 up to the first NUL, with a mark kept.
std::string XD_bytesToUtf8(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (p == nullptr || size == 0) return {};
  if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) return utf16leToUtf8(p, size);
  // '<' 00 and the like: UTF-16LE written without a mark. As UTF-8 such a file
  // would end after its first character and load as an empty default.
  if (size >= 2 && p[0] != 0 && p[1] == 0) return utf16leToUtf8(p, size);
  const void* zero = std::memchr(p, 0, size);
  size_t length = zero == nullptr ? size : static_cast<size_t>(static_cast<const unsigned char*>(zero) - p);
  return std::string(reinterpret_cast<const char*>(p), length);
}

std::optional<std::string> XD_readFileUtf8(const char* fileName) {
  if (fileName == nullptr) return std::nullopt;
  // Binary mode, since translated line ends would shift the byte pairs of UTF-16 text.
  FILE* f = OS_fopenUtf8(fileName, "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  // The loop ends alike at the end of the file and on an error; only ferror, asked while f is
  // still open, tells them apart.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;  // e.g. a folder: opens, but reads nothing
  return XD_bytesToUtf8(bytes.data(), bytes.size());
}

// ---- Parsing ------------------------------------------------------------------

std::unique_ptr<XdElement> XD_parseElement(XdElement* element, XdDeclaration* declaration,
                                           std::string_view text, XdDocument* document) {
  ParseContext ctx{document, declaration};
  // With an element, the content is added to it and the answer is null; with a null element the
  // answer is the top-level element found. Starting from the element's real depth keeps the limit
  // valid for text parsed deep inside a tree.
  return parseContent(ctx, element, text, depthOf(element));
}

// The answer is the offset just behind the end tag, so the text before it is the whole element.
// The text must begin at the start tag to be closed.
size_t XD_findCloseTag(std::string_view text) {
  std::optional<CloseTag> close = findCloseTag(text);
  return close ? close->end : std::string_view::npos;
}

// Blank runs between tags make no node. The text is stored still escaped, so its reader has to
// apply XD_unescapeText.
void XD_addTrimmedText(XdElement* element, std::string_view run, int32_t position) {
  if (element == nullptr) return;
  std::string_view t = trim(run);
  if (t.empty()) return;
  addNode(element->texts, kTextStep, element, t, position);
}

// ---- Elements -----------------------------------------------------------------

void XD_elementInit(XdElement* element, XdElement* parent, std::string_view tagText) {
  if (element == nullptr) return;
  // Clears an element that is used again, including its texts and CDATA, which XD_elementSetTag
  // leaves alone.
  XD_elementDestroy(element);
  element->parent = parent;
  element->indentSpaces = false;
  element->indentCount = 1;
  element->compactText = false;
  XD_elementSetTag(element, tagText);
}

// Takes a whole tag or a bare name. Attributes, children and comments go with the old name, so the
// tag has to be set before content is added.
void XD_elementSetTag(XdElement* element, std::string_view tag) {
  if (element == nullptr) return;
  XD_elementFreeAttributes(element);
  XD_elementFreeChildren(element);
  element->comments.clear();

  size_t i = 0;
  if (i < tag.size() && tag[i] == '<') ++i;
  size_t nameStart = i;
  // CR and LF count as blanks: start tags may be spread over lines.
  while (i < tag.size() && tag[i] != '\0' && !isBlank(tag[i]) && tag[i] != '"' && tag[i] != '/' &&
         tag[i] != '>')
    ++i;
  // Names are held escaped and attribute values as written. XD_elementFindChild undoes the
  // escaping to compare.
  element->name = XD_escapeText(tag.substr(nameStart, i - nameStart), true);

  for (;;) {
    while (i < tag.size() && isBlank(tag[i])) ++i;
    // Sees a '/' or '>' only between attributes; one inside a value is passed over, because i
    // jumps behind the closing quote.
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/' || tag[i] == '\0') break;
    size_t eq = tag.find('=', i);
    // Without a '=' and both quotes the rest of the tag is dropped; attributes read before it
    // stay.
    if (eq == std::string_view::npos) break;
    size_t open = tag.find('"', eq + 1);
    if (open == std::string_view::npos) break;
    size_t close = tag.find('"', open + 1);
    if (close == std::string_view::npos) break;
    // Blanks before the '=' are cut off below, so x = "1" gives the name x and the value 1.
    std::string_view name = tag.substr(i, eq - i);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    growIfFull(element->attributes, kAttributeStep);
    element->attributes.push_back(XdAttribute{XD_escapeText(name, true),
                                              std::string(tag.substr(open + 1, close - open - 1)),
                                              element});
    i = close + 1;
  }
}

// Raises the capacity by one step; the number of children does not change.
void XD_elementGrowChildren(XdElement* element) {
  if (element == nullptr) return;
  element->children.reserve(element->children.capacity() + kChildStep);
}

// Takes over the child and answers a plain pointer, valid as long as the tree keeps the child.
// With a null element the child is freed on return. The parent is set anew, so a subtree built
// apart can be attached.
XdElement* XD_elementAppendChild(XdElement* element, std::unique_ptr<XdElement> child) {
  if (element == nullptr || !child) return nullptr;
  if (element->children.size() == element->children.capacity()) XD_elementGrowChildren(element);
  child->parent = element;
  element->children.push_back(std::move(child));
  return element->children.back().get();
}

// The name goes through the tag reader: a blank ends it, and what follows is read as attributes.
XdElement* XD_elementAddChild(XdElement* element, std::string_view name) {
  if (element == nullptr) return nullptr;
  auto child = std::make_unique<XdElement>();
  XD_elementInit(child.get(), element, name);
  return XD_elementAppendChild(element, std::move(child));
}

// Looks at direct children only and answers the first match. Stored names are unescaped for the
// comparison, so plainName must be given unescaped.
XdElement* XD_elementFindChild(const XdElement* element, std::string_view plainName) {
  if (element == nullptr) return nullptr;
  for (const auto& child : element->children)
    if (XD_unescapeText(child->name) == plainName) return child.get();
  return nullptr;
}

// Frees the children from last to first, each with its own subtree; pointers to them are invalid
// afterwards.
void XD_elementFreeChildren(XdElement* element) {
  if (element == nullptr) return;
  while (!element->children.empty()) element->children.pop_back();
  element->children.clear();
}

void XD_elementFreeAttributes(XdElement* element) {
  if (element == nullptr) return;
  element->attributes.clear();
}

// Empties the element but leaves the object and its parent pointer, so it can be initialised
// again. XD_elementDelete frees the object as well.
void XD_elementDestroy(XdElement* element) {
  if (element == nullptr) return;
  XD_elementFreeChildren(element);
  XD_elementFreeAttributes(element);
  element->texts.clear();
  element->comments.clear();
  element->cdata.clear();
  element->name.clear();
}

void XD_elementDelete(std::unique_ptr<XdElement>& element) {
  XD_elementDestroy(element.get());
  element.reset();
}

// ---- Declaration --------------------------------------------------------------

void XD_declInit(XdDeclaration* declaration, std::string_view text) {
  if (declaration == nullptr) return;
  declaration->text = std::string(text);
  declaration->comments.clear();
  declaration->comments.reserve(kDocCommentFirst);
}

void XD_declDelete(std::unique_ptr<XdDeclaration>& declaration) { declaration.reset(); }

// ---- Escaping -----------------------------------------------------------------

std::string XD_escapeText(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not look like control characters where char is
    // signed.
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // continue goes on with the next character, past the tests below the switch. An '&' is
      // escaped even where it already starts an entity, so text must go through here only once.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (attribute && c == '"') {
      out += "&quot;";
    } else if (attribute && c == '\'') {
      out += "&apos;";
    } else if (c == ' ' && (i == 0 || i + 1 == text.size())) {
      out += "&#32;";  // keeps the blank from being trimmed when read back
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // A line feed becomes "&#10;", while a tab stays as it is.
      out += "&#" + std::to_string(c) + ";";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// With a null destination it only measures. The buffer needs the answered length plus one byte for
// the NUL.
size_t XD_escape(std::string_view text, char* destination, bool attribute) {
  std::string escaped = XD_escapeText(text, attribute);
  if (destination != nullptr) {
    std::memcpy(destination, escaped.data(), escaped.size());
    destination[escaped.size()] = '\0';
  }
  return escaped.size();
}

// Works in one pass and does not look at replaced text again: "&amp;lt;" gives "&lt;", not '<'. An
// '&' that begins neither a listed entity nor a number stays as it is.
std::string XD_unescapeText(std::string_view s) {
  static constexpr struct {
    std::string_view entity;
    char plain;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool named = false;
    for (const auto& n : kNamed) {
      if (startsWith(s, i, n.entity)) {
        out += n.plain;
        i += n.entity.size();
        named = true;
        break;
      }
    }
    if (named) continue;
    if (!startsWith(s, i, "&#")) {
      out += s[i++];
      continue;
    }
    size_t j = i + 2;
    // Decimal and hexadecimal share the loop below: "&#65;" and "&#x41;" both give 'A'.
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    size_t digitsStart = j;
    uint32_t cp = 0;
    for (; j < s.size(); ++j) {
      char c = s[j];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // Saturate: anything past the BMP becomes '?' anyway.
      cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + d;
    }
    if (j == digitsStart) {  // "&#" without digits is no reference
      out += s[i++];
      continue;
    }
    if (j < s.size() && s[j] == ';') {
      // NUL would cut the text short; halves of surrogate pairs are no characters.
      if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        out += '?';
      else
        appendUtf8(out, cp);
      i = j + 1;
    } else {
      i = j;  // unterminated reference: left out
    }
  }
  return out;
}

// Without a destination the answer is the escaped length, an upper bound and not the exact size,
// since no reference is shorter than what replaces it. The buffer needs one more byte for the NUL.
size_t XD_unescape(std::string_view escaped, char* destination) {
  if (destination == nullptr) return escaped.size();
  std::string plain = XD_unescapeText(escaped);
  std::memcpy(destination, plain.data(), plain.size());
  destination[plain.size()] = '\0';
  return plain.size();
}

// ---- Soundness ----------------------------------------------------------------

bool XD_declIsValid(const XdDeclaration* declaration) {
  return declaration != nullptr && !declaration->text.empty();
}

// Checks the whole subtree by recursion: names must not be empty, and each back pointer must name
// the element that holds the entry. A child put into the list without its parent being set fails
// here. The parent of the element passed in is not checked.
bool XD_elementIsValid(const XdElement* element) {
  if (element == nullptr || element->name.empty()) return false;
  for (const auto& a : element->attributes)
    if (a.name.empty() || a.parent != element) return false;
  for (const auto* list : {&element->texts, &element->comments, &element->cdata})
    for (const auto& node : *list)
      if (node.parent != element) return false;
  for (const auto& child : element->children)
    if (!child || child->parent != element || !XD_elementIsValid(child.get())) return false;
  return true;
}
