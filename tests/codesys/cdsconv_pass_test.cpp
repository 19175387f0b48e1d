// The conversion pass over inline visualizations: each element kind becomes its
// page objects with its box, every action source its actions, the page's own
// texts, groups and references with their placeholders, and the commands a
// controller's file may not run.
#include "codesys/cdsconv_pass.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cdsconv_convert_fixture.h"
#include "codesys/cdsconv_frames.h"
#include "core/os_files.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "widgets/ibutton.h"

namespace {

// Converts small visualisations, reads the written page back through the page reader and checks
// the objects, actions and repaints that result. The fixture's convert is the usual path: write
// main.xml, convert, read back and condense each object into a Written record. actionsOf narrows
// this to the input actions of one button. Objects are checked in page order, where an event
// painter comes before the element it serves. Session flags, counters and hooks are shared, so
// tests set them before converting.
std::string visu(const std::string& body, const char* size = "<size>640,480</size>\n") {
  return std::string("<?xml version=\"1.0\"?>\n<visualisation>\n") + size + body + "</visualisation>\n";
}
std::string element(const char* kind, const std::string& body) {
  return std::string("<element type=\"") + kind + "\">\n" + body + "</element>\n";
}

// Gives "kind:text", for example 1:plc_prg.b for a variable and 3:250 for a constant. Colours and
// fonts carry no text, so the text member is read only for other kinds. A null text prints as
// empty.
std::string operand(const ValueSource& v) {
  return std::to_string(v.kind) + ":" + (v.kind != VK_COLOR && v.kind != VK_FONT && v.value.text != nullptr ? v.value.text : "");
}

// One object of the page in a form that compares easily. The box and actions are copies, while
// object points at the page object itself, so tests can look up repaints or run its actions.
struct Written {
  int type;
  int16_t x, y, w, h;
  std::vector<std::string> actions;  // "code dest<-source"
  const pagetest::TestObject* object;
};

// Gives the tests a folder of XML files and the way from such a file to the objects read back.
// Several conversions may follow one another in a test.
class CdsPass : public cdstest::CdsConvertTest {
 protected:
  void file(const char* name, const std::string& text) { lvtest::writeFile(env.dir() + "/" + name, text); }
  // Converts main.xml and reads the page back: its objects in order.
  std::vector<Written> convert(const std::string& xml) {
    file("main.xml", xml);
    // The sink collects everything written, so bytes of an earlier conversion would otherwise
    // stand in front of this page.
    sink.bytes.clear();
    // A writable buffer with room to spare, because the conversion is given its size along with
    // the name.
    char name[64] = "main";
    EXPECT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
    // The reader appends to the object table. Ids from this count on belong to the page just read,
    // and the objects of earlier conversions stay below it.
    const int32_t before = OB_table().count;
    EXPECT_EQ(pagetest::readPage(sink.bytes), 0) << env.log() << xml;
    std::vector<Written> out;
    for (int32_t id = before; id < OB_table().count; ++id) {
      const pagetest::TestObject* o = pagetest::object(id);
      Written w{o->header.painterType, o->header.x, o->header.y, o->header.w, o->header.h, {}, o};
      for (int i = 0; i < o->mp.nActions; ++i) {
        const ActionRecord& a = o->mp.actions[i];
        if (a.code == 36 || a.code == 45) continue;  // the input marker and the no-input action
        w.actions.push_back(std::to_string(a.code) + " " + operand(a.destination) + "<-" + operand(a.source));
      }
      out.push_back(w);
    }
    return out;
  }
  // Wraps the body in a button with a fixed box and gives the actions of the first object. An
  // empty page gives an empty list instead of reading past the end.
  std::vector<std::string> actionsOf(const std::string& body) {
    auto objects = convert(visu(element("button", "<rect>10,10,60,40</rect>\n" + body)));
    // The button comes first: dialogs its commands ask for follow it.
    return objects.empty() ? std::vector<std::string>{} : objects.front().actions;
  }
};

// Without a frame a box is one less than the difference of its corners: 10 to 110 gives 99, and
// with a frame 100. The button's 50 by 30 becomes 49 by 29 and then 51 by 31. The pie's centre
// 50,50 and corner 70,80 give radii of 20 and 30, so it starts at 30,20 and measures 39 by 59. The
// bezier reaches three quarters of its control height, 22.5, kept as 22.
TEST_F(CdsPass, ElementKindsBecomeTheirObjectsWithTheirBoxes) {
  const struct {
    const char* name;
    std::string xml;
    std::vector<int> types;
    int16_t x, y, w, h;  // of the last object
  } cases[] = {
      {"rectangle", element("simple", "<simple-shape>rectangle</simple-shape><rect>10,20,110,70</rect>\n"), {20}, 10, 20, 99, 49},
      {"outlined rectangle",
       element("simple", "<simple-shape>rectangle</simple-shape><rect>10,20,110,70</rect><has-frame-color>true</has-frame-color>\n"),
       {20}, 10, 20, 100, 50},
      {"text field", element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,50,20</rect><text-format>Hello</text-format>\n"), {26}, 0, 0, 49, 19},
      {"circle with text", element("simple", "<simple-shape>circle</simple-shape><rect>0,0,40,40</rect><text-format>X</text-format>\n"), {29, 26}, 0, 0, 39, 39},
      {"line", element("simple", "<simple-shape>line</simple-shape><rect>10,10,60,30</rect>\n"), {34}, 10, 10, 50, 20},
      {"polygon", element("polygon", "<poly-shape>polygon</poly-shape><point>10,10</point><point>50,10</point><point>30,40</point>\n"), {30}, 10, 10, 39, 29},
      {"polyline", element("polygon", "<poly-shape>polyline</poly-shape><point>10,10</point><point>50,10</point>\n"), {34}, 10, 10, 40, 1},
      {"bezier", element("polygon", "<poly-shape>bezier</poly-shape><point>0,0</point><point>10,30</point><point>30,30</point><point>40,0</point>\n"), {34}, 0, 0, 40, 22},
      {"pie", element("piechart", "<point>50,50</point><point>70,80</point><point>70,50</point><point>50,20</point>\n"), {29}, 30, 20, 39, 59},
      {"button grows by 2", element("button", "<rect>10,10,60,40</rect><text-format>Go</text-format>\n"), {22}, 10, 10, 51, 31},
      {"bitmap keeps its box", element("bitmap", "<rect>10,10,60,40</rect><file-name>C:\\pics\\Logo.BMP</file-name>\n"), {22}, 10, 10, 49, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Written> objects = convert(visu(c.xml));
    // The whole list of types is compared, so an additional object fails the row even if the last
    // one has the right box.
    std::vector<int> types;
    for (const Written& w : objects) types.push_back(w.type);
    EXPECT_EQ(types, c.types);
    // back() on an empty list is undefined. The type comparison has already reported the missing
    // objects.
    if (objects.empty()) continue;
    const Written& w = objects.back();
    EXPECT_EQ(w.x, c.x);
    EXPECT_EQ(w.y, c.y);
    EXPECT_EQ(w.w, c.w);
    EXPECT_EQ(w.h, c.h);
  }
}

// A constant display value becomes property 5 and the format property 67. In the format the two
// escaped ampersands are decoded first, and the pair then becomes a single one.
TEST_F(CdsPass, TextsCarryTheirColourAlignmentAndFormat) {
  auto objects = convert(visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,50,20</rect>"
                                                "<font-color>0,0,128</font-color><text-align-horz>center</text-align-horz>"
                                                "<text-align-vert>bottom</text-align-vert>"
                                                "<text-display><expr><const>5</const></expr></text-display>\n"
                                                "<text-format>T = %d &amp;&amp; more</text-format>\n")));
  ASSERT_EQ(objects.size(), 1u);
  std::vector<std::string> repaints;
  for (int i = 0; i < objects[0].object->mp.nRepaints; ++i) {
    const MpRepaint& r = objects[0].object->mp.repaints[i];
    // A colour is listed by its property number alone, which is why 62 stands without a value.
    repaints.push_back(std::to_string(r.property) + (r.value.kind == VK_COLOR ? "" : "=" + operand(r.value)));
  }
  // The order is compared as well, since the repaints are listed as they stand in the page.
  EXPECT_EQ(repaints, (std::vector<std::string>{"5=3:5", "76=3:", "62", "7=3:", "30=3:", "75=3:", "67=3:T = %d & more"}));
}

// Several repaints of one property are joined with "|", so a duplicate shows up in the comparison.
// An absent property gives an empty string, while one that is present with an empty text gives
// "3:".
std::string repaintOf(const pagetest::TestObject* o, int property) {
  std::string found;
  for (int i = 0; i < o->mp.nRepaints; ++i)
    if (o->mp.repaints[i].property == property) found += (found.empty() ? "" : "|") + operand(o->mp.repaints[i].value);
  return found;
}

// Enabling input turns the text field of type 26 into type 24, and its actions pass the dialog
// title to _KEYPAD_TEXT.
TEST_F(CdsPass, TextEntriesCarryTheirKeypadTitleTooltipAndFormat) {
  symbol("plc_prg.t");
  auto objects = convert(visu(element(
      "simple", "<simple-shape>rectangle</simple-shape><rect>0,0,50,20</rect>"
                "<enable-text-input>true</enable-text-input><text-input-type>1</text-input-type>"
                "<text-input-dialog-title>Sollwert</text-input-dialog-title><tooltip>Pumpe &amp; Motor</tooltip>"
                "<text-display><expr><var>PLC_PRG.t</var></expr></text-display>\n<text-format>%d bar</text-format>\n")));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].type, 24);
  EXPECT_EQ(objects[0].actions, (std::vector<std::string>{"3 3:<-3:", "2 5:_KEYPAD_TEXT<-3:Sollwert"}));
  EXPECT_EQ(repaintOf(objects[0].object, 104), "3:Pumpe & Motor");
  // The format is kept as written. Its %d is filled only when the page shows the value.
  EXPECT_EQ(repaintOf(objects[0].object, 67), "3:%d bar");
  EXPECT_EQ(repaintOf(objects[0].object, 72), "3:keypad.teq");
  // A tooltip that refers to a dynamic text is left out.
  objects = convert(visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,50,20</rect>"
                                           "<tooltip>%&lt;TIP&gt;</tooltip>\n")));
  ASSERT_EQ(objects.size(), 1u);
  // Empty means that the property is missing altogether, not that the tooltip is blank.
  EXPECT_EQ(repaintOf(objects[0].object, 104), "");
}

