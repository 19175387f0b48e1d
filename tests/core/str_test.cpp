#include "core/str.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A buffer of `size` usable bytes followed by guard bytes that must stay untouched.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(int size, const char* initial = "") : size_(size), bytes_(static_cast<size_t>(size) + 16, '#') {
    // Only the usable bytes take the initial text (unterminated when it is longer).
    std::memcpy(bytes_.data(), initial, std::min(std::strlen(initial) + 1, static_cast<size_t>(size)));
  }
  char* data() { return bytes_.data(); }
  int size() const { return size_; }
  std::string text() const { return std::string(bytes_.data()); }
  bool guardIntact() const {
    return std::all_of(bytes_.begin() + size_, bytes_.end(), [](char c) { return c == '#'; });
  }

 private:
  int size_;
  std::vector<char> bytes_;
};

// ---- Comparison and search ----

using Compare = int (*)(const char*, const char*);

struct CompareCase {
  const char* name;
  Compare fn;
  const char* a;
  const char* b;
  int expected;
};

TEST(StrCompare, NullSafeEqualityAndPrefixes) {
  const CompareCase cases[] = {
      {"equal", STR_equal, "abc", "abc", 1},
      {"equal case differs", STR_equal, "abc", "ABC", 0},
      {"equal longer", STR_equal, "abc", "abcd", 0},
      {"equal null a", STR_equal, nullptr, "a", 0},
      {"equal both null", STR_equal, nullptr, nullptr, 0},
      {"equal both empty", STR_equal, "", "", 1},
      {"nocase", STR_equalNoCase, "Hello", "hELLO", 1},
      {"nocase length", STR_equalNoCase, "Hell", "hello", 0},
      {"nocase high bytes exact", STR_equalNoCase, "\xC3\xA9", "\xC3\x89", 0},
      {"nocase null", STR_equalNoCase, "a", nullptr, 0},
      {"startsWith", STR_startsWith, "ab", "abc", 1},
      {"startsWith longer prefix", STR_startsWith, "abc", "ab", 0},
      {"startsWith null text", STR_startsWith, "ab", nullptr, 0},
      {"startsWith null prefix", STR_startsWith, nullptr, "ab", 0},
      {"startsWith empty prefix", STR_startsWith, "", "ab", 1},
      {"startsWith case", STR_startsWith, "AB", "abc", 0},
      {"startsWithNoCase", STR_startsWithNoCase, "AB", "abc", 1},
      {"startsWithNoCase longer", STR_startsWithNoCase, "ABCD", "abc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.a, c.b), c.expected) << c.name;
}

TEST(StrCompare, FirstNCharacters) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int exact;
    int noCase;
  };
  const Case cases[] = {
      {"abcX", "abcY", 3, 1, 1},
      {"abcX", "abcY", 4, 0, 0},
      {"ABCx", "abcy", 3, 0, 1},
      {"ab", "ab", 10, 1, 1},   // stops at the terminators
      {"ab", "abc", 10, 0, 0},  // one ends earlier
      {"a", "b", 0, 1, 1},
      {nullptr, "b", 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(STR_equalN(c.a, c.b, c.n), c.exact) << (c.a ? c.a : "null") << " " << c.b << " " << c.n;
    EXPECT_EQ(STR_equalNNoCase(c.a, c.b, c.n), c.noCase) << (c.a ? c.a : "null") << " " << c.b << " " << c.n;
  }
}

TEST(StrCompare, SignedByteOrderWithNulls) {
  struct Case {
    const char* a;
    const char* b;
    int less;
    int greater;
  };
  const Case cases[] = {
      {"a", "b", 1, 0},
      {"b", "a", 0, 1},
      {"a", "a", 0, 0},
      {"a", "ab", 1, 0},
      {"\x80", "a", 1, 0},       // high bytes sort before ASCII
      {"a", "a\xFF", 0, 1},      // ... and even before the end of the text
      {nullptr, "a", 1, 0},
      {"a", nullptr, 0, 1},
      {nullptr, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
    EXPECT_EQ(STR_lessThan(c.a, c.b), c.less);
    EXPECT_EQ(STR_greaterThan(c.a, c.b), c.greater);
  }
}

TEST(StrSearch, SuffixSubstringAndEndIndex) {
  const char* name = "page.TEQ";
  EXPECT_EQ(STR_findSuffix(name, ".teq", STR_charEqualNoCase), name + 4);
  EXPECT_EQ(STR_findSuffix(name, ".teq", STR_charEqual), nullptr);
  EXPECT_EQ(STR_findSuffix(name, "page.TEQ", STR_charEqual), name);
  EXPECT_EQ(STR_findSuffix("teq", ".teq", STR_charEqual), nullptr);
  EXPECT_EQ(STR_findSuffix("", "x", STR_charEqual), nullptr);
  EXPECT_EQ(STR_findSuffix("abc", "", STR_charEqual), nullptr);
  EXPECT_EQ(STR_findSuffix(nullptr, "a", STR_charEqual), nullptr);

  const char* text = "Hello aaab World";
  EXPECT_EQ(STR_findNoCase(text, "WORLD"), text + 11);
  EXPECT_EQ(STR_findNoCase(text, "aab"), text + 7);  // every start position is tried
  EXPECT_EQ(STR_findNoCase(text, "xyz"), nullptr);
  EXPECT_EQ(STR_findNoCase(text, ""), nullptr);
  EXPECT_EQ(STR_findNoCase("", "a"), nullptr);
  EXPECT_EQ(STR_findNoCase(nullptr, "a"), nullptr);

  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  };
  const Case ends[] = {
      {"<a><b>x", "<b>", 6}, {"aab", "ab", 3}, {"abc", "x", -1}, {"", "a", -1}, {"abc", "", -1}, {nullptr, "a", -1},
  };
  for (const auto& c : ends) EXPECT_EQ(STR_findEnd(c.text, c.pattern), c.expected) << c.pattern;
}

// ---- Copy and edit ----

TEST(StrCopy, CopiesAtMostSizeMinusOneAndAlwaysTerminates) {
  struct Case {
    const char* source;
    int size;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 10, "abc"}, {"abc", 1, ""}, {"", 5, ""},
  };
  for (const auto& c : cases) {
    GuardedBuffer d(c.size, "zzzzzzzzz");
    EXPECT_EQ(STR_copy(d.data(), c.source, c.size), d.data());
    EXPECT_EQ(d.text(), c.expected) << c.source << " " << c.size;
    EXPECT_TRUE(d.guardIntact());
  }
  // Nothing to copy or no room: the destination stays as it was.
  char d[8] = "keep";
  STR_copy(d, nullptr, 4);
  STR_copy(d, "new", 0);
  STR_copy(d, "new", -3);
  EXPECT_STREQ(d, "keep");
}

