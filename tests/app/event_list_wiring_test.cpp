// Event lists through the program's wiring on a VODU target: the CO store sizes the
// event-list variables, a drawn viewer binds its list, and losing the focus empties
// the messages.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../history/alarm_fixture.h"
#include "history/event_display.h"
#include "history/event_list.h"

namespace {

class EventListWiring : public alarmtest::AlarmTest {
 protected:
  void SetUp() override {
    // The whole program's wiring first; the fixture then makes the simulator the
    // current server, and the alarm lists' own wiring runs again over its stand-ins.
    PROGRAM_wireSubsystems();
    AlarmTest::SetUp();
    PROGRAM_wireAlarms();
    cfg.mfc_http_en = 3;  // the default engine
    VM_state().serverLetter = 'e';
    SRVR_registerFileHooks();
    FS_setRemoteMode(1);
    ASSERT_EQ(sim->control("vodu?reset=1&list=EVLOG&number=2&ram=25"), "OK");
    ASSERT_EQ(sim->control("vodu?list=ALR&number=5&numbered=5"), "OK");
    sim->control("set?EvtListName=EVLOG");
    sim->control("set?AlarmListName=ALR");
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    AlarmTest::TearDown();
  }
  static void set(const std::string& word, const std::string& text) {
    CO_setValue(("AEL_" + word + "_INDCO.W").c_str(), text.c_str());
  }
  static std::string get(const std::string& word) { return co(("AEL_" + word + "_INDCO.W").c_str()); }
  // The event numbers drawn in the viewer's first column.
  static std::vector<std::string> drawnNumbers(FileViewerObject* v) {
    std::vector<std::string> out;
    for (const std::string& text : paint(v))
      if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) out.push_back(text);
    return out;
  }
};

TEST_F(EventListWiring, VariablesGetTheirBufferSizes) {
  struct Case {
    const char* name;
    int32_t size;
  } cases[] = {{"AEL_EvtsList_INDCO.W", 16384},
               {"AEL_EvtsListHeaderSP_INDCO.W", 16384},
               {"AEL_DisplayMsg_INDCO.W", 256},
               {"AEL_EvtHelpTxt_INDCO.W", 256},
               {"AEL_PageUpEn_INDCO.W", 32},
               {"AEL_StateColor[3]_INDCO.W", 32}};
  for (const Case& c : cases) {
    ASSERT_NE(CO_getValue(c.name), nullptr) << c.name;
    EXPECT_EQ(CO_findEntry(c.name)->bufferSize, c.size) << c.name;
  }
}

TEST_F(EventListWiring, ADrawnViewerBindsItsEventListAndLosingTheFocusEmptiesTheMessages) {
  for (const char* w : {"SelEvtsAct", "DisplayMsg", "EvtHelpTxt"}) set(w, "");
  set("EvtsListNr", "EvtListName");
  FileViewerObject* v = viewer("AEL_EvtsList_INDCO.W", 10);
  ASSERT_NE(v, nullptr);
  paint(v);
  auto* ctx = static_cast<EventListCtx*>(v->listContext);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->kind, ALR_KIND_EVENTS);
  EXPECT_STREQ(ctx->suffix, "W");
  set("DisplayMsg", "File: D2020230, 3 Events");
  set("EvtHelpTxt", "help");
  ALR_listHooks().clearMessages(v, v->listContext);
  EXPECT_EQ(get("DisplayMsg"), "");
  EXPECT_EQ(get("EvtHelpTxt"), "");
}

}  // namespace