// A dynamic text looks its text up by the value shown: the variable's, the
// constant, or the value the page computes.
TEST_F(CdsPass, DynamicTextsFollowHowTheirValueIsShown) {
  symbol("plc_prg.a");
  symbol("plc_prg.b");
  // The key is the name between the angle brackets, a dot and the value. Where the page computes
  // the value, the name ends in a generated number, so that row holds a %d to be filled in below.
  const struct {
    const char* name;
    const char* display;
    const char* text;
  } cases[] = {
      {"variable", "<var>PLC_PRG.a</var>", "2:ALARMTEXT.@PPO_plc_prg.a@"},
      {"constant", "<const>3</const>", "2:ALARMTEXT.3"},
      {"computed", "<var>PLC_PRG.a</var><var>PLC_PRG.b</var><op>+</op>", "2:ALARMTEXT.@CO_$BS64_textDispRes.%d@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto objects = convert(visu(element("simple", std::string("<simple-shape>rectangle</simple-shape><rect>0,0,50,20</rect>"
                                                              "<text-display><expr>") +
                                                      c.display +
                                                      "</expr></text-display>\n"
                                                      "<text-format>Level %&lt;ALARMTEXT&gt; ok</text-format>\n")));
    ASSERT_FALSE(objects.empty());
    const pagetest::TestObject* o = objects.back().object;
    // The computed value is the one the element's event painter writes.
    std::string written;
    // Looks through all objects for an action that writes to a computed value and keeps the last
    // name found. For the other two rows it stays empty.
    for (const Written& w : objects)
      for (int i = 0; i < w.object->mp.nActions; ++i)
        if (w.object->mp.actions[i].destination.kind == VK_CO && w.object->mp.actions[i].destination.value.text != nullptr)
          written = w.object->mp.actions[i].destination.value.text;
    char text[128];
    // Takes the number behind the last dot of the name, so the expectation follows whatever number
    // the session gave. With an empty name find_last_of gives npos, adding 1 wraps to 0 and atoi
    // yields 0. The other rows have no %d and ignore the argument.
    std::snprintf(text, sizeof text, c.text, std::atoi(written.c_str() + written.find_last_of('.') + 1));
    EXPECT_EQ(repaintOf(o, 5), text);
    // In the format the reference has been replaced with %s, where the text that was looked up is
    // shown.
    EXPECT_EQ(repaintOf(o, 67), "3:Level %s ok");
  }
}

