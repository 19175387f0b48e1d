// IG streams against the controller simulator's ILR: the arrays read with one
// request (the oscilloscope page of state-20 servers, the ILR document of
// others), the stream files they become, triggered and delta loads, the reload
// divider through the graph's own draw, and the cap on the point count.
#include "history/ig_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ramdisk.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_pixel.h"
#include "history/igraphic.h"
#include "net/corva_fixture.h"
#include "net/ilr_xml.h"
#include "page/view_state.h"
#include "platform/gfx_test_util.h"

namespace {

constexpr const char* kSource = "@IG_LOCALSTREAM_INDCO.1";
// The stream file on the RAM disk carries the source's name with .crv added, so the two constants
// must change together.
constexpr const char* kFile = "@IG_LOCALSTREAM_INDCO.1.crv";

// A value source over a text the test keeps.
ValueSource source(uint8_t kind, std::string& text) {
  // The source keeps a bare pointer into the text and no copy. The string must outlive the source
  // and must not be changed or moved while it is in use.
  ValueSource v{};
  v.kind = kind;
  v.value.text = text.data();
  return v;
}

// The graph, its action, its repaint and their parameters point at one another, so they are
// members that last for the whole test instead of locals of graph().
class IgStreamTest : public nettest::CorvaTest {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }
  void SetUp() override {
    CorvaTest::SetUp();
    ILR_reset();
    ILR_registerProtocols();
    VM_state().pageStartPending = 0;
    // A file left by an earlier test would look like a result of this one, since a load may append
    // to what is there.
    RD_deleteFile(kFile);
  }
  void TearDown() override {
    ILR_reset();
    CorvaTest::TearDown();
  }
  // The simulator as a state-20 server (the oscilloscope page) or a state-10 one.
  void ilrServer(const nettest::CorvaSim& sim, bool page) {
    // The fields below are written after the connection is made, so whatever connecting leaves in
    // them is replaced.
    connect(sim);
    PpoLink& link = PPO_link();
    link.controllerType = page ? 20 : 10;
    link.serverLetter = page ? 'x' : 'd';
    ServerDetectState& d = SRVR_detect();
    d.protocolReady = 1;
    d.ilrVersion = 0x102;
    d.ilrMethod = page ? 1 : 2;
    SRVR_pageHooks().pageFile = [] { return "Scope_xml.htm"; };
  }
  // The graph with its describing action: count, x, y, then line, index, trigger and
// delta, each taken only when a further parameter follows it.
  IGraphicP* graph(const char* kindText, std::vector<std::pair<uint8_t, std::string>> params) {
    // Slot 0 is the action's kind, slot 1 the source's name, and the parameters follow from slot
    // 2, hence the i + 2 below.
    texts_ = {kindText, kSource};
    // All texts go in before the first parameter source is made. A growing vector moves its
    // strings, and a short string holds its characters inside itself, so a pointer taken earlier
    // would dangle.
    for (auto& [kind, text] : params) texts_.push_back(text);
    params_.clear();
    for (size_t i = 0; i < params.size(); ++i) params_.push_back(source(params[i].first, texts_[i + 2]));
    action_ = ActionRecord{};
    action_.trigger = TRIG_MOUSE_UP;
    action_.code = 21;
    action_.nParams = static_cast<uint16_t>(params_.size());
    action_.source = source(VK_STRING, texts_[0]);
    // Taken only now that params_ has its final size, as growth would move the array.
    action_.params = params_.data();
    repaint_ = MpRepaint{};
    repaint_.property = 5;
    repaint_.value = source(VK_CO, texts_[1]);
    // The whole graph is renewed, so a test that calls this in a loop gets an unconfigured stream
    // each time. Fields set by a test, such as reloadDivider, must be set after the call.
    g_ = IGraphicP{};
    g_.header.x = g_.mpainter.x = 0, g_.header.y = g_.mpainter.y = 0;
    g_.header.w = g_.mpainter.w = 120, g_.header.h = g_.mpainter.h = 60;
    g_.mpainter.nActions = 1;
    g_.mpainter.actions = &action_;
    g_.mpainter.nRepaints = 1;
    g_.mpainter.repaints = &repaint_;
    IGraphicP_init(&g_);
    return &g_;
  }
  static std::string streamFile() {
    const int32_t h = RD_open(kFile, "r", 1);
    if (h <= 0) return "<none>";
    std::string out;
    for (int32_t c; (c = FS_fileGetc(h)) >= 0;) out += static_cast<char>(c);
    FS_fileClose(h);
    return out;
  }
  static int oscilloReads(const nettest::CorvaSim& sim) {
    int n = 0;
    // Each request counts once at most, however often the name occurs in it, so the sum is the
    // number of reads.
    for (const std::string& r : sim.requests()) n += r.find("_oscillo_xml.htm") != std::string::npos ? 1 : 0;
    return n;
  }
  void makeBuffer() {
    DrawContext& c = DRAW_ctx();
    // The depth is set before the pixel format is detected, and the size before the bitmap is
    // created. 130 by 70 leaves a margin around the 120 by 60 graph.
    c.bitsPerPixel = 32, c.bytesPerPixel = 4, c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = c.pageWidth = 130, c.height = c.pageHeight = 70;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
  }

