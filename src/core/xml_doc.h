#pragma once
// Small in-memory XML documents: the settings file and the window profile.
//
// Texts are held in their escaped XML form (as they stand in the file, or escaped
// on insertion); readers call XD_unescape for the plain text. Larger page and
// protocol documents go through the streaming reader instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XdDocument::status
constexpr int32_t XD_STATUS_LOADED = 0;
// No declaration, or no markup at all: default parts stand in; callers accept it.
constexpr int32_t XD_STATUS_DEFAULTS = 1;
// A start tag without its end tag, nesting too deep, markup without any element, or
// the file could not be read.
constexpr int32_t XD_STATUS_FAILED = 2;

// Deepest element nesting the parser accepts; deeper documents fail to load.
constexpr int32_t XD_MAX_DEPTH = 256;
constexpr int32_t XD_MAX_INDENT = 50;

constexpr const char* XD_DEFAULT_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
constexpr const char* XD_CONFIG_COMMENT = "Configuration file of the LumaviewTor";

struct XdElement;

// A document-level comment; position 0 stands before the root, 1 after it.
struct XdDocComment {
  std::string text;
  int32_t position = 0;
};

struct XdDeclaration {
  std::string text;
  std::vector<XdDocComment> comments;
};

// A text run, comment or CDATA section of an element. position = number of child
// elements before it: a node of position k stands before child k.
struct XdNode {
  XdElement* parent = nullptr;
  std::string text;
  int32_t position = 0;
};

struct XdAttribute {
  std::string name;   // escaped (attribute mode), no trailing blanks
  std::string value;  // as written between the double quotes
  XdElement* parent = nullptr;
};

struct XdIndent {
  bool spaces = false;   // false: tabs
  int32_t count = 1;     // units per level, at most XD_MAX_INDENT
  bool compact = false;  // an element holding one text only goes on one line
};

struct XdElement {
  XdElement() = default;
  XdElement(const XdElement&) = delete;
  XdElement& operator=(const XdElement&) = delete;

  std::string name;  // escaped (attribute mode)
  XdElement* parent = nullptr;
  std::vector<std::unique_ptr<XdElement>> children;
  std::vector<XdAttribute> attributes;
  std::vector<XdNode> texts;
  std::vector<XdNode> comments;
  std::vector<XdNode> cdata;
  bool indentSpaces = false;
  int32_t indentCount = 1;
  bool compactText = false;
};

struct XdDocument {
  int32_t status = XD_STATUS_LOADED;
  std::string fileName;
  std::unique_ptr<XdDeclaration> declaration;
  std::unique_ptr<XdElement> root;
};

// ---- Loading and the model ----------------------------------------------------

// Clears the document and loads the UTF-8-named file (UTF-8, or UTF-16LE). After a
// load, declaration and root are never null. A file that cannot be read gives the
// default declaration, an empty "root" and XD_STATUS_FAILED.
void XD_docLoad(XdDocument* document, const char* fileName);
// Same as XD_docLoad for file content already in memory (no file name kept).
void XD_docLoadBuffer(XdDocument* document, const void* data, size_t size);
void XD_docClear(XdDocument* document);
void XD_docDestroy(XdDocument* document);

// The whole file as UTF-8 (UTF-16LE converted, cut at the first zero character);
// nothing when the file cannot be opened or read.
std::optional<std::string> XD_readFileUtf8(const char* fileName);
// File bytes to UTF-8 text: FF FE starts UTF-16LE (the mark becomes EF BB BF); a
// zero second byte after a nonzero first one is UTF-16LE without a mark.
std::string XD_bytesToUtf8(const void* data, size_t size);

// Parses element content from its first '<' into element (null at document level).
// Document-level comments go to declaration; a failure sets document->status.
// Returns the top-level element at document level (the last one with content, else
// the first empty one), null inside an element.
std::unique_ptr<XdElement> XD_parseElement(XdElement* element, XdDeclaration* declaration,
                                           std::string_view text, XdDocument* document);
// text starts at a start tag's '<': offset just after the '>' of the end tag that
// balances it, npos when there is none. End-tag names are not compared.
size_t XD_findCloseTag(std::string_view text);
// Adds the run without surrounding blanks, tabs, CR and LF as a text node at
// position; nothing for an empty run or a null element.
void XD_addTrimmedText(XdElement* element, std::string_view run, int32_t position);

// Sets up an empty element linked to parent, name and attributes taken from the
// start-tag text (or a bare name). The caller appends it to the parent.
void XD_elementInit(XdElement* element, XdElement* parent, std::string_view tagText);
// Replaces attributes, children and comments; name and attributes from the tag text.
void XD_elementSetTag(XdElement* element, std::string_view tagText);
// Makes room for 20 more children.
void XD_elementGrowChildren(XdElement* element);
// Appends child (its parent link set to element); returns it.
XdElement* XD_elementAppendChild(XdElement* element, std::unique_ptr<XdElement> child);
// New child named name, appended to element; returns it.
XdElement* XD_elementAddChild(XdElement* element, std::string_view name);
// First child whose unescaped name equals plainName (case-sensitive), or null.
XdElement* XD_elementFindChild(const XdElement* element, std::string_view plainName);
// Frees everything the element holds, children from the last to the first.
void XD_elementDestroy(XdElement* element);
void XD_elementDelete(std::unique_ptr<XdElement>& element);
void XD_elementFreeChildren(XdElement* element);
void XD_elementFreeAttributes(XdElement* element);

void XD_declInit(XdDeclaration* declaration, std::string_view text);
void XD_declDelete(std::unique_ptr<XdDeclaration>& declaration);

// Escapes text into destination (null to only measure; else room for the result
// and a terminator). Returns the escaped length.
size_t XD_escape(std::string_view text, char* destination, bool attribute);
std::string XD_escapeText(std::string_view text, bool attribute);
// Decodes the five entities and numeric references into destination (room for
// escaped.size() + 1 bytes; the result is never longer and is terminated).
// Returns the plain length, or escaped.size() for a null destination.
size_t XD_unescape(std::string_view escaped, char* destination);
std::string XD_unescapeText(std::string_view escaped);

// True when every node is complete: texts present, names not empty, parent links right.
bool XD_declIsValid(const XdDeclaration* declaration);
bool XD_elementIsValid(const XdElement* element);

// ---- Building and writing -----------------------------------------------------

// Declaration text becomes '<?xml version="1.0" encoding="<name>" standalone="yes" ?>'.
void XD_declSetEncoding(XdDeclaration* declaration, std::string_view encoding);
// Adds XD_CONFIG_COMMENT at position 0; returns the comment count.
int32_t XD_elementAddConfigComment(XdElement* element);
// Adds plainText escaped (text mode) as a text node at position 0; returns the text count.
int32_t XD_elementAddText(XdElement* element, std::string_view plainText);
// Indentation of element and its whole subtree; count is kept within 0..50.
void XD_elementSetIndent(XdElement* element, const XdIndent& indent);
// Shrinks child, attribute and comment lists of the subtree to their used sizes.
void XD_elementCompact(XdElement* element);
void XD_declCompact(XdDeclaration* declaration);

// Writes element at level (0 for the root) with CR LF line ends; recurse writes the
// subtree, storedForm writes names, values and texts as held (else unescaped).
// False when the stream reported a write error.
bool XD_elementWrite(FILE* stream, const XdElement* element, int32_t level, bool recurse,
                     bool storedForm);
// Declaration, comments before the root, the root with its subtree in stored form,
// comments after the root. False on a write error; flushing and closing stay with
// the caller.
bool XD_docWrite(FILE* stream, const XdDocument* document);
