// The real program on a project nginx serves: with teq_cache 2 every page and every
// file its pages name is fetched once before the first page shows; a start that
// fails falls back to the redundant systems an action named; Refresh fetches the
// page and its pictures anew.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "demo_app.h"
#include "net/net_peers.h"
#include "screen_support.h"

namespace {

constexpr QRgb kBlue = 0x3060C0;
constexpr QRgb kRed = 0xC03030;
constexpr QRgb kGreen = 0x30A050;

// A page with a rectangle of `colour` (its interior tells the pages apart) and
// buttons of 200 x 80 in a row at y 300, each given by its statements.
std::string pageText(const char* colour, const std::vector<std::string>& buttons) {
  std::string text = std::string("version 105\ndimension 1024 768\nbackground #E8ECF0\n") +
                     "interior on\ninterior-color " + colour + "\npainter XRectangleP 40 40 300 200\nend\n" +
                     "font \"Liberation Sans\" 1 16\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n";
  int x = 40;
  for (const std::string& body : buttons) {
    text += "painter IButtonP " + std::to_string(x) + " 300 200 80 type=22\n" + body + "end\n";
    x += 240;
  }
  return text;
}

std::string startPage(const std::string& mainPage, const std::string& params = "") {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"" +
         mainPage + "\">\n" + params + "</applet></body></html>\n";
}

using e2e::writeServedPage;

void writePicture(const std::string& path, const char* format) {
  QImage picture(24, 24, QImage::Format_RGB32);
  picture.fill(QColor(0x20, 0x80, 0x40));
  ASSERT_TRUE(picture.save(QString::fromStdString(path), format)) << path;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ServedProject : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    ASSERT_TRUE(nginx_.started());
  }
  void start(int engine, int teqCache) {
    const std::string teq = "  <teq_cache>" + std::to_string(teqCache) + "</teq_cache>\r\n";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                  e2e::serverSettings(nginx_.url("/Start.html"), engine, teq)),
              0);
  }
  std::string html(const std::string& name) const { return nginx_.htmlDir() + "/" + name; }
  // Statuses of the requests for `path`, once at least `count` are logged (bounded wait).
  std::vector<std::string> served(const std::string& path, size_t count = 0) const {
    return nginx_.requestsFor(path, count);
  }

  nettest::NginxServer nginx_;
};

