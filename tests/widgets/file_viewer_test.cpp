// The file viewer: the escaped-text reader, scans of texts and files, line and
// cell access, the selection and what it publishes, rows with their markup,
// wrap mode, keys, presses, editing and the private copies of FILE sources.
#include "widgets/file_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../page/act_fixture.h"
#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "data/val_access.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "platform/edit_request.h"
#include "platform/gfx_test_util.h"
#include "support/draw_recorder.h"
#include "widgets/keypad.h"
#include "widgets/painter_common.h"
#include "widgets/text_field.h"

namespace {

using acttest::action;
using acttest::value;
using Calls = std::vector<std::string>;

constexpr ColorRef kWhite = 0xFFFFFF;

// ---------------------------------------------------------------- the escaped-text reader

struct ByteStream {
  std::string bytes;
  size_t at = 0;
};
// The reader's callback gets only a number, which nextByte ignores, so the bytes to read are
// passed through this pointer. readAll sets it before the first call.
ByteStream* stream = nullptr;
// Returns the next byte as 0 to 255, or -1 at the end. Without the cast, a byte 0xFF would become
// -1 where char is signed and look like the end.
int32_t nextByte(int32_t) {
  if (stream->at >= stream->bytes.size()) return -1;
  return static_cast<uint8_t>(stream->bytes[stream->at++]);
}

// Collects characters up to and including the closing -1. `pending` lives across the calls because
// the reader has to look one byte ahead: for C2 followed by 'A' it returns 0xC2 first and 'A' on
// the next call. The limit of 64 calls ends the loop even if the reader never reports the end.
std::vector<int32_t> readAll(const std::string& bytes) {
  ByteStream s{bytes};
  stream = &s;
  int32_t pending = 0;
  std::vector<int32_t> out;
  for (int guard = 0; guard < 64; ++guard) {
    const int32_t c = FileViewerP_readEscChar(0, nextByte, &pending);
    out.push_back(c);
    if (c == -1) break;
  }
  return out;
}

// One case is built with an explicit length of 3, since a string made from the bare literal would
// stop at its NUL byte.
TEST(FileViewerEscapes, TheReaderTranslatesEscapesAndKeepsWhatItCannotTranslate) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int32_t> chars;
  } cases[] = {
      {"tab escape", "a\\tb", {'a', '\t', 'b', -1}},
      {"two backslashes stay two", "a\\\\b", {'a', '\\', '\\', 'b', -1}},
      {"line escapes and NUL", "\\n\\r\\0", {'\n', '\r', 0, -1}},
      {"a final backslash, then the end", "x\\", {'x', '\\', -1}},
      {"a backslash before a NUL byte", std::string("\\\0y", 3), {'\\', 0, 'y', -1}},
      {"C2 A2 and C2 A7", "\xC2\xA2\xC2\xA7", {'\n', '\t', -1}},
      {"C2 before another byte", "\xC2" "A", {0xC2, 'A', -1}},
      {"C2 at the end", "\xC2", {0xC2, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.chars) << c.name;
}

// Differs from the stream reader in two ways: a pair of backslashes becomes one, and \0 stays as
// two characters, because a real NUL would end the text right there.
TEST(FileViewerEscapes, InPlaceTranslationHalvesBackslashesAndLeavesNulEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\\\b", "a\\b"},
      {"a\\tb\\nc\\rd", "a\tb\nc\rd"},
      {"\\0", "\\0"},
      {"end\\", "end\\"},
      {"\\x", "\\x"},
      {"\xC2\xA2|\xC2\xA7|\xC2" "A", "\n|\t|\xC2" "A"},
  };
  for (const Case& c : cases) {
    // The translation writes into its buffer, so each case works on a copy and c.in stays intact
    // for the messages.
    std::string text = c.in;
    char* end = FileViewerP_unescapeText(text.data());
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
    // The returned pointer is the new end of the text, which can only shrink: a, two backslashes
    // and b are four characters going in and three coming out.
    EXPECT_EQ(end - text.data(), static_cast<std::ptrdiff_t>(c.out.size())) << c.in;
  }
}

// ---------------------------------------------------------------- the viewer on a page

