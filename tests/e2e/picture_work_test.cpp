// Pictures that cost the real program more than a picture may, on a page of our own
// (offscreen): an SVG of thousands of shapes must not silence the log for the rest
// of the run, and a small JPEG of thousands of cheap scans or a PNG of compressed
// texts (alone or inside an icon) must not hold the page run while the next
// picture waits.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "one_page_app.h"

namespace {

// Two pictures side by side: `first`, then a missing one whose line tells that the
// page run went on to it.
std::string twoPictures(const std::string& first) {
  return "version 105\n"
         "dimension 640 400\n"
         "background #E8ECF0\n"
         "font \"Liberation Sans\" 0 14\n"
         "interior off\n"
         "painter IButtonP 20 20 200 200 type=22\n"
         "  repaint 1 FILE:" + first + "\n"
         "end\n"
         "painter IButtonP 300 20 100 100 type=22\n"
         "  repaint 1 FILE:later.png\n"
         "end\n";
}

class PictureWork : public e2e::OnePageApp {
 protected:
  // Runs the page of `first` and the missing picture until the page run reached the
  // latter, and answers the log of the whole run.
  std::string runUntilTheNextPicture(const std::string& first) {
    const std::string page = twoPictures(first);
    writeApp(page.c_str());
    startApp();
    EXPECT_TRUE(waitRunning()) << logText();
    EXPECT_TRUE(e2e::waitForText(log(), " Image file not found [later.png]", 90)) << logText();
    return stopApp();
  }
};

// 5,000 outlined rectangles fill the util heap's block table: the drawing stops there
// with one line. It used to log a line for every block past the table, about 16,500 a
// try, and the 1 MB log stopped within a second: the lines of the rest of the run
// (here the shutdown's) were lost.
TEST_F(PictureWork, ASvgOfThousandsOfShapesLeavesTheLogAlive) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'>";
  for (int i = 0; i < 5000; ++i)
    svg += "<rect x='" + std::to_string(i % 190) + "' y='" + std::to_string((i / 190) % 190) +
           "' width='8' height='8' fill='none' stroke='red'/>";
  lvtest::writeFile(app_.file("shapes.svg"), svg + "</svg>");
  const std::string text = runUntilTheNextPicture("shapes.svg");
  EXPECT_EQ(text.find("STOP LOGGER"), std::string::npos);
  EXPECT_NE(text.find("VM: on detroy"), std::string::npos) << "the shutdown's lines are in the log";
  EXPECT_NE(text.find("SVG: Too many shapes to convert image shapes.svg"), std::string::npos);
  EXPECT_GE(lvtest::timesLogged(text, "] Too many pointers allocated in util heap\n"), 1u);
  EXPECT_LE(lvtest::timesLogged(text, "] Too many pointers allocated in util heap\n"), 3u) << "once a try";
  EXPECT_LT(text.size(), 20000u);
}

// A grey 8192 x 3072 progressive picture whose last scan (an AC refinement of
// end-of-band runs over every block) comes 20,000 times more: 700 KB that took
// minutes of the worker while the next picture of the page waited. It is refused
// at the work limit and the page goes on.
TEST_F(PictureWork, AJpegOfThousandsOfScansDoesNotHoldThePageRun) {
  const std::string pgm = app_.file("flat.pgm"), made = app_.file("made.jpg");
  {
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n8192 3072\n255\n";
    std::string row(8192, '\0');
    for (int y = 0; y < 3072; ++y) {
      for (int x = 0; x < 8192; ++x) row[size_t(x)] = char((x / 64 + y / 48) % 2 == 0 ? 230 : 40);
      out << row;
    }
  }
  ASSERT_EQ(std::system(("cjpeg -progressive -grayscale -quality 60 -outfile " + made + " " + pgm).c_str()), 0);
  std::string jpeg = lvtest::readFile(made);
  // The last scan, up to the end-of-image marker.
  const size_t last = jpeg.rfind("\xFF\xDA");
  const size_t end = jpeg.rfind("\xFF\xD9");
  ASSERT_TRUE(last != std::string::npos && end != std::string::npos && end > last);
  const std::string scan = jpeg.substr(last, end - last);
  std::string many = jpeg.substr(0, end);
  for (int i = 0; i < 20000; ++i) many += scan;
  many += "\xFF\xD9";
  lvtest::writeFile(app_.file("scans.jpg"), many);
  const std::string text = runUntilTheNextPicture("scans.jpg");
  EXPECT_NE(text.find("JPEG: 8192 x 3072 picture refused after "), std::string::npos) << text;
}

