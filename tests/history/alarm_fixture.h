#pragma once
// The alarm-list tests: a file viewer on a page read through the page writer,
// bound to an alarm macro, and the controller simulator (one per test suite) as
// the current server, with the alarm lists' slots in the viewer and the CO store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../net/corva_sim.h"
#include "../page/act_fixture.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "core/trace.h"
#include "data/lang_text.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "history/alarm_cgi.h"
#include "history/alarm_list.h"
#include "history/alarm_named.h"
#include "history/alarm_rows.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/lv_https.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/html_page.h"
#include "page/keyboard.h"
#include "page/view_state.h"
#include "platform/gfx_test_util.h"
#include "support/draw_recorder.h"
#include "support/test_support.h"
#include "widgets/file_viewer.h"

namespace alarmtest {

using acttest::value;

// Replies to an alarm command (%xx-encoded for the simulator) and whether they are
// the service's answer that the command was done: the number of rows it hit.
struct CommandReply {
  const char* reply;
  bool done;
};
inline constexpr CommandReply kCommandReplies[] = {
    {"", false},
    {"%3Chtml%3E%3Cbody%3ELogin%20required%3C%2Fbody%3E%3C%2Fhtml%3E", false},
    {"Error", false},
    {"OK", false},
    {"3%20rows", false},
    {"-3", false},
    {"99999999999", false},
    {"7", true},
    {"0", true},
    {"%20007%0D%0A", true},
};

class AlarmTest : public acttest::ActTest {
 protected:
  static void SetUpTestSuite() {
    gfxtest::ensureGuiApplication();
    pages = new lvtest::TempDir();
    sim = new nettest::CorvaSim("", {"--pages", pages->path()});
  }
  static void TearDownTestSuite() {
    delete sim;
    delete pages;
    sim = nullptr;
    pages = nullptr;
  }

  // How often `line` was logged so far, repeats the log counted included (the log is
  // closed first so that every count is written; the next line opens it again).
  size_t timesLogged(const std::string& line) {
    LOG_close();
    return lvtest::timesLogged(env.log(), line);
  }