// A viewer at (10, 10), no outline, no font (13-pixel rows), over a white buffer.
class FileViewer : public acttest::ActTest {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }

  void SetUp() override {
    ActTest::SetUp();
    DRAW_reset();
    TF_reset();
    EDIT_reset();
    KB_reset();
    IN_reset();
    VM_resetState();
    ALR_resetListHooks();
    FILEVIEWER_register();
    // Edit fields open only with this setting on; the test that expects none sets it back to 0.
    cfg.sip = 1;
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = c.pageWidth = 240;
    c.height = c.pageHeight = 140;
    // The size and pixel format are set before the buffer is created, and the assertion stops the
    // setup if that fails, since the next line draws through memDc.
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    c.memDc->fillRect({0, 0, 240, 140}, kWhite);
  }
  void TearDown() override {
    TF_reset();
    DRAW_reset();
    KB_reset();
    KB_resetHooks();
    ActTest::TearDown();
  }

  // Wraps one property and its value as a repaint record. The property number selects the feature:
  // 5 is the content, for instance, 28 the reload period and 50 the wrap mode. Without a condition
  // the record carries an empty one.
  static TeqWRepaint repaint(uint16_t property, TeqWValue v, TeqWCondition condition = {}) {
    TeqWRepaint r;
    r.property = property;
    r.value = std::move(v);
    r.condition = std::move(condition);
    return r;
  }
  // An action that no event triggers: the viewer runs it itself when it publishes the selection.
  // Code 6 writes the line index into the target, 7 the whole line and 10 the column whose
  // zero-based number is in `source`.
  static TeqWAction select(uint16_t code, const char* target, TeqWValue source = value(VK_STRING, "")) {
    return action(TRIG_NO_EVENT, code, value(VK_CO, target), std::move(source));
  }

  // Reads a page with one viewer. The default height of 100 less a 1-pixel border at each end
  // leaves 98 pixels, so seven full rows of 13; many expected values below rest on that.
  FileViewerObject* load(std::vector<TeqWRepaint> repaints, std::vector<TeqWAction> actions = {}, int w = 200,
                         int h = 100) {
    TeqWMPainter mp;
    mp.repaints = std::move(repaints);
    mp.actions = std::move(actions);
    TeqWPainter p;
    p.classNumber = 9;
    p.className = "FileViewerP";
    p.x = 10, p.y = 10, p.w = w, p.h = h;
    const int16_t before = OB_table().count;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& wr) {
      wr.interior(true);
      wr.interiorColor(kWhite);
      wr.outline(false);
      wr.outlineColor(0x000000);
      wr.lineWidth(1);
      wr.painterWithCommonPart(p, mp);
      wr.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    // Without this check, a viewer that failed to load would be mistaken for the object created
    // before it.
    if (OB_table().count == before) return nullptr;
    return reinterpret_cast<FileViewerObject*>(OB_get(OB_table().count - 1));
  }
  // A viewer of the CO "list" holding `text`.
  FileViewerObject* listOf(const char* text, std::vector<TeqWRepaint> more = {}, std::vector<TeqWAction> actions = {}) {
    CO_setValue("list", text);
    // The content record goes in front of the others, so callers pass only the properties their
    // case is about.
    more.insert(more.begin(), repaint(5, value(VK_CO, "list")));
    return load(std::move(more), std::move(actions));
  }
  void writeFile(const char* name, const std::string& text) { lvtest::writeFile(env.dir() + "/" + name, text); }

  static Calls paint(FileViewerObject* o) {
    lvtest::DrawRecorder rec;
    EXPECT_EQ(OB_notify(o->header.id, NE_PAINT, 0, nullptr), o->header.id);
    return rec.top();
  }
  // The texts drawn as cells or rows, in order.
  static std::vector<std::string> textsOf(const Calls& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      // The prefix up to and including the opening quote is 16 characters long, which is where the
      // text starts. It is taken up to the next quote, so a text containing a quote itself would
      // be cut there.
      if (c.rfind("DRAW_textAlpha(\"", 0) != 0) continue;
      out.push_back(c.substr(16, c.find('"', 16) - 16));
    }
    return out;
  }
  // Coordinates are those of the page, not of the viewer. With the box at 10 and a border of 1,
  // row 0 covers y 11 to 23 and row 1 covers 24 to 36.
  static int16_t pressAt(FileViewerObject* o, int16_t x, int16_t y) {
    PressRecord r{x, y, 1, 0, 0, nullptr};
    return OB_notify(o->header.id, NE_PRESS, 0, &r);
  }
  static int16_t releaseAt(FileViewerObject* o, int16_t x, int16_t y) {
    PressRecord r{x, y, 1, 0, 0, nullptr};
    return OB_notify(o->header.id, NE_RELEASE, 0, &r);
  }
  // Column -1 asks for the whole line, 0 and up for a single field. The viewer writes into a
  // buffer of FV_TEXT_SIZE characters that the caller provides.
  static std::string lineText(FileViewerObject* o, int32_t line, int32_t column) {
    char out[FV_TEXT_SIZE];
    FileViewerP_lineText(o, out, line, column);
    return out;
  }
  // Reads a RAM disk file back as a string. "(none)" stands for a file that does not exist, which
  // keeps it apart from an empty one.
  static std::string ram(const char* name) {
    const int32_t h = RD_open(name, "r", 1);
    if (h < 0) return "(none)";
    std::string text;
    for (int32_t c; (c = FS_fileGetc(h)) != -1;) text += static_cast<char>(c);
    FS_close(h);
    return text;
  }
};

// ---------------------------------------------------------------- scans

struct ScanCase {
  const char* name;
  std::string source;
  int32_t lines;
  std::vector<int16_t> starts;  // the column count is their number
};

