// Screen captures as BMP files (checked byte by byte, and read back with
// ImageMagick and Python when they are installed), the capture's file name,
// and the pixel-format conversions.
#include "draw/draw_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/os_page_files.h"
#include "draw/draw_prim.h"
#include "draw_fixture.h"
#include "support/full_disk.h"
#include "support/required_peer.h"

using namespace drawtest;

namespace {

// Reads four bytes, lowest first. The cast to uint8_t comes before widening because char may be
// signed, and a byte such as 0x96 would otherwise spread its sign into the upper bits.
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
         (uint32_t(uint8_t(b[at + 3])) << 24);
}
uint32_t le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8); }

// Standard output of a command, or nullopt when it could not run.
std::optional<std::string> run(const std::string& command) {
  // The command goes through the shell, so callers quote paths and format strings themselves.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A non-zero exit counts as a failure too, even if the command printed something, so callers
  // need to check for nullopt before using the text.
  if (status != 0) return std::nullopt;
  return out;
}

// Supplies the page name that replaces <view> in capture names and that the save dialog proposes.
const char* mainPage() { return "main"; }

// Installs the page-name hook after the base set-up, so each capture test runs on a page called
// main.
class Capture : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    DRAW_hooks().currentPageName = mainPage;
  }
  // A page with a red top-left pixel and a blue bottom-right one.
  void drawPage(int32_t w, int32_t h, int32_t bpp) {
    makeBuffer(w, h, bpp);
    GW_SetPixel(0, 0, kRed);
    GW_SetPixel(w - 1, h - 1, kBlue);
    // The green centre pixel gives the external readers a third point; on a page of 101 by 50 it
    // lies at (50, 25).
    GW_SetPixel(w / 2, h / 2, pgfx::rgb(0, 255, 0));
  }
  std::string saved(const char* name) { return lvtest::readFile(dir.file(name)); }
};

// Pairs the depth of the back buffer with the depth and row length expected in the file. The two
// depths differ for 32 bits, which is saved as 24.
struct BmpCase {
  int32_t bitsPerPixel;
  uint32_t depth;
  uint32_t rowSize;
};

void PrintTo(const BmpCase& c, std::ostream* os) {
  *os << c.bitsPerPixel << " bits, depth " << c.depth << ", rows of " << c.rowSize << " bytes";
}

class CaptureBmp : public Capture, public ::testing::WithParamInterface<BmpCase> {};

// Checks each header field at its byte offset, then the marked pixels and the row padding. The
// width of 101 is odd on purpose of the check: rows then need padding at both file depths.
TEST_P(CaptureBmp, HeadersRowsAndPixels) {
  const BmpCase& c = GetParam();
  drawPage(101, 50, c.bitsPerPixel);
  GW_SaveScreenshot("shot.bmp");
  std::string b = saved("shot.bmp");
  uint32_t image = 50 * c.rowSize;
  // Stops the test if the size is wrong, because the reads below index the string at fixed
  // offsets. With rows of 304 bytes the file has 54 + 15200 = 15254 bytes.
  ASSERT_EQ(b.size(), 54 + image);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 54 + image);
  EXPECT_EQ(le32(b, 6), 0u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 101u);
  EXPECT_EQ(le32(b, 22), 50u);
  EXPECT_EQ(le16(b, 26), 1u);
  EXPECT_EQ(le16(b, 28), c.depth);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), image);
  EXPECT_EQ(le32(b, 38), 2835u);
  EXPECT_EQ(le32(b, 42), 2835u);
  EXPECT_EQ(le32(b, 46), 0u);
  EXPECT_EQ(le32(b, 50), 0u);

  // Rows bottom-up: the top-left pixel starts the last row.
  size_t topLeft = 54 + 49 * size_t(c.rowSize);
  // The bottom row is stored first, so its last pixel lies 100 pixels after the header: at 54 +
  // 300 = 354 for 24 bits.
  size_t bottomRight = 54 + 100 * (c.depth / 8);
  if (c.depth == 24) {
    // Pixels are stored blue, green, red. The explicit length is needed because the literal
    // contains zero bytes, at which a plain C string would end.
    EXPECT_EQ(b.substr(topLeft, 3), std::string("\x00\x00\xFF", 3));
    EXPECT_EQ(b.substr(bottomRight, 3), std::string("\xFF\x00\x00", 3));
    EXPECT_EQ(b.substr(54 + 3, 3), std::string("\xFF\xFF\xFF", 3));
  } else {
    // 16-bit files use 5-5-5 pixels, with red in bits 10 to 14 and blue in bits 0 to 4.
    EXPECT_EQ(le16(b, topLeft), 0x7C00u);
    EXPECT_EQ(le16(b, bottomRight), 0x001Fu);
    EXPECT_EQ(le16(b, 54 + 2), 0x7FFFu);
  }
  // Padding is zero.
  for (size_t row = 0; row < 50; ++row)
    for (size_t at = 101 * (c.depth / 8); at < c.rowSize; ++at) EXPECT_EQ(b[54 + row * c.rowSize + at], 0);
}

