#include "core/xml_reader.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/codepage.h"
#include "core/log.h"
#include "core/os_files.h"

namespace {

char* ownScratchBlock();

struct XmlReaderModule {
  XmlReaderHooks hooks{ownScratchBlock};
  // Stand-in for the language heap's block while no language heap is registered.
  char block[XML_CONVERT_BLOCK_SIZE];
};
XmlReaderModule xr;

char* ownScratchBlock() { return xr.block; }

char* conversionBlock() {
  char* block = xr.hooks.scratchBlock != nullptr ? xr.hooks.scratchBlock() : nullptr;
  return block != nullptr ? block : xr.block;
}

// The first error wins; an error also replaces the end-of-input state.
void fail(XmlReader* r, int32_t state) {
  if (r->state < 0) return;
  r->state = state;
  switch (state) {
    case XML_STATE_BAD_TAG:
      LOG_print(1, "XML: malformed or overlong tag '%.64s'\n", r->tag);
      break;
    case XML_STATE_TOO_DEEP:
      LOG_print(1, "XML: elements nested deeper than %d\n", static_cast<int>(XML_MAX_DEPTH));
      break;
    case XML_STATE_BAD_CHARACTER:
      LOG_print(1, "XML: truncated or invalid character\n");
      break;
    default:
      LOG_print(1, "XML: reader has no input or no text buffer\n");
      break;
  }
}

int32_t endOfInput(XmlReader* r) {
  if (r->state == XML_STATE_RUNNING) r->state = XML_STATE_END;
  return -1;
}

int32_t badCharacter(XmlReader* r) {
  fail(r, XML_STATE_BAD_CHARACTER);
  return -1;
}

int nextByte(XmlReader* r) {
  if (r->windowNext < r->windowEnd) return *r->windowNext++;
  int b = r->readByte(r);
  return b < 0 ? -1 : (b & 0xFF);
}

// The window's bytes are characters of their own: nothing waits before them and
// the encoding maps ASCII to itself.
bool windowIsPlain(const XmlReader* r) {
  return r->pushedBack < 0 && r->readAhead < 0 && r->state == XML_STATE_RUNNING && r->readByte != nullptr &&
         (r->encoding == XML_ENCODING_8BIT || r->encoding == XML_ENCODING_UTF8);
}

// XML_readChar with its common case inline: a byte of the read-ahead window that
// stands for itself.
inline int32_t readChar(XmlReader* r) {
  if (r->windowNext < r->windowEnd && windowIsPlain(r)) {
    const int32_t b = *r->windowNext;
    if (b < 0x80 || r->encoding == XML_ENCODING_8BIT) {
      ++r->windowNext;
      return b;
    }
  }
  return XML_readChar(r);
}

// Bytes that end a run of plain characters: 0 and everything from 0x80 on (they
// are stored otherwise), and the given markup characters.
struct RunStops {
  bool stop[256];
  constexpr explicit RunStops(std::string_view markup) : stop() {
    stop[0] = true;
    for (int b = 0x80; b < 256; ++b) stop[b] = true;
    for (char c : markup) stop[static_cast<uint8_t>(c)] = true;
  }
};
constexpr RunStops kTagStops(">\"'");
constexpr RunStops kTextStops("<");

// The end of the run of plain characters from `p` on: they go into a tag or a
// text as they are.
const uint8_t* plainRun(const uint8_t* p, const uint8_t* end, const RunStops& stops) {
  while (p < end && !stops.stop[*p]) ++p;
  return p;
}

// A UTF-16 unit, or a whole surrogate pair; `first` is the unit's first byte.
int32_t readUtf16(XmlReader* r, int first) {
  const bool little = r->encoding == XML_ENCODING_UTF16LE;
  auto unitFrom = [little](int a, int b) { return little ? (a | (b << 8)) : ((a << 8) | b); };
  int second = nextByte(r);
  if (second < 0) return badCharacter(r);  // odd number of bytes
  int32_t unit = unitFrom(first, second);
  if (unit >= 0xDC00 && unit <= 0xDFFF) return badCharacter(r);
  if (unit < 0xD800 || unit > 0xDBFF) return unit;
  int a = nextByte(r);
  int b = a < 0 ? -1 : nextByte(r);
  if (b < 0) return badCharacter(r);
  int32_t low = unitFrom(a, b);
  if (low < 0xDC00 || low > 0xDFFF) return badCharacter(r);
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

int32_t readInEncoding(XmlReader* r) {
  int b = nextByte(r);
  if (b < 0) return endOfInput(r);
  switch (r->encoding) {
    case XML_ENCODING_UTF8:
      return b < 0x80 ? b : XML_decodeUtf8(r, b);
    case XML_ENCODING_UTF16LE:
    case XML_ENCODING_UTF16BE:
      return readUtf16(r, b);
    default:
      return b;
  }
}

// The first read: a byte-order mark chooses the encoding, anything else means an
// 8-bit document. A byte read for the test waits in readAhead, so that the caller
// can still push back the character answered now.
int32_t detectEncoding(XmlReader* r) {
  r->encoding = XML_ENCODING_8BIT;
  int b = nextByte(r);
  if (b < 0) return endOfInput(r);
  if (b == 0xFF || b == 0xFE) {
    int b2 = nextByte(r);
    if (b == 0xFF && b2 == 0xFE) r->encoding = XML_ENCODING_UTF16LE;
    if (b == 0xFE && b2 == 0xFF) r->encoding = XML_ENCODING_UTF16BE;
    if (r->encoding != XML_ENCODING_8BIT) return readInEncoding(r);
    r->readAhead = b2;
    return b;
  }
  if (b != 0xEF) return b;
  int b2 = nextByte(r);
  if (b2 != 0xBB) {
    r->readAhead = b2;
    return b;
  }
  int b3 = nextByte(r);
  if (b3 == 0xBF) {
    r->encoding = XML_ENCODING_UTF8;
    return readInEncoding(r);
  }
  // EF BB without BF: the two bytes are dropped.
  return b3 < 0 ? endOfInput(r) : b3;
}

// Stores character c at out in the document's form; 0 when it does not fit.
int storeChar(XmlReader* r, int32_t c, char* out, int room) {
  if (c > 0 && c < 0x80) {  // the common case in every encoding
    if (room < 1) return 0;
    *out = static_cast<char>(c);
    return 1;
  }
  if (r->encoding == XML_ENCODING_8BIT || r->encoding == XML_ENCODING_UNKNOWN) {
    if (room < 1) return 0;
    if (c >= 0x80) r->needsConversion = 1;
    *out = c == 0 ? '?' : static_cast<char>(c);  // a zero byte would cut the text short
    return 1;
  }
  char bytes[4];
  int n = STR_utf8EncodeBmp(bytes, static_cast<uint32_t>(c));
  if (n > room) return 0;
  std::memcpy(out, bytes, static_cast<size_t>(n));
  return n;
}

// After the input ended inside a tag: a bad character keeps its state, anything
// else makes the tag malformed.
int tagCut(XmlReader* r) {
  if (r->state < 0 && r->state != XML_STATE_BAD_TAG) return XML_TOKEN_END;
  fail(r, XML_STATE_BAD_TAG);
  return XML_TOKEN_BAD_TAG;
}

// Reads the tag text from character c up to the '>' that ends the tag ('>' inside
// a quoted attribute value does not). Answers its length, or -1 when it failed.
int readTagText(XmlReader* r, int32_t c) {
  int len = 0;
  int32_t quote = 0;
  for (;; c = readChar(r)) {
    if (c < 0) {
      r->tag[len] = '\0';
      return -1;
    }
    if (quote == 0 && c == '>') break;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
    int n = storeChar(r, c, r->tag + len, XML_TAG_SIZE - 1 - len);
    if (n == 0) {
      r->tag[len] = '\0';
      fail(r, XML_STATE_BAD_TAG);
      return -1;
    }
    len += n;
    // Outside quotes a run up to the next quote or '>', inside up to the closing quote.
    if (quote == 0 && r->windowNext < r->windowEnd && windowIsPlain(r)) {
      const uint8_t* end = r->windowNext + std::min<ptrdiff_t>(r->windowEnd - r->windowNext, XML_TAG_SIZE - 1 - len);
      const uint8_t* p = plainRun(r->windowNext, end, kTagStops);
      std::memcpy(r->tag + len, r->windowNext, static_cast<size_t>(p - r->windowNext));
      len += static_cast<int>(p - r->windowNext);
      r->windowNext = p;
    }
  }
  r->tag[len] = '\0';
  return len;
}

// After "<!": a CDATA section (answers true), a comment up to "-->" or a
// declaration up to its '>' (with a bracketed internal subset) is skipped.
bool skipMarkupDeclaration(XmlReader* r) {
  static constexpr char kCdata[] = "[CDATA[";
  int matched = 0;
  int32_t c = -1;
  for (; matched < 7; ++matched) {
    c = readChar(r);
    if (c != kCdata[matched]) break;
  }
  if (matched == 7) return true;
  if (c < 0) return false;
  if (matched == 0 && c == '-') {
    c = readChar(r);
    if (c == '-') {
      int dashes = 0;
      for (;;) {
        c = readChar(r);
        if (c < 0) return false;
        if (c == '>' && dashes >= 2) return false;
        dashes = c == '-' ? dashes + 1 : 0;
      }
    }
  }
  int brackets = matched > 0 ? 1 : 0;  // the '[' of a partial "[CDATA"
  for (; c >= 0; c = readChar(r)) {
    if (c == '[') ++brackets;
    if (c == ']' && brackets > 0) --brackets;
    if (c == '>' && brackets == 0) break;
  }
  return false;
}

bool isSpace(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Saves what handlers may change for the duration of one element.
class ElementScope {
 public:
  explicit ElementScope(XmlReader* r)
      : r_(r),
        userWord2_(r->userWord2),
        userWord3_(r->userWord3),
        onStartTag_(r->onStartTag),
        onEndTag_(r->onEndTag),
        onText_(r->onText) {}
  ~ElementScope() {
    r_->userWord2 = userWord2_;
    r_->userWord3 = userWord3_;
    r_->onStartTag = onStartTag_;
    r_->onEndTag = onEndTag_;
    r_->onText = onText_;
  }
  ElementScope(const ElementScope&) = delete;
  ElementScope& operator=(const ElementScope&) = delete;

 private:
  XmlReader* r_;
  int32_t userWord2_;
  int32_t userWord3_;
  XmlTagHandler onStartTag_;
  XmlTagHandler onEndTag_;
  XmlTextHandler onText_;
};

void leaveElement(XmlReader* r) {
  if (r->depth > 0) --r->depth;  // a stray end tag at the top does not go below 0
}

// `nesting` counts the elements this call is inside of; it bounds the recursion
// whatever the handlers do to `depth`.
int32_t readElement(XmlReader* r, int32_t nesting) {
  int token = XML_nextToken(r);
  switch (token) {
    case XML_TOKEN_START_TAG: {
      if (nesting >= XML_MAX_DEPTH || r->depth >= XML_MAX_DEPTH) {
        fail(r, XML_STATE_TOO_DEEP);
        break;
      }
      ElementScope scope(r);
      const int32_t level = ++r->depth;
      const char* tagText = XML_convertText(r, r->tag);
      if (r->onStartTag != nullptr) r->onStartTag(r, tagText);
      while (r->state == XML_STATE_RUNNING && r->depth >= level) readElement(r, nesting + 1);
      break;
    }
    case XML_TOKEN_EMPTY_TAG: {
      ElementScope scope(r);
      ++r->depth;
      const char* tagText = XML_convertText(r, r->tag);
      if (r->onStartTag != nullptr) r->onStartTag(r, tagText);
      if (r->state == XML_STATE_RUNNING && r->onEndTag != nullptr) r->onEndTag(r, tagText);
      leaveElement(r);
      break;
    }
    case XML_TOKEN_END_TAG: {
      const char* tagText = XML_convertText(r, r->tag);
      if (r->onEndTag != nullptr) r->onEndTag(r, tagText);
      leaveElement(r);
      break;
    }
    case XML_TOKEN_TEXT:
    case XML_TOKEN_CDATA: {
      const char* text = XML_readText(r, token == XML_TOKEN_CDATA);
      if (text != nullptr && r->onText != nullptr) r->onText(r, text);
      break;
    }
    default:
      break;  // the state tells
  }
  return r->state;
}

// Value of a character reference body (digits up to ';'), or -1 when it is none.
int32_t referenceValue(const char* s, int32_t n, int base, int32_t* consumed) {
  int32_t value = 0;
  int32_t i = 0;
  for (; i < n; ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = value * base + digit;
    if (value > 0x10FFFF) value = 0x110000;  // saturate: anything above becomes '?'
  }
  if (i == 0 || i >= n || s[i] != ';') return -1;
  *consumed = i + 1;
  return value;
}

}  // namespace

XmlReaderHooks& XML_hooks() { return xr.hooks; }

void XML_reset() { xr.hooks = XmlReaderHooks{ownScratchBlock}; }

int32_t XML_readChar(XmlReader* r) {
  if (r->pushedBack >= 0) {
    int32_t c = r->pushedBack;
    r->pushedBack = -1;
    return c;
  }
  if (r->readAhead >= 0) {
    int32_t c = r->readAhead;
    r->readAhead = -1;
    return c;
  }
  if (r->state != XML_STATE_RUNNING) return -1;
  if (r->readByte == nullptr) return endOfInput(r);
  if (r->encoding == XML_ENCODING_UNKNOWN) return detectEncoding(r);
  return readInEncoding(r);
}

int32_t XML_decodeUtf8(XmlReader* r, int leadByte) {
  if (leadByte < 0x80) return leadByte;
  int extra;
  int32_t codePoint;
  int32_t smallest;
  if ((leadByte & 0xE0) == 0xC0) {
    extra = 1, codePoint = leadByte & 0x1F, smallest = 0x80;
  } else if ((leadByte & 0xF0) == 0xE0) {
    extra = 2, codePoint = leadByte & 0x0F, smallest = 0x800;
  } else if ((leadByte & 0xF8) == 0xF0) {
    extra = 3, codePoint = leadByte & 0x07, smallest = 0x10000;
  } else {
    return badCharacter(r);  // a continuation byte or no UTF-8 lead byte
  }
  for (int i = 0; i < extra; ++i) {
    int b = nextByte(r);
    if (b < 0 || (b & 0xC0) != 0x80) return badCharacter(r);
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  // Overlong forms could smuggle markup characters; surrogates are no characters.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return badCharacter(r);
  return codePoint;
}

int XML_readUtf8(XmlReader* r, char* out, int room, int32_t* codePoint) {
  int32_t c = readChar(r);
  if (codePoint != nullptr) *codePoint = c;
  if (c < 0) return 0;
  return storeChar(r, c, out, room);
}

int XML_nextToken(XmlReader* r) {
  for (;;) {
    int32_t c;
    do {
      c = readChar(r);
    } while (isSpace(c));
    if (c < 0) return XML_TOKEN_END;
    if (c != '<') {
      r->pushedBack = c;
      return XML_TOKEN_TEXT;
    }
    c = readChar(r);
    if (c < 0) return tagCut(r);
    if (c == '?') {
      while (c >= 0 && c != '>') c = readChar(r);
      continue;
    }
    if (c == '!') {
      if (skipMarkupDeclaration(r)) return XML_TOKEN_CDATA;
      continue;
    }
    const bool endTag = c == '/';
    if (endTag) c = readChar(r);
    int len = readTagText(r, c);
    if (len < 0) return tagCut(r);
    if (len == 0) {
      fail(r, XML_STATE_BAD_TAG);  // "<>" or "</>"
      return XML_TOKEN_BAD_TAG;
    }
    if (endTag) return XML_TOKEN_END_TAG;
    return r->tag[len - 1] == '/' ? XML_TOKEN_EMPTY_TAG : XML_TOKEN_START_TAG;
  }
}

char* XML_readText(XmlReader* r, int isCdata) {
  if (r->text == nullptr || r->textCapacity < 1) {
    fail(r, XML_STATE_NOT_READY);
    return nullptr;
  }
  const int room = r->textCapacity - 1;
  int len = 0;
  int dropped = 0;
  // For "]]>": the two characters before, where they were stored and whether
  // they were dropped.
  int32_t prev1 = -1, prev2 = -1;
  int lenBefore1 = 0, lenBefore2 = 0;
  int dropped1 = 0, dropped2 = 0;
  for (;;) {
    int32_t c = readChar(r);
    if (c < 0) break;
    if (!isCdata && c == '<') {
      r->pushedBack = c;
      break;
    }
    if (isCdata && c == '>' && prev1 == ']' && prev2 == ']') {
      len = lenBefore2;
      dropped -= dropped1 + dropped2;
      break;
    }
    int n = dropped > 0 ? 0 : storeChar(r, c, r->text + len, room - len);
    prev2 = prev1, lenBefore2 = lenBefore1, dropped2 = dropped1;
    prev1 = c, lenBefore1 = len, dropped1 = n == 0 ? 1 : 0;
    dropped += dropped1;
    len += n;
    // A run up to the next '<' (the "]]>" watch needs every character of a section).
    if (!isCdata && dropped == 0 && r->windowNext < r->windowEnd && windowIsPlain(r)) {
      const uint8_t* end = r->windowNext + std::min<ptrdiff_t>(r->windowEnd - r->windowNext, room - len);
      const uint8_t* p = plainRun(r->windowNext, end, kTextStops);
      std::memcpy(r->text + len, r->windowNext, static_cast<size_t>(p - r->windowNext));
      len += static_cast<int>(p - r->windowNext);
      r->windowNext = p;
    }
  }
  if (r->state < 0) return nullptr;
  r->text[len] = '\0';
  if (dropped > 0) LOG_error(0, "Content is too long in XML file for tag name\n '%s'", r->tag);
  // Convert before unescaping: a reference decodes to UTF-8, which a later 8-bit
  // conversion would mangle.
  char* text = XML_convertText(r, r->text);
  int32_t length = text == r->text ? len : static_cast<int32_t>(std::strlen(text));
  XML_unescape(text, &length);
  return text;
}

char* XML_convertText(XmlReader* r, char* text) {
  if (!r->needsConversion) return text;
  r->needsConversion = 0;
  if (text == nullptr || text[0] == '\0') return text;
  char* block = conversionBlock();
  if (r->codePage != nullptr) {
    CP_to8BitUtf8Table(block, text, r->codePage);
  } else if (OS_getServerCodePage() == 28591) {
    CP_to8BitUtf8Table(block, text, nullptr);  // Latin-1
  } else {
    // Windows-1252 too: its 0x80-0x9F are not Latin-1.
    OS_serverTextToUtf8(block, text);
  }
  return block;
}

int32_t XML_parse(XmlReader* r) {
  if (r == nullptr) return XML_STATE_NOT_READY;
  r->state = XML_STATE_RUNNING;
  if (r->readByte == nullptr || r->text == nullptr || r->textCapacity < 1) {
    fail(r, XML_STATE_NOT_READY);
    return r->state;
  }
  while (r->state == XML_STATE_RUNNING) readElement(r, 0);
  return r->state < 0 ? r->state : 0;
}

int32_t XML_readElement(XmlReader* r) { return readElement(r, r->depth > 0 ? r->depth : 0); }

int32_t XML_escape(char* buffer, int32_t size, const char* text) {
  if (buffer == nullptr || size <= 0) return 0;
  int32_t pos = static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(size - 1)));
  const int32_t limit = size - 8;
  const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  while (*p != 0 && pos < limit) {
    const unsigned c = *p;
    const char* entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: break;
    }
    if (entity != nullptr) {
      size_t n = std::strlen(entity);
      std::memcpy(buffer + pos, entity, n);
      pos += static_cast<int32_t>(n);
      ++p;
    } else if ((c < 32 && c != '\t') || c == 127) {
      pos += std::snprintf(buffer + pos, 8, "&#%u;", c);
      ++p;
    } else {
      // A UTF-8 sequence goes whole (the 8-byte margin leaves room for it).
      int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      buffer[pos++] = static_cast<char>(*p++);
      for (int i = 1; i < n && (*p & 0xC0) == 0x80; ++i) buffer[pos++] = static_cast<char>(*p++);
    }
  }
  buffer[pos] = '\0';
  return pos;
}