TEST_F(FileViewer, TextsAndFilesScanAlike) {
  // Starts are percentages of the text width. Without a header the fields of a line share it
  // evenly: three fields give 0, 33 and 66, two give 0 and 50. A header sets them itself, and a
  // start above 100, such as 120, hides its column.
  ScanCase cases[] = {
      {"three fields over one", "a\tb\tc\nd\n", 2, {0, 33, 66}},
      {"a header with a hidden column", "#!note\n#sp;120,0,30,50,70\nx\ty\n", 1, {120, 0, 30, 50, 70}},
      {"-1 ends the header", "#sp;10,-1,50\nx\n", 1, {10}},
      {"a last line without LF", "a\nb", 2, {0}},
      {"escaped TAB and LF", "a\\tb\\nc", 2, {0, 50}},
      {"CR LF lines and empty lines", "a\r\n\r\nb\r\n", 3, {0}},
  };
  for (const ScanCase& c : cases) {
    FileViewerObject* text = listOf(c.source.c_str());
    ASSERT_NE(text, nullptr);
    // parseText takes a writable text, so it gets a copy and the source can still be written to
    // the file afterwards.
    std::string copy = c.source;
    FileViewerP_parseText(text, copy.data());
    writeFile("scan.txt", c.source);
    FileViewerObject* file = load({repaint(5, value(VK_FILE, "scan.txt"))});
    // A FILE source is copied and scanned when the viewer is drawn, so its counts are read only
    // after this paint.
    paint(file);
    for (FileViewerObject* o : {text, file}) {
      const char* kind = o == text ? "text" : "file";
      EXPECT_EQ(o->lineCount, c.lines) << c.name << " " << kind;
      ASSERT_EQ(o->columnCount, static_cast<int16_t>(c.starts.size())) << c.name << " " << kind;
      EXPECT_EQ(std::vector<int16_t>(o->columnStarts, o->columnStarts + o->columnCount), c.starts)
          << c.name << " " << kind;
    }
  }
}

TEST_F(FileViewer, AHeaderKeepsItsFirstFortyStarts) {
  std::string header = "#sp;";
  // Writes the 45 starts 0 to 44. The first FV_MAX_COLUMNS are kept and the rest dropped, so index
  // 39 holds 39.
  for (int i = 0; i < 45; ++i) header += std::to_string(i) + ",";
  FileViewerObject* o = listOf((header + "\nx\n").c_str());
  std::string copy = header + "\nx\n";
  FileViewerP_parseText(o, copy.data());
  EXPECT_EQ(o->columnCount, FV_MAX_COLUMNS);
  EXPECT_EQ(o->columnStarts[39], 39);
}

// ---------------------------------------------------------------- lines and cells

TEST_F(FileViewer, LinesAndColumnsSkipCommentAndHeaderLinesInTextsAndFiles) {
  const std::string source = "#!comment\nfirst\tone\n#sp;0,50\nsecond\tcol\r\nthird";
  writeFile("lines.txt", source);
  FileViewerObject* text = listOf(source.c_str());
  FileViewerObject* file = load({repaint(5, value(VK_FILE, "lines.txt"))});
  struct Case {
    int32_t line, column;
    const char* out;
  } cases[] = {{0, -1, "first\tone"}, {1, -1, "second\tcol"}, {1, 0, "second"}, {1, 1, "col"},
               {2, -1, "third"},      {0, 1, "one"},          {3, -1, ""},        {1, 2, ""}};
  for (FileViewerObject* o : {text, file}) {
    paint(o);
    ASSERT_EQ(o->lineCount, 3);
    for (const Case& c : cases)
      EXPECT_EQ(lineText(o, c.line, c.column), c.out) << (o == text ? "text " : "file ") << c.line << "/" << c.column;
  }
}

TEST_F(FileViewer, DrawingLeavesTheVariablesTextAsItIs) {
  // Translated in place, a second draw would turn the escaped backslash into a line break.
  FileViewerObject* o = listOf("a\\\\nb");
  paint(o);
  paint(o);
  EXPECT_EQ(co("list"), "a\\\\nb");
  EXPECT_EQ(o->lineCount, 1);
  // The text read is the translated copy: two backslashes became one and the n after them stayed a
  // letter, so this is still one line.
  EXPECT_EQ(lineText(o, 0, -1), "a\\nb");
}

TEST_F(FileViewer, RowMarkupColoursTheRowAndHiddenColumnsKeepIt) {
  // The first field holds nothing but the row's background colour and starts at 120, outside the
  // box. The field itself is not drawn, yet its markup must still colour the whole row.
  const std::string source = "#sp;120,0,50\n#sbc;255,0,0#\ta\tb\n";
  writeFile("marked.txt", source);
  for (TeqWValue content : {value(VK_CO, "list"), value(VK_FILE, "marked.txt")}) {
    CO_setValue("list", source.c_str());
    FileViewerObject* o = load({repaint(5, content)});
    const Calls calls = paint(o);
    // The border is the line width (1): the text is 198 pixels wide.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GW_FillRect(11, 11, 198, 13, 0x0000ff)"), calls.end())
        << testing::PrintToString(calls);
    EXPECT_EQ(textsOf(calls), (std::vector<std::string>{"a", "b"}));
    // The text area starts at x 11 and is 198 wide, so the column at 50 % starts at 11 + 99 = 110.
    // Each cell's text begins one pixel further in and is two pixels narrower than its 99: x 12
    // and 111, width 97.
    const std::string a = "DRAW_textAlpha(\"a\", 12, 11, 97, 13, 0x000000, 0x000000, 255)";
    const std::string b = "DRAW_textAlpha(\"b\", 111, 11, 97, 13, 0x000000, 0x000000, 255)";
    EXPECT_NE(std::find(calls.begin(), calls.end(), a), calls.end()) << testing::PrintToString(calls);
    EXPECT_NE(std::find(calls.begin(), calls.end(), b), calls.end());
  }
}