  std::vector<std::string> texts_;
  std::vector<ValueSource> params_;
  ActionRecord action_{};
  MpRepaint repaint_{};
  IGraphicP g_{};
};

TEST_F(IgStreamTest, IndexModeReadsTheOscilloscopePageIntoAStreamFile) {
  nettest::CorvaSim sim("R100=1\nR101=2.5\nR102=NaN\nR103=3\nR104=12345678901234567890123\nOther=9\n");
  ilrServer(sim, true);
  CO_setValue(kSource, "#r;100;110;0;10;");
  // The empty last parameter is there so that the index setting before it counts. As the last one,
  // the empty trigger is itself not taken, so the load runs at once.
  IGraphicP* g = graph("IG_ADD_CArray", {{VK_STRING, "5"},
                                          {VK_STRING, ""},
                                          {VK_PPO, "R100+@COFF_IGINDEX@"},
                                          {VK_STRING, "0"},
                                          {VK_STRING, "1"},
                                          {VK_STRING, ""}});
  ASSERT_EQ(IG_loadCurveData(g, kSource), 1) << logText();
  // x from the range's start, NaN left out, the long value cut to 19 characters.
  EXPECT_EQ(streamFile(), "#r;100;110;0;10;\n#c;?;\n100,1;101,2.5;103,3;104,1.23457E+018;");
  // Five values, one request.
  EXPECT_EQ(oscilloReads(sim), 1);
  EXPECT_NE(g->flags & IG_FLAG_X_AXIS_LINE, 0u);
  EXPECT_EQ(g->xGridStep, 0) << "no ticks until the header sets them";
  EXPECT_TRUE(IG_streamConfigured(g));
}

TEST_F(IgStreamTest, ArraysOfXAndYOverTheIlrDocumentAsPointSeries) {
  nettest::CorvaSim sim("X0=0\nX1=5\nX2=10\nY_0.v=4\nY_1.v=oops\nY_2.v=6\n");
  ilrServer(sim, false);
  CO_setValue(kSource, "#r;0;10;0;10;");
  // The closing 0 has nothing after it and is not taken; it only makes the line setting 1 count.
  IGraphicP* g = graph("IG_ADD_DArray", {{VK_STRING, "3"},
                                          {VK_PPO, "X@CO_IGINDEX@"},
                                          {VK_PPO, "Y_@CO_IGINDEX@.v"},
                                          {VK_STRING, "1"},
                                          {VK_STRING, "0"}});
  ASSERT_EQ(IG_loadCurveData(g, kSource), 1) << logText();
  // A y that does not scan ends the y values; the rest stay 0.
  EXPECT_EQ(streamFile(), "#r;0;10;0;10;\n#d;l;\n0,4;5,0;10,0;");
  // Names from both arrays are looked for in the same body, so x and y must have been asked for
  // together.
  const std::string body = sim.body();
  for (const char* name : {"X0", "X2", "Y_0.v", "Y_2.v"}) EXPECT_NE(body.find(name), std::string::npos) << name;
}

TEST_F(IgStreamTest, TriggeredAndDeltaLoads) {
  nettest::CorvaSim sim("R0=1\nR1=2\nR2=3\nR3=4\n");
  ilrServer(sim, true);
  CO_setValue(kSource, "");
  // Count is a variable because the steps below change it between loads; Delta holds the index at
  // which a delta load starts.
  CO_setValue("Count", "2");
  CO_setValue("Delta", "2");
  IGraphicP* g = graph("IG_ADD_CArray", {{VK_CO, "Count"},
                                          {VK_STRING, ""},
                                          {VK_PPO, "R@CO_IGINDEX@"},
                                          {VK_STRING, "0"},
                                          {VK_STRING, "1"},
                                          {VK_STRING, "1"},
                                          {VK_CO, "Delta"},
                                          {VK_STRING, ""}});
  const char* trigger = "IGCrv_LoadDatas_INDCO.1";
  // The load reports success although it reads nothing: it writes the header, here an empty first
  // line, and leaves the points to the trigger.
  ASSERT_EQ(IG_loadCurveData(g, kSource), 1);
  EXPECT_EQ(streamFile(), "\n#c;0;\n") << "configured: waits for a trigger";
  EXPECT_EQ(oscilloReads(sim), 0);

  struct Step {
    const char* value;
    const char* count;
    std::string file;
  };
  // The steps build on each other, so their order matters. The first reads R0 and R1; with Count
  // at 4 and Delta at 2, the fourth reads R2 and R3 and adds 2,3 and 3,4 behind them.
  const Step steps[] = {
      {"STARTLOADDATAS", "2", "\n#c;?;\n0,1;1,2;"},
      {"startloaddelta", "4", "\n#c;?;\n0,1;1,2;"},          // lower case: nothing
      {"STARTLOADDELTA", "2", "\n#c;?;\n0,1;1,2;"},          // start 2 of 2: nothing
      {"STARTLOADDELTA", "4", "\n#c;?;\n0,1;1,2;2,3;3,4;"},  // the new points appended
      {"0", "4", "\n#c;?;\n0,1;1,2;2,3;3,4;"},
  };
  for (const Step& s : steps) {
    CO_setValue(trigger, s.value);
    CO_setValue("Count", s.count);
    IG_loadCurveData(g, kSource);
    EXPECT_EQ(streamFile(), s.file) << s.value << " " << s.count;
    // The trigger goes back to 0 even when its text was not recognised or there was nothing to
    // load, so one command can't act twice.
    EXPECT_STREQ(CO_getValue(trigger), "0") << s.value;
  }
  // Of the five steps only the full load and the one delta load with new points sent a request.
  EXPECT_EQ(oscilloReads(sim), 2);
}

