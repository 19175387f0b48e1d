/*
 * Checks UTF-8 decoding, encoding and character walks as plain functions, then the conversions
 * between 8-bit text and UTF-8 that go through a shared code-page table. CP_setDefault and
 * CP_loadFile fill that table and CP_reset drops it, so the fixtures reset it on both sides of a
 * test and a test that needs mappings must first set the default or load a file. The file tests
 * add a RAM disk, a local directory and a log, and follow a code-page file from the file layer
 * through its lines into converted text. Many expected bytes are compared through hex on both
 * sides, which keeps unprintable characters readable in failures.
 */
#include "core/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "support/test_support.h"

namespace {

using lvtest::hex;

// ---- UTF-8 decoding and encoding -------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string text;
  // -1 marks an invalid sequence, whereas 0 stands for the end of the text.
  int32_t codePoint;
  // An invalid sequence still counts one byte, so a caller that adds this to its position gets
  // past the bad byte.
  int consumed;
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case name;
// without it a failure would dump the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, AnswersCodePointAndAddsBytesConsumed) {
  const DecodeCase& c = GetParam();
  int count = 5;  // the count is added to, not replaced
  EXPECT_EQ(CP_utf8Decode(c.text.c_str(), &count), c.codePoint);
  EXPECT_EQ(count, 5 + c.consumed);
  // The counter is optional: a null pointer must give the same code point.
  EXPECT_EQ(CP_utf8Decode(c.text.c_str(), nullptr), c.codePoint);
}

// The three-byte case works out as 0x2 << 12 | 0x02 << 6 | 0x2C = 0x20AC. The "z" after the
// two-byte case shows that decoding ends with its own character. The overlong pair C0 AF yields
// 0x2F because the decoder does not insist on the shortest form.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Utf8Decode,
    ::testing::Values(DecodeCase{"end", "", 0, 0}, DecodeCase{"one", "A", 0x41, 1},
                      DecodeCase{"oneMax", "\x7F", 0x7F, 1}, DecodeCase{"two", "\xC3\xA9z", 0xE9, 2},
                      DecodeCase{"three", "\xE2\x82\xAC", 0x20AC, 3},
                      DecodeCase{"four", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      DecodeCase{"overlongAccepted", "\xC0\xAF", 0x2F, 2}));

// A truncated sequence consumes one byte however many valid bytes follow its lead, as E2 82 shows.
// Literals such as "\xC3" "A" are split because a hex escape would otherwise swallow the letter A
// as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Invalid, Utf8Decode,
    ::testing::Values(DecodeCase{"truncatedTwo", "\xC3", -1, 1}, DecodeCase{"truncatedThree", "\xE2\x82", -1, 1},
                      DecodeCase{"truncatedFour", "\xF0\x9F\x98", -1, 1},
                      DecodeCase{"leadThenAscii", "\xC3" "A", -1, 1},
                      DecodeCase{"strayContinuation", "\x80" "A", -1, 1},
                      DecodeCase{"fiveByteLead", "\xF8\x88\x80\x80\x80", -1, 1},
                      DecodeCase{"leadFF", "\xFF", -1, 1}));

struct EncodeCase {
  uint32_t codePoint;
  std::string bytes;
};