TEST_F(FileViewer, MarkupSetsTextColoursAndCommentLinesAreNeverDrawn) {
  FileViewerObject* o = listOf("#!hidden\n#sfc;0,0,255;blue\n#sbc;0,255,0;#sfc;255,0,0#red on green\nplain\n#last");
  const Calls calls = paint(o);
  EXPECT_EQ(textsOf(calls), (std::vector<std::string>{"blue", "red on green", "plain"}));
  // Returns the last colour in the recorded call, which is the one the #sfc markup sets. ColorRef
  // keeps blue in the high byte, so 0,0,255 reads 0xff0000. A text that was not drawn gives an
  // empty string and fails the comparison.
  auto colourOf = [&](const std::string& text) {
    for (const std::string& c : calls)
      if (c.rfind("DRAW_textAlpha(\"" + text + "\"", 0) == 0) return c.substr(c.rfind("0x"), 8);
    return std::string();
  };
  EXPECT_EQ(colourOf("blue"), "0xff0000");
  EXPECT_EQ(colourOf("red on green"), "0x0000ff");
  EXPECT_EQ(colourOf("plain"), "0x000000");
  EXPECT_EQ(o->lineCount, 4) << "the last line counts though it is not drawn";
}

TEST(FileViewerMarkup, MarkupNeverReachesPastItsNumbers) {
  // The reader skips as many characters as the three numbers take when printed back. "+1, 2,3"
  // prints as "1,2,3", five characters, so the text resumes after "+1, 2" with ",3;y". For -1 the
  // printed form is the longer one, and the skip must then stop where the written numbers end.
  struct Case {
    std::string line;
    const char* text;
  } cases[] = {
      {"#sbc;1,2,3;text", "text"},
      {"#sbc;-1,0,0;x", "x"},         // printed back as 65535,0,0: longer than written
      {"#sfc;2,2,-1", ""},            // at the end of the line
      {"#sbc;+1, 2,3;y", ",3;y"},     // written longer than printed: the rest shows
      {"#sfc;1,2;z", "1,2;z"},        // two numbers are no markup
  };
  for (const Case& c : cases) {
    const FvRowMarkup m = FileViewerP_rowMarkup(c.line.c_str());
    // m.text points into the line itself. Its place is asserted first, because the comparison
    // below would otherwise read beyond the string.
    ASSERT_LE(m.text, c.line.c_str() + c.line.size()) << c.line;
    EXPECT_STREQ(m.text, c.text) << c.line;
  }
}

TEST_F(FileViewer, AMissingFileShowsNotFoundAndHasNoLines) {
  FileViewerObject* o = load({repaint(5, value(VK_FILE, "absent.txt"))});
  EXPECT_EQ(textsOf(paint(o)), (std::vector<std::string>{"Not found!"}));
  EXPECT_EQ(o->lineCount, 0);
  // A source that cannot be opened must not leave an empty private copy behind either.
  EXPECT_EQ(ram(o->privateName), "(none)");
}

TEST_F(FileViewer, FileNamesThatLeaveThePageFoldersAreRefused) {
  std::filesystem::create_directories(env.dir() + "/sub");
  lvtest::writeFile(env.dir() + "/sub/ok.txt", "inside\n");
  // This file really exists, so the names that reach it through ".." are turned down for their
  // form and not because nothing is there.
  writeFile("top.txt", "top\n");
  CO_setValue("folder", "sub");
  // A name too long for the viewer's path is refused, not cut to the name of this file.
  const std::string cutName(VAL_PATH_SIZE - 1, 'r');
  const int32_t h = RD_open(cutName.c_str(), "w", 1);
  // RD_open returns a handle shifted by RD_FILE_HANDLE_BASE. The RD_ calls below want the bare
  // number, hence the subtraction, while the FS_ calls in ram() take the handle as it is.
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  RD_write(h - RD_FILE_HANDLE_BASE, "other\n", 6);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  const std::string tooLong = cutName + ".txt";
  struct Case {
    const char* name;
    bool shown;
  } cases[] = {
      {"sub/ok.txt", true},        {"@CO_folder@/ok.txt", true}, {"sub/../top.txt", false},
      {"../top.txt", false},       {"/etc/hostname", false},     {"\\etc\\hostname", false},
      {"C:\\top.txt", false},      {"sub\\..\\top.txt", false},  {"..", false},
      {cutName.c_str(), true},     {tooLong.c_str(), false},
  };
  for (const Case& c : cases) {
    FileViewerObject* o = load({repaint(5, value(VK_FILE, c.name))});
    const std::vector<std::string> texts = textsOf(paint(o));
    // Checks both directions: a permitted name must show something other than "Not found!", and a
    // refused one exactly that.
    EXPECT_EQ(texts == std::vector<std::string>{"Not found!"}, !c.shown) << c.name << testing::PrintToString(texts);
    EXPECT_EQ(ram(o->privateName) != "(none)", c.shown) << c.name;
  }
}