TEST(StrCopy, AppendReportsWhetherEverythingFit) {
  struct Case {
    const char* initial;
    const char* text;
    const char* expected;
    bool complete;
  };
  const Case cases[] = {
      {"abcdef", "xyz", "abcdefxyz", true},    // 9 < 10
      {"abcdef", "xyzw", "abcdefxyz", false},  // cut, terminated
      {"abcdefghi", "", "abcdefghi", true},
      {"abcdefghi", "x", "abcdefghi", false},  // full buffer
      {"", "0123456789", "012345678", false},
  };
  for (const auto& c : cases) {
    GuardedBuffer d(10, c.initial);
    char* answer = STR_append(d.data(), c.text, 10);
    EXPECT_EQ(answer, c.complete ? d.data() : nullptr) << c.initial << "+" << c.text;
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_TRUE(d.guardIntact());
  }
  char d[10] = "abc";
  EXPECT_EQ(STR_append(d, nullptr, 10), nullptr);
  EXPECT_STREQ(d, "abc");
  // A destination that is not terminated inside its size is not extended.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(STR_append(unterminated, "x", 4), nullptr);
  EXPECT_EQ(std::string(unterminated, 4), "abcd");
}

TEST(StrEdit, PrependCutsAtCapacity) {
  struct Case {
    const char* initial;
    const char* prefix;
    int capacity;
    const char* expected;
    int complete;
  };
  const Case cases[] = {
      {"abcdef", "x", 8, "xabcdef", 1},
      {"abcdef", "xy", 8, "xyabcde", 0},
      {"abc", "0123456789", 8, "0123456", 0},
      {"", "0123456", 8, "0123456", 1},
      {"abc", "", 8, "abc", 1},
  };
  for (const auto& c : cases) {
    GuardedBuffer d(c.capacity, c.initial);
    EXPECT_EQ(STR_prepend(c.prefix, d.data(), c.capacity), c.complete) << c.prefix << c.initial;
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_TRUE(d.guardIntact());
  }
  GuardedBuffer full(8, "abcdefg");
  EXPECT_EQ(STR_prependChar('z', full.data(), 8), 0);
  EXPECT_EQ(full.text(), "zabcdef");
  EXPECT_TRUE(full.guardIntact());
  GuardedBuffer room(8, "abc");
  EXPECT_EQ(STR_prependChar('-', room.data(), 8), 1);
  EXPECT_EQ(room.text(), "-abc");

  // The prefix may come from the same buffer.
  char same[16] = "abcd";
  EXPECT_EQ(STR_prepend(same + 2, same, 16), 1);
  EXPECT_STREQ(same, "cdabcd");
  EXPECT_EQ(STR_prepend("x", nullptr, 8), 0);
  EXPECT_EQ(STR_prepend("x", same, 0), 0);
  EXPECT_STREQ(same, "cdabcd");
}

