/*
 * Exercises the file layer over its three sources: local files in a project folder, the RAM disk
 * and a faked remote server. In local mode the handle's value tells the source, with local files
 * from 1 up to below FS_RAM_FIRST and RAM files from there on; remote handles lead through an
 * entry to a RAM file. Opening a file as text picks a text mode for the calling thread, which
 * FS_getc and readln decode by and the close resets. Many tests run the same checks on a RAM and a
 * local copy, and the differences between the two have tests of their own.
 */
#include "core/file_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "support/test_support.h"

namespace {

using lvtest::hex;

// Gives each test its own project folder and log folder, and resets the core's global state before
// and after it. The folders are members, so they still exist while TearDown resets the log and are
// removed after that.
class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, since cfg is global and the settings below have to outlast it.
    lvtest::resetCoreState();
    cfg.mem_ramdisk_kb = 64;
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", logDir.file("log.txt").c_str());
    OS_setHmiPath(hmi.path().c_str());
    LOG_enable(true);
  }
  void TearDown() override {
    LOG_reset();
    lvtest::resetCoreState();
  }
  // Flushes before reading, so that entries still held by the logger are in the text.
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logDir.file("log.txt"));
  }
  void putLocal(const std::string& name, const std::string& content) { lvtest::writeFile(hmi.file(name), content); }
  // Writes through the layer itself: an open with "w" has to yield a RAM handle, even when a local
  // file has the same name. A failed ASSERT leaves just this helper, and the calling test goes on.
  static void putRam(const char* name, const std::string& content) {
    FileHandle h = FS_open(name, "w");
    ASSERT_GE(h, FS_RAM_FIRST);
    ASSERT_EQ(FS_fileWrite(content.data(), static_cast<int32_t>(content.size()), h),
              static_cast<int32_t>(content.size()));
    FS_close(h);
  }
  // The rest of a handle through FS_getc, each character as a number.
  static std::vector<int32_t> chars(FileHandle h) {
    std::vector<int32_t> out;
    for (int32_t c; (c = FS_getc(h)) != -1;) out.push_back(c);
    return out;
  }
  lvtest::TempDir hmi;
  lvtest::TempDir logDir;
};

// ---- opening ------------------------------------------------------------------------------

TEST_F(FileLayer, OpensTheRamDiskBeforeTheLocalFile) {
  // The two contents differ in length, 5 and 8 bytes, so the size already tells which file was
  // opened. The local file is opened first, to show that it is reachable until the RAM file of
  // that name hides it.
  putLocal("page.html", "local");
  FileHandle local = FS_open("page.html", "r");
  ASSERT_GE(local, 1);
  ASSERT_LT(local, FS_RAM_FIRST);
  EXPECT_EQ(FS_getSize(local), 5);
  FS_close(local);
  putRam("page.html", "from ram");
  FileHandle ram = FS_open("page.html", "rb");
  ASSERT_GE(ram, FS_RAM_FIRST);
  EXPECT_EQ(FS_getSize(ram), 8);
  char buffer[16] = {};
  EXPECT_EQ(FS_read(buffer, sizeof buffer, ram), 8);
  EXPECT_STREQ(buffer, "from ram");
  EXPECT_EQ(FS_close(ram), 0);
  EXPECT_EQ(FS_open("", "rb"), -1);
  EXPECT_EQ(FS_open(nullptr, "rb"), -1);
  EXPECT_EQ(FS_open("missing.txt", "r"), -1);
}