TEST_F(IgStreamTest, TheReloadDividerThroughTheGraphsDraw) {
  nettest::CorvaSim sim("R0=1\nR1=2\n");
  ilrServer(sim, true);
  makeBuffer();
  CO_setValue(kSource, "#r;0;1;0;2;");
  struct Case {
    const char* divider;
    int reads;  // over 11 draws
  };
  // With 5, the first draw loads and the ten that follow hold two more loads, so 3. With 0 each
  // draw loads, and with -1 the first load stays the only one.
  for (const Case& c : {Case{"0", 11}, Case{"5", 3}, Case{"-1", 1}}) {
    // oscilloReads counts all requests the simulator lists, so those of the previous divider have
    // to go first.
    sim.control("clear");
    IGraphicP* g = graph("IG_ADD_CArray", {{VK_STRING, "2"},
                                            {VK_STRING, ""},
                                            {VK_PPO, "R@CO_IGINDEX@"},
                                            {VK_STRING, "0"},
                                            {VK_STRING, "1"},
                                            {VK_STRING, ""}});
    g->reloadDivider = std::atoi(c.divider);
    for (int i = 0; i < 11; ++i) IGraphicP_draw(g, 1);
    // The first draw configures and loads; the divider counts the draws from there.
    EXPECT_EQ(oscilloReads(sim), c.reads) << c.divider;
  }
  // makeBuffer changed the shared draw context, which must not reach the next test.
  DRAW_reset();
}

TEST_F(IgStreamTest, APointCountOverTheCapIsCutAndLogged) {
  nettest::CorvaSim sim("R0=1\n");
  ilrServer(sim, true);
  CO_setValue(kSource, "");
  IGraphicP* g = graph("IG_ADD_CArray", {{VK_STRING, "70000"},
                                          {VK_STRING, ""},
                                          {VK_PPO, "R@CO_IGINDEX@"},
                                          {VK_STRING, "0"},
                                          {VK_STRING, "1"},
                                          {VK_STRING, ""}});
  ASSERT_EQ(IG_loadCurveData(g, kSource), 1);
  EXPECT_EQ(static_cast<IgStream*>(g->igStream)->count, IG_STREAM_MAX_POINTS);
  EXPECT_NE(logText().find("70000 points asked, 65536 read"), std::string::npos) << logText();
  // One y value read: the index points stand, the rest have y 0.
  const std::string file = streamFile();
  // The file has 65536 points, so only its beginning is compared, and a failure prints just 40
  // characters.
  EXPECT_EQ(file.rfind("\n#c;?;\n0,1;1,0;2,0;", 0), 0u) << file.substr(0, 40);
}

TEST_F(IgStreamTest, WithoutIlrTheFileKeepsWhatItHad) {
  nettest::CorvaSim sim("R0=1\n");
  ilrServer(sim, true);
  // ilrServer has just set up a server that can be read; these two lines take that back, so they
  // must come after it.
  PPO_link().controllerType = 1;
  SRVR_detect().ilrVersion = 0;
  CO_setValue(kSource, "#r;0;1;0;1;");
  IGraphicP* g = graph("IG_ADD_CArray", {{VK_STRING, "1"},
                                          {VK_STRING, ""},
                                          {VK_PPO, "R@CO_IGINDEX@"},
                                          {VK_STRING, "0"},
                                          {VK_STRING, "1"},
                                          {VK_STRING, ""}});
  // The load still returns 1, so a caller can't tell from the result that no values were read;
  // only the log says so.
  ASSERT_EQ(IG_loadCurveData(g, kSource), 1);
  EXPECT_EQ(streamFile(), "#r;0;1;0;1;\n#c;0;\n");
  EXPECT_NE(logText().find("ILR not supported to read values from Oscillo macro [" + std::string(kFile) + "]"),
            std::string::npos)
      << logText();
}

}  // namespace