TEST_F(FileViewer, ViewersFiveAndOneThousandFiveKeepTheirOwnCopies) {
  writeFile("five.txt", "five\n");
  writeFile("other.txt", "one thousand five\n");
  // A new object gets the table's count as its id, so plain fillers bring the count to 5 and later
  // to 1005 before each viewer is loaded. The two ids differ only in their leading digits, so a
  // private name that dropped some of them would make the viewers share a file.
  int16_t filler = -1;
  while (OB_table().count < 5) ASSERT_NE(OB_LoadObj(sizeof(TeqObject), &filler), nullptr);
  FileViewerObject* five = load({repaint(5, value(VK_FILE, "five.txt"))});
  while (OB_table().count < 1005) ASSERT_NE(OB_LoadObj(sizeof(TeqObject), &filler), nullptr);
  FileViewerObject* other = load({repaint(5, value(VK_FILE, "other.txt"))});
  ASSERT_EQ(five->header.id, 5);
  ASSERT_EQ(other->header.id, 1005);
  paint(five);
  paint(other);
  EXPECT_EQ(textsOf(paint(five)), (std::vector<std::string>{"five"}));
  EXPECT_EQ(ram("_FV5"), "five\n");
  EXPECT_EQ(ram("_FV1005"), "one thousand five\n");
  // Deleting the object also removes its private copy from the RAM disk.
  OB_notify(5, NE_DELETE, 0, nullptr);
  EXPECT_EQ(ram("_FV5"), "(none)");
  EXPECT_EQ(ram("_FV1005"), "one thousand five\n") << "deleting viewer 5 keeps the other's file";
}

TEST_F(FileViewer, TheReloadPeriodDecidesWhenTheSourceIsCopiedAgain) {
  // Period 0 copies the source at every draw, 2 at every second one (draws 0 and 2), and -1 only
  // at the first.
  struct Case {
    const char* period;
    std::vector<std::string> shown;  // at draws 0 .. 3, the file changing before each
  } cases[] = {
      {"0", {"v0", "v1", "v2", "v3"}},
      {"2", {"v0", "v0", "v2", "v2"}},
      {"-1", {"v0", "v0", "v0", "v0"}},
  };
  for (const Case& c : cases) {
    FileViewerObject* o = load({repaint(5, value(VK_FILE, "live.txt")), repaint(28, value(VK_STRING, c.period))});
    for (int draw = 0; draw < 4; ++draw) {
      writeFile("live.txt", "v" + std::to_string(draw) + "\n");
      EXPECT_EQ(textsOf(paint(o)), (std::vector<std::string>{c.shown[draw]})) << c.period << " draw " << draw;
    }
  }
}

// A source larger than the RAM disk filled the disk at every draw (the copy read on
// through the whole file), showed "Not found!" and kept the disk full for every other
// use. The copy now ends at the full disk, the part is removed, the viewer says so
// once and tries again only a minute later.
TEST_F(FileViewer, ASourceTooLargeForTheRamDiskIsCopiedAgainOnlyAfterAMinute) {
  lvtest::ManualClock clock;
  // The size takes effect through RD_reset, so it is set first. 64 KB is far below the source of
  // about a million bytes.
  cfg.mem_ramdisk_kb = 64;
  RD_reset();
  std::string big;
  while (big.size() < 1000000) big += "2024-03-01 08:00:00\tPump pressure high\tACTIVE\n";
  writeFile("big.txt", big);
  FileViewerObject* o = load({repaint(5, value(VK_FILE, "big.txt"))});
  // Added up, the draws come at 0, 500, 1000, 59000, 61000 and 61500 ms. A failed copy blocks new
  // ones for a minute, so only the draws at 0 and 61000 try again.
  struct Step {
    int64_t laterMs;
    bool copied;
  } const steps[] = {{0, true}, {500, false}, {500, false}, {58000, false}, {2000, true}, {500, false}};
  for (const Step& s : steps) {
    clock.advanceMs(s.laterMs);
    // Cleared before each draw, so the flag afterwards tells whether this very draw tried to copy
    // and filled the disk.
    RD_clearFull();
    EXPECT_EQ(textsOf(paint(o)), (std::vector<std::string>{"Not found!"}));
    EXPECT_EQ(RD_isFull(), s.copied);
    EXPECT_EQ(ram(o->privateName), "(none)") << "no part of the file is kept";
  }
  const std::string log = env.log();
  const std::string line = "File viewer " + std::to_string(o->header.id) +
                           ": \"big.txt\" does not fit the RAM disk, tried again in a minute\n";
  // Two attempts have failed by now, yet the message may appear only once.
  EXPECT_EQ(lvtest::timesLogged(log, line), 1u) << log;
  // A file that fits is shown at once, whatever the one before it did.
  writeFile("big.txt", "small now\n");
  // The last failed attempt was at 61000 ms; this puts the clock at 121500, past the wait, so the
  // next draw copies again.
  clock.advanceMs(60000);
  EXPECT_EQ(textsOf(paint(o)), (std::vector<std::string>{"small now"}));
  // Puts the size back and resets the disk, so that later tests do not run on the small one.
  cfg.mem_ramdisk_kb = 0;
  RD_reset();
}

// ---------------------------------------------------------------- selection

TEST_F(FileViewer, APressSelectsTheRowAndPublishesIndexLineAndColumnInOrder) {
  // Actions run in list order: "last" first receives the line and then the index, so it ends as
  // "1". Column 1 of the line "b, TAB, 2" is its second field, "2".
  FileViewerObject* o = listOf("a\t1\nb\t2\nc\t3\n", {},
                               {select(6, "index"), select(7, "line"), select(10, "cell", value(VK_STRING, "1")),
                                select(7, "last"), select(6, "last")});
  paint(o);
  EXPECT_EQ(pressAt(o, 20, 10 + 13 + 5), o->header.id);
  EXPECT_EQ(co("index"), "1");
  EXPECT_EQ(co("line"), "b\t2");
  EXPECT_EQ(co("cell"), "2");
  EXPECT_EQ(co("last"), "1") << "the later action wrote last";
  EXPECT_EQ(FileViewerP_selectedIndex(o), 1);
  EXPECT_GE(o->keyGrab, 0) << "the press took the keys";
}