void XML_unescape(char* text, int32_t* length) {
  if (text == nullptr || length == nullptr || *length < 4) return;
  const int32_t n = *length;
  if (std::memchr(text, '&', static_cast<size_t>(n)) == nullptr) return;
  static constexpr struct {
    const char* name;
    char value;
  } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  int32_t in = 0;
  int32_t out = 0;
  while (in < n) {
    if (text[in] != '&') {
      text[out++] = text[in++];
      continue;
    }
    const char* rest = text + in + 1;
    const int32_t restLength = n - in - 1;
    bool decoded = false;
    for (const auto& entity : kEntities) {
      auto nameLength = static_cast<int32_t>(std::strlen(entity.name));
      if (restLength >= nameLength && std::memcmp(rest, entity.name, static_cast<size_t>(nameLength)) == 0) {
        text[out++] = entity.value;
        in += 1 + nameLength;
        decoded = true;
        break;
      }
    }
    if (!decoded && restLength >= 3 && rest[0] == '#') {
      const bool hex = rest[1] == 'x';
      const int32_t skip = hex ? 2 : 1;
      int32_t consumed = 0;
      int32_t codePoint = referenceValue(rest + skip, restLength - skip, hex ? 16 : 10, &consumed);
      if (codePoint >= 0) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = '?';  // no character
        char bytes[4];
        int bytesLength = STR_utf8EncodeBmp(bytes, static_cast<uint32_t>(codePoint));
        std::memcpy(text + out, bytes, static_cast<size_t>(bytesLength));
        out += bytesLength;
        in += 1 + skip + consumed;
        decoded = true;
      }
    }
    if (!decoded) text[out++] = text[in++];
  }
  if (out < n) text[out] = '\0';
  *length = out;
}