// The project writer's visualizations: the page is the same from either encoding
// and from a compressed project.
TEST_F(CdsPass, EncodingsAndCompressionGiveTheSamePage) {
  std::vector<std::vector<uint8_t>> pages;
  for (const char* options : {"--encoding windows-1252", "--encoding utf-8", "--encoding utf-8 --compressed"}) {
    SCOPED_TRACE(options);
    lvtest::TempDir dir;
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" + dir.path() +
                                "' --demo --visu START --visu SECOND --width 800 --height 600 " + options;
    // The project is generated anew for each row by a Python script, so this test needs python3 on
    // the path.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    OS_setHmiPath(dir.path().c_str());
    // The encoding and the compression flag are set by hand to match the script's options, because
    // this test does not read the project's visu_ini.xml.
    CDSCONV_selectEncoding(std::strstr(options, "1252") != nullptr ? "windows-1252" : "utf-8");
    CDSCONV_session()->flags = std::strstr(options, "compressed") != nullptr ? CDS_FLAG_COMPRESSED : 0;
    // Each round starts without a start.teq from the round before.
    RD_deleteFile("start.teq");
    sink.bytes.clear();
    char name[64] = "START";
    ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
    ASSERT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
    pages.push_back(sink.bytes);
  }
  // Checked before the pages are indexed. A difference between 0 and 1 then points at the
  // encoding, and one between 1 and 2 at the compression.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], pages[1]);
  EXPECT_EQ(pages[1], pages[2]);
  // The text came through as one character in both.
  const std::string bytes(pages[0].begin(), pages[0].end());
  // Looks for the UTF-8 bytes of the capital umlaut. The literal is split because the b that
  // follows is a hex digit and would join the escape.
  EXPECT_NE(bytes.find("\xC3\x9C" "bersicht"), std::string::npos);
}