TEST(StrEdit, ReplaceFirstOnlyWhenTheResultFits) {
  struct Case {
    const char* initial;
    const char* find;
    const char* replacement;
    int capacity;
    const char* expected;
    int done;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+++", 16, "a+++b-c", 1},
      {"a-b-c", "-", "+++", 8, "a+++b-c", 1},  // 7 characters and the terminator
      {"a-b-c", "-", "+++", 7, "a-b-c", 0},
      {"a--b", "--", "", 8, "ab", 1},
      {"abc", "x", "y", 8, "abc", 0},
      {"abc", "", "y", 8, "abc", 0},
  };
  for (const auto& c : cases) {
    GuardedBuffer d(c.capacity, c.initial);
    EXPECT_EQ(STR_replaceFirst(d.data(), c.find, c.replacement, c.capacity), c.done) << c.initial;
    EXPECT_EQ(d.text(), c.expected) << c.initial;
    EXPECT_TRUE(d.guardIntact());
  }
}

TEST(StrEdit, ReplaceExtensionKeepsTheNameWhenTheResultDoesNotFit) {
  struct Case {
    const char* name;
    const char* extension;
    int capacity;
    const char* expected;
    int done;
  };
  const Case cases[] = {
      {"page.xml", ".teq", 16, "page.teq", 1},
      {"a.xml", "teq", 16, "a.teq", 1},
      {"x.db", ".teq", 16, "x.db", 0},  // 4 characters are too short
      {"page.xml", ".html", 10, "page.html", 1},
      {"page.xml", ".html", 9, "page.xml", 0},
  };
  for (const auto& c : cases) {
    GuardedBuffer d(c.capacity, c.name);
    EXPECT_EQ(STR_replaceExtension(d.data(), c.extension, c.capacity), c.done) << c.name << c.extension;
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_TRUE(d.guardIntact());
  }
}