TEST_F(FileViewer, AHoldingCodeFifteenBlocksTheSelection) {
  FileViewerObject* o = listOf("a\nb\n", {}, {select(6, "index"), action(TRIG_NO_EVENT, 15, value(VK_STRING, ""),
                                                                          value(VK_STRING, ""))});
  paint(o);
  // Neither an index nor the -1 of a cleared selection, so anything the press published would
  // replace it visibly.
  CO_setValue("index", "none");
  pressAt(o, 20, 15);
  EXPECT_EQ(co("index"), "none");
  EXPECT_EQ(FileViewerP_selectedIndex(o), -1);
}

TEST_F(FileViewer, AClearedSelectionPublishesMinusOneAndEmptyTexts) {
  FileViewerObject* o = listOf("a\nb\n", {}, {select(6, "index"), select(7, "line")});
  paint(o);
  FileViewerP_selectLine(o, 1);
  FileViewerP_publishSelection(o);
  ASSERT_EQ(co("line"), "b");
  FileViewerP_selectLine(o, 5);
  EXPECT_EQ(FileViewerP_selectedIndex(o), -1);
  EXPECT_EQ(FileViewerP_publishSelection(o), 2);
  EXPECT_EQ(co("index"), "-1");
  EXPECT_EQ(co("line"), "");
}

TEST_F(FileViewer, TheTopArrowWithoutASelectionPicksTheLastRowOfTheLastPage) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "row " + std::to_string(i) + "\n";
  // Property 12 turns the scroll bar on. With 20 rows and seven to a page the last page starts at
  // 20 - 7 = 13, so row 19 is its bottom row.
  FileViewerObject* o = listOf(lines.c_str(), {repaint(12, value(VK_STRING, "1"))}, {select(6, "index")});
  paint(o);
  ASSERT_EQ(o->linesPerPage, 7);
  const int16_t barX = static_cast<int16_t>(o->scrollbar.x + 5);
  EXPECT_EQ(pressAt(o, barX, static_cast<int16_t>(o->scrollbar.y + 5)), o->header.id);
  EXPECT_EQ(FileViewerP_selectedIndex(o), 19);
  EXPECT_EQ(o->firstVisible, 13);
  EXPECT_TRUE(o->scrollbar.flags & SB_UP_PRESSED);
  releaseAt(o, barX, static_cast<int16_t>(o->scrollbar.y + 5));
  EXPECT_FALSE(o->scrollbar.flags & SB_UP_PRESSED);
  // The bottom arrow moves the selection back down to the end, no further.
  pressAt(o, barX, static_cast<int16_t>(o->scrollbar.y + o->scrollbar.h - 5));
  EXPECT_EQ(FileViewerP_selectedIndex(o), 19);
}

TEST_F(FileViewer, WithoutSelectionActionsPressesAndArrowsOnlyScroll) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "row " + std::to_string(i) + "\n";
  FileViewerObject* o = listOf(lines.c_str(), {repaint(12, value(VK_STRING, "1"))});
  paint(o);
  pressAt(o, 20, 15);
  EXPECT_EQ(FileViewerP_selectedIndex(o), -1);
  // One press on the bottom arrow scrolls by one row, and no row becomes selected because the
  // viewer has no action to publish a selection to.
  pressAt(o, static_cast<int16_t>(o->scrollbar.x + 5), static_cast<int16_t>(o->scrollbar.y + o->scrollbar.h - 5));
  EXPECT_EQ(o->firstVisible, 1);
  EXPECT_EQ(textsOf(paint(o)).front(), "row 1");
}

TEST_F(FileViewer, MultipleSelectionMarksAtMostThirtyOneLines) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += std::to_string(i) + "\n";
  FileViewerObject* o = listOf(lines.c_str(), {repaint(48, value(VK_STRING, "1"))}, {select(6, "index")});
  paint(o);
  for (int line = 0; line < 32; ++line) {
    o->firstVisible = line;
    pressAt(o, 20, 12);
  }
  ASSERT_EQ(o->markedCount, FV_MAX_MARKED);
  EXPECT_EQ(o->marked[30], 30);
  o->firstVisible = 31;
  EXPECT_FALSE(FileViewerP_isRowSelected(o, 0)) << "the 32nd press was ignored";
  o->firstVisible = 4;
  pressAt(o, 20, 12);
  EXPECT_EQ(o->markedCount, FV_MAX_MARKED - 1);
  EXPECT_FALSE(FileViewerP_isRowSelected(o, 0)) << "a marked line pressed again is removed";
  EXPECT_TRUE(FileViewerP_isRowSelected(o, 1));
}