// A configured width or height of 0 leaves the size to the file, where 640 by 480 gives 639 by
// 479. A configured width of 800 is taken as it is, without the subtraction.
TEST_F(CdsPass, ThePageTakesItsSizeAndABackgroundBitmap) {
  cfg.set_width = 0, cfg.set_height = 0;
  convert(visu(""));
  EXPECT_EQ(CODESYSTEQWRITER_state().pageWidth, 639);
  EXPECT_EQ(CODESYSTEQWRITER_state().pageHeight, 479);
  cfg.set_width = 800;
  convert(visu(""));
  EXPECT_EQ(CODESYSTEQWRITER_state().pageWidth, 800);
  // The configuration is global, and the conversions below expect the size to come from the file
  // again.
  cfg.set_width = 0;
  // Without a size the page still reads, at the applet's size.
  convert(visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,9,9</rect>\n"), ""));
  // The folder is dropped and the name lower-cased, so D:\Proj\Back.bmp is referred to as
  // back.bmp.
  const std::vector<Written> bg = convert(visu("<bitmap>D:\\Proj\\Back.bmp</bitmap>\n"));
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(bg[0].type, 25);
  EXPECT_EQ(operand(bg[0].object->mp.repaints[0].value), "4:back.bmp");
}

// Each row lists the complete actions in order. An empty list means that the command was refused
// and the button does nothing.
TEST_F(CdsPass, EveryActionSourceBecomesItsActions) {
  // Execute accepts only a plain name of a file that exists in the folder, so this file has to be
  // there for the accepted row.
  file("tool", "#!/bin/sh\n");
  // The program's settings beside it: a plain name of a regular file too.
  file("LumaviewTor.xml", "<Lumvu/>");
  // Makes the settings file one of the program's own names. Its row then shows that it is refused
  // although it exists.
  OS_setOwnFileNames({"LumaviewTor.xml"});
  const std::string dir = env.dir();
  // A local array that the session only points to. The pointer is cleared at the end of the test,
  // before the array goes out of scope.
  char defaultLanguage[] = "English.csv";
  CDSCONV_session()->defaultLanguageFile = defaultLanguage;
  // A tap becomes three actions: write 1, wait 250, write 0. With tap-false the values are swapped
  // and the wait is 200. A jump with parameters stores them first and then opens the page, since
  // nothing after the jump could still set them for it. Reading or writing a receipt likewise
  // stores the name before it starts the command.
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> actions;
  } cases[] = {
      {"toggle", "<expr-toggle-var><expr><var>PLC_PRG.b</var></expr></expr-toggle-var>", {"19 3:<-1:plc_prg.b"}},
      {"tap", "<expr-tap-var><expr><var>PLC_PRG.t</var></expr></expr-tap-var>",
       {"2 1:plc_prg.t<-3:1", "40 3:<-3:250", "2 1:plc_prg.t<-3:0"}},
      {"tap false", "<tap-false>true</tap-false><expr-tap-var><expr><var>t</var></expr></expr-tap-var>",
       {"2 1:t<-3:0", "40 3:<-3:200", "2 1:t<-3:1"}},
      {"assign", "<expr-assign><lvalue><expr><var>a</var></expr></lvalue><rvalue><expr><const>7</const></expr></rvalue></expr-assign>",
       {"2 1:a<-3:7"}},
      {"zoom", "<expr-zoom><expr><placeholder>Second</placeholder></expr></expr-zoom>", {"2 6:<-3:Second.teq"}},
      {"zoom with parameters", "<expr-zoom><expr><placeholder>Second(a: 1, b: x)</placeholder></expr></expr-zoom>",
       {"2 5:$BS512_viewjumpparams<-3:(a: 1, b: x)", "2 6:<-3:Second.teq"}},
      {"zoom to caller", "<expr-zoom><expr><placeholder>ZOOMTOCALLER</placeholder></expr></expr-zoom>", {"2 6:<-5:@LAST_PAGE"}},
      {"link", "<expr-link><expr><var>url</var></expr></expr-link>", {"2 7:_self<-1:url"}},
      {"exit", "<execute>INTERN EXITPROGRAM</execute>", {"2 5:LV_StartProcess<-3:killme"}},
      {"intern link", "<execute>INTERN LINK http://x/</execute>", {"2 7:_self<-3:http://x/"}},
      {"delay", "<execute>INTERN DELAY 500</execute>", {"40 3:<-3:500"}},
      {"login", "<execute>INTERN LOGIN</execute>", {"2 5:LV_CDS_login<-3:1"}},
      {"define receipt", "<execute>INTERN DEFINERECEIPT r1</execute>", {"2 5:$BS64_receipt<-3:r1"}},
      {"read receipt", "<execute>INTERN READRECEIPT r1</execute>",
       {"2 5:$BS64_receipt<-3:r1", "2 5:LV_CDS_receipt<-3:READRECEIPT"}},
      {"write receipt", "<execute>INTERN WRITERECEIPT r2</execute>",
       {"2 5:$BS64_receipt<-3:r2", "2 5:LV_CDS_receipt<-3:WRITERECEIPT"}},
      {"write access", "<execute>INTERN GLOBALRELEASEWRITEACCESS</execute>", {"2 5:LV_CDS_writeaccess<-3:2"}},
      {"load watch", "<execute>INTERN LOADWATCH</execute>",
       {"2 5:$BS64_filename<-3:", "2 5:LV_CDS_dirlisting<-3:RA://_dirlist_", "2 5:$BS12_HideOpenFileDlg<-3:0"}},
      {"language dialog", "<execute>INTERN LANGUAGEDIALOG</execute>",
       {"2 5:$BS12_tmpLanguageLastIndex<-5:$BS12_tmpLanguageIndex", "2 5:$BS12_HideChangeLangDlg<-3:0"}},
      {"language", "<execute>INTERN LANGUAGE German</execute>",
       {"2 5:@LANGUAGE<-3:german.csv", "2 5:$BS32_tmpLanguage<-3:german", "2 5:$BS12_tmpLanguageIndex<-3:0"}},
      {"default language", "<execute>INTERN LANGUAGE default</execute>",
       {"2 5:@LANGUAGE<-3:english.csv", "2 5:$BS32_tmpLanguage<-3:english", "2 5:$BS12_tmpLanguageIndex<-3:0"}},
      {"change user level", "<execute>INTERN CHANGEUSERLEVEL</execute>",
       {"2 5:$BS12_HideChangeLevelDlg<-3:0", "2 5:$BS12_tmpUserLvl<-1:currentuserlevel", "2 5:$BS32_tmpChgLvlPwd<-3:",
        "2 5:$BS12_wrongPWD<-3:1"}},
      {"execute accepted", "<execute>tool -v now</execute>",
       {"2 5:LV_StartProcess<-3:\"" + dir + "/tool\" -v now"}},
      {"execute of a path", "<execute>/bin/sh -c x</execute>", {}},
      {"execute of ..", "<execute>../tool</execute>", {}},
      {"execute of a URL", "<execute>http://evil/x</execute>", {}},
      {"execute of a missing name", "<execute>nothere</execute>", {}},
      {"execute of capture", "<execute>capture</execute>", {}},
      {"execute of the settings", "<execute>LumaviewTor.xml</execute>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(actionsOf(c.body), c.actions);
  }
  // A refused command leaves a log line with its text, so an inactive button can be explained from
  // the log.
  EXPECT_NE(env.log().find("CoDeSys: execute '/bin/sh -c x' left out"), std::string::npos) << env.log();
  EXPECT_NE(env.log().find("CoDeSys: execute 'LumaviewTor.xml' left out"), std::string::npos) << env.log();
  CDSCONV_session()->defaultLanguageFile = nullptr;
  // Empties the list again, so that later tests are not refused a file of this name.
  OS_setOwnFileNames({});
}

// Runs the actions of a tap rather than only listing them. The press writes 1 and the zero follows
// on release, although both calls hand over the same action list.
TEST_F(CdsPass, ATapWritesOneThenZero) {
  auto objects = convert(visu(element("button", "<rect>10,10,60,40</rect>\n"
                                                "<expr-tap-var><expr><var>t</var></expr></expr-tap-var>")));
  ASSERT_EQ(objects.size(), 1u);
  // Running the list needs a mutable object, while Written holds a const pointer. The object
  // itself is not const, so the cast is valid.
  pagetest::TestObject* o = const_cast<pagetest::TestObject*>(objects[0].object);
  // Every write to the controller passes the entry check first.
  DATA_hooks().FMT_checkAndConvertEntry = [](const char* name, char* value, int32_t* accept) {
    // Records the write as name=value. Clearing accept next to it refuses the entry, so the test
    // needs no controller.
    acttest::calls().push_back(std::string(name) + "=" + value);
    *accept = 0;
    return 0;
  };
  ACT_runPainterActionList(&o->header, &o->mp, TRIG_MOUSE_DOWN, o->mp.actions, o->mp.nActions, 1, nullptr);
  EXPECT_EQ(acttest::calls(), std::vector<std::string>{"t=1"});
  ACT_runPainterActionList(&o->header, &o->mp, TRIG_MOUSE_UP, o->mp.actions, o->mp.nActions, 1, nullptr);
  EXPECT_EQ(acttest::calls(), (std::vector<std::string>{"t=1", "t=0"}));
}

// The three entries are the levels 0 to 2. Level 0 has rw and needs no condition, so only the
// other two add actions of code 15.
TEST_F(CdsPass, AccessLevelsGiveTheirMask) {
  auto objects = convert(visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,9,9</rect>"
                                                "<access-levels>rw,r,-</access-levels>\n")));
  ASSERT_EQ(objects.size(), 1u);
  // Level 1 read-only and level 2 none: two level conditions, level 2 also hidden.
  int levels = 0, hidden = 0;
  for (int i = 0; i < objects[0].object->mp.nActions; ++i) levels += objects[0].object->mp.actions[i].code == 15;
  for (int i = 0; i < objects[0].object->mp.nRepaints; ++i) hidden += objects[0].object->mp.repaints[i].property == 2;
  EXPECT_EQ(levels, 2);
  EXPECT_EQ(hidden, 1);
}