TEST(StrEdit, InPlaceCaseTrimBlanksAndCharacters) {
  struct Case {
    std::string input;
    std::string trimmed;
    std::string noBlanks;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b", "ab"},
      {"x  a b \t\n", "x  a b", "xab"},
      {"ab c d\te", "ab c d\te", "abcde"},
      {"abc", "abc", "abc"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string t = c.input;
    STR_trim(t.data());
    EXPECT_EQ(std::string(t.c_str()), c.trimmed) << '"' << c.input << '"';
    std::string b = c.input;
    STR_removeBlanks(b.data());
    EXPECT_EQ(std::string(b.c_str()), c.noBlanks) << '"' << c.input << '"';
  }
  char mixed[] = "Ab-\xC3\x89z";
  EXPECT_STREQ(STR_toLower(mixed), "ab-\xC3\x89z");
  EXPECT_STREQ(STR_toUpper(mixed), "AB-\xC3\x89Z");
  char path[] = "a\\b\\c";
  EXPECT_EQ(STR_replaceChar(path, '\\', '/'), 2);
  EXPECT_STREQ(path, "a/b/c");
  EXPECT_EQ(STR_replaceChar(nullptr, 'a', 'b'), 0);
  EXPECT_EQ(STR_trim(nullptr), nullptr);
}

TEST(StrEdit, RemoveLine) {
  struct Case {
    std::string text;
    int n;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb\nc", 1, "a\nc"},
      {"a\nb\nc", 0, "b\nc"},
      {"a\nb\nc", 2, "a\nb\n"},
      {"a\nb\nc", 5, "a\nb\nc"},
      {"a\xA2" "b\xA2" "c", 0, "b\nc"},  // 0xA2 separates lines too
      // The first "#sp;" line stays, later ones go, and none of them is counted.
      {"#sp;1\na\n#sp;2\nb\nc", 1, "#sp;1\na\nc"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    STR_removeLine(t.data(), c.n);
    EXPECT_EQ(std::string(t.c_str()), c.expected) << c.n;
  }
}

// ---- Numbers ----

TEST(StrNumbers, SyntaxChecks) {
  struct Case {
    const char* text;
    int digits;
    int integer;
    int number;
  };
  const Case cases[] = {
      {"123", 1, 1, 1},
      {"-12", 0, 1, 1},
      {"+0", 0, 1, 1},
      {"-", 0, 0, 0},
      {"", 0, 0, 0},
      {"1a", 0, 0, 0},
      {"1.5e-3", 0, 0, 1},
      {"1e1234", 0, 0, 0},  // 4 exponent digits
      {"1e+999", 0, 0, 1},
      {"1e", 0, 0, 0},
      {".", 0, 0, 0},
      {"+.5", 0, 0, 1},
      {"5.", 0, 0, 1},
      {"1.2.3", 0, 0, 0},
      {" 1", 0, 0, 0},
      {"1 ", 0, 0, 0},
      {"0x10", 0, 0, 0},
      {"12345678901234567890", 1, 1, 1},     // 20 digits
      {"123456789012345678901", 1, 1, 0},    // 21 digits
      {"1234567890.1234567890", 0, 0, 1},    // 20 digits with the fraction
      {"1234567890.12345678901", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(STR_isDigits(c.text), c.digits);
    EXPECT_EQ(STR_isInteger(c.text), c.integer);
    EXPECT_EQ(STR_isNumber(c.text), c.number);
  }
  EXPECT_EQ(STR_isDigits(nullptr), 0);
  EXPECT_EQ(STR_isNumber(nullptr), 0);
}

TEST(StrNumbers, ParseIntRejectsWhatIsNotAnInt32) {
  struct Case {
    const char* text;
    int ok;
    int32_t value;
  };
  const Case cases[] = {
      {"123", 1, 123},
      {"+7", 1, 7},
      {"-2147483648", 1, INT32_MIN},
      {"2147483647", 1, INT32_MAX},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999999", 0, 0},
      {" 7", 0, 0},
      {"7 ", 0, 0},
      {"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t value = -5;
    EXPECT_EQ(STR_parseInt(c.text, &value), c.ok) << (c.text ? c.text : "null");
    EXPECT_EQ(value, c.ok ? c.value : -5) << (c.text ? c.text : "null");
  }
}

TEST(StrNumbers, ToDoubleIsStrictAndSetsErrno) {
  const double inf = HUGE_VAL;
  struct Case {
    const char* text;
    double value;
    int error;
  };
  const Case cases[] = {
      {"  -2.5", -2.5, 0},
      {"1e5", 100000, 0},
      {".5", 0.5, 0},
      {"5.", 5, 0},
      {"+1E-2", 0.01, 0},
      {"1e-400", 0, 0},  // underflow is not an error
      {"1.5x", 0, EINVAL},
      {"1 ", 0, EINVAL},
      {"1e", 0, EINVAL},
      {"", 0, EINVAL},
      {"inf", 0, EINVAL},
      {"nan", 0, EINVAL},
      {"0x10", 0, EINVAL},
      {"-", 0, EINVAL},
      {nullptr, 0, EINVAL},
      {"1e400", inf, ERANGE},
      {"-1e400", -inf, ERANGE},
  };
  for (const auto& c : cases) {
    errno = EDOM;  // success must clear it
    double value = STR_toDouble(c.text);
    EXPECT_EQ(errno, c.error) << (c.text ? c.text : "null");
    EXPECT_EQ(value, c.value) << (c.text ? c.text : "null");
  }
}

TEST(StrNumbers, FormatDouble) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {3, "3"},
      {-2147483648.0, "-2147483648"},
      {2147483648.0, "2.14748E9"},
      {-0.5, "-0.5"},
      {1.5e-7, "1.5E-7"},
      {1e20, "1E20"},
      {1e100, "1E100"},
      {123456.7, "123457"},
  };
  for (const auto& c : cases) {
    char out[STR_DOUBLE_TEXT_SIZE];
    EXPECT_STREQ(STR_formatDouble(out, c.value), c.expected) << c.value;
  }
  char out[STR_DOUBLE_TEXT_SIZE];
  EXPECT_STRCASEEQ(STR_formatDouble(out, std::nan("")), "NAN");
}

TEST(StrHex, ValueDecodeEncode) {
  EXPECT_EQ(STR_hexValue("ff"), 255u);
  EXPECT_EQ(STR_hexValue("1A"), 26u);
  EXPECT_EQ(STR_hexValue(""), 0u);
  EXPECT_EQ(STR_hexValue("g"), 7u);  // not validated: low four bits of 'g'

  uint8_t bytes[4] = {};
  EXPECT_EQ(STR_hexDecode(bytes, "0aFF"), 2);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(STR_hexDecode(nullptr, "00112233"), 4);
  EXPECT_EQ(STR_hexDecode(bytes, ""), 0);
  EXPECT_EQ(STR_hexDecode(bytes, "abc"), -1);
  EXPECT_EQ(STR_hexDecode(bytes, "zz"), -1);
  EXPECT_EQ(STR_hexDecode(bytes, "1 "), -1);

  const uint8_t data[] = {0x00, 0xAB, 0x7F};
  char text[8];
  EXPECT_STREQ(STR_hexEncode(text, data, 3), "00AB7F");
  EXPECT_STREQ(STR_hexEncode(text, data, 0), "");

  struct Case {
    const char* hex;
    int count;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"0102030405060708090A", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"abc", 1, {0xAB, 0, 0, 0, 0, 0, 0, 0}},
      {"zz1f", 2, {0x00, 0x1F, 0, 0, 0, 0, 0, 0}},
      {"", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    uint8_t out[9];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(STR_hexDecode64(out, c.hex), c.count) << c.hex;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), c.expected) << c.hex;
    EXPECT_EQ(out[8], 0xEE);
  }
}

