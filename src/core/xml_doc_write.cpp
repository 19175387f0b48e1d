// Building XML documents and writing them as indented text with CR LF line ends.
#include <algorithm>
#include <numeric>

#include "core/xml_doc.h"

namespace {

// When a list is full, its capacity grows by this fixed step just before the append, so a comment
// list filled at 10 goes to room for 20.
constexpr size_t kCommentStep = 10;
constexpr size_t kTextStep = 4;

// A failed write is remembered but does not stop later puts, so the writing code needs no checks
// of its own and the result is asked for once at the end.
class Output {
 public:
  explicit Output(FILE* stream) : stream_(stream) {}
  void put(std::string_view s) {
    if (s.empty()) return;
    if (std::fwrite(s.data(), 1, s.size(), stream_) != s.size()) ok_ = false;
  }
  // The stream's own error flag counts too, so an error already set on it before this writer
  // started also gives false.
  bool ok() const { return ok_ && std::ferror(stream_) == 0; }

 private:
  FILE* stream_;
  bool ok_ = true;
};

// Count 2 at level 3 gives 6 characters. The count is clamped again because the field is public
// and can be set without XD_elementSetIndent.
std::string indentation(const XdElement* element, int32_t level) {
  int32_t count = std::clamp(element->indentCount, 0, XD_MAX_INDENT);
  if (level <= 0 || count == 0) return {};
  return std::string(static_cast<size_t>(count) * static_cast<size_t>(level),
                     element->indentSpaces ? ' ' : '\t');
}

// Hands out the nodes of one list that stand before child k, each once, in list
// order within one position; the rest goes after the last child.
class NodeCursor {
 public:
  // Sorts indices and leaves the list alone: positions 1, 0, 1 give the order 1, 0, 2, the two
  // equal ones staying in list order.
  explicit NodeCursor(const std::vector<XdNode>& list)
      : list_(list), order_(list.size()), written_(list.size(), false) {
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return list_[a].position < list_[b].position; });
  }
  // Calls must come with rising k, since next_ only moves forward.
  template <class Write>
  void upTo(int32_t k, Write write) {
    while (next_ < order_.size() && list_[order_[next_]].position <= k) {
      size_t i = order_[next_++];
      if (!written_[i]) {
        written_[i] = true;
        write(list_[i]);
      }
    }
  }
  template <class Write>
  void rest(Write write) {
    // Takes what no child position claimed, such as position 3 in an element with two children.
    // These go out in list order, not by position.
    for (size_t i = 0; i < list_.size(); ++i)
      if (!written_[i]) {
        written_[i] = true;
        write(list_[i]);
      }
  }

 private:
  // Held by reference, so the element's list must outlive the cursor and stay unchanged while it
  // is in use.
  const std::vector<XdNode>& list_;
  std::vector<size_t> order_;
  std::vector<bool> written_;
  size_t next_ = 0;
};

void writeElement(Output& out, const XdElement* e, int32_t level, bool recurse, bool storedForm) {
  auto form = [&](const std::string& s) { return storedForm ? s : XD_unescapeText(s); };
  const std::string indent = indentation(e, level);
  const std::string inner = indentation(e, level + 1);

  std::string line = indent + "<" + form(e->name);
  for (const auto& a : e->attributes) line += " " + form(a.name) + "=\"" + form(a.value) + "\"";
  // Without recurse the children count as absent: an element holding nothing else is then written
  // as a self-closing tag.
  size_t childCount = recurse ? e->children.size() : 0;
  if (childCount == 0 && e->texts.empty() && e->comments.empty() && e->cdata.empty()) {
    out.put(line + "/>\r\n");
    return;
  }
  const bool compactSingle = e->compactText && e->texts.size() == 1 && e->comments.empty() &&
                             e->cdata.empty() && childCount == 0;
  out.put(line + (compactSingle ? ">" : ">\r\n"));

  auto writeComment = [&](const XdNode& n) { out.put(inner + "<!--" + n.text + "-->\r\n"); };
  // Only a lone text shares the tags' line; others get lines of their own so that
  // two texts never run together and merge when read back.
  auto writeText = [&](const XdNode& n) {
    out.put(compactSingle ? form(n.text) : inner + form(n.text) + "\r\n");
  };
  auto writeCdata = [&](const XdNode& n) { out.put(inner + "<![CDATA[" + n.text + "]]>\r\n"); };

  // One cursor per kind: a position only counts the children before a node, so the order between a
  // comment, a text and a CDATA section at the same position is fixed here, not read from the
  // model.
  NodeCursor comments(e->comments), texts(e->texts), cdata(e->cdata);
  for (size_t k = 0; k < childCount; ++k) {
    auto position = static_cast<int32_t>(k);
    comments.upTo(position, writeComment);
    texts.upTo(position, writeText);
    cdata.upTo(position, writeCdata);
    writeElement(out, e->children[k].get(), level + 1, recurse, storedForm);
  }
  comments.rest(writeComment);
  cdata.rest(writeCdata);
  texts.rest(writeText);

  out.put((level == 0 || compactSingle ? std::string() : indent) + "</" + XD_unescapeText(e->name) +
          ">\r\n");
}

}  // namespace