TEST_P(CaptureBmp, ReadBackByImageMagick) {
  LV_REQUIRE_PEER(lvtest::programOnPath("identify") && lvtest::programOnPath("convert"),
                  "ImageMagick (identify, convert) is not installed", "imagemagick");
  const BmpCase& c = GetParam();
  drawPage(101, 50, c.bitsPerPixel);
  GW_SaveScreenshot("shot.bmp");
  std::string path = dir.file("shot.bmp");
  // The single quotes keep the shell from splitting the format at its spaces.
  auto info = run("identify -format '%m %w %h %[bit-depth]' '" + path + "'");
  ASSERT_TRUE(info) << "identify could not read " << path;
  EXPECT_EQ(info->substr(0, 3), "BMP");
  EXPECT_NE(info->find(" 101 50 "), std::string::npos) << *info;
  // Asks for the three pixels set by drawPage, in the order red, blue, green.
  auto pixels = run("convert '" + path + "' -format '%[pixel:p{0,0}] %[pixel:p{100,49}] %[pixel:p{50,25}]' info:");
  ASSERT_TRUE(pixels);
  // Versions of ImageMagick print a colour by name or by value.
  EXPECT_TRUE(*pixels == "srgb(255,0,0) srgb(0,0,255) srgb(0,255,0)" || *pixels == "red blue lime") << *pixels;
}