// ---- Encodings ----

TEST(StrUtf8, EncodesOneToFourBytes) {
  struct Case {
    uint32_t codePoint;
    std::string expected;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
  };
  for (const auto& c : cases) {
    char out[4] = {};
    int n = STR_utf8Encode(c.codePoint, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.expected) << std::hex << c.codePoint;
    EXPECT_EQ(STR_utf8Encode(c.codePoint, nullptr), n);
  }
}

TEST(StrHtml, LookupNamedReference) {
  struct Case {
    const char* text;
    const char* expected;  // null: not a reference
  };
  const Case cases[] = {
      {"amp; rest", "&"},
      {"lt;", "<"},
      {"quot;", "\""},
      {"apos;", "'"},
      {"nbsp;", "\xC2\xA0"},
      {"AElig;", "\xC3\x86"},
      {"yuml;", "\xC3\xBF"},
      {"euro;", "\xE2\x82\xAC"},
      {"thetasym;", "\xCF\x91"},
      {"not;", "\xC2\xAC"},
      {"notin;", "\xE2\x88\x89"},
      {"zwnj;", "\xE2\x80\x8C"},
      {"amp", nullptr},
      {"Amp;", nullptr},  // names are case-sensitive
      {"thetasymx;", nullptr},
      {";", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = STR_lookupHtmlEntity(c.text);
    if (c.expected) {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.expected) << c.text;
    } else {
      EXPECT_EQ(got, nullptr) << (c.text ? c.text : "null");
    }
  }
}