// Code point 0 becomes a question mark, since a zero byte would end the C string. Anything from
// 0x10000 up gets the same mark, so a result takes at most three bytes plus the terminator.
TEST(Utf8Encode, WritesOneToThreeBytesAndQuestionMarkOutsideTheBmp) {
  const EncodeCase cases[] = {
      {0x41, "A"},        {0x7F, "\x7F"},         {0x80, "\xC2\x80"},     {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"}, {0, "?"},
      {0x10000, "?"},     {0x1F600, "?"},
  };
  for (const EncodeCase& c : cases) {
    // Filled with 'x' so that the terminator read below must have been written by the encoder.
    char out[4] = {'x', 'x', 'x', 'x'};
    int n = STR_utf8EncodeBmp(out, c.codePoint);
    EXPECT_EQ(n, static_cast<int>(c.bytes.size())) << std::hex << c.codePoint;
    EXPECT_EQ(std::string(out), c.bytes) << std::hex << c.codePoint;
    // With a null output the encoder just measures and must report the same length.
    EXPECT_EQ(STR_utf8EncodeBmp(nullptr, c.codePoint), n);
  }
}

// Starts at 1 because 0 is encoded as a question mark and would not come back. The range includes
// the surrogates 0xD800 to 0xDFFF, so neither direction may reject them. The assertions stop at
// the first mismatch instead of reporting thousands.
TEST(Utf8Encode, EveryBmpCodePointDecodesBack) {
  for (uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
    char out[4];
    int n = STR_utf8EncodeBmp(out, cp);
    int consumed = 0;
    ASSERT_EQ(CP_utf8Decode(out, &consumed), static_cast<int32_t>(cp));
    ASSERT_EQ(consumed, n);
  }
}

// ---- Character walks --------------------------------------------------------------

// "aé€x": characters of 1, 2, 3 and 1 bytes.
const char* const kMixed = "a\xC3\xA9\xE2\x82\xAC" "x";

TEST(Utf8Walk, LengthStopsAtTheFirstInvalidSequence) {
  EXPECT_EQ(CP_utf8Length(""), 0);
  EXPECT_EQ(CP_utf8Length(kMixed), 4);
  EXPECT_EQ(CP_utf8Length("a\xF0\x9F\x98\x80"), 2);
  EXPECT_EQ(CP_utf8Length("ab\x80" "cd"), 2);
  EXPECT_EQ(CP_utf8Length("ab\xE2\x82"), 2);
}

// A count below 1 behaves like 1, so the result is past the first character even for 0 or -3. A
// count beyond the text stops at the terminator, offset 7 here. An invalid sequence ends the walk
// one byte behind its start: "a\xFF" "bc" gives 2 although three characters were asked for.
TEST(Utf8Walk, CharAtPointsBehindNCharacters) {
  struct Case {
    const char* text;
    int n;
    int offset;
  } cases[] = {
      {kMixed, 0, 1},  {kMixed, -3, 1},  {kMixed, 1, 1},       {kMixed, 2, 3},     {kMixed, 3, 6},
      {kMixed, 4, 7},  {kMixed, 50, 7},  {"a\xFF" "bc", 3, 2},  {"a\xE2\x82", 5, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CP_utf8CharAt(c.text, c.n) - c.text, c.offset) << c.n;
}

// Index 0 is the first character. Once the walk meets an invalid byte the answer stays -1 for
// later indices too, while a negative index or one past the end gives 0.
TEST(Utf8Walk, CodePointAtIndexesCharacters) {
  struct Case {
    const char* text;
    int n;
    int32_t codePoint;
  } cases[] = {
      {kMixed, 0, 'a'}, {kMixed, 1, 0xE9}, {kMixed, 2, 0x20AC}, {kMixed, 3, 'x'},
      {kMixed, 4, 0},   // text ends first
      {kMixed, 7, 0},   // not below the byte length
      {kMixed, -1, 0},  {"a\xFF" "b", 1, -1}, {"a\xFF" "b", 2, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CP_utf8CodePointAt(c.text, c.n), c.codePoint) << c.n;
}

// The range runs from "from" up to but not including "to", and a negative start counts as 0. The
// maximum counts text bytes without the terminator: with 5, the 2 bytes of é and the 3 of the euro
// sign both fit and the terminator lands in a sixth byte. The buffer must therefore hold one byte
// more than the maximum.
TEST(Utf8Walk, SubstringCopiesWholeCharactersWithinMaximum) {
  struct Case {
    int maximum;
    int from;
    int to;
    std::string expected;
  } cases[] = {
      {32, 1, 3, "\xC3\xA9\xE2\x82\xAC"},
      {32, 0, 100, kMixed},
      {32, -2, 1, "a"},
      {32, 2, 2, ""},
      {32, 3, 1, ""},
      {4, 1, 3, "\xC3\xA9"},  // the euro sign would need bytes 3 to 5
      {5, 1, 3, "\xC3\xA9\xE2\x82\xAC"},
      {0, 0, 4, ""},
  };
  for (const Case& c : cases) {
    char out[40];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(CP_utf8Substring(out, c.maximum, kMixed, c.from, c.to), out);
    EXPECT_EQ(std::string(out), c.expected) << c.maximum << " " << c.from << " " << c.to;
  }
}

// ---- Conversions through the table -------------------------------------------------

class CodePage : public ::testing::Test {
 protected:
  void SetUp() override { CP_reset(); }
  void TearDown() override { CP_reset(); }
};

// Converts one byte with the system's iconv as an independent reference. iconv reports an error
// for a byte the character set leaves undefined, which sets ok to false. The result is built from
// the number of bytes written, not from a terminator.
std::string iconvCp1252(unsigned char byte, bool* ok) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1, outLeft = sizeof out;
  *ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  return std::string(out, sizeof out - outLeft);
}

TEST_F(CodePage, DefaultTableMatchesSystemCp1252AndLatin1ForItsGaps) {
  CP_setDefault();
  for (int b = 0x80; b <= 0xFF; ++b) {
    bool defined = false;
    std::string expected = iconvCp1252(static_cast<unsigned char>(b), &defined);
    if (!defined) {  // left undefined by Windows-1252: the Latin-1 character
      char latin1[4];
      STR_utf8EncodeBmp(latin1, static_cast<uint32_t>(b));
      expected = latin1;
    }
    char in[2] = {static_cast<char>(b), 0};
    char out[8];
    int n = CP_to8BitUtf8(out, in, sizeof out);
    EXPECT_EQ(hex(out), hex(expected)) << std::hex << b;
    EXPECT_EQ(n, static_cast<int>(expected.size()));
  }
  char out[8];
  CP_to8BitUtf8(out, "\x81", sizeof out);
  EXPECT_EQ(hex(out), hex("\xC2\x81"));
}

// Without a table the two directions differ: text towards UTF-8 is copied byte for byte and cut to
// size - 1, here 7 characters, while the directions from UTF-8 return 0 and do not even write a
// terminator.
TEST_F(CodePage, WithoutTableEightBitTextPassesUnchanged) {
  char out[8];
  EXPECT_EQ(CP_to8BitUtf8(out, "a\x80\xE9", sizeof out), 3);
  EXPECT_EQ(hex(out), hex("a\x80\xE9"));
  EXPECT_EQ(CP_to8BitUtf8(out, "abcdefghijk", sizeof out), 7);
  EXPECT_STREQ(out, "abcdefg");

  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(CP_utf8To8Bit(out, "\xE2\x82\xAC", sizeof out), 0);
  EXPECT_EQ(CP_utf8ToLatin1(out, "\xC3\xA9", sizeof out), 0);
  EXPECT_EQ(out[0], 'Z');  // nothing written
}

// A character is converted as long as three bytes plus the terminator still fit, whatever it
// really needs. With size 4, "abc" gives "a", because after one byte 1 + 3 + 1 exceeds 4. With
// size 7 two euro signs fit exactly: 3 + 3 + 1.
TEST_F(CodePage, ToUtf8KeepsRoomForAThreeByteCharacter) {
  CP_setDefault();
  struct Case {
    const char* source;
    int size;
    std::string expected;
  } cases[] = {
      {"\x80\x80\x80", 3, ""},
      {"\x80\x80\x80", 4, "\xE2\x82\xAC"},
      {"\x80\x80\x80", 6, "\xE2\x82\xAC"},
      {"\x80\x80\x80", 7, "\xE2\x82\xAC\xE2\x82\xAC"},
      {"abc", 4, "a"},
      {"abc", 6, "abc"},
      {"caf\xE9", 16, "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'Z', sizeof out);
    int n = CP_to8BitUtf8(out, c.source, c.size);
    EXPECT_EQ(hex(out), hex(c.expected)) << c.source << " size " << c.size;
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  }
}

// The output grows from 9 bytes to 14, so writing straight into the buffer would destroy source
// bytes not yet read: the euro sign alone covers the blank and the first é.
TEST_F(CodePage, ToUtf8InPlaceReadsTheWholeSourceFirst) {
  CP_setDefault();
  char text[32] = "\x80 \xE9\xE9\xE9 end";
  int n = CP_to8BitUtf8(text, text, sizeof text);
  EXPECT_EQ(hex(text), hex("\xE2\x82\xAC \xC3\xA9\xC3\xA9\xC3\xA9 end"));
  EXPECT_EQ(n, 14);
}

// Unlike the opposite direction, this one needs just one byte per character plus the terminator,
// so size 4 takes "abc". A valid character missing from the table is consumed whole, so the
// four-byte emoji leaves a single question mark.
TEST_F(CodePage, FromUtf8LooksUpTheTableAndMarksTheRest) {
  CP_setDefault();
  struct Case {
    const char* source;
    int size;
    std::string expected;
  } cases[] = {
      {"\xE2\x82\xAC", 8, "\x80"},
      {"\xE2\x98\x83", 8, "?"},  // snowman, not in the table
      {"caf\xC3\xA9", 8, "caf\xE9"},
      {"\xC2\x81", 8, "\x81"},
      {"\xC3(x", 8, "?(x"},  // an invalid sequence consumes one byte
      {"\xF0\x9F\x98\x80!", 8, "?!"},
      {"\xC0\x80z", 8, "?z"},  // an overlong NUL must not cut the text
      {"abcdef", 4, "abc"},
  };
  for (const Case& c : cases) {
    char out[8];
    int n = CP_utf8To8Bit(out, c.source, c.size);
    EXPECT_EQ(hex(out), hex(c.expected)) << c.source;
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  }
}

TEST_F(CodePage, ToLatin1KeepsTheLowByteButNeverAZero) {
  // The low byte comes from the code point and not from the table, yet a table must be set, since
  // without one CP_utf8ToLatin1 writes nothing.
  CP_setDefault();
  struct Case {
    const char* source;
    std::string expected;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE2\x82\xAC", "\xAC"},        // U+20AC loses its high bits
      {"a\xC4\x80" "b", "a?b"},        // U+0100 would become a terminator
      {"\x80" "b", "?b"},
  };
  for (const Case& c : cases) {
    char out[16];
    int n = CP_utf8ToLatin1(out, c.source, sizeof out);
    EXPECT_EQ(hex(out), hex(c.expected)) << c.source;
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  }
}

// The table is indexed by byte minus 0x80. The length 8 adds up as 3 for the euro sign, 1 for each
// of the two question marks, 2 for é and 1 for "z". With a null output and the same table,
// "\x80\xE9" measures 3 + 2 = 5.
TEST_F(CodePage, ExplicitTableConversion) {
  int32_t table[CP_TABLE_SIZE];
  for (int i = 0; i < CP_TABLE_SIZE; ++i) table[i] = 0x80 + i;
  table[0x00] = 0x20AC;
  table[0x01] = 0x1F600;  // beyond the BMP
  table[0x02] = 0;        // unmapped
  char out[16];
  EXPECT_EQ(CP_to8BitUtf8Table(out, "\x80\x81\x82\xE9z", table), 8);
  EXPECT_EQ(hex(out), hex("\xE2\x82\xAC??\xC3\xA9z"));
  EXPECT_EQ(CP_to8BitUtf8Table(out, "\x80\xE9", nullptr), 4);  // null table: Latin-1
  EXPECT_EQ(hex(out), hex("\xC2\x80\xC3\xA9"));
  EXPECT_EQ(CP_to8BitUtf8Table(nullptr, "\x80\xE9", table), 5);
}

TEST_F(CodePage, ExplicitTableStopsAtItsOutputLimitButMeasuresEverything) {
  std::string source(5000, '\xE9');  // 2 UTF-8 bytes each
  EXPECT_EQ(CP_to8BitUtf8Table(nullptr, source.c_str(), nullptr), 10000);
  // The 16 extra bytes keep their 'Z' unless the conversion writes past its limit.
  std::vector<char> out(CP_TABLE_CONVERT_MAX + 1 + 16, 'Z');
  int n = CP_to8BitUtf8Table(out.data(), source.c_str(), nullptr);
  // 4095 whole characters make 8190 bytes; one is never split to fill the last free byte.
  EXPECT_EQ(n, 8190);  // the next character would pass 8191 bytes
  EXPECT_EQ(out[8190], '\0');
  EXPECT_EQ(out[8191], 'Z');
}

// ---- Code-page files ----------------------------------------------------------------

// Code-page files are read through the file layer: the RAM disk first, then the
// local file under the HMI path.
class CodePageFile : public CodePage {
 protected:
  // The log level and path are set before LOG_enable, and the HMI path before a test loads a file,
  // because relative names are looked up below it.
  void SetUp() override {
    CodePage::SetUp();
    lvtest::resetCoreState();
    cfg.mem_ramdisk_kb = 64;
    OS_setHmiPath(hmi.path().c_str());
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", logDir.file("cp_log.txt").c_str());
    LOG_enable(true);
  }
  void TearDown() override {
    LOG_reset();
    lvtest::resetCoreState();
    CodePage::TearDown();
  }
  // Flushes first so that lines the log still holds reach the file before it is read.
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logDir.file("cp_log.txt"));
  }
  // Puts the line end behind the last line as well; a test of an unterminated last line has to
  // write its file directly.
  void putLocal(const std::string& name, const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    lvtest::writeFile(hmi.file(name), text);
  }
  static void putRam(const char* name, const char* text) {
    FileHandle h = FS_open(name, "w");
    // A handle from FS_RAM_FIRST up proves that the file went to the RAM disk. A failed assertion
    // leaves just this helper, not the calling test.
    ASSERT_GE(h, FS_RAM_FIRST);
    FS_fileWriteString(text, h);
    FS_close(h);
  }
  // The 32 bytes hold ten characters of three bytes each with the terminator, so longer inputs
  // would be cut.
  static std::string convert(const char* eightBit) {
    char out[32];
    CP_to8BitUtf8(out, eightBit, sizeof out);
    return hex(out);
  }
  lvtest::TempDir hmi;
  lvtest::TempDir logDir;
};

TEST_F(CodePageFile, FirstSeparatorHoldsForTheWholeFile) {
  putLocal("cp.txt",
           {
               "# byte;code point",
               "",
               "no separator here",
               "A4;20AC  # euro sign",
               "A5,00A5",    // ',' is not the chosen separator
               "A6;0x0160",  // read as "%x" reads
               "41;0042",    // below 0x80: ignored
               "1A4;0042",   // above 0xFF: ignored
               "zz;0042",
               "A7;",
               "A8;1F600",  // stored as 16 bits
           },
           "\r\n");
  EXPECT_EQ(CP_loadFile("cp.txt"), 0);
  EXPECT_EQ(convert("\xA4"), hex("\xE2\x82\xAC"));
  EXPECT_EQ(convert("\xA5"), hex("\xC2\xA5"));
  EXPECT_EQ(convert("\xA6"), hex("\xC5\xA0"));
  EXPECT_EQ(convert("A"), hex("A"));
  EXPECT_EQ(convert("\xA7"), hex("\xC2\xA7"));
  // 0x1F600 keeps its low 16 bits, 0xF600, which encode as EF 98 80.
  EXPECT_EQ(convert("\xA8"), hex("\xEF\x98\x80"));
  EXPECT_EQ(convert("\x80"), hex("\xE2\x82\xAC"));  // untouched entries keep the default
  // Comparing the whole log also shows that the ignored lines above are skipped without a message.
  EXPECT_EQ(logText(), "Open Codepage File: cp.txt\n");
}

// The first line contains both a tab and a semicolon; the tab splits it and the trailing ";x" does
// not disturb the number. After the second load A4 and A5 are back at their defaults, so mappings
// do not pile up across loads.
TEST_F(CodePageFile, TabIsPreferredAndEachLoadStartsFromTheDefault) {
  putLocal("tab.txt", {"A4\t20AC;x", "A5\t0178"});
  putLocal("other.txt", {"A6,0160"});
  ASSERT_EQ(CP_loadFile("tab.txt"), 0);
  EXPECT_EQ(convert("\xA4\xA5"), hex("\xE2\x82\xAC\xC5\xB8"));
  ASSERT_EQ(CP_loadFile("other.txt"), 0);
  EXPECT_EQ(convert("\xA4\xA5\xA6"), hex("\xC2\xA4\xC2\xA5\xC5\xA0"));
}

// An entry of 0 overrides the default with "no character", which differs from an empty value,
// where the default stays.
TEST_F(CodePageFile, UnmappedEntryBecomesQuestionMark) {
  putLocal("gap.txt", {"A4;0"});
  ASSERT_EQ(CP_loadFile("gap.txt"), 0);
  EXPECT_EQ(convert("x\xA4y"), hex("x?y"));
}

TEST_F(CodePageFile, LastLineWithoutLineEndIsApplied) {
  lvtest::writeFile(hmi.file("cp.txt"), "A4;20AC\nA5;0178");
  ASSERT_EQ(CP_loadFile("cp.txt"), 0);
  EXPECT_EQ(convert("\xA4\xA5"), hex("\xE2\x82\xAC\xC5\xB8"));
}

// The earlier load maps A4 to the euro sign, and the failed loads must undo this, leaving C2 A4. A
// null name is logged like an empty one, which makes two identical messages in a row.
TEST_F(CodePageFile, MissingFileLeavesTheDefaultAndLogsOnce) {
  putLocal("cp.txt", {"A4;20AC"});
  ASSERT_EQ(CP_loadFile("cp.txt"), 0);
  cfg.debug_level = 2;
  EXPECT_EQ(CP_loadFile("missing.txt"), -1);
  EXPECT_EQ(CP_loadFile(""), -1);
  EXPECT_EQ(CP_loadFile(nullptr), -1);
  EXPECT_EQ(convert("\xA4\x80"), hex("\xC2\xA4\xE2\x82\xAC"));
  LOG_close();  // the count of a repeated line is written at the close
  // Compared just up to the first message for an empty name, because the repeated lines after it
  // are counted separately below.
  const std::string log = lvtest::readFile(logDir.file("cp_log.txt"));
  EXPECT_EQ(log.substr(0, log.find("Codepage file not found []")),
            "Open Codepage File: cp.txt\n"
            " Local File: missing.txt,\tNot Found!\n"
            "Codepage file not found [missing.txt]\n")
      << log;
  EXPECT_EQ(lvtest::timesLogged(log, "Codepage file not found []\n"), 2u) << log;
}

TEST_F(CodePageFile, EveryLoadClosesItsFile) {
  putLocal("cp.txt", {"A4;20AC"});
  lvtest::writeFile(hmi.file("x.txt"), "x");
  // More loads than there are local slots: a handle left open would fail them.
  for (int i = 0; i < FS_LOCAL_SLOTS + 2; ++i) ASSERT_EQ(CP_loadFile("cp.txt"), 0) << i;
  FileHandle h = FS_open("x.txt", "r");
  EXPECT_GT(h, 0);
  FS_close(h);
}

// The two files map A4 differently and A5 appears in the RAM copy alone. After the deletion A4
// follows the local file and A5 returns to its default, so the two sources are not merged.
TEST_F(CodePageFile, RamDiskFileComesBeforeTheLocalFile) {
  putLocal("cp.txt", {"A4;0178"});
  putRam("cp.txt", "A4;20AC\r\nA5;0160\r\n");
  ASSERT_EQ(CP_loadFile("cp.txt"), 0);
  EXPECT_EQ(convert("\xA4\xA5"), hex("\xE2\x82\xAC\xC5\xA0"));
  // Without the RAM copy the local file decides.
  ASSERT_GE(RD_deleteFile("cp.txt"), 0);
  ASSERT_EQ(CP_loadFile("cp.txt"), 0);
  EXPECT_EQ(convert("\xA4\xA5"), hex("\xC5\xB8\xC2\xA5"));
}

}  // namespace