TEST_P(CaptureBmp, ReadBackByPython) {
  LV_REQUIRE_PEER(lvtest::programOnPath("python3"), "python3 is not installed", "python3");
  const BmpCase& c = GetParam();
  drawPage(101, 50, c.bitsPerPixel);
  GW_SaveScreenshot("shot.bmp");
  // A reader written from the file format: headers, then the pixel at (x, y).
  static const char kReader[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
magic, size, _, _, offset = struct.unpack_from('<2sIHHI', data, 0)
hsize, w, h, planes, bpp, comp, isize = struct.unpack_from('<IiiHHII', data, 14)
assert magic == b'BM' and size == len(data) and hsize == 40 and planes == 1 and comp == 0
row = ((w * bpp + 31) // 32) * 4
assert isize == row * abs(h)
def pixel(x, y):
    at = offset + (h - 1 - y) * row + x * bpp // 8
    if bpp == 24:
        b, g, r = data[at], data[at + 1], data[at + 2]
    else:
        v = data[at] | data[at + 1] << 8
        r, g, b = (v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3
    return '%02x%02x%02x' % (r, g, b)
print(w, h, bpp, row, pixel(0, 0), pixel(100, 49), pixel(50, 25), pixel(1, 0))
)";
  std::string script = dir.file("read_bmp.py");
  lvtest::writeFile(script, kReader);
  // A failed assert in the script ends Python with a non-zero status, which run turns into
  // nullopt.
  auto out = run("python3 '" + script + "' '" + dir.file("shot.bmp") + "'");
  ASSERT_TRUE(out) << "the reader failed on the file";
  // 5-bit channels read back as their top bits.
  std::string colours = c.depth == 24 ? "ff0000 0000ff 00ff00 ffffff" : "f80000 0000f8 00f800 f8f8f8";
  // In the 16-bit case a full channel is 31, and 31 shifted left by 3 is 248, hence f8 in place of
  // ff.
  std::string expected =
      "101 50 " + std::to_string(c.depth) + " " + std::to_string(c.rowSize) + " " + colours + "\n";
  EXPECT_EQ(*out, expected);
}

// Rows are padded to a multiple of four bytes: 101 * 3 = 303 becomes 304, and 101 * 2 = 202
// becomes 204. The last argument names the cases bpp32, bpp16 and bpp24.
INSTANTIATE_TEST_SUITE_P(Capture, CaptureBmp,
                         ::testing::Values(BmpCase{32, 24, 304}, BmpCase{16, 16, 204}, BmpCase{24, 24, 304}),
                         [](const auto& info) { return "bpp" + std::to_string(info.param.bitsPerPixel); });

// The page size and the buffer size are set apart here; the capture takes the smaller of the two
// in each direction, so it never reads past the buffer.
TEST_F(Capture, NoMoreThanTheBackBufferHolds) {
  drawPage(120, 80, 32);
  DRAW_ctx().pageWidth = 400;
  DRAW_ctx().pageHeight = 300;
  GW_SaveScreenshot("big.bmp");
  std::string b = saved("big.bmp");
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(le32(b, 18), 120u);
  EXPECT_EQ(le32(b, 22), 80u);
  // 120 pixels of 3 bytes make 360, already a multiple of four, so there is no padding.
  EXPECT_EQ(b.size(), 54u + 80u * 360u);
  // A smaller page is cut from the top left.
  DRAW_ctx().pageWidth = 10;
  DRAW_ctx().pageHeight = 5;
  GW_SaveScreenshot("small.bmp");
  std::string s = saved("small.bmp");
  EXPECT_EQ(le32(s, 18), 10u);
  EXPECT_EQ(le32(s, 22), 5u);
  // Rows of 10 pixels take 30 bytes, padded to 32. The top row is the fifth one stored, so the red
  // pixel of the page's corner starts at 54 + 4 * 32 = 182.
  EXPECT_EQ(s.substr(54 + 4 * 32, 3), std::string("\x00\x00\xFF", 3));
}

// Keeps the name the dialog was offered, for the test to check after the capture call returns.
std::string dialogChoice;
// Has to be set before operatorChooses runs, since that function hands it back as the chosen path.
std::string operatorPath;
// Returns false for a cancelled dialog and leaves the output path untouched.
bool cancelDialog(const char* proposed, std::string&) {
  dialogChoice = proposed;
  return false;
}
bool operatorChooses(const char* proposed, std::string& chosen) {
  dialogChoice = proposed;
  chosen = operatorPath;
  return true;
}

// Names come from page data: only their file-name part is used, in the capture folder.
TEST_F(Capture, NamesAreConfinedToTheCaptureFolder) {
  drawPage(20, 10, 32);
  // Covers folders, climbing paths, absolute paths and backslashes. The placeholder is matched
  // with its case, so <VIEW> stays as written, and a name without a usable last part writes
  // nothing.
  struct Case {
    const char* name;
    const char* file;  // written into the capture folder; "" for nothing
  } cases[] = {
      {"captures/<view>.bmp", "main.bmp"},
      {"prefix_<view>.bmp", "prefix_main.bmp"},
      {"../../outside.bmp", "outside.bmp"},
      {"/tmp/absolute.bmp", "absolute.bmp"},
      {"C:\\temp\\win.bmp", "win.bmp"},
      {"<VIEW>.bmp", "<VIEW>.bmp"},
      {"folder/..", ""},
      {"folder/", ""},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty folder, so a file found afterwards must come from that case.
    std::filesystem::remove_all(dir.path() + "/caps");
    std::filesystem::create_directories(dir.path() + "/caps");
    // The folder ends in a backslash here, which has to work as a separator as well.
    std::strcpy(cfg.storage_path, (dir.path() + "/caps\\").c_str());
    GW_SaveScreenshot(c.name);
    std::vector<std::string> files;
    // Searches subfolders too, so a capture placed deeper than the folder itself would still be
    // counted.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() + "/caps"))
      files.push_back(e.path().filename().string());
    if (c.file[0] == '\0') {
      EXPECT_TRUE(files.empty()) << c.name;
    } else {
      ASSERT_EQ(files.size(), 1u) << c.name;
      EXPECT_EQ(files[0], c.file) << c.name;
    }
  }
  EXPECT_FALSE(lvtest::fileExists(dir.path() + "/outside.bmp"));
  // This path is outside the test's own folder, so a file of that name already on the machine
  // would also fail the check.
  EXPECT_FALSE(lvtest::fileExists("/tmp/absolute.bmp"));
  // Without a storage folder the application folder takes the captures.
  cfg.storage_path[0] = '\0';
  EXPECT_EQ(GW_CaptureFolder(), dir.path() + "/");
  GW_SaveScreenshot("sub/app.bmp");
  EXPECT_TRUE(lvtest::fileExists(dir.file("app.bmp")));

  // The program's own files there are never a capture's.
  std::strcpy(cfg.perco_file, "LumaviewTor_perco.xml");
  OS_setOwnFileNames({"LumaviewTor.xml"});
  // Plants known contents, so that overwriting one of these files shows up when they are read
  // back.
  for (const char* own : {"LumaviewTor.xml", "LumaviewTor.xml.bad", "LumaviewTor_perco.xml"})
    lvtest::writeFile(dir.file(own), "the program's");
  // The same folder is reached in two ways, as the default for an empty setting and as an explicit
  // storage path; the refusal must hold for both.
  for (const std::string& folder : {std::string(), dir.path() + "/"}) {
    std::strcpy(cfg.storage_path, folder.c_str());
    // The names vary in case, leading folders and the .bad ending, so comparing the raw text with
    // the list would not be enough to refuse them.
    for (const char* name : {"LumaviewTor.xml", "captures/lumaviewtor.XML", "LumaviewTor.xml.bad",
                             "C:/x/LumaviewTor_perco.xml", "draw_log.txt"}) {
      GW_SaveScreenshot(name);
      EXPECT_NE(logText().find(std::string("Screen capture: file name \"") + name + "\" refused"), std::string::npos)
          << name;
    }
    for (const char* own : {"LumaviewTor.xml", "LumaviewTor.xml.bad", "LumaviewTor_perco.xml"})
      EXPECT_EQ(lvtest::readFile(dir.file(own)), "the program's") << own;
    // BM is the signature at the start of a BMP file.
    EXPECT_EQ(logText().find("BM"), std::string::npos) << "a capture over the log";
  }
  // Clears the list and the storage path, which are shared state outside this test.
  OS_setOwnFileNames({});
  cfg.storage_path[0] = '\0';
}

TEST_F(Capture, WithoutANameTheOperatorChooses) {
  drawPage(20, 10, 32);
  DRAW_hooks().saveFileDialog = cancelDialog;
  GW_SaveScreenshot(nullptr);
  // The proposal is the page name with .bmp added, and it is made even though the dialog is then
  // cancelled.
  EXPECT_EQ(dialogChoice, "main.bmp");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".bmp") << "cancelled, yet " << e.path();
  // The operator's path is used as chosen, folders and all.
  std::filesystem::create_directories(dir.path() + "/chosen");
  operatorPath = dir.path() + "/chosen/pick.bmp";
  DRAW_hooks().saveFileDialog = operatorChooses;
  // An empty name leads to the dialog just as a null one does.
  GW_SaveScreenshot("");
  EXPECT_TRUE(lvtest::fileExists(operatorPath));
}

TEST_F(Capture, NothingBelowSixteenBitsOrWhenTheFileCannotBeMade) {
  drawPage(20, 10, 32);
  // Changes only the recorded depth; the buffer stays at 32 bits, so putting the value back below
  // is enough to go on.
  DRAW_ctx().bitsPerPixel = 8;
  GW_SaveScreenshot("eight.bmp");
  EXPECT_FALSE(lvtest::fileExists(dir.file("eight.bmp")));
  DRAW_ctx().bitsPerPixel = 32;
  // The folder is deliberately not created, so opening the file fails and the log line is
  // expected.
  std::strcpy(cfg.storage_path, (dir.path() + "/missing/").c_str());
  GW_SaveScreenshot("x.bmp");
  EXPECT_NE(logText().find("Screen capture: cannot create"), std::string::npos);

  // A capture that does not fit on the disk (writes fail past 256 bytes) keeps the
  // one taken before and leaves nothing beside it.
  cfg.storage_path[0] = '\0';
  GW_SaveScreenshot("kept.bmp");
  const std::string before = saved("kept.bmp");
  // The new page is a different size, so a replaced file could not equal the old one. It needs 54
  // + 30 * 120 = 3654 bytes, far over the limit of 256.
  drawPage(40, 30, 32);
  // The limit is set in a child process so that it cannot affect later writes of the test program.
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(256);
    GW_SaveScreenshot("kept.bmp");
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(saved("kept.bmp") == before) << "the capture taken before is whole";
  std::vector<std::string> left = lvtest::entriesOf(dir.path());
  // Counts names starting with a dot, so a hidden partial file left in the folder would be
  // noticed.
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }), 0)
      << ::testing::PrintToString(left);
}

