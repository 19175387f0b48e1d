#pragma once
// Streaming XML reader for documents read once from a byte source (the station
// list, CoDeSys project files), plus the escape and unescape helpers that every
// module writing or picking apart XML by hand uses.
//
// The caller zeroes an XmlReader (`XmlReader reader{}` also sets `encoding`,
// `pushedBack` and `readAhead` to -1), sets the byte reader, the text buffer and
// the handlers and runs XML_parse. Tags reach the handlers as written between
// '<' and '>' (name and attributes); texts arrive decoded as UTF-8. Handlers may
// change the handlers and userWord2/userWord3 for the rest of the current
// element: they are restored when the element ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

constexpr int32_t XML_TAG_SIZE = 2048;
// Size of the block that converted 8-bit texts are written to.
constexpr int32_t XML_CONVERT_BLOCK_SIZE = 8192;
// Deepest element nesting; a deeper start tag ends the parse (the reader recurses
// once per level).
constexpr int32_t XML_MAX_DEPTH = 256;

// `state`
constexpr int32_t XML_STATE_RUNNING = 0;
constexpr int32_t XML_STATE_END = 1;
constexpr int32_t XML_STATE_NOT_READY = -1;     // no byte reader or no text buffer
constexpr int32_t XML_STATE_BAD_TAG = -9;       // malformed, unterminated or overlong tag
constexpr int32_t XML_STATE_TOO_DEEP = -10;     // nesting beyond XML_MAX_DEPTH
constexpr int32_t XML_STATE_BAD_CHARACTER = -11;  // truncated character or invalid UTF-8/UTF-16

// `encoding`
constexpr int32_t XML_ENCODING_UNKNOWN = -1;
constexpr int32_t XML_ENCODING_8BIT = 0;
constexpr int32_t XML_ENCODING_UTF8 = 1;
constexpr int32_t XML_ENCODING_UTF16LE = 2;
constexpr int32_t XML_ENCODING_UTF16BE = 3;

// Answers of XML_nextToken.
constexpr int XML_TOKEN_END = -1;  // end of input or error (see `state`)
constexpr int XML_TOKEN_TEXT = 0;
constexpr int XML_TOKEN_START_TAG = 1;
constexpr int XML_TOKEN_END_TAG = 2;
constexpr int XML_TOKEN_EMPTY_TAG = 3;
constexpr int XML_TOKEN_CDATA = 4;
constexpr int XML_TOKEN_BAD_TAG = -9;

struct XmlReader;
using XmlTagHandler = void (*)(XmlReader* reader, const char* tagText);
using XmlTextHandler = void (*)(XmlReader* reader, const char* text);
// Next byte 0..255, or -1 at the end of the input.
using XmlByteReader = int (*)(XmlReader* reader);

struct XmlReader {
  void* source = nullptr;  // the caller's input, used only by readByte
  int32_t userWord1 = 0;
  int32_t userWord2 = 0;   // saved and restored per element
  intptr_t callerWord = 0;  // for the caller; wide enough for a pointer
  int32_t state = 0;
  int32_t encoding = XML_ENCODING_UNKNOWN;
  // An 8-bit document delivered a byte of 0x80 or more since the last conversion.
  int32_t needsConversion = 0;
  // Code points of bytes 0x80..0xFF of an 8-bit document, or null.
  const int32_t* codePage = nullptr;
  int32_t pushedBack = -1;  // character read ahead, -1 none
  int32_t depth = 0;
  int32_t textCapacity = 0;
  char tag[XML_TAG_SIZE] = {};
  char* text = nullptr;  // textCapacity bytes
  int32_t userWord3 = 0;  // saved and restored per element
  XmlTagHandler onStartTag = nullptr;
  XmlTagHandler onEndTag = nullptr;
  XmlTextHandler onText = nullptr;
  XmlByteReader readByte = nullptr;
  // A byte read while testing for a byte-order mark, answered after pushedBack.
  int32_t readAhead = -1;
  // Bytes the byte reader has read ahead: taken before it is called again. A
  // reader that fills a block of its own points here at what it did not answer.
  const uint8_t* windowNext = nullptr;
  const uint8_t* windowEnd = nullptr;
};