class PreloadedProject : public ServedProject {
 protected:
  // The first page names "a" and "A.teq" (one page), a language file and a picture
  // whose first alternative is missing, and shows a green square only while the
  // language text "Start" reads "Anfang"; the start page names Extra.teq, which
  // names an SVG picture; a.teq names a GIF picture.
  void SetUp() override {
    ServedProject::SetUp();
    const std::string dir = nginx_.htmlDir();
    lvtest::writeFile(html("Start.html"), startPage("Plant0.teq", "<param name=\"TEQ1NAME\" value=\"Extra.teq\">\n"));
    writeServedPage(dir, "Plant0.teq",
              pageText("#3060C0", {"  action MOUSE_UP 2 TEQINDEX:page STRING:a\n  repaint 1 FILE:logo.png\n",
                                   "  action MOUSE_UP 2 TEQINDEX:page STRING:A.teq\n"
                                   "  repaint 1 FILE:\"missing.png|pic.bmp\"\n",
                                   "  action MOUSE_UP 2 CO:@LANGUAGE STRING:de.csv\n  repaint 1 STRING:\"Deutsch\"\n"}) +
                        "interior-color #30A050\npainter XRectangleP 800 40 100 100\n"
                        "  repaint 2 STRING:1 if LANG:Start != STRING:Anfang\nend\n");
    writeServedPage(dir, "a.teq",
              pageText("#C03030", {"  action MOUSE_UP 2 TEQINDEX:page STRING:Plant0\n  repaint 1 FILE:deep.gif\n"}));
    writeServedPage(dir, "Extra.teq", pageText("#30A050", {"  repaint 1 FILE:drawing.svg\n", "  repaint 1 FILE:extra.png\n"}));
    writePicture(html("logo.png"), "PNG");
    writePicture(html("extra.png"), "PNG");
    writePicture(html("pic.bmp"), "BMP");
    // The smallest GIF: one white pixel.
    lvtest::writeFile(html("deep.gif"), std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                                                    "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                                                    35));
    lvtest::writeFile(html("drawing.svg"),
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
                      "height=\"8\"/></svg>\n");
    // A name, ';' and its text, as the plain line reader takes them.
    lvtest::writeFile(html("de.csv"), "Start;Anfang\n");
  }
};

class Preload : public PreloadedProject, public ::testing::WithParamInterface<int> {};

TEST_P(Preload, FetchesEveryPageAndFileOnceBeforeTheFirstPage) {
  start(GetParam(), 2);
  ASSERT_TRUE(showsColour(190, 140, kBlue));
  using Statuses = std::vector<std::string>;
  for (const char* path : {"/Plant0.teq", "/a.teq", "/Extra.teq", "/logo.png", "/pic.bmp", "/deep.gif", "/extra.png",
                           "/de.csv"})
    EXPECT_EQ(served(path, 1), Statuses{"200"}) << path;
  EXPECT_EQ(served("/missing.png", 1), Statuses{"404"});
  EXPECT_TRUE(served("/A.teq").empty()) << "\"a\" and \"A.teq\" are one page";
  EXPECT_TRUE(served("/drawing.svg").empty()) << "SVG pictures are not read ahead";

  // The pages that are not shown were read before the first page opened.
  std::string log = lvtest::readFile(this->log());
  // (The page's second opening of Plant0.teq, for its run, is a repeat the log counts.)
  size_t firstPage = log.find("Page running: Plant0.teq");
  ASSERT_NE(firstPage, std::string::npos) << log;
  EXPECT_LT(log.find("Open Teq File: a.teq"), firstPage) << log;
  EXPECT_LT(log.find("Open Teq File: Extra.teq"), firstPage) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file [missing.png]"), 1) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file [drawing.svg]"), 1) << log;
  EXPECT_EQ(occurrences(log, "Failed to load file ["), 2) << log;

  // The language file comes from the RAM disk and translates.
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  EXPECT_TRUE(showsColour(850, 90, 0xE8ECF0));
  ASSERT_TRUE(click(620, 340));
  EXPECT_TRUE(showsColour(850, 90, kGreen)) << "the language text \"Start\" reads \"Anfang\"";
  EXPECT_EQ(served("/de.csv").size(), 1u);

  // The other page and its picture come from the caches.
  ASSERT_TRUE(click(140, 340));
  ASSERT_TRUE(showsColour(190, 140, kRed));
  EXPECT_EQ(served("/a.teq").size(), 1u);
  EXPECT_EQ(served("/deep.gif").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Preload, ::testing::Values(3, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

// View > Refresh empties the RAM disk and the image cache: the page and its
// pictures are fetched once more.
TEST_F(PreloadedProject, RefreshFetchesThePageAndItsPicturesAnew) {
  start(3, 2);
  ASSERT_TRUE(showsColour(190, 140, kBlue));
  ASSERT_EQ(served("/logo.png", 1).size(), 1u);
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
  ASSERT_TRUE(screen_.xdotool({"key", "alt+F10"}));
  EXPECT_EQ(served("/Plant0.teq", 2).size(), 2u) << logText();
  EXPECT_EQ(served("/logo.png", 2).size(), 2u) << logText();
  EXPECT_TRUE(showsColour(190, 140, kBlue));
}

// The redundant systems an action named take over when a start fails: A, then B.
// Started directly, A is not tried a second time. (The own engine starts a URL
// without probing it first.)
TEST_F(ServedProject, AFailedStartFallsBackToSystemAThenB) {
  const std::string dir = nginx_.htmlDir();
  const std::string a = nginx_.url("/GoneA.html"), b = nginx_.url("/B.html");
  const std::string systems = "  action MOUSE_UP 2 CO:LV_redundant.SlaveAddress STRING:\"" + a +
                              "\"\n  action MOUSE_UP 2 CO:LV_redundant.MasterAddress STRING:\"" + b + "\"\n";
  lvtest::writeFile(html("Start.html"), startPage("Plant0.teq"));
  writeServedPage(dir, "Plant0.teq",
            pageText("#3060C0", {systems + "  action MOUSE_UP 2 URL:_self STRING:\"" + nginx_.url("/Gone.html") +
                                 "\"\n"}));
  lvtest::writeFile(html("B.html"), startPage("Green.teq"));
  writeServedPage(dir, "Green.teq", pageText("#30A050", {"  action MOUSE_UP 2 URL:_self STRING:\"" + a + "\"\n"}));
  start(0, 1);
  ASSERT_TRUE(showsColour(190, 140, kBlue));
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));

  ASSERT_TRUE(click(140, 340));
  ASSERT_TRUE(showsColour(190, 140, kGreen, 60));
  EXPECT_EQ(served("/Gone.html").size(), 1u);
  EXPECT_EQ(served("/GoneA.html").size(), 1u);
  // The loader reads a start page more than once: count B's requests from here.
  const size_t fetchesOfB = served("/B.html", 1).size();

  ASSERT_TRUE(click(140, 340));
  ASSERT_GT(served("/B.html", fetchesOfB + 1).size(), fetchesOfB) << logText();
  EXPECT_EQ(served("/GoneA.html").size(), 2u) << "A once for its own start, not again as the fallback";
  EXPECT_TRUE(showsColour(190, 140, kGreen, 60));
}

}  // namespace