std::string XML_escapedText(std::string_view text) {
  std::string source(text);
  std::string out(source.size() * 6 + 16, '\0');
  int32_t n = XML_escape(out.data(), static_cast<int32_t>(out.size()), source.c_str());
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

std::string XML_unescapedText(std::string_view text) {
  std::string out(text);
  int32_t length = static_cast<int32_t>(out.size());
  XML_unescape(out.data(), &length);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string XML_contentText(std::string_view content) {
  std::string out;
  for (size_t at = 0; at < content.size();) {
    const size_t open = content.find("<![CDATA[", at);
    out += XML_unescapedText(content.substr(at, open == std::string_view::npos ? open : open - at));
    if (open == std::string_view::npos) break;
    const size_t end = content.find("]]>", open + 9);
    out += content.substr(open + 9, end == std::string_view::npos ? end : end - open - 9);
    at = end == std::string_view::npos ? content.size() : end + 3;
  }
  return out;
}

bool XML_tagAt(std::string_view text, size_t at, std::string_view* localName, size_t* end, bool* selfClosing) {
  size_t close = std::string_view::npos;
  char quote = 0;
  for (size_t p = at + 1; p < text.size(); ++p) {
    const char c = text[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      close = p;
      break;
    }
  }
  if (close == std::string_view::npos) return false;
  const std::string_view tag = text.substr(at + 1, close - at - 1);
  *selfClosing = !tag.empty() && tag.back() == '/';
  const std::string_view qualified = tag.substr(0, tag.find_first_of(" \t\r\n/"));
  const size_t colon = qualified.find(':');
  *localName = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
  *end = close + 1;
  return true;
}

size_t XML_findElement(std::string_view text, size_t from, std::string_view localName) {
  for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '!' || text[at + 1] == '?')) continue;
    std::string_view name;
    size_t end = 0;
    bool selfClosing = false;
    if (!XML_tagAt(text, at, &name, &end, &selfClosing)) return std::string_view::npos;
    if (name == localName) return at;
  }
  return std::string_view::npos;
}

