// Feeds bytes to the streaming XML reader with handlers that switch handlers and
// words inside elements. Whatever the input: the parse ends with 0 or one of the
// error states, every text handed over is valid UTF-8 within its limits, and
// what the handlers changed is back when the parse ends. Escaping the input and
// unescaping the result gives the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/os_files.h"
#include "core/xml_reader.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int readByte(XmlReader* r) {
  auto* s = static_cast<Source*>(r->source);
  return s->pos < s->size ? s->data[s->pos++] : -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int32_t cp = *p;
    int extra = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return false;
    cp &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    static constexpr int32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

size_t textLimit = 0;

void check(XmlReader* r, const char* text, size_t limit) {
  if (text == nullptr || !validUtf8(text)) std::abort();
  if (std::strlen(text) > limit) std::abort();
  if (r->depth < 0 || r->depth > XML_MAX_DEPTH + 1) std::abort();
}

void onText(XmlReader* r, const char* text) { check(r, text, textLimit); }
void onInnerText(XmlReader* r, const char* text) {
  check(r, text, textLimit);
  if (r->userWord2 != 77) std::abort();  // set by the element that installed this handler
}
void onEnd(XmlReader* r, const char* tag) { check(r, tag, CP_TABLE_CONVERT_MAX); }
void onStart(XmlReader* r, const char* tag) {
  check(r, tag, CP_TABLE_CONVERT_MAX);
  if (r->depth < 1) std::abort();
  r->userWord1++;
  switch (tag[0]) {
    case 'a':  // the texts of this element go elsewhere
      r->onText = onInnerText;
      r->userWord2 = 77;
      break;
    case 'b':
      r->onText = nullptr;
      r->userWord3 = r->depth;
      break;
    case 'c':
      r->onEndTag = nullptr;
      r->userWord2 = 77;
      break;
    default:
      break;
  }
}

int32_t table1252[128];

void checkEscapeRoundTrip(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();  // up to the first zero byte
  std::string buffer(input.size() * 6 / 2 + 16, '\0');
  int32_t length = XML_escape(buffer.data(), static_cast<int32_t>(buffer.size()), input.c_str());
  if (length < 0 || static_cast<size_t>(length) >= buffer.size() || buffer[static_cast<size_t>(length)] != '\0')
    std::abort();
  XML_unescape(buffer.data(), &length);
  if (input.compare(0, static_cast<size_t>(length), buffer.data(), static_cast<size_t>(length)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ++data, --size;

  if (table1252[0] == 0) {
    for (int i = 0; i < 128; ++i) table1252[i] = 0x80 + i;
    table1252[0] = 0x20AC;
    table1252[0x19] = 0x2122;
  }
  static constexpr int kCapacities[] = {1, 2, 5, 16, 64, 512, 4096, 9000};
  const int capacity = kCapacities[(options >> 2) & 7];
  std::string text(static_cast<size_t>(capacity), '\0');
  OS_setServerCodePage((options & 2) != 0 ? 28591 : 1252);
  // Converted texts may grow up to the conversion block; unconverted ones stay
  // in the text buffer.
  textLimit = static_cast<size_t>(capacity - 1) > static_cast<size_t>(CP_TABLE_CONVERT_MAX)
                  ? static_cast<size_t>(capacity - 1)
                  : static_cast<size_t>(CP_TABLE_CONVERT_MAX);

  Source source{data, size, 0};
  XmlReader reader{};
  reader.source = &source;
  reader.readByte = readByte;
  reader.text = text.data();
  reader.textCapacity = capacity;
  reader.codePage = (options & 1) != 0 ? table1252 : nullptr;
  reader.onStartTag = onStart;
  reader.onEndTag = onEnd;
  reader.onText = onText;
  reader.userWord2 = 5;
  reader.userWord3 = 6;

  int32_t result = XML_parse(&reader);
  if (result != 0 && result != XML_STATE_BAD_TAG && result != XML_STATE_TOO_DEEP &&
      result != XML_STATE_BAD_CHARACTER)
    std::abort();
  if (reader.onStartTag != onStart || reader.onEndTag != onEnd || reader.onText != onText) std::abort();
  if (reader.userWord2 != 5 || reader.userWord3 != 6) std::abort();

  checkEscapeRoundTrip(data, size);
  return 0;
}