// Runs the reader over the whole input: 0 when the input ended normally, the
// negative `state` on an error.
int32_t XML_parse(XmlReader* reader);
// One step of the parse: reads one token and handles it; a start tag handles its
// whole element. Answers `state`.
int32_t XML_readElement(XmlReader* reader);
// Skips white space, comments, declarations and processing instructions and
// reads the next token (XML_TOKEN_*); tags land in `tag`.
int XML_nextToken(XmlReader* reader);
// Reads a text (up to the next '<') or a CDATA section (up to "]]>") into `text`
// and answers it converted and unescaped (the text buffer or the conversion
// block), or null when the parse failed meanwhile.
char* XML_readText(XmlReader* reader, int isCdata);
// The next character in the document's encoding (a byte of an 8-bit document, a
// code point otherwise); -1 at the end (`state` 1) or on a bad character (`state`
// XML_STATE_BAD_CHARACTER). The first read detects the byte-order mark.
int32_t XML_readChar(XmlReader* reader);
// Completes the UTF-8 sequence that `leadByte` starts; -1 (and `state` set) when it
// is invalid or truncated.
int32_t XML_decodeUtf8(XmlReader* reader, int leadByte);
// Reads one character and stores it at `out` (UTF-8 in UTF-8 and UTF-16 documents,
// the raw byte in 8-bit documents); nothing is stored when it does not fit in
// `room`. Its value (-1 at the end) goes to *codePoint when given. Answers the
// bytes stored.
int XML_readUtf8(XmlReader* reader, char* out, int room, int32_t* codePoint);
// Converts a text of an 8-bit document that delivered bytes of 0x80 and more to
// UTF-8 (through `codePage`, else the server code page). Answers the converted
// text, valid until the next conversion, or `text` when nothing needed converting.
char* XML_convertText(XmlReader* reader, char* text);

// Appends `text` to the text in `buffer` (of `size` bytes), XML-escaped; stops
// before the output comes within 8 bytes of the end, always terminates, never
// splits a UTF-8 sequence. Answers the new length.
int32_t XML_escape(char* buffer, int32_t size, const char* text);
// Decodes the five entities and numeric character references in place; texts
// shorter than 4 bytes or without '&' are left alone, otherwise *length becomes
// the new length.
void XML_unescape(char* text, int32_t* length);
// The same on whole texts of any length.
std::string XML_escapedText(std::string_view text);
std::string XML_unescapedText(std::string_view text);
// The text of an element's content as written between its tags: CDATA sections as
// they stand, the rest entity-decoded.
std::string XML_contentText(std::string_view content);

// A whole document in memory as the markup and texts XML reads in it, in UTF-8: the
// declaration, comments, processing instructions and a document type declaration are
// dropped, a CDATA section becomes its text escaped (so that a tag inside it is text),
// and the letters of a declared 8-bit encoding (ISO-8859-1, ISO-8859-15,
// windows-1252, US-ASCII) are converted, those of an 8-bit encoding this reader does
// not know become U+FFFD; a document that declares none, or UTF-8, is taken as it
// stands. The start tags, end tags, attributes and entities are left as written. A
// reader that takes 8-bit texts in the server's code page itself passes `toUtf8`
// false: the letters of a declared encoding then stay as they came. False, with the
// reason in *why, when a comment, CDATA section, processing instruction or
// declaration does not end.
bool XML_plainDocument(std::string_view text, std::string* out, std::string* why, bool toUtf8 = true);
// The namespace of the element whose start tag begins at `at` in a plain document (as
// above): the URI bound to its prefix (or the default namespace) by the start tags it
// stands in, "" for none; a prefix bound nowhere is its own namespace, written
// "prefix:". Answers in document order: each call reads on from the last one, so `at`
// must not go back.
class XmlNamespaceWalk {
 public:
  explicit XmlNamespaceWalk(std::string_view text) : text_(text) {}
  std::string namespaceAt(size_t at);

 private:
  struct Binding {
    std::string prefix;
    size_t depth;
  };
  void readTag(size_t at, size_t end);
  void bind(std::string prefix, std::string uri);
  // Ends the bindings of the element at the current depth and leaves it.
  void leave();
  std::string_view text_;
  size_t read_ = 0;
  size_t depth_ = 0;
  // The bindings in the order made, and the URIs in force per prefix (last is current).
  std::vector<Binding> bindings_;
  std::unordered_map<std::string, std::vector<std::string>> uris_;
};

// Elements of a whole document in memory, found by the grammar of XML: by their local
// names whatever prefix they carry, with attributes and blanks before a tag's '>'.
// The tag whose name follows text[at] ('<', or the '/' of an end tag): its local name,
// where it ends (behind its '>', past a '>' inside a quoted attribute value) and
// whether it closes itself. False when it does not end.
bool XML_tagAt(std::string_view text, size_t at, std::string_view* localName, size_t* end, bool* selfClosing);
// The '<' of the next start tag at or after `from` of an element of that local name,
// or npos.
size_t XML_findElement(std::string_view text, size_t from, std::string_view localName);
// The content of the element whose start tag begins at `at`, up to its end tag (of the
// same local name; nothing for a self-closing one); *after is behind that end tag.
// False when it does not end.
bool XML_elementContent(std::string_view text, size_t at, std::string_view* content, size_t* after);

// Services of later modules.
struct XmlReaderHooks {
  // The language heap's 8192-byte scratch block, or null when there is none; the
  // default (and the fallback for null) is a block of this module.
  char* (*scratchBlock)();
};
XmlReaderHooks& XML_hooks();
// Default hooks again (tests).
void XML_reset();