bool XML_elementContent(std::string_view text, size_t at, std::string_view* content, size_t* after) {
  std::string_view name;
  size_t end = 0;
  bool selfClosing = false;
  if (!XML_tagAt(text, at, &name, &end, &selfClosing)) return false;
  if (selfClosing) {
    *content = std::string_view();
    *after = end;
    return true;
  }
  // The end tag is markup: one inside a CDATA section or a comment is text.
  for (size_t at = text.find('<', end); at != std::string_view::npos; at = text.find('<', at + 1)) {
    for (const auto& [open, close] : {std::pair{"<![CDATA[", "]]>"}, std::pair{"<!--", "-->"}}) {
      if (text.compare(at, std::strlen(open), open) != 0) continue;
      at = text.find(close, at + std::strlen(open));
      if (at == std::string_view::npos) return false;
      break;
    }
    if (text.compare(at, 2, "</") != 0) continue;
    std::string_view closing;
    bool closingSelf = false;
    if (!XML_tagAt(text, at + 1, &closing, after, &closingSelf)) return false;
    if (closing == name) {
      *content = text.substr(end, at - end);
      return true;
    }
  }
  return false;
}

namespace {

bool xmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Code points of bytes 0x80..0x9F in windows-1252 (0 where it leaves one undefined:
// the byte keeps its ISO-8859-1 meaning).
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class DocumentEncoding { Utf8, Latin1, Latin9, Windows1252, Unknown };

DocumentEncoding encodingNamed(std::string_view name) {
  std::string folded;
  for (char c : name) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A document whose declaration was read byte by byte is no UTF-16 or UCS-2 one,
  // whatever it says (a text written as UTF-8 by a stack that declares UTF-16).
  for (const char* n : {"utf-8", "utf8", "us-ascii", "ascii", "utf-16", "utf16", "utf-16le", "utf-16be", "ucs-2",
                        "iso-10646-ucs-2", "unicode"})
    if (folded == n) return DocumentEncoding::Utf8;
  for (const char* n : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "iso-ir-100", "cp819"})
    if (folded == n) return DocumentEncoding::Latin1;
  for (const char* n : {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin-9", "latin9"})
    if (folded == n) return DocumentEncoding::Latin9;
  for (const char* n : {"windows-1252", "cp1252", "x-cp1252"})
    if (folded == n) return DocumentEncoding::Windows1252;
  return DocumentEncoding::Unknown;
}

uint32_t codePointOf(uint8_t byte, DocumentEncoding encoding) {
  if (encoding == DocumentEncoding::Unknown) return 0xFFFD;
  if (encoding == DocumentEncoding::Windows1252 && byte >= 0x80 && byte < 0xA0 && kWindows1252High[byte - 0x80] != 0)
    return kWindows1252High[byte - 0x80];
  if (encoding == DocumentEncoding::Latin9) {
    switch (byte) {
      case 0xA4: return 0x20AC;
      case 0xA6: return 0x0160;
      case 0xA8: return 0x0161;
      case 0xB4: return 0x017D;
      case 0xB8: return 0x017E;
      case 0xBC: return 0x0152;
      case 0xBD: return 0x0153;
      case 0xBE: return 0x0178;
      default: break;
    }
  }
  return byte;
}

void appendIn(std::string* out, std::string_view bytes, DocumentEncoding encoding) {
  if (encoding == DocumentEncoding::Utf8) {
    out->append(bytes);
    return;
  }
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      *out += c;
      continue;
    }
    char utf8[4];
    const int n = STR_utf8EncodeBmp(utf8, codePointOf(byte, encoding));
    out->append(utf8, static_cast<size_t>(n));
  }
}

// The value of the pseudo-attribute `name` in an XML declaration's text, or "".
std::string_view declared(std::string_view declaration, std::string_view name) {
  for (size_t at = declaration.find(name); at != std::string_view::npos; at = declaration.find(name, at + 1)) {
    if (at == 0 || !xmlBlank(declaration[at - 1])) continue;
    size_t p = at + name.size();
    while (p < declaration.size() && xmlBlank(declaration[p])) ++p;
    if (p >= declaration.size() || declaration[p] != '=') continue;
    ++p;
    while (p < declaration.size() && xmlBlank(declaration[p])) ++p;
    if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) return {};
    const size_t end = declaration.find(declaration[p], p + 1);
    if (end == std::string_view::npos) return {};
    return declaration.substr(p + 1, end - p - 1);
  }
  return {};
}