TEST_F(FileViewer, TheSelectLineVariableActsOnceButNotAtTheFirstDraw) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += std::to_string(i) + "\n";
  CO_setValue("goto", "12");
  FileViewerObject* o = listOf(lines.c_str(), {repaint(49, value(VK_CO, "goto"))}, {select(7, "line")});
  paint(o);
  EXPECT_EQ(co("goto"), "12") << "the first draw leaves the command alone";
  EXPECT_EQ(FileViewerP_selectedIndex(o), -1);
  // The second draw carries out the command, publishes the line and empties the variable. That is
  // why the third draw finds nothing to do.
  paint(o);
  EXPECT_EQ(FileViewerP_selectedIndex(o), 12);
  EXPECT_EQ(o->firstVisible, 12 - 7 + 1) << "scrolled into view";
  EXPECT_EQ(co("goto"), "");
  EXPECT_EQ(co("line"), "12");
  paint(o);
  EXPECT_EQ(FileViewerP_selectedIndex(o), 12);
}

TEST_F(FileViewer, AValueWrittenIntoTheIndexVariableMovesTheSelection) {
  FileViewerObject* o = listOf("a\nb\nc\n", {}, {select(6, "index"), select(7, "line")});
  paint(o);
  CO_setValue("index", "2");
  paint(o);
  EXPECT_EQ(FileViewerP_selectedIndex(o), 2);
  EXPECT_EQ(co("line"), "c");
  CO_setValue("index", "9");
  paint(o);
  EXPECT_EQ(FileViewerP_selectedIndex(o), 2) << "beyond the end: the last line";
  EXPECT_EQ(co("index"), "2");
}

// ---------------------------------------------------------------- keys

TEST_F(FileViewer, UpAndDownMoveTheSelectionOnTheKeyPressOnly) {
  FileViewerObject* o = listOf("a\nb\nc\nd\n", {}, {select(6, "index")});
  paint(o);
  pressAt(o, 20, 15);
  ASSERT_EQ(co("index"), "0");
  // The press made the viewer take over the arrow keys, so DOWN is now bound to it and not to the
  // focus movement.
  ASSERT_EQ(KB_binding("DOWN")->object, o->header.id);
  struct Step {
    const char* key;
    int32_t kind;
    const char* index;
  } steps[] = {{"DOWN", KB_RELEASE, "0"}, {"DOWN", KB_PRESS, "1"}, {"DOWN", KB_PRESS, "2"},
               {"UP", KB_RELEASE, "2"},   {"UP", KB_PRESS, "1"},   {"UP", KB_BOTH, "0"}};
  // The steps build on each other from row 0. Releases leave the index alone, while KB_BOTH moves
  // it as a press does.
  for (const Step& s : steps) {
    KB_pushKey(s.kind, 0, s.key);
    KB_dispatchQueue();
    EXPECT_EQ(co("index"), s.index) << s.key << " " << s.kind;
  }
  // ENTER publishes and gives the keys back; ESC after a new grab restores the old selection.
  KB_pushKey(KB_PRESS, 0, "ENTER");
  KB_dispatchQueue();
  EXPECT_LT(o->keyGrab, 0);
  EXPECT_EQ(KB_binding("DOWN")->event, NE_FOCUS_NEXT);
  EXPECT_EQ(KB_binding("DOWN")->object, -1);
  // Taking the keys again remembers selection 0. ESC must bring it back although the selection has
  // moved in the meantime, and give up the keys as ENTER does.
  FileViewerP_enter(o);
  FileViewerP_moveSelection(o, 2);
  KB_pushKey(KB_PRESS, 0, "ESC");
  KB_dispatchQueue();
  EXPECT_EQ(FileViewerP_selectedIndex(o), 0);
  EXPECT_LT(o->keyGrab, 0);
}

// ---------------------------------------------------------------- wrap mode, alpha and grid

TEST_F(FileViewer, WrappedParagraphsCountTheRowsTheyTake) {
  // Seven rows fit the box; the first paragraph needs more.
  std::string longParagraph;
  for (int i = 0; i < 60; ++i) longParagraph += "word" + std::to_string(i) + " ";
  writeFile("wrap.txt", longParagraph + "\n\nsecond paragraph\n");
  FileViewerObject* file = load({repaint(5, value(VK_FILE, "wrap.txt")), repaint(50, value(VK_STRING, "1"))});
  const std::vector<std::string> texts = textsOf(paint(file));
  ASSERT_FALSE(texts.empty());
  const int32_t drawn = static_cast<int32_t>(texts.size());
  EXPECT_EQ(drawn, 7);
  // Seven rows were drawn. The part of the first paragraph that did not fit adds one and the
  // second paragraph another, so nine; the empty line between them only separates paragraphs in a
  // file.
  EXPECT_EQ(file->lineCount, drawn + 1 + 1) << "the overflow and the second paragraph count one each";
  for (const std::string& t : texts) EXPECT_NE(t.back(), ' ') << t;

  // From a text every line is a paragraph, empty ones too.
  FileViewerObject* text = listOf("one\n\ntwo", {repaint(50, value(VK_STRING, "1"))});
  EXPECT_EQ(textsOf(paint(text)), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(text->lineCount, 3);
}

TEST_F(FileViewer, WrappingBreaksAfterSignsAndSlashesAndKeepsLongWordsWhole) {
  FileViewerObject* o = listOf("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b/c-d+e",
                               {repaint(50, value(VK_STRING, "1"))});
  // Narrowed after loading, so that the 48 letters cannot fit in one row and the only place to
  // break is after the word.
  o->mpainter.w = 60;
  const std::vector<std::string> texts = textsOf(paint(o));
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") << "a word wider than the box stays whole";
  EXPECT_EQ(texts[1].rfind("b/", 0), 0u) << testing::PrintToString(texts);
}

TEST_F(FileViewer, OverallAlphaZeroDrawsNothingButTheViewerStaysPressable) {
  FileViewerObject* o = listOf("a\nb\n", {repaint(105, value(VK_STRING, "0"))}, {select(6, "index")});
  EXPECT_TRUE(paint(o).empty());
  EXPECT_EQ(pressAt(o, 20, 15), o->header.id);
  // Hexadecimal values are accepted. The alpha ends up in the top byte of textColor, above the
  // three colour bytes.
  FileViewerObject* half = listOf("a\n", {repaint(105, value(VK_STRING, "0x80"))});
  EXPECT_EQ(textsOf(paint(half)).size(), 1u);
  EXPECT_EQ(half->textColor >> 24, 0x80u);
}

TEST_F(FileViewer, GridLinesFollowRowsAndColumnStarts) {
  FileViewerObject* o = listOf("#sp;0,25,150\na\tb\tc\n", {repaint(10, value(VK_STRING, "1")),
                                                           repaint(11, value(VK_STRING, "1"))});
  lvtest::DrawRecorder rec;
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  const Calls lines = rec.named("GW_DrawLine");
  // Rows every 13 pixels below the border; one column line at 25 %, none for 0 and 150.
  EXPECT_EQ(lines.front(), "GW_DrawLine(11, 24, 209, 24, 0x000000, 1)");
  // The seventh row line: 11 + 7 * 13 = 102. An eighth would fall at 115, below the box. The
  // column at 25 % sits at 11 + 49 = 60, which makes eight lines in all.
  EXPECT_EQ(lines[6], "GW_DrawLine(11, 102, 209, 102, 0x000000, 1)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GW_DrawLine(60, 11, 60, 109, 0x000000, 1)"), lines.end())
      << testing::PrintToString(lines);
  EXPECT_EQ(lines.size(), 8u);
}