TEST(StrHtml, DecodeInPlace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"x &lt; &#65;&#x42; &bogus;", "x < AB &bogus;"},
      {"&amp;amp;", "&amp;"},  // decoded once
      {"&&lt;", "&<"},
      {"&#8364;&#X20ac;", "\xE2\x82\xAC\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0065;", "A"},
      {"&#x110000;", "&#x110000;"},  // above the last code point
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#0;", "&#0;"},            // would cut the text
      {"&#xD800;", "&#xD800;"},    // a lone surrogate is not a character
      {"&#;&#x;&#65a;", "&#;&#x;&#65a;"},
      {"&lt x;", "&lt x;"},  // the number or name must end at the first ';'
      {"a & b", "a & b"},
      {"&nbsp", "&nbsp"},
      {"&;", "&;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    int length = STR_decodeHtmlEntities(t.data());
    EXPECT_EQ(std::string(t.c_str()), c.expected) << c.text;
    EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.text;
  }
  EXPECT_EQ(STR_decodeHtmlEntities(nullptr), 0);
}

TEST(StrUrl, DecodeInPlace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%2541", "%41"},  // decoded once
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"%00", "%00"},  // byte 0 stays as text
      {"x%00y", "x%00y"},
      {"a%2", "a%2"},
      {"%", "%"},
      {"ab%", "ab%"},
      // Malformed escapes stay as written.
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"50% off", "50% off"},
      {"%-1", "%-1"},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(STR_urlDecode(t.data()), t.data());
    EXPECT_EQ(std::string(t.c_str()), c.expected) << c.text;
  }
  EXPECT_EQ(STR_urlDecode(nullptr), nullptr);
}

// ---- Formatting a page author's value format ----