  void SetUp() override {
    ActTest::SetUp();
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    SOCK_reset();
    NET_resetHooks();
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    SRVR_resetFiles();
    SRVR_resetAuth();
    CL_resetRequests();
    CL_resetTransport();
    SRVR_resetDetect();
    SRVR_setHostText(nullptr);
    ASSERT_EQ(SRVR_setServer(sim->host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 1;
    VM_resetState();
    LANG_resetAll();
    LANG_initHeap();
    ALR_resetState();
    ALR_resetListHooks();
    ALR_listHooks().bindListObject = ALR_bindListObject;
    ALR_listHooks().loadListFromFile = ALR_loadListFromFile;
    ALR_listHooks().detachFilterCOs = ALR_detachFilterCOs;
    DATA_hooks().ALR_filterMacroWrite = ALR_filterMacroWrite;
    FILEVIEWER_register();
    HTML_resetHooks();
    HTML_hooks().languageText = LANG_getText;
    KB_reset();
    DRAW_reset();
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = c.pageWidth = 480;
    c.height = c.pageHeight = 400;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    c.memDc->fillRect({0, 0, 480, 400}, 0xFFFFFF);
    sim->control("clear");
  }
  void TearDown() override {
    DRAW_reset();
    KB_reset();
    KB_resetHooks();
    HTTPS_reset();
    INET_reset();
    SRVR_resetClient();
    SRVR_setHostText(nullptr);
    PPO_link().controllerType = 0;
    ALR_resetListHooks();
    HTML_resetHooks();
    LANG_resetAll();
    ActTest::TearDown();
  }

  // The stores as a new page finds them (the cases of a table each start one).
  static void freshPage() {
    MU_clearHeap2();
    PPO_reset();
    CO_resetStore();
    CO_initStore();
    OB_reset();
  }

  // A list of the simulator, made again from its settings ("history=150&block=20").
  static void configure(const std::string& list, const std::string& settings = "") {
    ASSERT_EQ(sim->control("alarms?list=" + list + "&reset=1" + (settings.empty() ? "" : "&" + settings)), "OK");
  }
  static void change(const std::string& list, const std::string& settings) {
    ASSERT_EQ(sim->control("alarms?list=" + list + "&" + settings), "OK");
  }

  // A viewer of `lines` rows (13-pixel rows, no border before its first draw) whose
  // value is the CO `macro`; extra actions publish its selection.
  FileViewerObject* viewer(const std::string& macro, int lines = 10, std::vector<TeqWAction> actions = {},
                           uint32_t mode = 0) {
    TeqWMPainter mp;
    TeqWRepaint r;
    r.property = 5;
    r.value = value(VK_CO, macro.c_str());
    mp.repaints.push_back(r);
    mp.actions = std::move(actions);
    TeqWPainter p;
    p.classNumber = 9;
    p.className = "FileViewerP";
    p.x = 10, p.y = 10, p.w = 400, p.h = static_cast<int16_t>(13 * lines);
    const int16_t before = OB_table().count;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    if (OB_table().count == before) return nullptr;
    auto* v = reinterpret_cast<FileViewerObject*>(OB_get(OB_table().count - 1));
    v->mode |= mode;
    return v;
  }
  // One draw's binding and update, as the viewer's draw runs it.
  int32_t update(FileViewerObject* v) {
    const MpRepaint* content = FileViewerP_contentRecord(v);
    return ALR_bindListObject(v, TEQ_sourceText(content->value));
  }
  // A draw of the viewer (binding, update and lines); the texts it drew, row by row.
  static std::vector<std::string> paint(FileViewerObject* v) {
    lvtest::DrawRecorder rec;
    EXPECT_EQ(OB_notify(v->header.id, NE_PAINT, 0, nullptr), v->header.id);
    std::vector<std::string> out;
    for (const std::string& c : rec.top()) {
      if (c.rfind("DRAW_textAlpha(\"", 0) != 0) continue;
      out.push_back(c.substr(16, c.find('"', 16) - 16));
    }
    return out;
  }
  static AlarmListCtx* ctx(FileViewerObject* v) { return static_cast<AlarmListCtx*>(v->listContext); }

  // A page variable of a macro: prefix + word + suffix.
  static std::string var(const std::string& macro, const std::string& word) {
    const size_t dot = macro.find('.');
    const size_t prefix = macro.rfind("AlarmsList", dot);
    return macro.substr(0, prefix) + word + macro.substr(dot + 1);
  }
  static void set(const std::string& macro, const std::string& word, const std::string& text) {
    CO_setValue(var(macro, word).c_str(), text.c_str());
  }
  static std::string get(const std::string& macro, const std::string& word) {
    return co(var(macro, word).c_str());
  }

  // The alarm queries the simulator received since the last call, without their paths.
  static std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const std::string& r : sim->requests()) {
      const size_t q = r.find("alarm");
      if (q != std::string::npos)
        out.push_back(r.substr(r.find('?', q) + 1));
      else if (r.find("plc?") != std::string::npos)
        out.push_back(r.substr(r.find("plc?")));
    }
    sim->control("clear");
    return out;
  }
  static bool hasQuery(const std::vector<std::string>& qs, const std::string& part) {
    return std::any_of(qs.begin(), qs.end(), [&](const std::string& q) { return q.find(part) != std::string::npos; });
  }

  static std::string ram(const std::string& name) {
    const int32_t h = RD_open(name.c_str(), "r", 1);
    if (h < 0) return "(none)";
    std::string text;
    for (int32_t c; (c = FS_fileGetc(h)) != -1;) text += static_cast<char>(c);
    FS_close(h);
    return text;
  }

  static inline nettest::CorvaSim* sim = nullptr;
  // The files the simulator serves (the controller's web server).
  static inline lvtest::TempDir* pages = nullptr;
};

}  // namespace alarmtest
