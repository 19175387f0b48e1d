// The Configuration dialog's checks: what the operator's entry becomes, how a
// stored start page fills the fields, and the worker's prompt over the program's
// wiring with a main window (offscreen).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program_wiring.h"
#include "data/data_handover.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "platform/window_requests.h"
// After the page headers: the window headers make "slots" a keyword.
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "app/app_main.h"
#include "app/config_dialog.h"
#include "app/config_dlg1.h"
#include "app/main_frame.h"
#include "core/config_record.h"
#include "support/qt_test_app.h"
#include "support/test_support.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

TEST(ConfigEntry, HostAndPathBecomeTheStartPage) {
  struct Case {
    std::u16string host, path;
    ConfigEntry result;
    const char* startPage;  // on refusal: the URL named in the message
  } const cases[] = {
      {u"192.168.1.10", u"visu/start.html", ConfigEntry::Accepted, "http://192.168.1.10/visu/start.html"},
      {u"192.168.1.10", u"/visu/start.html", ConfigEntry::Accepted, "http://192.168.1.10/visu/start.html"},
      {u"", u"/Start.html", ConfigEntry::Accepted, "/Start.html"},
      {u"", u"", ConfigEntry::Accepted, "/"},
      {u"plc", u"", ConfigEntry::Accepted, "http://plc/"},
      {u"", u"project\\sub\\Start.html", ConfigEntry::Accepted, "/project/sub/Start.html"},
      // A full URL in the path wins over the host.
      {u"ignored", u"https://host/visu.html", ConfigEntry::Accepted, "https://host/visu.html"},
      {u"", u"http://[fe80::1]/visu.html", ConfigEntry::Accepted, "http://[fe80::1]/visu.html"},
      {u"", u"vnc://panel:5900", ConfigEntry::Accepted, "vnc://panel:5900"},
      {u"", u"VNC://panel", ConfigEntry::Accepted, "VNC://panel"},
      {u"", u"http:\\\\host\\a.html", ConfigEntry::Accepted, "http://host/a.html"},
      // Other schemes, and the right ones spelt otherwise, are refused.
      {u"", u"ftp://host/x", ConfigEntry::InvalidUrl, "ftp://host/x"},
      {u"", u"HTTP://host/x", ConfigEntry::InvalidUrl, "HTTP://host/x"},
      {u"", u"Https://host/x", ConfigEntry::InvalidUrl, "Https://host/x"},
      {u"", u"file:///etc/passwd", ConfigEntry::InvalidUrl, "file:///etc/passwd"},
      {u"h\u00F6st", u"s\u00E9ite.html", ConfigEntry::Accepted, "http://h\xC3\xB6st/s\xC3\xA9ite.html"},
  };
  for (const Case& c : cases) {
    std::string startPage;
    EXPECT_EQ(CFG_checkConfigEntry(c.host, c.path, startPage), c.result) << c.startPage;
    EXPECT_EQ(startPage, c.startPage);
  }
}

// Cut to its field, the start page would be another page: a longer one is refused.
TEST(ConfigEntry, AStartPageLongerThanItsFieldIsRefused) {
  std::string startPage;
  EXPECT_EQ(CFG_checkConfigEntry(u"host", std::u16string(400, u'a'), startPage), ConfigEntry::InvalidUrl);
  EXPECT_EQ(startPage, "http://host/" + std::string(400, 'a'));
  EXPECT_EQ(CFG_checkConfigEntry(u"host", std::u16string(247, u'a'), startPage), ConfigEntry::Accepted);
  EXPECT_EQ(startPage.size(), 259u);
  EXPECT_EQ(CFG_checkConfigEntry(u"", u"http://host/" + std::u16string(124, u'\u00E9'), startPage),
            ConfigEntry::InvalidUrl)
      << "counted in UTF-8 bytes";
}

TEST(ConfigEntry, WhatCountsAsAUrl) {
  struct Case {
    std::u16string text;
    bool url;
  } const cases[] = {
      {u"http://host/x", true},      {u"ftp://h", true},           {u"opc.tcp://h:4840", true},
      {u"https://[::1", true},       {u"file:///x", true},         {u"http://", false},
      {u"visu/start.html", false},   {u"/Start.html", false},      {u"://host", false},
      {u"1http://host", false},      {u"vnc:panel", false},        {u"mailto:op@plant", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CFG_isValidUrl(c.text), c.url) << std::string(c.text.begin(), c.text.end());
}

TEST(ConfigEntry, StoredStartPageFillsTheFields) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
  } const cases[] = {
      {"http://192.168.1.10/visu/start.html", "192.168.1.10", "visu/start.html"},
      {"HTTP://plc", "plc", ""},
      {"http://plc/", "plc", ""},
      {"https://host/a.html", "", "https://host/a.html"},
      {"/Start.html", "", "/Start.html"},
      {"vnc://panel", "", "vnc://panel"},
  };
  for (const Case& c : cases) {
    char host[128] = "x", path[260] = "x";
    CFG_splitStartUrl(host, path, c.url);
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
  char host[128], path[260];
  std::string longHost = "http://" + std::string(200, 'h') + "/p";
  CFG_splitStartUrl(host, path, longHost.c_str());
  EXPECT_EQ(std::string(host), std::string(127, 'h'));
  EXPECT_STREQ(path, "p");
}

