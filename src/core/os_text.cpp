// Text conversion between UTF-8, UTF-16 and the 8-bit code pages of servers.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/os_files.h"
#include "core/os_files_internal.h"

namespace {

// Decodes UTF-8, Windows-1252 and other server code pages to UTF-16, and encodes UTF-16 back to
// UTF-8 or Windows-1252. Server text goes through convertFromCodePage, which picks a built-in
// decoder or the iconv converter that each thread keeps. The page number here is shared by all
// threads, and a page that cannot be converted sets it to 0 for later texts too. The encoders walk
// their input with nextCodePoint, and each public function has its own answer to an unpaired
// surrogate: an empty result, '?' or U+FFFD.
std::atomic<int32_t> serverCodePage{OS_DEFAULT_SERVER_CODE_PAGE};

constexpr char16_t REPLACEMENT = 0xFFFD;

// Windows-1252 at 0x80..0x9F; the five unused bytes map to the C1 controls as on Windows.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
    // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t decodeOne(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t value, minimum;
  // 0x80..0xBF can only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
  // 0xF5 upwards would pass U+10FFFF, so none of them is accepted as a first byte.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, value = c & 0x1F, minimum = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, value = c & 0x0F, minimum = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, value = c & 0x07, minimum = 0x10000;
  else
    return 0;
  // Checked before the continuation bytes are read, so a sequence cut at the end of the text
  // counts as invalid and nothing past it is touched.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to
  // 0xD800, a surrogate, which UTF-8 may not carry.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

// Strict decoding fails on the first invalid sequence; lenient decoding puts U+FFFD
// in its place, as the system's code-page conversion does.
bool decodeUtf8(std::string_view s, std::u16string& out, bool lenient) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = decodeOne(s, i, &cp);
    if (n == 0) {
      if (!lenient) return false;
      out.push_back(REPLACEMENT);
      // Steps one byte, not the length the first byte announced, so valid text right behind a
      // broken sequence is kept. A lone E2 82 at the end gives two U+FFFD.
      ++i;
      continue;
    }
    appendCodePoint(out, cp);
    i += n;
  }
  return true;
}

void decodeCp1252(std::string_view s, std::u16string& out) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Outside 0x80..0x9F the byte value is the code point itself; 0x80 takes entry 0, the euro
    // sign U+20AC.
    out.push_back(c >= 0x80 && c < 0xA0 ? CP1252_HIGH[c - 0x80] : static_cast<char16_t>(c));
  }
}