TEST_F(CdsPass, ReferencesAreConvertedInPlaceWithTheirPlaceholders) {
  // The inner file uses placeholders in a display value and in a hide expression, and refers to a
  // third file. That gives two levels below main.xml.
  file("inner.xml", visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,100,100</rect>\n"
                                           "<text-format>%d</text-format>\n"
                                           "<text-display><expr><placeholder>$VAR$.x</placeholder></expr></text-display>\n"
                                           "<expr-invisible><expr><placeholder>NOT $flag$</placeholder></expr></expr-invisible>\n") +
                             element("reference", "<rect>0,0,10,10</rect><name>deeper</name>\n")));
  file("deeper.xml", visu(element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,9,9</rect>\n"
                                            "<text-format>%s</text-format>\n"
                                            "<text-display><expr><placeholder>$var$</placeholder></expr></text-display>\n")));
  symbol("myvar.x");
  symbol("on");
  // The replacement " .MyVar" has a leading space, a dot and capitals. All are normalised, so
  // $VAR$.x becomes myvar.x, the name registered above. The second reference names the page itself
  // and has to be refused, or the conversion would never end.
  auto objects = convert(visu(element("reference", "<rect>100,100,200,200</rect><name>Inner</name>\n"
                                                   "<placeholderentry placeholder=\"VAR\" replacement=\" .MyVar\"/>\n"
                                                   "<placeholderentry placeholder=\"flag\" replacement=\"on\"/>\n") +
                              element("reference", "<rect>0,0,10,10</rect><name>main</name>\n") +
                              element("simple", "<simple-shape>rectangle</simple-shape><rect>300,300,310,310</rect>\n")));
  // The event painter of the hide expression, the text, the deeper text, the last rectangle.
  ASSERT_EQ(objects.size(), 4u) << env.log();
  // The referenced element is mapped into the reference's box (scale 1).
  EXPECT_EQ(objects[1].type, 26);
  // The reference's box begins at 100 and its content one unit further in.
  EXPECT_EQ(objects[1].x, 101);
  // Kind 1 is a variable, so the replaced text was treated as a variable name and not as plain
  // text.
  EXPECT_EQ(operand(objects[1].object->mp.repaints[0].value), "1:myvar.x");
  // Two levels deeper the placeholder is left alone.
  EXPECT_EQ(operand(objects[2].object->mp.repaints[0].value), "1:$var$");
  // The self-reference is refused and the rest converts.
  EXPECT_EQ(objects[3].x, 300);
  // The refusal is logged by file name, and the rectangle behind the reference still arrives as
  // the last object.
  EXPECT_NE(env.log().find("'main.xml' is already being read"), std::string::npos);
}

// The content measures 200 by 100 and the first group 100 by 50, so the scale is one half and the
// result is 100 by 50. Each group level moves the content in by 1: one level puts it at 101, two
// nested levels at 302.
TEST_F(CdsPass, GroupsScaleTheirContentAndShowTheirFrame) {
  const std::string inner = element("simple", "<simple-shape>rectangle</simple-shape><rect>0,0,200,100</rect>"
                                              "<has-frame-color>true</has-frame-color>\n");
  // The shown frame adds an object of its own before the content, which is why two rectangles give
  // three objects.
  auto objects = convert(visu(element("group", "<rect>100,100,200,150</rect>\n" + inner) +
                              element("group", "<rect>300,300,400,400</rect><show-frame>true</show-frame>\n" +
                                                   element("group", "<rect>0,0,100,100</rect>\n" + inner))));
  ASSERT_EQ(objects.size(), 3u) << env.log();
  // Content twice the group's size: drawn at half its size, inside the group's box.
  EXPECT_EQ(objects[0].type, 20);
  EXPECT_EQ(objects[0].x, 101);
  EXPECT_EQ(objects[0].y, 101);
  EXPECT_EQ(objects[0].w, 100);
  EXPECT_EQ(objects[0].h, 50);
  // The shown frame: a rectangle around the outer group, then the nested content.
  EXPECT_EQ(objects[1].type, 20);
  EXPECT_EQ(objects[1].x, 300);
  EXPECT_EQ(objects[1].y, 300);
  EXPECT_EQ(objects[2].x, 302);
  EXPECT_EQ(objects[2].y, 302);
}

// A group with actions of its own takes the input of everything inside it.
TEST_F(CdsPass, AGroupWithActionsTakesTheInputOfItsElements) {
  symbol("plc_prg.g"), symbol("plc_prg.b"), symbol("plc_prg.t");
  // One element with a click action and one with text entry, since both kinds of input have to be
  // taken over by the group.
  const std::string inside =
      element("button", "<rect>0,0,50,20</rect><expr-toggle-var><expr><var>PLC_PRG.b</var></expr></expr-toggle-var>\n") +
      element("simple", "<simple-shape>rectangle</simple-shape><rect>0,30,50,50</rect><enable-text-input>true</enable-text-input>"
                        "<text-input-dialog-title>Wert</text-input-dialog-title>"
                        "<text-display><expr><var>PLC_PRG.t</var></expr></text-display>\n");
  const std::string group = "<rect>10,10,70,70</rect><expr-toggle-var><expr><var>PLC_PRG.g</var></expr></expr-toggle-var>\n";
  // The same content is converted with and without a group action, so the difference comes from
  // the group alone.
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "group with actions" : "group without");
    auto objects = convert(visu(element("group", (own ? group : "<rect>10,10,70,70</rect>\n") + inside)));
    // The group's own actions need an object of their own, which stands first and moves the button
    // and the entry up by one.
    ASSERT_EQ(objects.size(), own ? 3u : 2u) << env.log();
    using Lines = std::vector<std::string>;
    if (own) {
      EXPECT_EQ(objects[0].actions, Lines{"19 3:<-1:plc_prg.g"});
    }
    const Written& button = objects[own ? 1 : 0];
    const Written& entry = objects[own ? 2 : 1];
    // Inside a group with actions the elements keep their place on the page but lose their
    // actions. Without one they act for themselves.
    EXPECT_EQ(button.actions, own ? Lines{} : Lines{"19 3:<-1:plc_prg.b"});
    EXPECT_EQ(entry.actions, own ? Lines{} : (Lines{"3 3:<-3:", "2 5:_KEYPAD_TEXT<-3:Wert"}));
  }
}