std::vector<std::string> started;
int configResets = 0;

TEST(ConfigDialog, WithoutAMainWindowTheStartPageIsRequestedAgain) {
  lvtest::resetCoreState();
  APP_resetState();
  started.clear();
  configResets = 0;
  APP_hooks().startUrl = [](const char* url) { started.emplace_back(url); };
  APP_hooks().resetConfigReady = []() { ++configResets; };
  std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", "http://plc/start.html");
  cfg.prompt_url = 1;
  EXPECT_EQ(CFG_runConfigDialog(), 0);
  EXPECT_EQ(started, std::vector<std::string>{"http://plc/start.html"});
  EXPECT_EQ(configResets, 1);
  EXPECT_EQ(cfg.prompt_url, 1) << "nothing confirmed, nothing changed";
  APP_resetState();
}

// The worker's prompt takes the keyboard focus from the page before the dialog is
// up: the drop runs on the worker, which is not free once it waits for the window.
TEST(ConfigDialog, TheWorkersPromptDropsThePageFocusFirst) {
  lvtest::qtApp();
  lvtest::resetCoreState();
  APP_resetState();
  OS_reopenWindowRequests();
  PROGRAM_wireSubsystems();
  OB_reset();
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = [](int16_t objectId, int16_t event, int32_t, void* pointer) -> int16_t {
    return OB_defaultNotify(objectId, event, pointer);
  };
  OB_setFocus(id, 1);
  ASSERT_EQ(OB_table().focusId, id);
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OnCreate(), 0);
  frame->show();
  int focusWhenShown = -2;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&]() {
    auto* dialog = qobject_cast<CConfigDlg1*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    // The worker waits for the window thread here: what it holds is settled.
    focusWhenShown = OB_table().focusId;
    dialog->reject();
  });
  poll.start(5);
  std::atomic<bool> done{false};
  int32_t result = -1;
  std::thread worker([&] {
    DATA_setWorkerThread();
    result = CFG_runConfigDialog();
    done = true;
  });
  EXPECT_TRUE(lvtest::pumpUntil([&] { return done.load(); }));
  worker.join();
  DATA_resetHandover();
  EXPECT_EQ(result, 0) << "cancelled";
  EXPECT_EQ(focusWhenShown, -1);
  frame.reset();
  OB_reset();
  APP_resetState();
}

// A start page whose host the field shows cut: OK without an edit keeps the start
// page whole; an edit that leaves the cut field as shown is refused, never saved as
// another page.
TEST(ConfigDialog, AStartPageTheFieldsShowCutIsNeverTakenCut) {
  lvtest::qtApp();
  lvtest::resetCoreState();
  APP_resetState();
  OS_reopenWindowRequests();
  PROGRAM_wireSubsystems();
  started.clear();
  APP_hooks().startUrl = [](const char* url) { started.emplace_back(url); };
  APP_hooks().clearServer = []() {};
  APP_hooks().resetConfigReady = []() {};
  const std::string whole = "http://" + std::string(200, 'h') + "/Start.html";
  auto frame = std::make_unique<CMainFrame>();
  ASSERT_EQ(frame->OnCreate(), 0);
  frame->show();
  struct Round {
    const char* name;
    const char* newPath;  // null: OK as shown
    int32_t result;
    int showings;
  } const rounds[] = {
      {"OK without an edit", nullptr, 1, 1},
      {"the path edited, the cut host kept", "Other.html", 0, 2},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    std::snprintf(cfg.start_page, sizeof cfg.start_page, "%s", whole.c_str());
    int showings = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
      auto* dialog = qobject_cast<CConfigDlg1*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      ++showings;
      if (showings > 1 || round.newPath == nullptr) {
        if (showings > 1) {
          dialog->reject();
        } else {
          dialog->accept();
        }
        return;
      }
      dialog->findChild<QLineEdit*>(QString::number(CConfigDlg1::IDC_PATH))->setText(round.newPath);
      dialog->accept();
    });
    poll.start(5);
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread worker([&] {
      DATA_setWorkerThread();
      result = CFG_runConfigDialog();
      done = true;
    });
    EXPECT_TRUE(lvtest::pumpUntil([&] { return done.load(); }));
    worker.join();
    poll.stop();
    DATA_resetHandover();
    EXPECT_EQ(result, round.result);
    EXPECT_EQ(showings, round.showings);
    EXPECT_EQ(std::string(cfg.start_page), whole);
  }
  frame.reset();
  APP_resetState();
}

}  // namespace