// Local opens take regular files only, of every size around the read-ahead: a
// pipe (also one holding data), a device and a folder are refused, and a
// refused open gives its slot back.
TEST_F(FileLayer, LocalOpenTakesRegularFilesOnly) {
  // The cases lie one byte below, at and one byte above this size, where reading passes from the
  // bytes fetched ahead to the rest of the file.
  constexpr int32_t kHead = 16384;
  struct Case {
    const char* name;
    int32_t size;  // -1: refused
  } const cases[] = {
      {"empty", 0},  {"one", 1},      {"pages", 8192}, {"under", kHead - 1}, {"head", kHead},
      {"over", kHead + 1}, {"pipe", -1}, {"fullPipe", -1}, {"zero", -1},     {"null", -1},
      {"folder", -1}, {"missing", -1},
  };
  for (const Case& c : cases) {
    if (c.size >= 0) {
      std::string content(static_cast<size_t>(c.size), '\0');
      // 13 * i alone would repeat every 256 bytes. Adding i / 256 shifts each block by one, so
      // byte 0 is 0 and byte 256 is 1, and a block read from the wrong place shows.
      for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 256);
      putLocal(c.name, content);
    }
  }
  ASSERT_EQ(::mkfifo(hmi.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(hmi.file("fullPipe").c_str(), 0600), 0);
  // On Linux a pipe opened for reading and writing needs no partner, so this does not block. The
  // descriptor stays open to the end of the test, because the pipe loses its data once nobody
  // holds it open.
  int writer = ::open(hmi.file("fullPipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "waiting", 7), 7);
  std::filesystem::create_symlink("/dev/zero", hmi.file("zero"));
  std::filesystem::create_symlink("/dev/null", hmi.file("null"));
  std::filesystem::create_directory(hmi.file("folder"));
  // Six names are refused in each round. With FS_LOCAL_SLOTS rounds, a slot lost by any one of
  // them would use up the table before the end and make the regular files fail too.
  for (int round = 0; round < FS_LOCAL_SLOTS; ++round) {
    for (const Case& c : cases) {
      FileHandle h = FS_open(c.name, "rb");
      if (c.size < 0) {
        EXPECT_EQ(h, -1) << c.name;
        continue;
      }
      ASSERT_GT(h, 0) << c.name;
      ASSERT_LT(h, FS_RAM_FIRST) << c.name;
      EXPECT_EQ(FS_getSize(h), c.size) << c.name;
      // Asks for 10 bytes more than the file holds, so the read has to stop at the end and return
      // the true count. The resize then drops the unused filler before the comparison.
      std::string buffer(static_cast<size_t>(c.size) + 10, '?');
      EXPECT_EQ(FS_read(buffer.data(), c.size + 10, h), c.size) << c.name;
      buffer.resize(static_cast<size_t>(c.size));
      EXPECT_EQ(buffer, lvtest::readFile(hmi.file(c.name))) << c.name;
      FS_close(h);
    }
  }
  ::close(writer);
}

TEST_F(FileLayer, SixteenthLocalFileIsRefused) {
  std::vector<FileHandle> open;
  // Local handles start at 1, so one slot fewer than FS_LOCAL_SLOTS can be open at a time.
  for (int i = 0; i < FS_LOCAL_SLOTS - 1; ++i) {
    std::string name = "f" + std::to_string(i);
    putLocal(name, "x");
    FileHandle h = FS_open(name.c_str(), "r");
    ASSERT_GE(h, 1) << i;
    open.push_back(h);
  }
  putLocal("last", "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FS_open("missing", "r"), -1);  // not found: no slot was wanted
  EXPECT_EQ(FS_open("last", "r"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Critical error: No more free file handle!\n");
  // RAM files have handles of their own.
  putRam("ram", "y");
  FileHandle ram = FS_open("ram", "r");
  EXPECT_GE(ram, FS_RAM_FIRST);
  FS_close(ram);
  // All other slots are taken, so the next open has to get exactly the number freed here. That
  // also lets the loop below close the new file through the old entry of the list.
  FS_close(open[3]);
  FileHandle again = FS_open("last", "r");
  EXPECT_EQ(again, open[3]);
  for (FileHandle h : open) FS_close(h);
}

TEST_F(FileLayer, LocalOpenIsLoggedAndExported) {
  lvtest::TempDir exportDir;
  // Static because the hook below captures nothing and could not reach a local variable.
  static std::string exportFolder;
  exportFolder = exportDir.path();
  // Stands in for the export: it receives the target name and a callback that writes the content.
  // It returns 0 when opening, writing and closing all succeed. The file is closed even if the
  // write failed, as fclose is evaluated before written.
  FS_remoteHooks().writeExportCopy = [](const char* name, const std::function<bool(FILE*)>& write) {
    FILE* out = std::fopen((exportFolder + "/" + name).c_str(), "wb");
    const bool written = out != nullptr && write(out);
    return out != nullptr && std::fclose(out) == 0 && written ? 0 : -1;
  };
  cfg.export_en = 1;
  cfg.debug_level = 2;
  // The different last byte shows that the copy and the later read reach the end of the 3000
  // bytes.
  std::string content(3000, 'e');
  content[2999] = 'Z';
  std::filesystem::create_directories(hmi.file("sub"));
  putLocal("sub/data.csv", content);
  FileHandle h = FS_open("sub/data.csv", "r");
  ASSERT_GT(h, 0);
  // The copy goes by the file's own name, without the folder "sub".
  EXPECT_EQ(lvtest::readFile(exportDir.file("data.csv")), content);
  std::string read(3000, '\0');
  EXPECT_EQ(FS_read(read.data(), 3000, h), 3000);  // rewound after the export copy
  EXPECT_EQ(read, content);
  FS_close(h);
  FS_open("none.csv", "r");
  EXPECT_EQ(logText(), " Local File: sub/data.csv,\t3000 bytes\n Local File: none.csv,\tNot Found!\n");
}

TEST_F(FileLayer, BuiltInPageIsProvidedWhenMissing) {
  static int asked;
  // Set again here because a static keeps its count when the test is repeated in one process.
  asked = 0;
  // Returns 1 after writing the page to the RAM disk, where the waiting FS_open then finds it, and
  // 0 for a name it does not know. Its own open is for writing and does not ask the hook again, so
  // two missing names give a count of 2.
  FS_pageHooks().provideBuiltinPage = [](const char* name) -> int32_t {
    ++asked;
    if (std::strcmp(name, "keypad.teq") != 0) return 0;
    FileHandle h = FS_open(name, "w");
    FS_fileWriteString("built in", h);
    FS_close(h);
    return 1;
  };
  FileHandle h = FS_open("keypad.teq", "rb");
  ASSERT_GE(h, FS_RAM_FIRST);
  EXPECT_EQ(FS_getSize(h), 8);
  FS_close(h);
  EXPECT_EQ(FS_open("other.teq", "rb"), -1);
  EXPECT_EQ(asked, 2);
}

// A web client's upload is never opened in place of a page, a built-in page or a
// side file, whether the project has a file of the name or not; only
// FS_openUpload reads it.
TEST_F(FileLayer, NoOpenTakesAClientsUpload) {
  // Compares names without regard to case, so "lvauthentdlg.TEQ" gets the built-in page too.
  FS_pageHooks().provideBuiltinPage = [](const char* name) -> int32_t {
    if (strcasecmp(name, "LVAuthentDlg.teq") != 0) return 0;
    FileHandle h = FS_open(name, "w");
    FS_fileWriteString("built in", h);
    FS_close(h);
    return 1;
  };
  putLocal("Demo1.teq", "project");
  struct Case {
    const char* name;
    const char* opened;  // what FS_open reads, null for nothing
  };
  // One name for each outcome while an upload of that name exists: a project file, a built-in
  // page, and two names with neither, whose open must fail.
  const Case cases[] = {
      {"Demo1.teq", "project"},
      {"lvauthentdlg.TEQ", "built in"},
      {"Evil.teq", nullptr},
      {"Lang_de.txt", nullptr},
  };
  for (const Case& c : cases) {
    const int32_t h = RD_createUpload(c.name);
    ASSERT_GE(h, 0) << c.name;
    // The byte-order mark shows that the upload is opened as text: 9 bytes are stored, the mark
    // sets UTF-8 mode and is skipped, and 6 bytes are left to read.
    const std::string text = "\xEF\xBB\xBFupload";
    RD_write(h, text.data(), static_cast<int32_t>(text.size()));
    RD_closeHandle(h);
    for (const char* mode : {"r", "rb", "rt"}) {
      FileHandle opened = FS_open(c.name, mode);
      if (c.opened == nullptr) {
        EXPECT_EQ(opened, -1) << c.name << " " << mode;
      } else {
        char buffer[16] = {};
        EXPECT_EQ(FS_read(buffer, sizeof buffer - 1, opened), static_cast<int32_t>(std::strlen(c.opened)));
        EXPECT_STREQ(buffer, c.opened) << c.name << " " << mode;
      }
      FS_close(opened);
    }
    FileHandle upload = FS_openUpload(c.name, "rt");
    EXPECT_EQ(FS_getTextMode(), FS_TEXT_UTF8) << c.name;
    char buffer[16] = {};
    EXPECT_EQ(FS_read(buffer, sizeof buffer - 1, upload), 6) << c.name;
    EXPECT_STREQ(buffer, "upload") << c.name;
    FS_close(upload);
  }
  EXPECT_EQ(FS_openUpload("missing.txt", "r"), -1);
  // Uploads can be opened for reading, not for writing.
  EXPECT_EQ(FS_openUpload("Demo1.teq", "w"), -1);
}

// ---- byte-order marks and text modes -------------------------------------------------------

struct BomCase {
  // A file's raw bytes, the text mode its opening has to set, and the characters FS_getc then
  // returns as code points.
  const char* name;
  std::string bytes;
  int32_t mode;
  std::vector<int32_t> chars;
};
// Lets GoogleTest name the case in its messages; without it the parameter would be printed as raw
// bytes.
void PrintTo(const BomCase& c, std::ostream* os) { *os << c.name; }

// The bool picks the source: true puts the bytes on the RAM disk, false in the project folder.
class FileLayerBom : public FileLayer, public ::testing::WithParamInterface<std::tuple<BomCase, bool>> {};

TEST_P(FileLayerBom, TextOpenDetectsTheMarkAndDecodes) {
  const auto& [c, inRam] = GetParam();
  if (inRam)
    putRam("t.txt", c.bytes);
  else
    putLocal("t.txt", c.bytes);
  CP_setDefault();
  FS_setTextMode(FS_TEXT_UTF16BE);  // whatever an earlier open left
  FileHandle h = FS_open("t.txt", "rt");
  ASSERT_GT(h, 0);
  EXPECT_EQ(inRam, h >= FS_RAM_FIRST);
  EXPECT_EQ(FS_getTextMode(), c.mode);
  EXPECT_EQ(chars(h), c.chars);
  FS_close(h);
  // Closing puts the mode back to 8-bit, so a later reader does not inherit the encoding of this
  // file.
  EXPECT_EQ(FS_getTextMode(), FS_TEXT_8BIT);
}

// Strings with zero bytes carry an explicit length, and literals are split after a mark because a
// following 'a' would count as part of the hex escape. The euro sign is AC 20 in little-endian and
// 20 AC in big-endian order. In "none" 0x80 comes back unchanged although a code page is loaded:
// FS_getc does not map bytes, readln does. An incomplete mark is data, and its bytes are returned.
INSTANTIATE_TEST_SUITE_P(
    Marks, FileLayerBom,
    ::testing::Combine(
        ::testing::Values(BomCase{"utf8", "\xEF\xBB\xBF" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", FS_TEXT_UTF8,
                                  {'a', 0xE9, 0x20AC, 0x1F600}},
                          BomCase{"utf16le", std::string("\xFF\xFE" "a\0\xAC\x20", 6), FS_TEXT_UTF16LE,
                                  {'a', 0x20AC}},
                          BomCase{"utf16be", std::string("\xFE\xFF\0a\x20\xAC", 6), FS_TEXT_UTF16BE,
                                  {'a', 0x20AC}},
                          BomCase{"none", "ab\x80", FS_TEXT_8BIT, {'a', 'b', 0x80}},
                          BomCase{"brokenMark", "\xEF\xBBx", FS_TEXT_8BIT, {0xEF, 0xBB, 'x'}},
                          BomCase{"empty", "", FS_TEXT_8BIT, {}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Ram" : "Local");
    });

TEST_F(FileLayer, Utf8CharRejectsContinuationAndOverlongLeads) {
  // Opened as binary and without a mark: FS_getUtf8Char decodes UTF-8 whatever the text mode.
  putRam("u", "\x80" "a\xF8\x80\x80\x80\x80" "b\xE2\x82");
  FileHandle h = FS_open("u", "rb");
  EXPECT_EQ(FS_getUtf8Char(h), -1);  // continuation byte as lead
  EXPECT_EQ(FS_getUtf8Char(h), 'a');
  EXPECT_EQ(FS_getUtf8Char(h), -1);  // five-byte lead
  // The rejected lead 0xF8 used up one byte, so its four continuation bytes are still there and
  // are skipped by hand.
  for (int i = 0; i < 4; ++i) FS_readByte(h);
  EXPECT_EQ(FS_getUtf8Char(h), 'b');
  EXPECT_EQ(FS_getUtf8Char(h), -1);  // cut short by the end
  FS_close(h);
}

TEST_F(FileLayer, TextModeBelongsToTheThread) {
  putRam("u8", "\xEF\xBB\xBFx");
  putLocal("other", "o");
  FileHandle h = FS_open("u8", "rt");
  ASSERT_EQ(FS_getTextMode(), FS_TEXT_UTF8);
  std::thread server([] {
    FileHandle s = FS_open("other", "r");
    FS_close(s);  // resets this thread's mode only
  });
  server.join();
  EXPECT_EQ(FS_getTextMode(), FS_TEXT_UTF8);
  FS_close(h);
}

// ---- lines ---------------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string bytes;  // file content, with a mark when it needs one
  bool codePage;      // the default code page loaded
  std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class FileLayerLines : public FileLayer, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FileLayerLines, LinesAreStoredAsUtf8) {
  const LineCase& c = GetParam();
  if (c.codePage) CP_setDefault();
  putRam("lines.txt", c.bytes);
  FileHandle h = FS_open("lines.txt", "rt");
  ASSERT_GT(h, 0);
  std::vector<std::string> lines;
  int32_t endOfFile = 0;
  // The end is reported together with the last line. A file that ends in a line feed therefore
  // gives one more, empty line, while "ab\ncd" ends with "cd".
  while (!endOfFile) {
    char buffer[64];
    int32_t n = readln(buffer, sizeof buffer, h, &endOfFile);
    // The length can be compared with strlen because a zero byte in the file is stored as '?'.
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer)));
    lines.push_back(hex(buffer));
  }
  FS_close(h);
  std::vector<std::string> expected;
  for (const std::string& line : c.lines) expected.push_back(hex(line));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(FS_readOverflow(), 0);
}

// One carriage return directly before the line feed is dropped, any other is kept. With the
// default code page 0x80 becomes the euro sign; without one it is taken as Latin-1 and becomes
// U+0080. In UTF-16 the units D83D DE00 join to U+1F600: 0x10000 + (0x3D << 10) + 0x200. A
// surrogate without its partner becomes '?', and the line goes on.
INSTANTIATE_TEST_SUITE_P(
    Encodings, FileLayerLines,
    ::testing::Values(
        LineCase{"crlf", "ab\r\ncd\n", false, {"ab", "cd", ""}},
        LineCase{"lastLineWithoutLineFeed", "ab\ncd", false, {"ab", "cd"}},
        LineCase{"innerCarriageReturnKept", "a\rb\r\r\n", false, {"a\rb\r", ""}},
        LineCase{"codePage", "\x80\x81\xE9\n", true, {"\xE2\x82\xAC\xC2\x81\xC3\xA9", ""}},
        LineCase{"withoutCodePageLatin1", "\x80\xE9\n", false, {"\xC2\x80\xC3\xA9", ""}},
        LineCase{"nulByte", std::string("a\0b", 3), false, {"a?b"}},
        LineCase{"utf8AboveBmp", "\xEF\xBB\xBF" "a\xF0\x9F\x98\x80" "b", false, {"a\xF0\x9F\x98\x80" "b"}},
        LineCase{"utf8StrayByteKeepsTheLine", "\xEF\xBB\xBF" "a\x80" "b\nc", false, {"a?b", "c"}},
        LineCase{"utf16leSurrogatePair", std::string("\xFF\xFE" "a\0=\xD8\0\xDE\r\0\n\0z\0", 14), false,
                 {"a\xF0\x9F\x98\x80", "z"}},
        LineCase{"utf16beLoneSurrogate", std::string("\xFE\xFF\xD8\x3D\0a\0\xE9", 8), false, {"?a\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLayer, UnmappedByteOfALoadedCodePageBecomesQuestionMark) {
  // Maps byte 0xA4 to 0, which marks it as having no character.
  putLocal("cp.txt", "A4;0\n");
  ASSERT_EQ(CP_loadFile("cp.txt"), 0);
  putRam("l", "x\xA4\n");
  FileHandle h = FS_open("l", "rt");
  char buffer[16];
  int32_t endOfFile = 0;
  EXPECT_EQ(readln(buffer, sizeof buffer, h, &endOfFile), 2);
  EXPECT_STREQ(buffer, "x?");
  FS_close(h);
}

// size is the whole buffer and usable the number of bytes readln lets a line fill, which is also
// the limit it logs: size - 1 for 8-bit text and size - 3 for UTF-8.
struct OverflowCase {
  const char* name;
  std::string bytes;
  int32_t size;
  std::string stored;
  unsigned usable;
};
void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class FileLayerOverflow : public FileLayer, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(FileLayerOverflow, LongLineIsCutReportedAndTheRestSkipped) {
  const OverflowCase& c = GetParam();
  // The second line shows that the rest of the long one was skipped: the next call must return
  // "next", not the cut-off tail.
  putRam("long.txt", c.bytes + "\nnext\n");
  FileHandle h = FS_open("long.txt", "rt");
  // Eight more bytes than readln is told about, filled with 'Z', so that a write past the given
  // size shows.
  std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'Z');
  int32_t endOfFile = 0;
  EXPECT_EQ(readln(buffer.data(), c.size, h, &endOfFile), static_cast<int32_t>(c.stored.size()));
  EXPECT_EQ(hex(buffer.data()), hex(c.stored));
  EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'Z');  // nothing written behind the buffer
  EXPECT_EQ(FS_readOverflow(), 1);
  EXPECT_EQ(readln(buffer.data(), c.size, h, &endOfFile), 4);
  EXPECT_STREQ(buffer.data(), "next");
  FS_close(h);
  std::string log = logText();
  EXPECT_NE(log.find("buffer OVF in readln(), max: " + std::to_string(c.usable) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("OVF: " + LOG_excerpt(c.stored) + "\n"), std::string::npos) << log;
}

// With 8 bytes in UTF-8 mode 5 are usable: "ab" and one euro sign make 5, a second would need 8.
// After "abcd" the euro sign would need 7, so the line stops at 4. The last case counts stored
// bytes, not those read: 0xE9 takes two in UTF-8, and 3 + 2 exceeds 4.
INSTANTIATE_TEST_SUITE_P(
    Lines, FileLayerOverflow,
    ::testing::Values(OverflowCase{"eightBit", "abcdefgh", 5, "abcd", 4},
                      OverflowCase{"utf8KeepsTwoBytesFree", "\xEF\xBB\xBF" "ab\xE2\x82\xAC\xE2\x82\xAC", 8,
                                   "ab\xE2\x82\xAC", 5},
                      // A character that no longer fits is reported although the
                      // stored length stays below the usable length.
                      OverflowCase{"utf8WideCharDropped", "\xEF\xBB\xBF" "abcd\xE2\x82\xAC", 8, "abcd", 5},
                      // A cut line is a beginning of the line: nothing behind the first
                      // character that did not fit is stored.
                      OverflowCase{"utf8NothingStoredBehindADroppedChar", "\xEF\xBB\xBF" "abcd\xE2\x82\xAC" "e;f",
                                   8, "abcd", 5},
                      OverflowCase{"eightBitNothingStoredBehindADroppedChar", "abc\xE9" "d", 5, "abc", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLayer, NullBufferCountsTheCharactersOfTheLine) {
  putRam("c", "\xEF\xBB\xBF" "a\xE2\x82\xAC\r\nx\x80y");
  // Opened as text, so characters are counted and not bytes: the first line has 6 bytes after the
  // mark but counts as 4.
  FileHandle h = FS_open("c", "rt");
  int32_t endOfFile = 0;
  EXPECT_EQ(readln(nullptr, 0, h, &endOfFile), 4);  // a, euro, CR, LF
  EXPECT_EQ(endOfFile, 0);
  EXPECT_EQ(readln(nullptr, 0, h, &endOfFile), 3);  // a stray byte does not end the file
  EXPECT_EQ(endOfFile, 1);
  FS_close(h);
}

// ---- positions -------------------------------------------------------------------------------

struct SeekCase {
  // Origin 0 counts from the start, 1 from the current position and 2 from the end, as with fseek.
  int32_t origin;
  int32_t offset;
  int32_t position;  // expected afterwards, after 300 bytes had been read
};
void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << "origin " << c.origin << " offset " << c.offset;
}

class FileLayerSeek : public FileLayer, public ::testing::WithParamInterface<std::tuple<SeekCase, bool>> {};

TEST_P(FileLayerSeek, SeekAndTellAgree) {
  const auto& [c, inRam] = GetParam();
  std::string content(600, '\0');
  // A period of 251 keeps bytes 256 apart different, so a position that is off by a 256-byte
  // buffer does not go unnoticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  if (inRam)
    putRam("s", content);
  else
    putLocal("s", content);
  FileHandle h = FS_open("s", "rb");
  ASSERT_EQ(inRam, h >= FS_RAM_FIRST);
  for (int i = 0; i < 100; ++i) FS_readByte(h);
  // A null buffer makes the read skip bytes: it returns the count and moves the position, here
  // from 100 to 300.
  EXPECT_EQ(FS_read(nullptr, 200, h), 200);
  EXPECT_EQ(FS_fileTell(h), 300);
  FS_fileSeek(h, c.offset, c.origin);
  EXPECT_EQ(FS_fileTell(h), c.position);
  // At position 600, the size of the file, there is no byte left and -1 is expected. The cast
  // keeps bytes above 127 from turning negative.
  int32_t expected = c.position < 600 ? static_cast<uint8_t>(content[static_cast<size_t>(c.position)]) : -1;
  EXPECT_EQ(FS_readByte(h), expected);
  FS_close(h);
}

INSTANTIATE_TEST_SUITE_P(Origins, FileLayerSeek,
                         ::testing::Combine(::testing::Values(SeekCase{0, 0, 0}, SeekCase{0, 252, 252},
                                                              SeekCase{0, 253, 253}, SeekCase{1, 10, 310},
                                                              SeekCase{1, 0, 300}, SeekCase{2, 0, 600}),
                                            ::testing::Bool()));

TEST_F(FileLayer, RamFilesCannotSeekBackwardsFromTheirEnd) {
  // RAM files limit a seek to the range 0 to size: 3 back from the end stays at the end, 3 before
  // the start gives 0 and 5000 gives 10. Local files differ: there a seek before the start fails
  // and changes nothing.
  putRam("s", "0123456789");
  FileHandle h = FS_open("s", "rb");
  FS_fileSeek(h, -3, 2);
  EXPECT_EQ(FS_readByte(h), -1);
  FS_fileSeek(h, -3, 0);
  EXPECT_EQ(FS_readByte(h), '0');
  FS_fileSeek(h, 5000, 0);  // skipping stops at the end
  EXPECT_EQ(FS_fileTell(h), 10);
  EXPECT_EQ(FS_readByte(h), -1);
  // A relative skip too large to add to the position also stops at the end.
  FS_fileSeek(h, 2, 0);
  // 2 + INT32_MAX does not fit in 32 bits; a plain addition would overflow.
  FS_fileSeek(h, INT32_MAX, 1);
  EXPECT_EQ(FS_fileTell(h), 10);
  EXPECT_EQ(FS_readByte(h), -1);
  FS_close(h);
}

// Sizes around the block boundaries of the RAM disk and the local read buffer.
class FileLayerEnd : public FileLayer, public ::testing::WithParamInterface<std::tuple<int32_t, bool>> {};

TEST_P(FileLayerEnd, PositionAtTheEndIsTheSize) {
  const auto& [size, inRam] = GetParam();
  std::string content(static_cast<size_t>(size), 'e');
  if (inRam)
    putRam("end", content);
  else
    putLocal("end", content);
  FileHandle h = FS_open("end", "rb");
  ASSERT_EQ(inRam, h >= FS_RAM_FIRST);
  // Counting the bytes up to the first -1 checks the length independently of FS_getSize and
  // FS_fileTell.
  int32_t read = 0;
  while (FS_fileGetc(h) != -1) ++read;
  EXPECT_EQ(read, size);
  EXPECT_EQ(FS_fileGetc(h), -1);  // reading on at the end moves nothing
  EXPECT_EQ(FS_fileTell(h), size);
  FS_fileSeek(h, 0, 1);
  EXPECT_EQ(FS_fileTell(h), size);
  FS_close(h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileLayerEnd,
                         ::testing::Combine(::testing::Values(0, 1, 251, 252, 253, 256, 300, 504),
                                            ::testing::Bool()));

struct FailedSeekCase {
  int32_t origin;
  int32_t offset;
};
void PrintTo(const FailedSeekCase& c, std::ostream* os) { *os << "origin " << c.origin << " offset " << c.offset; }

class FileLayerFailedSeek : public FileLayer, public ::testing::WithParamInterface<FailedSeekCase> {};

// A seek before the start of a local file fails and must not skip the bytes that
// were read ahead into the buffer.
TEST_P(FileLayerFailedSeek, LocalPositionStaysWhereItWas) {
  // All three targets lie before the start: -5, 10 - 500 = -490 and 600 - 700 = -100.
  const FailedSeekCase& c = GetParam();
  std::string content(600, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  putLocal("s", content);
  FileHandle h = FS_open("s", "rb");
  ASSERT_GT(h, 0);
  ASSERT_LT(h, FS_RAM_FIRST);
  // After these 10 reads the file itself has been read further than position 10. The failed seek
  // has to keep both the logical position and the buffered bytes, so the next byte is number 10,
  // whose value is also 10.
  for (int i = 0; i < 10; ++i) FS_readByte(h);
  FS_fileSeek(h, c.offset, c.origin);
  EXPECT_EQ(FS_fileTell(h), 10);
  EXPECT_EQ(FS_readByte(h), 10);
  FS_close(h);
}

INSTANTIATE_TEST_SUITE_P(BeforeTheStart, FileLayerFailedSeek,
                         ::testing::Values(FailedSeekCase{0, -5}, FailedSeekCase{1, -500},
                                           FailedSeekCase{2, -700}));

// Local reads go through the slot's buffer and a larger read-ahead beneath it:
// any mix of byte reads, reads of every size, seeks and tells must agree with
// the file, also across the read-ahead's edges and past the end.
TEST_F(FileLayer, LocalReadsSeeksAndTellsAgreeWithTheFile) {
  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) % 256);
  putLocal("big", content);
  FileHandle h = FS_open("big", "rb");
  ASSERT_GT(h, 0);
  ASSERT_LT(h, FS_RAM_FIRST);
  const int32_t size = static_cast<int32_t>(content.size());
  // Lengths on both sides of 256 and 4096, plus some well away from them.
  const int32_t lengths[] = {1, 7, 255, 256, 257, 300, 4095, 4096, 4097, 5000};
  // A model of the position, compared with the file at each step. It may lie beyond the size,
  // because a local seek past the end is accepted; reads there return nothing and leave it where
  // it is.
  int64_t at = 0;  // where the file should be read next
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so a failing step number can be reproduced. The low 8
  // bits are dropped because they repeat after short cycles in a generator modulo 2^32.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 400; ++step) {
    switch (next(4)) {
      case 0: {
        int32_t want = at < size ? static_cast<uint8_t>(content[static_cast<size_t>(at)]) : -1;
        ASSERT_EQ(FS_readByte(h), want) << "step " << step << " at " << at;
        if (at < size) ++at;
        break;
      }
      case 1: {
        int32_t n = lengths[next(std::size(lengths))];
        std::string buffer(static_cast<size_t>(n), '?');
        int32_t got = FS_read(buffer.data(), n, h);
        // Zero when the position is beyond the end, where size - at would be negative.
        int32_t left = static_cast<int32_t>(std::max<int64_t>(size - at, 0));
        ASSERT_EQ(got, std::min(n, left)) << "step " << step << " at " << at;
        ASSERT_EQ(buffer.substr(0, static_cast<size_t>(got)), content.substr(static_cast<size_t>(std::min<int64_t>(at, size)), static_cast<size_t>(got)))
            << "step " << step;
        at += got;
        break;
      }
      case 2: {
        int32_t origin = static_cast<int32_t>(next(3));
        // Offsets from -6000 to 5999 in a file of 10000 bytes lead to targets before the start,
        // inside the file and past the end.
        int32_t offset = static_cast<int32_t>(next(12000)) - 6000;
        int64_t base = origin == 0 ? 0 : origin == 1 ? at : size;
        FS_fileSeek(h, offset, origin);
        if (base + offset >= 0) at = base + offset;  // a seek before the start fails
        break;
      }
      default:
        ASSERT_EQ(FS_fileTell(h), at) << "step " << step;
    }
  }
  FS_close(h);
}

// The size seen at the open only bounds how much a read asks for: a local file
// that grew or shrank after the open still reads what it holds when read.
TEST_F(FileLayer, LocalReadsFollowAFileThatChangedAfterTheOpen) {
  // Both ways of reading are tried with growth, shrinking and a file that was empty at the open.
  // After 300 -> 20 a read returns 20 bytes, after 0 -> 30 it returns 30.
  struct Case {
    size_t atOpen;
    size_t atRead;
    bool byteWise;
  } const cases[] = {
      {10, 40, false},  {10, 40, true},    {300, 700, false}, {300, 700, true}, {5000, 9000, false},
      {5000, 9000, true}, {300, 20, false}, {300, 20, true},   {0, 30, false},   {0, 30, true},
  };
  for (const Case& c : cases) {
    std::string content(std::max(c.atOpen, c.atRead), '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    putLocal("changing", content.substr(0, c.atOpen));
    FileHandle h = FS_open("changing", "rb");
    ASSERT_GT(h, 0);
    ASSERT_LT(h, FS_RAM_FIRST);
    // The reported size stays that of the open, even though the reads below follow the changed
    // file.
    EXPECT_EQ(FS_getSize(h), static_cast<int32_t>(c.atOpen));
    if (c.atRead > c.atOpen)
      putLocal("changing", content);  // rewritten in place: the open file
    else
      std::filesystem::resize_file(hmi.file("changing"), c.atRead);
    std::string got;
    if (c.byteWise) {
      for (int32_t b; (b = FS_readByte(h)) != -1;) got.push_back(static_cast<char>(b));
    } else {
      std::string buffer(20000, '?');
      int32_t n = FS_read(buffer.data(), static_cast<int32_t>(buffer.size()), h);
      // A failed read returns -1, which as an unsigned length would take the whole filler; it is
      // turned into an empty result.
      got = buffer.substr(0, static_cast<size_t>(std::max(n, 0)));
    }
    EXPECT_EQ(got, content.substr(0, c.atRead)) << c.atOpen << " -> " << c.atRead << (c.byteWise ? " bytes" : "");
    FS_close(h);
  }
}

// ---- remote mode -----------------------------------------------------------------------------

struct FakeServer {
  static inline int opens = 0;
  static inline int closes = 0;
  static inline int32_t status = 0;
  static inline bool available = false;
  static inline RemoteFileEntry entries[10];
  static inline int32_t lastDiscard = -1;

  static void install() {
    // The static state outlives a test, so install clears what an earlier one left. A lastDiscard
    // of -1 means that no close has come yet.
    opens = closes = 0;
    status = 0;
    available = false;
    lastDiscard = -1;
    for (RemoteFileEntry& e : entries) e = RemoteFileEntry{0, 0, -1};
    FsRemoteHooks& hooks = FS_remoteHooks();
    // The server "downloads" into the RAM disk and hands out remote handle 3.
    hooks.fileOpen = [](const char* name, const char*) -> FileHandle {
      ++opens;
      if (!available) return -1;
      // The entry holds an in-use mark, the size and the RAM handle behind it. The size is fixed
      // at 5, so a file served here has to be 5 bytes long, as "hello" is.
      entries[3] = RemoteFileEntry{1, RD_exists(name) ? 5 : 0, RD_open(name, "r", 1)};
      return 3;
    };
    // Closes the RAM handle behind the entry before clearing the entry, since the handle's number
    // would be lost otherwise.
    hooks.fileClose = [](FileHandle h, int32_t discard) {
      ++closes;
      lastDiscard = discard;
      FS_fileClose(entries[h].handle);
      entries[h] = RemoteFileEntry{0, 0, -1};
    };
    // Handles outside 1 to 9 have no entry and get null.
    hooks.remoteFile = [](FileHandle h) -> RemoteFileEntry* { return h >= 1 && h <= 9 ? &entries[h] : nullptr; };
    hooks.lastHttpStatus = [] { return status; };
    hooks.loadFile = [](const char*) -> int32_t { return available ? 0 : 1; };
  }
};

TEST_F(FileLayer, RemoteOpenReadsThroughTheRemoteEntry) {
  FakeServer::install();
  FakeServer::available = true;
  putRam("srv.html", "hello");
  putLocal("srv.html", "local");
  // Exactly as long as a name may be, and present on the RAM disk: if the longer name below were
  // cut to 259 characters, it would open this file.
  const std::string cutName(259, 'c');
  putRam(cutName.c_str(), "other");
  // Set after the files are in place, since putRam expects RAM handles from FS_open.
  FS_setRemoteMode(1);
  FileHandle h = FS_open("srv.html", "r");
  ASSERT_EQ(h, 3);
  EXPECT_EQ(FS_getSize(h), 5);
  EXPECT_EQ(FS_readByte(h), 'h');
  // The buffer is zeroed and 7 of its 8 bytes are offered, so the 4 bytes read are a terminated
  // string.
  char rest[8] = {};
  EXPECT_EQ(FS_read(rest, 7, h), 4);
  EXPECT_STREQ(rest, "ello");
  // FS_closeDiscard passes 1 to the close hook, which the fake server records.
  EXPECT_EQ(FS_closeDiscard(h), 0);
  EXPECT_EQ(FakeServer::closes, 1);
  EXPECT_EQ(FakeServer::lastDiscard, 1);
  // A remote handle that is not in use reads nothing.
  EXPECT_EQ(FS_readByte(3), -1);
  EXPECT_EQ(FS_read(rest, 1, 3), -1);
  EXPECT_EQ(FS_getSize(3), 0);
  // A name past 259 characters never reaches the server cut: cut, it would be another file.
  const int before = FakeServer::opens;
  EXPECT_EQ(FS_open((cutName + ".bak").c_str(), "r"), -1);
  EXPECT_EQ(FakeServer::opens, before);
  EXPECT_NE(logText().find("A file name of more than 259 characters is refused"), std::string::npos);
  // A RAM handle is no remote handle.
  FS_setRemoteMode(0);
  FileHandle ram = FS_open("srv.html", "r");
  EXPECT_EQ(FS_readByte(ram), 'h');
  FS_close(ram);
}

// status is the last HTTP status, once selects FS_openOnce, and opens is the number of times the
// server must have been asked.
struct RetryCase {
  const char* name;
  int32_t status;
  bool diskFull;
  bool once;
  int opens;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class FileLayerRetry : public FileLayer, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FileLayerRetry, FailedRemoteOpenIsTriedOnceMore) {
  const RetryCase& c = GetParam();
  FakeServer::install();
  FakeServer::status = c.status;
  if (c.diskFull) {
    // One kilobyte cannot take 2000 bytes, so the write fails and marks the RAM disk as full. The
    // reset comes after the new size is set, and the mark has to outlast the close.
    cfg.mem_ramdisk_kb = 1;
    RD_reset();
    FileHandle h = RD_open("fill", "w");
    std::string big(2000, 'x');
    EXPECT_EQ(FS_fileWrite(big.data(), 2000, h), -1);
    FS_close(h);
    ASSERT_TRUE(RD_isFull());
  }
  FS_setRemoteMode(1);
  // The server has nothing to offer in any case, so the open fails each time; what differs is the
  // number of attempts.
  EXPECT_EQ(c.once ? FS_openOnce("x.teq", "r") : FS_open("x.teq", "r"), -1);
  EXPECT_EQ(FakeServer::opens, c.opens);
}

// A second attempt follows when the last status is 0 or 200. It is left out after a 404, when the
// RAM disk is full, and for FS_openOnce.
INSTANTIATE_TEST_SUITE_P(Conditions, FileLayerRetry,
                         ::testing::Values(RetryCase{"noRequestYet", 0, false, false, 2},
                                           RetryCase{"lastOk", 200, false, false, 2},
                                           RetryCase{"notFound", 404, false, false, 1},
                                           RetryCase{"diskFull", 200, true, false, 1},
                                           RetryCase{"openOnce", 200, false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start URL naming a folder leaves the start page without a file name; only the
// start page's own open (once, remote) asks the server for the folder's page.
TEST_F(FileLayer, AnEmptyNameReachesTheServerOnlyAsAStartPage) {
  FakeServer::install();
  EXPECT_EQ(FS_openOnce("", "rt"), -1);
  EXPECT_EQ(FakeServer::opens, 0) << "local mode";
  FS_setRemoteMode(1);
  EXPECT_EQ(FS_open("", "rt"), -1);
  EXPECT_EQ(FakeServer::opens, 0) << "an empty name of a page or side file";
  // The server is asked although it has no page to give, and just once, since FS_openOnce does not
  // repeat a failed open.
  EXPECT_EQ(FS_openOnce("", "rt"), -1);
  EXPECT_EQ(FakeServer::opens, 1);
}

TEST_F(FileLayer, PrefetchAsksTheServerOnlyInRemoteMode) {
  FakeServer::install();
  // 0 means that the server was asked and did not deliver. Local mode gives 1 although the server
  // is unavailable, as it is not asked.
  EXPECT_EQ(FS_prefetchRemoteFile("MsgBox.teq"), 1);
  FS_setRemoteMode(1);
  EXPECT_EQ(FS_prefetchRemoteFile("MsgBox.teq"), 0);
  FakeServer::available = true;
  EXPECT_EQ(FS_prefetchRemoteFile("MsgBox.teq"), 1);
  FakeServer::available = false;
  // The server is unavailable again, yet the result is 1: where isCodesysPage answers true, its
  // failure does not count.
  FS_pageHooks().isCodesysPage = [] { return true; };
  EXPECT_EQ(FS_prefetchRemoteFile("MsgBox.teq"), 1);
}

TEST_F(FileLayer, RemoteModeKeepsHtmlPagesOffTheLocalDisk) {
  putLocal("start.html", "local");
  putLocal("image.gif", "gif");
  FS_setRemoteMode(1);
  // Both files lie in the project folder and neither on the RAM disk, so the different results
  // come from the names: RD_open still reaches the local image but not the page.
  EXPECT_EQ(RD_open("start.html", "r"), -1);
  FileHandle h = RD_open("image.gif", "r");
  EXPECT_GT(h, 0);
  FS_fileClose(h);
}

}  // namespace