TEST_F(Capture, PixelFormatConversions) {
  DrawContext& c = DRAW_ctx();
  // A 5-6-5 screen.
  c.bitsPerPixel = 16;
  c.redMask = 0xF800;
  c.greenMask = 0x07E0;
  c.blueMask = 0x001F;
  // Splits a channel mask into the position of its lowest bit and the number of values it can
  // hold: 0xF800 has five bits from bit 11, giving shift 11 and range 32.
  GW_MaskShiftScale(c.redMask, &c.redShift, &c.redRange);
  GW_MaskShiftScale(c.greenMask, &c.greenShift, &c.greenRange);
  GW_MaskShiftScale(c.blueMask, &c.blueShift, &c.blueRange);
  EXPECT_EQ(c.redShift, 11);
  EXPECT_EQ(c.redRange, 32u);
  EXPECT_EQ(c.greenRange, 64u);
  EXPECT_EQ(GW_ColorToPixel(0xFFFFFF), 0xFFFFu);
  // Colours carry red in the low byte, so 0x0000FF fills the red mask at the top of the pixel.
  EXPECT_EQ(GW_ColorToPixel(0x0000FF), 0xF800u);
  uint8_t r, g, b;
  GW_PixelToRgb(0xFFFF, &r, &g, &b);
  EXPECT_EQ(r, 255);
  // The way back is not exact for green: its 6-bit maximum of 63 returns as 63 * 4 = 252, while
  // full red and blue return as 255.
  EXPECT_EQ(g, 252);
  EXPECT_EQ(b, 255);
  uint16_t shift;
  uint32_t range;
  // An empty mask has no lowest bit; the shift ends at 32 and the range is 1.
  GW_MaskShiftScale(0, &shift, &range);
  EXPECT_EQ(shift, 32);
  EXPECT_EQ(range, 1u);
  // The 16-bit back buffer's own masks come from the probe: 5-5-5.
  makeBuffer(101, 3, 16);
  EXPECT_EQ(c.redMask, 0x7C00u);
  EXPECT_EQ(c.greenMask, 0x03E0u);
  // The buffer is stored bottom-up, so with 3 rows y = 2 is at the start of the memory and y = 1
  // lies one row of 204 bytes further on.
  EXPECT_EQ(GW_PixelAddress(0, 2), c.bits);
  EXPECT_EQ(GW_PixelAddress(1, 2), c.bits + 2);
  EXPECT_EQ(GW_PixelAddress(0, 1), c.bits + 204);
  // Negative coordinates are moved to 0, but those past the right or lower edge give null, which a
  // caller has to check for.
  EXPECT_EQ(GW_PixelAddress(-5, -5), GW_PixelAddress(0, 0));
  EXPECT_EQ(GW_PixelAddress(101, 0), nullptr);
  EXPECT_EQ(GW_PixelAddress(0, 3), nullptr);
  GW_SetPixel(7, 1, kRed);
  uint8_t* p = GW_PixelAddress(7, 1);
  // Joins the two bytes with the low one first and compares them with the converted colour, so
  // pixel writing, addressing and conversion must agree.
  EXPECT_EQ(uint32_t(p[0] | p[1] << 8), GW_ColorToPixel(kRed));
}

}  // namespace