// Behind the '>' of a document type declaration open at `at`, past its internal
// subset and quoted texts; npos when it does not end.
size_t doctypeEnd(std::string_view text, size_t at) {
  char quote = 0;
  int brackets = 0;
  for (size_t p = at + 2; p < text.size(); ++p) {
    const char c = text[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return p + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool XML_plainDocument(std::string_view text, std::string* out, std::string* why, bool toUtf8) {
  out->clear();
  out->reserve(text.size());
  size_t p = 0;
  if (text.starts_with("\xEF\xBB\xBF")) p = 3;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  size_t lead = p;
  while (lead < text.size() && xmlBlank(text[lead])) ++lead;
  if (text.compare(lead, 5, "<?xml") == 0 && lead + 5 < text.size() && xmlBlank(text[lead + 5])) {
    const size_t end = text.find("?>", lead + 5);
    if (end == std::string_view::npos) {
      *why = "the XML declaration does not end";
      return false;
    }
    const std::string_view name = declared(text.substr(lead + 5, end - lead - 5), "encoding");
    // An encoding this reader does not know still writes markup and digits as ASCII
    // (its declaration was read so): its other letters are no letters the reader can
    // tell, and become U+FFFD.
    if (!name.empty()) encoding = encodingNamed(name);
    p = end + 2;
    if (!toUtf8) encoding = DocumentEncoding::Utf8;
  }
  while (p < text.size()) {
    const size_t open = text.find('<', p);
    appendIn(out, text.substr(p, open == std::string_view::npos ? open : open - p), encoding);
    if (open == std::string_view::npos) break;
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("<!--")) {
      const size_t end = text.find("-->", open + 4);
      if (end == std::string_view::npos) {
        *why = "a comment does not end";
        return false;
      }
      p = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const size_t end = text.find("]]>", open + 9);
      if (end == std::string_view::npos) {
        *why = "a CDATA section does not end";
        return false;
      }
      std::string content;
      appendIn(&content, text.substr(open + 9, end - open - 9), encoding);
      for (char c : content) {
        if (c == '<')
          *out += "&lt;";
        else if (c == '>')
          *out += "&gt;";
        else if (c == '&')
          *out += "&amp;";
        else
          *out += c;
      }
      p = end + 3;
    } else if (rest.starts_with("<?")) {
      const size_t end = text.find("?>", open + 2);
      if (end == std::string_view::npos) {
        *why = "a processing instruction does not end";
        return false;
      }
      p = end + 2;
    } else if (rest.starts_with("<!DOCTYPE")) {
      const size_t end = doctypeEnd(text, open);
      if (end == std::string_view::npos) {
        *why = "a document type declaration does not end";
        return false;
      }
      p = end;
    } else {
      // A tag as written, up to its '>' outside quoted attribute values: a "<!--" in
      // a value is no comment. One that does not end is left for the caller to find.
      std::string_view name;
      size_t end = 0;
      bool selfClosing = false;
      if (!XML_tagAt(text, open, &name, &end, &selfClosing)) end = text.size();
      appendIn(out, text.substr(open, end - open), encoding);
      p = end;
    }
  }
  return true;
}

void XmlNamespaceWalk::bind(std::string prefix, std::string uri) {
  uris_[prefix].push_back(std::move(uri));
  bindings_.push_back({std::move(prefix), depth_});
}

void XmlNamespaceWalk::leave() {
  while (!bindings_.empty() && bindings_.back().depth >= depth_) {
    auto at = uris_.find(bindings_.back().prefix);
    if (at != uris_.end()) {
      at->second.pop_back();
      if (at->second.empty()) uris_.erase(at);
    }
    bindings_.pop_back();
  }
  if (depth_ > 0) --depth_;
}

void XmlNamespaceWalk::readTag(size_t at, size_t end) {
  const std::string_view tag = text_.substr(at + 1, end - at - 2);
  if (tag.starts_with('/')) {
    leave();
    return;
  }
  if (tag.starts_with('!') || tag.starts_with('?')) return;
  ++depth_;
  size_t p = 0;
  while (p < tag.size() && !xmlBlank(tag[p]) && tag[p] != '/') ++p;
  for (;;) {
    while (p < tag.size() && xmlBlank(tag[p])) ++p;
    const size_t nameAt = p;
    while (p < tag.size() && !xmlBlank(tag[p]) && tag[p] != '=' && tag[p] != '/') ++p;
    const std::string_view name = tag.substr(nameAt, p - nameAt);
    while (p < tag.size() && xmlBlank(tag[p])) ++p;
    if (name.empty() || p >= tag.size() || tag[p] != '=') break;
    ++p;
    while (p < tag.size() && xmlBlank(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) break;
    const size_t close = tag.find(tag[p], p + 1);
    if (close == std::string_view::npos) break;
    const std::string_view value = tag.substr(p + 1, close - p - 1);
    p = close + 1;
    if (name == "xmlns")
      bind(std::string(), XML_unescapedText(value));
    else if (name.starts_with("xmlns:"))
      bind(std::string(name.substr(6)), XML_unescapedText(value));
  }
}

std::string XmlNamespaceWalk::namespaceAt(size_t at) {
  bool own = false;
  bool selfClosing = false;
  std::string_view qualified;
  while (read_ <= at) {
    const size_t open = text_.find('<', read_);
    if (open == std::string_view::npos || open > at) {
      read_ = open == std::string_view::npos ? text_.size() : open;
      break;
    }
    std::string_view name;
    size_t end = 0;
    if (!XML_tagAt(text_, open, &name, &end, &selfClosing)) {
      read_ = text_.size();
      break;
    }
    const std::string_view tag = text_.substr(open + 1, end - open - 2);
    if (open == at) {
      own = !tag.starts_with('/');
      qualified = tag.substr(0, tag.find_first_of(" \t\r\n/"));
      readTag(open, end);
      read_ = end;
      break;
    }
    readTag(open, end);
    if (selfClosing && !tag.starts_with('/') && !tag.starts_with('!') && !tag.starts_with('?')) leave();
    read_ = end;
  }
  if (!own) {
    // Not a start tag, or one already read past: its name as written.
    if (at < text_.size()) {
      const std::string_view rest = text_.substr(at + 1);
      qualified = rest.substr(0, rest.find_first_of(" \t\r\n/>"));
    }
  }
  const size_t colon = qualified.find(':');
  const std::string prefix(colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon));
  std::string uri = colon == std::string_view::npos ? std::string() : prefix + ":";
  if (auto bound = uris_.find(prefix); bound != uris_.end()) uri = bound->second.back();
  if (own && selfClosing) leave();
  return uri;
}