TEST_F(FileViewer, HiddenAndCoveredViewersDrawNothing) {
  for (uint16_t property : {2, 51, 116}) {
    FileViewerObject* o = listOf("a\n", {repaint(property, value(VK_STRING, "1"))});
    EXPECT_TRUE(paint(o).empty()) << property;
    // All three properties suppress the drawing, but only 116 marks the object as blocked as well.
    EXPECT_EQ((o->header.state & PAINTER_STATE_BLOCKED) != 0, property == 116);
  }
}

// ---------------------------------------------------------------- editing

TEST_F(FileViewer, AReleaseOpensTheEditFieldAndEnterWritesTheContent) {
  CO_setValue("note", "old text");
  FileViewerObject* o = load({repaint(5, value(VK_CO, "note"))},
                             {action(TRIG_MOUSE_UP, 3, value(VK_STRING, ""), value(VK_STRING, ""))});
  paint(o);
  // An earlier keypad's limit that no reply carried does not hold for the viewer's text.
  std::snprintf(KP_state().limitWithoutValue, sizeof KP_state().limitWithoutValue, "%s", "Plc.Max");
  releaseAt(o, 30, 30);
  const EditFieldRecord& r = KP_state().editRecord;
  ASSERT_TRUE(o->mode & FV_MODE_EDIT_OPEN);
  EXPECT_EQ(r.objectId, o->header.id);
  EXPECT_STREQ(r.text, "old text");
  EXPECT_EQ(KB_binding("LEFT")->object, o->header.id) << "an edit action takes the side keys too";
  EXPECT_TRUE(paint(o).empty()) << "nothing is drawn under the open field";

  // The new text has to be handed over before ENTER is dispatched, because ENTER closes the field
  // and writes that text to the CO.
  EDIT_handOverText(o->header.id, "new text");
  KB_pushKey(KB_PRESS, 0, "ENTER");
  KB_dispatchQueue();
  EXPECT_EQ(co("note"), "new text");
  EXPECT_FALSE(o->mode & FV_MODE_EDIT_OPEN);
  // Closing the field must give back all four keys; one left bound would keep sending its presses
  // to this viewer.
  for (const char* key : {"UP", "DOWN", "LEFT", "RIGHT"}) EXPECT_EQ(KB_binding(key)->object, -1) << key;
  EXPECT_FALSE(paint(o).empty());
}

TEST_F(FileViewer, WithoutTheSipSettingNoEditFieldOpens) {
  cfg.sip = 0;
  CO_setValue("note", "text");
  FileViewerObject* o = load({repaint(5, value(VK_CO, "note"))},
                             {action(TRIG_MOUSE_UP, 3, value(VK_STRING, ""), value(VK_STRING, ""))});
  paint(o);
  releaseAt(o, 30, 30);
  EXPECT_FALSE(o->mode & FV_MODE_EDIT_OPEN);
  // -1 means that no edit field has been set up for an object, so the release left the keypad
  // state untouched.
  EXPECT_EQ(KP_state().editRecord.objectId, -1);
}

TEST_F(FileViewer, AnswersItsClassAndTheFocusQuestion) {
  FileViewerObject* o = listOf("a\n");
  EXPECT_EQ(OB_notify(o->header.id, NE_CLASS, 0, nullptr), FV_CLASS);
  paint(o);
  EXPECT_EQ(OB_notify(o->header.id, NE_FOCUSABLE, 0, nullptr), 1) << "a filled viewer with content";
}

}  // namespace