// The referenced page is named in the written bytes as frame.teq, in lower case, instead of having
// its elements copied in.
TEST_F(CdsPass, AMasterLayerBecomesALayerReference) {
  file("frame.xml", visu(""));
  convert(visu(element("reference", "<rect>0,0,10,10</rect><name>Frame</name><master-layer>true</master-layer>\n")));
  const std::string bytes(sink.bytes.begin(), sink.bytes.end());
  EXPECT_NE(bytes.find("frame.teq"), std::string::npos);
}

// A damaged file whose end tags outnumber its element starts still gives a page
// that reads: nothing is written before the page header.
TEST_F(CdsPass, ADamagedFileStillGivesAPageThatReads) {
  convert(lvtest::readFile(lvtest::sourceDir() + "/tests/data/codesys/damaged_visu.xml"));
  // The reader's complaint about the version would mean that other bytes stood before the header.
  EXPECT_EQ(env.log().find("invalid editor version"), std::string::npos) << env.log();
}

// An element's event painter holds fewer than 256 actions: an expression that
// needs more writes none, with the log line, and the element itself still stands.
TEST_F(CdsPass, AnElementPainterOf256ActionsOrMoreIsRefused) {
  // A sum of one variable and n further ones comes to n actions, so terms is also the count in the
  // log line. 255 is the largest that fits.
  const struct {
    int terms;
    bool painter;
  } cases[] = {{255, true}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms);
    std::string sum = "<var>PLC_PRG.a</var>";
    for (int i = 0; i < c.terms; ++i) sum += "<var>PLC_PRG.b</var><op>+</op>";
    const auto objects = convert(visu(element(
        "simple", "<simple-shape>rectangle</simple-shape><rect>10,20,110,70</rect>\n<expr-fill-color><expr>" + sum +
                      "</expr></expr-fill-color>\n")));
    std::vector<int> types;
    for (const Written& w : objects) types.push_back(w.type);
    // Type 27 is the event painter that computes the colour and 20 the rectangle. When the
    // expression is refused only the rectangle is left.
    EXPECT_EQ(types, (c.painter ? std::vector<int>{27, 20} : std::vector<int>{20}));
    const std::string line = "Number of actions in an event painter exceeded (" + std::to_string(c.terms) + ").";
    // The log grows over both rows, but the line contains the row's own count, so one row cannot
    // match the line of the other.
    EXPECT_EQ(env.log().find(line) != std::string::npos, !c.painter) << env.log();
  }
}