TEST(StrFormat, FindConversion) {
  struct Case {
    const char* format;
    char expected;
  };
  const Case cases[] = {
      {"%d", 'd'},
      {"x=%5.2lf", 'f'},
      {"%%d", 'd'},
      {"%I", 0},
      {"%05d", 0},  // a leading 0 abandons this '%'
      {"%-5d %x", 'x'},
      {"%t%", 't'},
      {"%t", 0},
      {"%10s", 's'},
      {"abc", 0},
      {"%", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(STR_findConversion(c.format), c.expected) << (c.format ? c.format : "null");
}

TEST(StrFormat, ExtractConversion) {
  struct Case {
    const char* format;
    int offset;  // -1: none
    const char* spec;
    int length;
  };
  const Case cases[] = {
      {"Value: %6.2lf bar", 7, "%lf", 6},
      {"%%%d", 2, "%d", 2},
      {"%q %%%x", 5, "%d", 2},
      {"%I64u", 0, "%I64d", 5},
      {"%hhx", 0, "%hhd", 4},
      {"%+08.3e", 0, "%f", 7},
      {"%-5.s", 0, "%s", 5},
      {"%n", 0, "%n", 2},
      {"%5p", 0, "%p", 3},
      {"%*d", -1, "", 0},
      {"%.*f", -1, "", 0},
      {"%%d", -1, "", 0},
      {"%-+5d", -1, "", 0},  // only one kind of flag
      {"100%", -1, "", 0},
      {"abc", -1, "", 0},
      {nullptr, -1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "null");
    char spec[STR_SPEC_SIZE] = "junk";
    int length = 99;
    const char* at = STR_extractConversion(c.format, spec, &length);
    EXPECT_EQ(at ? static_cast<int>(at - c.format) : -1, c.offset);
    EXPECT_STREQ(spec, c.spec);
    EXPECT_EQ(length, c.length);
  }
}

struct FormatCase {
  std::string format;
  const char* value;
  std::string expected;
  const char* spec;  // null: no usable conversion
};

void checkFormat(const FormatCase& c) {
  SCOPED_TRACE("format \"" + c.format + "\" value \"" + (c.value ? c.value : "null") + "\"");
  GuardedBuffer out(STR_FORMAT_OUT_SIZE, "stale");
  const char* spec = STR_formatValue(out.data(), c.format.c_str(), c.value);
  EXPECT_EQ(out.text(), c.expected);
  if (c.spec) {
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec, c.spec);
  } else {
    EXPECT_EQ(spec, nullptr);
  }
  EXPECT_TRUE(out.guardIntact());
}

TEST(StrFormat, EveryValueConversion) {
  const FormatCase cases[] = {
      {"%5.1f V", "3.14159", "  3.1 V", "%f"},
      {"%x", "255", "ff", "%d"},
      {"%%%d", "7", "%7", "%d"},
      {"%s!", "on", "on!", "%s"},
      {"abc", "1", "abc", nullptr},
      {"T=%d C", "  21", "T=21 C", "%d"},
      {"%d", "12abc", "12", "%d"},
      {"%i", "-42", "-42", "%i"},
      {"%u", "-1", "4294967295", "%d"},
      {"%o", "8", "10", "%d"},
      {"%X", "255", "FF", "%d"},
      {"%e", "1500", "1.500000e+03", "%f"},
      {"%E", "1500", "1.500000E+03", "%f"},
      {"%g", "0.0001", "0.0001", "%f"},
      {"%G", "1e-5", "1E-05", "%f"},
      {"%F", "2.5", "2.500000", "%f"},
      {"%a", "1", "0x1p+0", "%f"},
      {"%A", "1", "0X1P+0", "%f"},
      {"%c", "65", "A", "%c"},
      {"%c", "8364", "\xE2\x82\xAC", "%c"},
      {"%c", "0", "?", "%c"},
      {"%c", "70000", "?", "%c"},
      {"[%3c]", "65", "[  A]", "%c"},
      {"%s", "100%", "100%", "%s"},  // the value is never read as a format
      {"%ls", "txt", "txt", "%ls"},
  };
  for (const auto& c : cases) checkFormat(c);
}

TEST(StrFormat, FlagsWidthPrecisionAndLengthModifiers) {
  const FormatCase cases[] = {
      {"[%-5d]", "42", "[42   ]", "%d"},
      {"%+d", "5", "+5", "%d"},
      {"% d", "5", " 5", "%d"},
      {"%05d", "-42", "-0042", "%d"},
      {"%#x", "255", "0xff", "%d"},
      {"%#o", "8", "010", "%d"},
      {"%.3d", "7", "007", "%d"},
      {"%.f", "2.7", "3", "%f"},  // a bare '.' is precision 0
      {"[%-6s]", "ab", "[ab    ]", "%s"},
      {"%.2s", "abcdef", "ab", "%s"},
      {"%.10f", "0.1", "0.1000000015", "%f"},   // read as float32
      {"%.10lf", "0.1", "0.1000000000", "%lf"},  // read as float64
      {"%Lf", "0.5", "0.500000", "%Lf"},
      {"%hd", "70000", "4464", "%hd"},
      {"%hu", "-1", "65535", "%hd"},
      {"%hhd", "300", "44", "%hhd"},
      {"%ld", "2147483648", "-2147483648", "%ld"},  // long is 32 bits
      {"%lld", "1099511627776", "1099511627776", "%lld"},
      {"%I64d", "-9000000000", "-9000000000", "%I64d"},
      {"%I64X", "4294967296", "100000000", "%I64d"},
      {"%zd", "12", "12", "%zd"},
  };
  for (const auto& c : cases) checkFormat(c);
}

TEST(StrFormat, UnsafeOrUnsupportedConversionsNeverReachThePrinter) {
  std::string max(254, ' ');
  const FormatCase cases[] = {
      {"%n", "1", "", nullptr},
      {"a%nb", "1", "ab", nullptr},
      {"%p", "1", "", nullptr},
      {"%hf", "1", "", nullptr},
      {"%Ld", "1", "", nullptr},
      // Only the first conversion is printed; later ones are literal text.
      {"%d %s %n %p%%", "7", "7 s n p%", "%d"},
      {"%s%s%s", "x", "xss", "%s"},
      // '*' would read an argument that is not there.
      {"%*d", "5", "*d", nullptr},
      {"%.*f", "5", ".*f", nullptr},
      // Widths and precisions beyond the output are refused, not printed.
      {"[%256d]", "1", "[]", nullptr},
      {"[%.256f]", "1", "[]", nullptr},
      {"[%9999999999d]", "1", "[]", nullptr},
      {"%255d", "1", max + "1", "%d"},
      // A conversion longer than 15 characters is literal text.
      {"%0000000000000000005d", "1", "0000000000000000005d", nullptr},
      {"%-+5d", "1", "-+5d", nullptr},
      {"%q%d", "3", "q3", "%d"},
      {"100%", "1", "100", nullptr},
  };
  for (const auto& c : cases) checkFormat(c);
}

TEST(StrFormat, ReadFailureAndMissingInput) {
  const FormatCase cases[] = {
      {"<%d>", "abc", "<>", "%d"},
      {"<%f>", "", "<>", "%f"},
      {"<%c>", "x", "<>", "%c"},
      {"<%d>", nullptr, "<>", "%d"},
      {"<%s>", nullptr, "<>", "%s"},
  };
  for (const auto& c : cases) checkFormat(c);
  char out[STR_FORMAT_OUT_SIZE] = "stale";
  EXPECT_EQ(STR_formatValue(out, nullptr, "1"), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(STR_formatValue(nullptr, "%d", "1"), nullptr);
}

TEST(StrFormat, OutputStopsAt255Characters) {
  const std::string longText(400, 'a');
  const std::string cut(255, 'a');
  const FormatCase cases[] = {
      {"%s", longText.c_str(), cut, "%s"},
      {"%sZ", longText.c_str(), cut, "%s"},
      {longText + "%d", "5", cut, "%d"},
      {longText, "5", cut, nullptr},
      {std::string(250, 'a') + "%d", "1234567", std::string(250, 'a') + "12345", "%d"},
      // A character is never cut in half.
      {std::string(254, 'a') + "%c", "8364", std::string(254, 'a'), "%c"},
  };
  for (const auto& c : cases) checkFormat(c);
}

TEST(StrFormat, ValueMayLiveInTheOutputBuffer) {
  char buffer[STR_FORMAT_OUT_SIZE] = "21.5";
  EXPECT_STREQ(STR_formatValue(buffer, "T=%.2f C", buffer), "%f");
  EXPECT_STREQ(buffer, "T=21.50 C");
  std::strcpy(buffer, "on");
  STR_formatValue(buffer, "[%s] [%s]", buffer);
  EXPECT_STREQ(buffer, "[on] [s]");
}

}  // namespace
