// The paint commands that measure, embed, jump and name: text measurements for
// the server's layout, browser controls showing pictures, the argument types of
// a control call, page jumps, the visualization's name and the commands only read.
#include "cds3_paint_fixture.h"

using namespace cds3painttest;

namespace {

constexpr char kFont[] = "DejaVu Sans";

// Reads back what measuring commands leave in the shared result lists and compares it with widths
// taken directly from the text layer in the same font.
class PaintInteract : public PaintTest {
 protected:
  // Measuring needs a font in the paint state but draws nothing, so the page is not invalidated.
  Buffer withFont() const {
    Buffer b = buffer();
    b.add(cds3paint::font(b, kServerBlack, 0, 12, kFont));
    return b;
  }
  // Sets the context's font itself, as a run may have left another one there. The limit of 1 << 20
  // pixels keeps long texts from being cut.
  static int32_t width(const char* text) {
    DRAW_ctx().font = GFX_getFont(kFont, 0, 12);
    return GW_TextWidth(text, 1 << 20, nullptr);
  }
  // The list holds width and height in turn, so its length is twice the number of texts.
  static std::vector<int> textSizes() {
    const Cds3Measures& m = CDS3_measures();
    return std::vector<int>(m.textSizes, m.textSizes + 2 * m.textCount);
  }
  static std::vector<int> charValues() {
    const Cds3Measures& m = CDS3_measures();
    return std::vector<int>(m.charValues, m.charValues + m.charCount);
  }
};

TEST_P(PaintInteract, MeasuredTextsGiveWidthAndLineHeight) {
  Buffer b = withFont();
  // Opens a measurement that announces three texts; command 35 closes it and repeats the number
  // for checking.
  b.add(b.record(32).u32(1).u32(3));
  b.add(b.record(33).str8("Level"));
  b.add(b.record(33).str8(""));
  b.add(b.record(34).str16(u"\u00c4rger"));
  b.add(b.record(35).u32(3));
  run(b);
  // An empty text still yields a pair, width 0 with the line height 15, so results stay aligned
  // with the texts sent.
  EXPECT_EQ(textSizes(), (std::vector<int>{width("Level"), 15, 0, 15, width("\xc3\x84rger"), 15}));
  EXPECT_EQ(CDS3_drawing().measureCount, 0u);
  EXPECT_EQ(logText().find("EndMeasureStringCommand() error."), std::string::npos);
  // A wrong end count is reported; the results stay to be sent.
  Buffer wrong = withFont();
  wrong.add(wrong.record(32).u32(1).u32(2));
  wrong.add(wrong.record(33).str8("A"));
  // 5 agrees neither with the announced 2 nor with the one text measured.
  wrong.add(wrong.record(35).u32(5));
  run(wrong);
  EXPECT_NE(logText().find("EndMeasureStringCommand() error."), std::string::npos);
  EXPECT_EQ(textSizes(), (std::vector<int>{width("A"), 15}));
  // The next run empties them.
  run(buffer());
  EXPECT_TRUE(textSizes().empty());
}

TEST_P(PaintInteract, CharacterPositionsCountAndSumTheWidths) {
  struct Case {
    uint32_t id;
    std::string eightBit;
    std::u16string utf16;
    std::vector<std::string> chars;  // as UTF-8
  };
  // Each string gives its character count plus one, the running sums of the widths, and the line
  // height: "ab" gives 3, w(a), w(a) + w(b), 15, and an empty string gives 1, 15.
  const Case cases[] = {
      {51, "", u"", {}},
      {51, "ab", u"", {"a", "b"}},
      {51, "\xe4x", u"", {"\xe4", "x"}},  // one byte, one character
      {52, "", u"\u00e4\u20ac", {"\xc3\xa4", "\xe2\x82\xac"}},
  };
  for (const Case& c : cases) {
    Buffer b = withFont();
    if (c.id == 51)
      b.add(b.record(51).str8(c.eightBit));
    else
      b.add(b.record(52).str16(c.utf16));
    run(b);
    std::vector<int> expected{static_cast<int>(c.chars.size()) + 1};
    int sum = 0;
    // Adds single character widths instead of measuring longer and longer prefixes, as the
    // expected values are plain sums.
    for (const std::string& ch : c.chars) expected.push_back(sum += width(ch.c_str()));
    expected.push_back(15);
    EXPECT_EQ(charValues(), expected) << c.eightBit << c.chars.size();
  }
}

TEST_P(PaintInteract, MeasurementsBeyondTheListsAreDropped) {
  Buffer b = withFont();
  // 5000 texts against room for 4096. The 9000 characters below would need 9002 values against
  // room for 8192.
  for (int i = 0; i < 5000; ++i) b.add(b.record(33).str8("W"));
  b.add(b.record(51).str8(std::string(9000, 'i')));
  run(b);
  EXPECT_EQ(CDS3_measures().textCount, 4096);
  EXPECT_EQ(CDS3_measures().charCount, 8192);
}

TEST_P(PaintInteract, BrowserControlsShowPicturesOnly) {
  struct Case {
    const char* target;
    bool shown;
  };
  // The extension decides, in capitals or not, and it needs its dot: plain "png" is refused.
  const Case cases[] = {{"plan.PNG", true},   {"photo.jpeg", true}, {"a.Svg", true}, {"index.html", false},
                        {"png", false},       {"x.gif", true}};
  for (const Case& c : cases) {
    Buffer b = buffer();
    // The four numbers are position and size, not two corners: x 10, y 20, width 30, height 40.
    b.add(b.record(26).u32(2).str8("_3S.NativeControls.Webbrowser").points({10, 20, 30, 40}));
    b.add(b.record(27).u32(2).u32(0).str8("_3S.NativeControls.Webbrowser.Navigate").u32(0).u16(1).u32(16)
              .u32(static_cast<uint32_t>(std::strlen(c.target))).bytes(c.target));
    b.add(b.record(29).u32(2).u32(1));
    run(b);
    const Cds3NativeControl& n = CDS3_drawing().native[2];
    // The cases share control 2, so when "index.html" follows "a.Svg" the earlier picture's name
    // must not remain.
    EXPECT_EQ(n.content[0] != '\0', c.shown) << c.target;
    if (c.shown) {
      EXPECT_STREQ(n.content, c.target);
    }
    EXPECT_EQ(n.visible, 1);
    EXPECT_EQ(n.x, 10);
    EXPECT_EQ(n.height, 40);
  }
  // Index 10 and other control types are left alone; bit 2 hides.
  Buffer b = buffer();
  b.add(b.record(26).u32(10).str8("_3S.NativeControls.Webbrowser").points({1, 1, 1, 1}));
  b.add(b.record(26).u32(3).str8("_3S.NativeControls.Other").points({1, 1, 1, 1}));
  // 5 is 1 with 4: the hiding bit wins over the bit that showed the control above.
  b.add(b.record(29).u32(2).u32(5));
  run(b);
  EXPECT_EQ(CDS3_drawing().native[3].width, 0);
  EXPECT_EQ(CDS3_drawing().native[2].visible, 0);
}

// Puts many argument types into one call. A wrong size for any of them would shift the reading of
// those behind it, so the picture name near the end and the record after the call serve as checks.
TEST_P(PaintInteract, EveryArgumentTypeOfAControlCallIsReadInStep) {
  Buffer b = buffer();
  auto call = b.record(27).u32(1).u32(0).str8("_3S.NativeControls.Webbrowser.Navigate").u32(2).u16(20);
  for (uint32_t type : {0u, 1u, 2u, 6u, 10u}) call.u32(type).u32(1).u8(0x7F);
  for (uint32_t type : {3u, 7u, 11u}) call.u32(type).u32(2).u16(0x7F7F);
  for (uint32_t type : {4u, 8u, 12u, 14u}) call.u32(type).u32(4).u32(0x7F7F7F7F);
  call.u32(15).u32(8).u32(1).u32(2);
  // Types 9, 5 and 13 state a size of 8 but bring no value here, so reading has to go on right
  // after the size. They account for the three 64-bit messages below, type 18 for the remaining
  // one.
  call.u32(9).u32(8);
  call.u32(5).u32(8);
  call.u32(13).u32(8);
  call.u32(18).u32(0);
  call.u32(17).u32(3).str16(u"a.b").align(4);  // read as a text, not a picture
  call.u32(16).u32(9).bytes("chart.png");
  call.u32(7).u32(8);  // the flags' two words
  b.add(call);
  b.add(cds3paint::fill(b, 0, kServerRed));
  run(b);
  EXPECT_STREQ(CDS3_drawing().native[1].content, "chart.png");
  // Repeated lines are counted and written when the log closes, so it must be closed before the
  // message expected twice can be counted.
  const std::string log = closedLogText();
  EXPECT_EQ(lvtest::timesLogged(log, "CDS3: CallNativeControlCommand type LINT not supported"), 1u);
  EXPECT_EQ(lvtest::timesLogged(log, "CDS3: CallNativeControlCommand type LWORD/ULINT not supported"), 2u) << log;
  EXPECT_EQ(lvtest::timesLogged(log, "CDS3: CallNativeControlCommand type not supported"), 1u);
  EXPECT_EQ(CDS3_drawing().currentState->fillColor, kRed) << "the next record still runs";
}

TEST_P(PaintInteract, PageJumpsAndTheVisualizationName) {
  Buffer b = buffer();
  // Kind 3 is read but does not jump, and the name command behind it must still run.
  b.add(b.record(17).u16(3).str8("other.htm"));
  b.add(b.record(37).str8("Overview"));
  run(b);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Overview");
  EXPECT_EQ(logText().find("Start: other.htm"), std::string::npos) << "only kind 4 jumps";
  Buffer jump = buffer();
  // Kind 4 jumps; the target is followed by a length of 3 and that many bytes of argument.
  jump.add(jump.record(17).u16(4).str8("http://127.0.0.1:1/plc/webvisu.htm").u16(3).bytes("arg"));
  run(jump);
  EXPECT_NE(logText().find("Start: http://127.0.0.1:1/plc/webvisu.htm"), std::string::npos);
}

// None of these commands has an effect to look at, so the fill at the end is the test: one byte
// too many or too few read before it and the colour would not arrive. The log check adds that each
// number was recognised.
TEST_P(PaintInteract, CommandsOnlyReadLeaveTheWalkInStep) {
  Buffer b = buffer();
  b.add(b.record(14).str8("Tip").u16(5).u16(6).u32(0));
  b.add(b.record(15).str16(u"Tip").u16(5).u16(6).u32(0));
  b.add(b.record(20).str8("calc.exe").str8("/x").u32(0));
  b.add(b.record(21));
  b.add(b.record(24).u16(3));
  b.add(b.record(28).u32(1).u32(2));
  b.add(b.record(50).u32(1).u32(2));
  b.add(cds3paint::fill(b, 0, kServerBlue));
  run(b);
  EXPECT_EQ(CDS3_drawing().currentState->fillColor, kBlue);
  EXPECT_EQ(logText().find("unknown command"), std::string::npos);
}

// The same records are built and read in both byte orders, so a field read without swapping fails
// in one of the two runs.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PaintInteract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

}  // namespace