// A button's input assignments run in the button's own painter and are held to
// the same bound: an assignment whose source would take them to 256 actions or
// more is left out with the log line, and the page still loads with the button's
// own loader (a source of 65534 terms once gave a page that could not be read).
TEST_F(CdsPass, AnInputAssignmentOf256ActionsOrMoreIsRefused) {
  // Registers the real button loader, since the checks below look into the button's own painter.
  IBUTTON_register();
  // As with the fill expression above, n additions come to n actions, the last of which writes to
  // PLC_PRG.x.
  auto assignment = [](int terms) {
    std::string sum = "<var>PLC_PRG.a</var>";
    for (int i = 0; i < terms; ++i) sum += "<var>PLC_PRG.b</var><op>+</op>";
    return "<expr-assign><lvalue><expr><var>PLC_PRG.x</var></expr></lvalue><rvalue><expr>" + sum +
           "</expr></rvalue></expr-assign>\n";
  };
  // In the last row each assignment fits by itself, but the second would bring the total to 400.
  // The log names that total, and the first 200 actions stay.
  const struct {
    const char* name;
    std::vector<int> terms;
    int written;     // actions of the kept assignments
    int refusedAt;   // the count logged, 0 none
  } cases[] = {
      {"255 actions", {255}, 255, 0},
      {"300 actions", {300}, 0, 300},
      {"65534 actions", {65534}, 0, 65534},
      {"the second of two 200-action assignments", {200, 200}, 200, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "<rect>10,10,60,40</rect>\n";
    for (int terms : c.terms) body += assignment(terms);
    // The log is never cleared between rows, so only the part behind this text belongs to the
    // current one.
    const std::string before = env.log();
    const auto objects = convert(visu(element("button", body)));
    ASSERT_EQ(objects.size(), 1u) << env.log().substr(before.size());
    // Has to hold before the cast below: only an object made by the button's loader has the layout
    // of a ButtonObject.
    ASSERT_EQ(objects[0].object->header.notify, IButtonP_notify);
    const MPainter& mp = reinterpret_cast<const ButtonObject*>(objects[0].object)->mpainter;
    int assigned = 0;
    std::string result;  // where the last of them writes
    for (int i = 0; i < mp.nActions; ++i) {
      const ActionRecord& a = mp.actions[i];
      if (a.code == 36 || a.code == 45) continue;
      ++assigned;
      result = a.destination.value.text != nullptr ? a.destination.value.text : "";
    }
    EXPECT_EQ(assigned, c.written);
    // The last action has to store the result in the target. A list that was merely cut at the
    // bound would end somewhere within the sum.
    EXPECT_EQ(result, c.written > 0 ? "plc_prg.x" : "");
    const std::string logged = env.log().substr(before.size());
    const bool refused = logged.find("Number of actions in an event painter exceeded (" + std::to_string(c.refusedAt) +
                                     ").") != std::string::npos;
    EXPECT_EQ(refused, c.refusedAt != 0) << logged;
  }
}

// Toggle, tap, zoom and link lists and execute commands are held to the same bound
// as assignments: the list or command that would take the element's input actions to
// 256 or more is left out whole with the log line (the count it came to), the element
// keeps its other actions and the page loads (a toggle list of 70,000 variables once
// gave a page that heap 1 could not hold).
TEST_F(CdsPass, EveryInputActionListIsHeldToTheSameBound) {
  IBUTTON_register();
  // Builds one list of n entries with numbered names, v0, v1 and so on, so that no two entries are
  // the same.
  auto list = [](const char* key, int n, const char* tag = "var", const char* name = "PLC_PRG.v") {
    std::string body = std::string("<") + key + "><expr>";
    for (int i = 0; i < n; ++i) body += std::string("<") + tag + ">" + name + std::to_string(i) + "</" + tag + ">";
    return body + "</expr></" + key + ">\n";
  };
  const std::string receipt = "<execute>INTERN READRECEIPT r1</execute>\n";  // 2 actions
  // How often a line was logged so far: rows that refuse at the same count repeat it.
  auto timesLogged = [this](const std::string& line) {
    LOG_close();
    return lvtest::timesLogged(env.log(), line);
  };
  // The count includes what the button already holds. One tap is 3 actions, so 70,000 toggles
  // behind it come to 70,003 and 3 remain. 85 taps make 255 and fit, while 86 make 258 and are
  // dropped whole. A command of 2 actions behind 254 toggles comes to 256 and is refused, and in
  // the opposite order the toggles are refused and the command stays.
  const struct {
    const char* name;
    std::string body;
    int kept;       // actions written
    int refusedAt;  // the count logged, 0 none
  } cases[] = {
      {"255 toggles", list("expr-toggle-var", 255), 255, 0},
      {"256 toggles", list("expr-toggle-var", 256), 0, 256},
      {"70000 toggles after a tap", list("expr-tap-var", 1) + list("expr-toggle-var", 70000), 3, 70003},
      {"85 taps of 3 actions", list("expr-tap-var", 85), 255, 0},
      {"86 taps of 3 actions", list("expr-tap-var", 86), 0, 258},
      {"128 zooms with parameters, 2 actions each", list("expr-zoom", 128, "placeholder", "P(a: 1) "), 0, 256},
      {"300 links after a toggle", list("expr-toggle-var", 1) + list("expr-link", 300), 1, 301},
      {"a command past the bound after 254 toggles", list("expr-toggle-var", 254) + receipt, 254, 256},
      {"a toggle list past the bound after a command", receipt + list("expr-toggle-var", 254), 2, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string anyLine = "Number of actions in an event painter exceeded (";
    const std::string line = anyLine + std::to_string(c.refusedAt) + ").";
    // Two rows or more refuse at 256, so finding the line is not enough. The counts before the
    // conversion show whether this row added one.
    const size_t anyBefore = timesLogged(anyLine), lineBefore = timesLogged(line);
    const std::string before = env.log();
    const auto objects = convert(visu(element("button", "<rect>10,10,60,40</rect>\n" + c.body)));
    ASSERT_EQ(objects.size(), 1u) << env.log().substr(before.size());
    ASSERT_EQ(objects[0].object->header.notify, IButtonP_notify);
    const MPainter& mp = reinterpret_cast<const ButtonObject*>(objects[0].object)->mpainter;
    int written = 0;
    // Input marker and no-input action are left out of the count, as in convert.
    for (int i = 0; i < mp.nActions; ++i) written += mp.actions[i].code == 36 || mp.actions[i].code == 45 ? 0 : 1;
    EXPECT_EQ(written, c.kept);
    // Failure messages show only the new part of the log, and of that the first 2,000 characters.
    const std::string logged = env.log().substr(before.size());
    // Logged once when refused, with the count it came to.
    EXPECT_EQ(timesLogged(anyLine), anyBefore + (c.refusedAt != 0 ? 1 : 0)) << logged.substr(0, 2000);
    if (c.refusedAt != 0) {
      // The general line grew by one above. This makes sure that it was the one with the expected
      // count.
      EXPECT_EQ(timesLogged(line), lineBefore + 1) << logged.substr(0, 2000);
    }
  }
}

// The page reader takes a shape's point count in 16 bits: a longer shape is cut
// to what it reads, with a log line, instead of spoiling the whole page.
TEST_F(CdsPass, AShapeOfMorePointsThanAPageHoldsIsCut) {
  // Static, so that the loader below can reach it without a capture. It therefore has to be
  // cleared for each row.
  static std::vector<int> counts;
  // Replaces the polygon loader with one that first lets the usual test loader run and then reads
  // the points, so the test sees the count the page really carries.
  TEQ_setPainterLoader(PL_XPolygoneP, [](TeqSource& s, TeqAttrs* attrs, int variant) {
    const int result = pagetest::testLoader(s, attrs, variant);
    if (result != 0) return result;
    DefaultPolylineObject points{};
    DefaultPolylineP_readPoints(s, &points);
    counts.push_back(points.count);
    return 0;
  });
  // Steps x through 0 to 599 and starts a new line after each 600 points, so the coordinates stay
  // small however many points there are.
  auto points = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<point>" + std::to_string(i % 600) + "," + std::to_string(i / 600 % 400) + "</point>";
    return out;
  };
  // 65,535 is the largest 16-bit count. The bezier's 17,875 points are one start and 5,958
  // segments of three, and 65,538 flattened points come to eleven for each segment. The cut
  // therefore has to look at the flattened count and not at the points in the file.
  const struct {
    const char* name;
    const char* shape;
    int points;
    bool cut;
  } cases[] = {
      {"a polygon of 65535 points stays whole", "polygon", 65535, false},
      {"a polygon of 65536 points", "polygon", 65536, true},
      {"a bezier flattened to 65538 points", "bezier", 17875, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counts.clear();
    const std::string before = env.log();
    convert(visu(element("polygon", std::string("<poly-shape>") + c.shape + "</poly-shape>" + points(c.points) + "\n")));
    // One shape with the full count in each row, so a cut shape loses only the points past the
    // limit.
    EXPECT_EQ(counts, std::vector<int>{65535});
    // The search begins at the old end of the log, or the last row would find the line of the row
    // before.
    const bool logged = env.log().find("is cut to 65535 points", before.size()) != std::string::npos;
    EXPECT_EQ(logged, c.cut) << env.log().substr(before.size());
  }
}

// Generated variable names carry the session's element numbers: they go on past
// 65535 instead of starting again at the names of the first elements.
TEST_F(CdsPass, GeneratedNamesStayUniquePastSixtyFiveThousandElements) {
  // Both counters are put just below the 16-bit limit, which saves converting that many elements
  // first. Three more elements then cross it.
  CDSCONV_session()->elementCounter = 65534;
  CDSCONV_session()->dynamicCounter = 65534;
  // The hide expression has two variables and an operator, so its result needs a generated
  // variable, whose name is what this test collects.
  const std::string hidden = element("simple",
                                     "<simple-shape>rectangle</simple-shape><rect>10,20,110,70</rect>\n<expr-invisible><expr>"
                                     "<var>PLC_PRG.a</var><var>PLC_PRG.b</var><op>OR</op></expr></expr-invisible>\n");
  file("main.xml", visu(hidden + hidden + hidden));
  sink.bytes.clear();
  char name[64] = "main";
  ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
  const std::string bytes(sink.bytes.begin(), sink.bytes.end());
  // A set, because a name appears wherever the variable is written or read. Numbers that started
  // again would show up as other entries here.
  std::set<std::string> names;
  for (size_t at = bytes.find("$BS12_hideRes."); at != std::string::npos; at = bytes.find("$BS12_hideRes.", at + 1)) {
    // The digits behind the prefix belong to the name, so the scan takes as many as follow and
    // stops at the end of the bytes.
    size_t end = at + std::strlen("$BS12_hideRes.");
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
    names.insert(bytes.substr(at, end - at));
  }
  EXPECT_EQ(names, (std::set<std::string>{"$BS12_hideRes.65535", "$BS12_hideRes.65536", "$BS12_hideRes.65537"}));
}

// Calls the text helpers directly, without a page: jump parameters, space masks, indexes in
// brackets, file names and the rewriting of a dynamic text.
TEST_F(CdsPass, ElementTexts) {
  CDSCONV_readJumpParameters("Second(a: 1, b: x)");
  EXPECT_STREQ(CDSCONV_findPlaceholder("a", -1), "1");
  // Placeholder names are found regardless of case.
  EXPECT_STREQ(CDSCONV_findPlaceholder("B", -1), "x");
  // The old mask is the section sign, two bytes in UTF-8, and the newer one is the bar. A masked
  // character loses the signs around it, so "| |" becomes a space, and a doubled sign stands for
  // the sign itself: a||b gives a|b. The literal before B is split because B is a hex digit.
  const struct {
    uint32_t flags;
    const char* in;
    const char* out;
  } masks[] = {{CDS_FLAG_OLD_SPACE_MASK, "A\xC2\xA7 \xC2\xA7"
                                         "B",
                "A B"},
               {CDS_FLAG_OLD_SPACE_MASK, "x\xC2\xA7\xC2\xA7y", "x\xC2\xA7y"},
               {0, "A| |B", "A B"},
               {0, "a||b|<|c", "a|b<c"}};
  for (const auto& m : masks) {
    CDSCONV_session()->flags = m.flags;
    // The text is changed in place. The expected results are shorter than the input, so the buffer
    // needs no extra room.
    char text[64];
    std::strcpy(text, m.in);
    CDSCONV_unmaskSpaces(text);
    EXPECT_STREQ(text, m.out);
  }
  CDSCONV_session()->flags = 0;
  symbol("i");
  // A variable as index becomes a reference that is resolved when the page runs, and a number
  // stays. The index is normalised first, so ".I " finds the symbol i. What follows the bracket is
  // kept.
  const struct {
    const char* in;
    const char* out;
  } indexes[] = {{"arr[i]", "arr[@PPO_i@]"}, {"arr[3]", "arr[3]"}, {"arr[.I ].x", "arr[@PPO_i@].x"}};
  for (const auto& c : indexes) {
    char text[64];
    std::strcpy(text, c.in);
    // Needs the buffer size because the text grows: arr[i] has 6 characters and arr[@PPO_i@] has
    // 12.
    CDSCONV_resolveBracketIndex(text, sizeof text);
    EXPECT_STREQ(text, c.out);
  }
  // The folder is dropped and the name ends after its first extension, so Pic.BMP.old gives
  // Pic.BMP. The case is kept.
  for (const auto& [in, out] : {std::pair{"C:\\a\\Pic.BMP.old", "Pic.BMP"}, {"x.png", "x.png"}, {"dir\\v.vis", "v.vis"}}) {
    char name[64];
    std::strcpy(name, in);
    CDSCONV_normaliseFileName(name);
    EXPECT_STREQ(name, out);
  }
  // A dynamic text shown with a variable.
  CDSCONV_allocBuffers();
  // The buffers have to be allocated and the page state reset before the element record is used.
  CDSCONV_resetPageState();
  CdsElement* e = CDSCONV_element();
  e->textKind = CDS_TEXT_VARIABLE;
  std::strcpy(e->text, "plc_prg.alarm");
  // Reads the variable name from the record's text and overwrites it with the lookup key, so the
  // text has to be set before the call. The kind changes with it, or the key would be taken for a
  // variable name.
  CDSCONV_translateText("Level %<ALARMTEXT> ok");
  EXPECT_STREQ(e->text, "ALARMTEXT.@PPO_plc_prg.alarm@");
  EXPECT_STREQ(e->format, "Level %s ok");
  EXPECT_EQ(e->textKind, CDS_TEXT_LANGUAGE_ID);
  CDSCONV_releaseBuffers();
}

}  // namespace