// Gives exactly one byte for each code point. The table is searched backwards, so U+20AC at index
// 0 returns 0x80; a character the page lacks becomes '?'.
char encodeCp1252(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (CP1252_HIGH[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

// The next code point of a UTF-16 text; false for an unpaired surrogate.
bool nextCodePoint(std::u16string_view w, size_t* i, uint32_t* cp) {
  char16_t u = w[*i];
  if (u >= 0xD800 && u <= 0xDBFF) {
    // On failure the index stays where it was, so a caller that wants to go on must step over the
    // unit itself or it would loop forever.
    if (*i + 1 >= w.size() || w[*i + 1] < 0xDC00 || w[*i + 1] > 0xDFFF) return false;
    *cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (w[*i + 1] - 0xDC00);
    *i += 2;
    return true;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return false;
  *cp = u;
  *i += 1;
  return true;
}

// Writes up to four bytes without a terminating null and returns their number; U+20AC becomes E2
// 82 AC. The caller's buffer must have room for four.
size_t encodeOne(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// System names of the Windows code pages that are not tried as "CP<n>".
const char* namedCodePage(int32_t cp) {
  switch (cp) {
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 936: return "GBK";
    case 950: return "BIG5";
    case 949: return "CP949";
    case 932: return "CP932";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: return "ISO-2022-JP";
    case 10000: return "MACINTOSH";
    case 65000: return "UTF-7";
    default: return nullptr;
  }
}

// One converter per thread, kept for the last code page used.
struct Converter {
  // -1 means that no converter is open. It is set together with cd, so that a match on the page
  // number implies a usable descriptor.
  int32_t codePage = -1;
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  // Runs when the thread ends, which returns the descriptor to iconv.
  ~Converter() { close(); }
  void close() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    cd = reinterpret_cast<iconv_t>(-1);
    codePage = -1;
  }
  bool open(int32_t cp) {
    if (cp == codePage) return true;
    close();
    char names[3][24];
    int count = 0;
    if (const char* named = namedCodePage(cp)) std::snprintf(names[count++], sizeof names[0], "%s", named);
    std::snprintf(names[count++], sizeof names[0], "CP%d", cp);
    // The padding matters for low numbers: page 37 is tried as "CP37" and then as "IBM037".
    std::snprintf(names[count++], sizeof names[0], "IBM%03d", cp);
    for (int i = 0; i < count; ++i) {
      // The explicit little-endian name fixes the byte order that convertWithSystem relies on when
      // it joins byte pairs, and keeps a byte order mark out of the output.
      cd = iconv_open("UTF-16LE", names[i]);
      if (cd != reinterpret_cast<iconv_t>(-1)) {
        codePage = cp;
        return true;
      }
    }
    // The page number stays -1 here, so a page that failed is looked up again at the next call.
    return false;
  }
};
thread_local Converter converter;

bool convertWithSystem(int32_t cp, std::string_view text, std::u16string& out) {
  if (!converter.open(cp)) return false;
  // Puts the kept converter back into its initial state; a previous text in a stateful encoding
  // such as ISO-2022-JP may have left it in another shift state.
  iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    // iconv moves the input pointer and lowers inLeft itself, so each round continues where the
    // last one stopped. A full buffer (E2BIG) just leads to another round.
    size_t r = iconv(converter.cd, &in, &inLeft, &o, &outLeft);
    // errno is saved at once, before the appends below can change it.
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    for (char* p = buffer; p + 1 < o; p += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    if (error == EILSEQ) {
      out.push_back(REPLACEMENT);
      // iconv stops at the invalid byte without consuming it; skipping it here is what lets the
      // loop advance.
      ++in, --inLeft;
    } else if (error == EINVAL) {
      out.push_back(REPLACEMENT);  // cut multi-byte sequence at the end
      break;
    } else if (error != 0 && error != E2BIG) {
      // The output may already hold part of the text; convertFromCodePage clears it when the
      // fallback page is tried.
      return false;
    }
  }
  return true;
}

// False when the code page is not one the system can convert.
bool convertFromCodePage(int32_t cp, std::string_view text, std::u16string& out) {
  out.clear();
  switch (cp) {
    case 0:  // the ANSI code page
    case 1252: decodeCp1252(text, out); return true;
    case 28591:
      // ISO-8859-1 bytes equal their code points. The cast to unsigned keeps 0x80 and above from
      // being sign-extended.
      for (char c : text) out.push_back(static_cast<unsigned char>(c));
      return true;
    case 65001: return decodeUtf8(text, out, true);
    case 1200:  // UTF-16 and UTF-32 are not 8-bit code pages
    case 1201:
    case 12000:
    case 12001: return false;
    default: return convertWithSystem(cp, text, out);
  }
}

}  // namespace

namespace os_files {
void resetText() { serverCodePage = OS_DEFAULT_SERVER_CODE_PAGE; }
}  // namespace os_files

size_t OS_utf8SequenceAt(std::string_view text, size_t at, uint32_t* codePoint) {
  // A position at or past the end gives 0, the same answer as an invalid sequence.
  return at < text.size() ? decodeOne(text, at, codePoint) : 0;
}

std::u16string OS_utf8ToWide(const char* text) {
  std::u16string out;
  if (text == nullptr || text[0] == '\0') return out;
  if (!decodeUtf8(text, out, false)) {
    // One invalid byte discards the whole text, including the part decoded before it.
    out.clear();
    LOG_error(0, "Error while parsing string!\n %s\n", text);
  }
  return out;
}

// The size counts the terminating null. Text that does not fit is cut, while an unpaired surrogate
// empties the result.
char* OS_wideToUtf8(char* destination, std::u16string_view wide, size_t size) {
  if (destination == nullptr || size == 0) return destination;
  destination[0] = '\0';
  size_t used = 0;
  for (size_t i = 0; i < wide.size();) {
    uint32_t cp;
    if (!nextCodePoint(wide, &i, &cp)) {
      destination[0] = '\0';
      LOG_error(0, "Error while parsing CString!\n");
      return destination;
    }
    char bytes[4];
    size_t n = encodeOne(cp, bytes);
    // With size 4, "a" followed by the euro sign keeps only "a": 1 + 3 bytes exceed the 3 left
    // beside the null.
    if (used + n > size - 1) break;  // only whole characters
    std::memcpy(destination + used, bytes, n);
    used += n;
  }
  destination[used] = '\0';
  return destination;
}

// Returns the bytes written without the null. A surrogate pair is one code point, so it takes a
// single '?', and so does an unpaired surrogate.
int32_t OS_wideToAnsi(char* destination, std::u16string_view wide, size_t size) {
  if (destination == nullptr || size == 0) return 0;
  size_t used = 0;
  for (size_t i = 0; i < wide.size() && used + 1 < size;) {
    uint32_t cp;
    if (!nextCodePoint(wide, &i, &cp)) {
      cp = '?';
      ++i;
    }
    destination[used++] = encodeCp1252(cp);
  }
  destination[used] = '\0';
  return static_cast<int32_t>(used);
}

void OS_setServerCodePage(int32_t codePage) { serverCodePage = codePage; }
int32_t OS_getServerCodePage() { return serverCodePage; }

int32_t OS_serverTextToWide(std::u16string& out, const char* text) {
  out.clear();
  if (text == nullptr || text[0] == '\0') return 0;
  int32_t cp = serverCodePage;
  if (!convertFromCodePage(cp, text, out)) {
    LOG_print(1, "Error: Invalid parameter for code page code: %d\n", cp);
    // Stored, so that the next texts go straight to Windows-1252 instead of failing and logging
    // each time.
    serverCodePage = 0;
    convertFromCodePage(0, text, out);
  }
  return static_cast<int32_t>(out.size());
}

// The destination must hold OS_SERVER_TEXT_SIZE bytes, as no size is passed. The result counts
// bytes after any cut, not characters.
int32_t OS_serverTextToUtf8(char* destination, const char* text) {
  if (destination == nullptr) return 0;
  std::u16string wide;
  OS_serverTextToWide(wide, text);
  OS_wideToUtf8(destination, wide, OS_SERVER_TEXT_SIZE);
  return static_cast<int32_t>(std::strlen(destination));
}

void OS_logWideError(std::u16string_view message) {
  std::string text;
  for (size_t i = 0; i < message.size();) {
    uint32_t cp;
    if (!nextCodePoint(message, &i, &cp)) {
      // An error message is still logged when it is malformed; only the bad unit is replaced.
      cp = REPLACEMENT;
      ++i;
    }
    char bytes[4];
    text.append(bytes, encodeOne(cp, bytes));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  LOG_error(0, "Error: %s\n", text.c_str());
}