// A 1 x 1 PNG behind 1,000 compressed texts of 7.9 MB of zeros each: 7.5 MB that the
// system's reader inflated whole, about 50 s of the worker, before the next picture.
// Refused from its structure, as a PNG file and as the picture of an icon named as
// a bitmap, which the system's reader takes by its content.
std::string pngOfCompressedTexts() {
  auto chunk = [](std::string& out, const char* type, const std::string& data) {
    for (int s = 24; s >= 0; s -= 8) out += char(uint8_t(data.size() >> s));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    for (int s = 24; s >= 0; s -= 8) out += char(uint8_t(crc >> s));
  };
  auto packed = [](const std::string& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              9);
    out.resize(n);
    return out;
  };
  const std::string text = std::string("Comment\0\0", 9) + packed(std::string(7900000, '\0'));
  std::string png = "\x89PNG\r\n\x1A\n";
  chunk(png, "IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
  for (int i = 0; i < 1000; ++i) chunk(png, "zTXt", text);
  chunk(png, "IDAT", packed(std::string("\0\xFF\0\0", 4)));
  chunk(png, "IEND", "");
  return png;
}

TEST_F(PictureWork, APngOfCompressedTextsDoesNotHoldThePageRun) {
  const std::string png = pngOfCompressedTexts();
  lvtest::writeFile(app_.file("texts.png"), png);
  std::string text = runUntilTheNextPicture("texts.png");
  const std::string refused = "PNG: compressed texts and profiles of more than 4194304 bytes, picture refused";
  EXPECT_NE(text.find(refused), std::string::npos) << text;
  std::string icon("\0\0\1\0\1\0\1\1\0\0\1\0\x20\0", 14);
  for (uint32_t v : {uint32_t(png.size()), uint32_t(6 + 16)})
    for (int i = 0; i < 4; ++i) icon += char(uint8_t(v >> (8 * i)));
  lvtest::writeFile(app_.file("icon.bmp"), icon + png);
  std::filesystem::remove(log());  // the second run's lines only
  text = runUntilTheNextPicture("icon.bmp");
  EXPECT_NE(text.find(refused), std::string::npos) << text;
}

// The largest resident size the program has had, in MB (0 when unknown).
long peakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return 0;
}

// A PNG of 300 bytes whose text chunk declares 2 GB: the system's reader took memory
// by the declared length (2.1 GB), as a PNG file and as the picture of an icon named
// as a bitmap. Refused from its structure, the program stays the size of a page.
TEST_F(PictureWork, AChunkDeclaredPastTheFilesEndTakesNoMemory) {
  std::string png = lvtest::readFile(lvtest::sourceDir() + "/tests/fuzz/regressions/image_front/png_text_chunk_of_2gb");
  ASSERT_GT(png.size(), 2u);
  png.erase(0, 2);  // the fuzz target's two bytes of choice
  std::string icon("\0\0\1\0\1\0\1\1\0\0\1\0\x20\0", 14);
  for (uint32_t v : {uint32_t(png.size()), uint32_t(6 + 16)})
    for (int i = 0; i < 4; ++i) icon += char(uint8_t(v >> (8 * i)));
  lvtest::writeFile(app_.file("chunk.png"), png);
  lvtest::writeFile(app_.file("chunk_icon.bmp"), icon + png);
  for (const char* name : {"chunk.png", "chunk_icon.bmp"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(log());
    writeApp(twoPictures(name).c_str());
    startApp();
    ASSERT_TRUE(waitRunning()) << logText();
    EXPECT_TRUE(e2e::waitForText(log(), " Image file not found [later.png]", 90)) << logText();
    const long peak = peakMegabytes(child_.pid);
    const std::string text = stopApp();
    EXPECT_LT(peak, 400) << "peak memory in MB";
    EXPECT_NE(text.find("PNG: a chunk declares 2147483647 bytes past the end of the file, picture refused"),
              std::string::npos)
        << text;
  }
}

}  // namespace