// Replaces the whole declaration text. Only the stated name changes; no held text is converted to
// that encoding.
void XD_declSetEncoding(XdDeclaration* declaration, std::string_view encoding) {
  if (declaration == nullptr) return;
  declaration->text = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\" standalone=\"yes\" ?>";
}

int32_t XD_elementAddConfigComment(XdElement* element) {
  if (element == nullptr) return 0;
  if (element->comments.size() == element->comments.capacity())
    element->comments.reserve(element->comments.capacity() + kCommentStep);
  element->comments.push_back(XdNode{element, XD_CONFIG_COMMENT, 0});
  return static_cast<int32_t>(element->comments.size());
}

// Escaping happens here because the stored form writes texts exactly as held. Position 0 puts the
// text before the first child even when children already exist; several such texts keep the order
// they were added in.
int32_t XD_elementAddText(XdElement* element, std::string_view plainText) {
  if (element == nullptr) return 0;
  if (element->texts.size() == element->texts.capacity())
    element->texts.reserve(element->texts.capacity() + kTextStep);
  element->texts.push_back(XdNode{element, XD_escapeText(plainText, false), 0});
  return static_cast<int32_t>(element->texts.size());
}

void XD_elementSetIndent(XdElement* element, const XdIndent& indent) {
  if (element == nullptr) return;
  element->indentSpaces = indent.spaces;
  // A count of 60 becomes 50 and a negative one becomes 0, which means no indentation.
  element->indentCount = std::clamp(indent.count, 0, XD_MAX_INDENT);
  element->compactText = indent.compact;
  for (auto& child : element->children) XD_elementSetIndent(child.get(), indent);
}

// Pointers to child elements stay valid, since the list holds owning pointers, but pointers into
// the attribute or comment lists may dangle afterwards.
void XD_elementCompact(XdElement* element) {
  if (element == nullptr) return;
  element->children.shrink_to_fit();
  element->attributes.shrink_to_fit();
  element->comments.shrink_to_fit();
  for (auto& child : element->children) XD_elementCompact(child.get());
}

void XD_declCompact(XdDeclaration* declaration) {
  if (declaration != nullptr) declaration->comments.shrink_to_fit();
}

bool XD_elementWrite(FILE* stream, const XdElement* element, int32_t level, bool recurse,
                     bool storedForm) {
  if (stream == nullptr || element == nullptr) return false;
  Output out(stream);
  writeElement(out, element, level, recurse, storedForm);
  return out.ok();
}

// Returns before writing a single byte when the declaration or root is missing.
bool XD_docWrite(FILE* stream, const XdDocument* document) {
  if (stream == nullptr || document == nullptr || !document->declaration || !document->root)
    return false;
  Output out(stream);
  const XdDeclaration& decl = *document->declaration;
  out.put(decl.text + "\r\n");
  for (const auto& c : decl.comments)
    if (c.position == 0) out.put("<!--" + c.text + "-->\r\n");
  writeElement(out, document->root.get(), 0, true, true);
  for (const auto& c : decl.comments)
    if (c.position != 0) out.put("<!--" + c.text + "-->\r\n");
  // Covers only errors seen so far: buffered bytes can still fail when the caller flushes or
  // closes the stream, so those results need checking as well.
  return out.ok();
}
