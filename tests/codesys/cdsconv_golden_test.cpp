// Written pages as the page dump tool prints them, compared with reviewed dumps
// under tests/data/codesys/golden/: one page per family of emitters. A page that
// differs is left beside the test as NAME.actual.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cdsconv_page_fixture.h"
#include "codesys/codesys_teq_emitters.h"
#include "page/codesys_teq_writer.h"

namespace {

// Builds small visualisation files as strings, converts each to a page in memory and compares the
// dump tool's text of that page with a stored text file. visu and element assemble the XML, the
// fixture's convert runs the conversion, and expectGolden passes the page bytes through dump
// before comparing. Symbols have to be registered before the conversion, since the pass looks
// names up while it writes. The list test skips the XML and fills the element record for the
// emitters by hand.
std::string visu(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" + body + "</visualisation>\n";
}
std::string element(const char* kind, const std::string& body) {
  return std::string("<element type=\"") + kind + "\">\n" + body + "</element>\n";
}

// The dump tool's text of a page.
std::string dump(const pagetest::Bytes& page) {
  // The page lies in a temporary folder owned by this local, so the folder has to outlive pclose:
  // the tool reads the file while the pipe is open.
  lvtest::TempDir dir;
  const std::string file = dir.file("page.teq");
  lvtest::writeFile(file, std::string(page.begin(), page.end()));
  std::string out;
  // 2>&1 puts the tool's error messages into the compared text. The single quotes keep spaces in
  // the paths together, but a path that itself holds a single quote would break the command.
  FILE* p = popen(("'" TEQDUMP_BIN "' '" + file + "' 2>&1").c_str(), "r");
  if (p == nullptr) return "(teqdump did not start)";
  char buffer[4096];
  // n is the byte count of each read and 0 ends the loop, so the text may be longer than the
  // buffer and needs no terminator.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = pclose(p);
  // A failing exit becomes part of the text, so a tool that stops after printing the right dump
  // still differs from the golden file.
  if (status != 0) out += "(teqdump status " + std::to_string(status) + ")\n";
  return out;
}

// Compares whole texts. For a new page, run the test once, check the NAME.actual.txt it leaves and
// store it as the golden file.
void expectGolden(const pagetest::Bytes& page, const std::string& name) {
  const std::string actual = dump(page);
  const std::string golden = lvtest::sourceDir() + "/tests/data/codesys/golden/" + name + ".txt";
  // A missing golden file counts as empty text, so the comparison fails and still leaves the
  // actual dump.
  const std::string expected = lvtest::fileExists(golden) ? lvtest::readFile(golden) : "";
  // Written to the working directory, and only on a difference. A later passing run does not
  // remove it.
  if (actual != expected) lvtest::writeFile(name + ".actual.txt", actual);
  EXPECT_EQ(actual, expected) << "see " << name << ".actual.txt";
}

class CdsGolden : public cdstest::CdsConversionTest {
 protected:
  pagetest::Bytes convert(const std::string& xml) { return convertBytes(xml); }
};

// The five elements cover a constant fill with a frame, a fill colour from a variable, a hide
// expression over two variables, a pie and a gradient with access levels.
TEST_F(CdsGolden, Shapes) {
  const std::string shapes =
      element("simple", "<simple-shape>rectangle</simple-shape><rect>10,10,110,60</rect>"
                        "<has-inside-color>true</has-inside-color><fill-color>0,0,255</fill-color>"
                        "<has-frame-color>true</has-frame-color><line-width>3</line-width>\n") +
      element("simple", "<simple-shape>round-rect</simple-shape><rect>120,10,220,60</rect>"
                        "<expr-fill-color><expr><var>PLC_PRG.c</var></expr></expr-fill-color>\n") +
      element("simple", "<simple-shape>circle</simple-shape><rect>230,10,280,60</rect>"
                        "<expr-invisible><expr><var>PLC_PRG.a</var><var>PLC_PRG.b</var><op>OR</op></expr></expr-invisible>\n") +
      element("piechart", "<point>350,50</point><point>380,80</point><point>380,50</point><point>350,20</point>\n") +
      element("simple", "<simple-shape>verticalgradient</simple-shape><rect>10,70,110,120</rect>"
                        "<fill-color>10,20,30</fill-color><access-levels>rw,r,-</access-levels>\n");
  // The table is given lower-case names although the XML writes PLC_PRG.
  symbol("plc_prg.c"), symbol("plc_prg.a"), symbol("plc_prg.b");
  expectGolden(convert(visu(shapes)), "shapes");
}

TEST_F(CdsGolden, TextFields) {
  symbol("plc_prg.t");
  const std::string texts =
      element("simple", "<simple-shape>rectangle</simple-shape><rect>10,10,110,40</rect>"
                        "<enable-text-input>true</enable-text-input><text-input-type>1</text-input-type>"
                        "<text-input-dialog-title>Sollwert</text-input-dialog-title><tooltip>Druck</tooltip>"
                        "<text-display><expr><var>PLC_PRG.t</var></expr></text-display>\n"
                        "<text-format>%d bar</text-format>\n") +
      element("simple", "<simple-shape>rectangle</simple-shape><rect>10,50,210,80</rect>"
                        "<text-align-horz>center</text-align-horz><font-color>0,0,128</font-color>"
                        "<text-format>Hallo</text-format>\n");
  expectGolden(convert(visu(texts)), "text_fields");
}

TEST_F(CdsGolden, ButtonsAndImages) {
  const std::string buttons =
      "<bitmap>D:\\Proj\\Back.bmp</bitmap>\n" +
      element("button", "<rect>10,10,90,40</rect><fill-color>200,200,200</fill-color><text-format>Weiter</text-format>"
                        "<expr-zoom><expr><placeholder>SECOND</placeholder></expr></expr-zoom>\n") +
      element("bitmap", "<rect>100,10,160,60</rect><file-name>C:\\pics\\Logo.BMP</file-name>"
                        "<frame-type>isotropic</frame-type><tooltip>Logo</tooltip>\n");
  expectGolden(convert(visu(buttons)), "buttons_images");
}

TEST_F(CdsGolden, PolygonsAndLines) {
  const std::string lines =
      element("polygon", "<poly-shape>polygon</poly-shape><point>10,10</point><point>50,10</point><point>30,40</point>"
                         "<has-inside-color>true</has-inside-color><fill-color>255,0,0</fill-color>\n") +
      element("polygon", "<poly-shape>polyline</poly-shape><point>60,10</point><point>100,10</point><point>80,30</point>\n") +
      element("polygon", "<poly-shape>bezier</poly-shape><point>0,100</point><point>10,130</point><point>30,130</point>"
                         "<point>40,100</point>\n") +
      element("simple", "<simple-shape>line</simple-shape><rect>150,80,200,50</rect>\n");
  expectGolden(convert(visu(lines)), "polygons_lines");
}

// Lists come from the built-in dialogs, not from visualization files.
class CdsGoldenLists : public cdstest::CdsElementPageTest {};

// SetUp has already opened a page and cleared the sink, so opening again and writing the header
// here makes the captured bytes one complete page.
TEST_F(CdsGoldenLists, DropDownsAndFileViewers) {
  CODESYSTEQWRITER_openTeq("t.teq");
  TeqPageHeader h{};
  h.pageWidth = 640, h.pageHeight = 480;
  std::strcpy(h.fontName, "Arial");
  CODESYSTEQWRITER_emitTeqHeader(&h);
  e->x = 20, e->y = 35, e->width = 140, e->height = 24, e->style = 0x5, e->textKind = CDS_TEXT_INTERNAL;
  std::strcpy(e->text, "$BS12_tmpLanguageIndex");
  std::strcpy(e->selectVariable, "$BS32_tmpLanguage");
  // The C++ literal yields a backslash followed by the letter n between the two items, not a line
  // feed.
  e->itemList = "english\\ndeutsch";
  ASSERT_EQ(CODESYSTEQWRITER_emitDropdown(e), 1);
  // The record is shared by both emitters. After the reset the file viewer sets its own box, style
  // and text kind again.
  CDSCONV_resetElement(1);
  e->x = 10, e->y = 30, e->width = 300, e->height = 115, e->style = 0x5, e->textKind = CDS_TEXT_WITH_INPUT;
  std::strcpy(e->fileName, "RA://_dirlist_");
  std::strcpy(e->selectVariable, "$BS64_filename");
  ASSERT_EQ(CODESYSTEQWRITER_emitFileviewer(e), 1);
  // The page has to be closed before the dump, which reads the sink's bytes as a finished file.
  CODESYSTEQWRITER_closeTeq();
  expectGolden(sink.bytes, "lists");
}

}  // namespace
