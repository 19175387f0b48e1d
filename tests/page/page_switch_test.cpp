// Page switching on pages written by the page-file writer, page commands and the
// URL history.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "data/ppo_store.h"
#include "page/start_page.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

// Writes a start page and four page files into a temporary folder. After start() a test works in
// two steps: VM_pageCommand() notes the wanted change, and VM_switchPage() carries it out. Between
// the two the old page is still the current one.
class Switching : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pages consist of rectangles, so their loader has to be in place before the first page is
    // read.
    TEQ_setPainterLoader(PL_XRectangleP, viewtest::rectLoader);
    // Page n of the project holds n + 1 rectangles, so the object count names the page.
    for (int n = 0; n < 4; ++n) writePage("Proj" + std::to_string(n) + ".teq", n + 1);
    // The page indexes run from 0 to 3 and Main is 0, so loading this file opens Proj0.teq.
    lvtest::writeFile(env_.dir().file("Start.html"),
                      "<html><applet code=\"pravonTest\">\n<PARAM NAME=\"ProjectName\" VALUE=\"Proj\">\n"
                      "<param name=\"Period\" value=\"250\">\n<param name=\"LastFileIndex\" value=\"3\">\n"
                      "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"Main\" value=\"0\">\n</applet></html>\n");
    VM_state().running = 1;
  }

  // A failed ASSERT leaves just this function, not its caller. Called from SetUp(), it still keeps
  // the test body from running.
  void writePage(const std::string& name, int rectangles) {
    ASSERT_TRUE(viewtest::writeRectanglePage(env_.dir(), name, rectangles)) << name;
  }

  void start() {
    char name[VM_PAGE_NAME_SIZE] = "Start.html";
    ASSERT_EQ(loadHtmlFile(name), 1) << env_.log();
  }

  // Returns a std::string so that EXPECT_EQ compares the text and not two pointers.
  std::string current() const { return CO_getValue("@CURRENT_PAGE"); }

  viewtest::ViewEnv env_;
};

TEST_F(Switching, TheStartPageOpensItsFirstPage) {
  start();
  EXPECT_STREQ(VM_state().projectName, "Proj");
  EXPECT_EQ(VM_state().period, 250);
  EXPECT_EQ(current(), "Proj0.teq");
  // Proj0 holds 0 + 1 rectangles.
  EXPECT_EQ(OB_table().count, 1);
  EXPECT_EQ(VM_state().state, VS_LOADED);
  EXPECT_EQ(VM_state().changeKind, 0) << "the first page is loaded at once";
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "Start.html");
}

TEST_F(Switching, APageNumberOpensThatPageOfTheProject) {
  start();
  // The number is completed with the project name to Proj3.teq, which holds four objects.
  VM_pageCommand("3");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE);
  // The command has loaded nothing yet; the state goes on to VS_LOADED in VM_switchPage().
  EXPECT_EQ(VM_state().state, VS_REQUESTED);
  EXPECT_EQ(VM_switchPage(), 1);
  EXPECT_EQ(current(), "Proj3.teq");
  EXPECT_STREQ(CO_getValue("@LAST_PAGE"), "Proj0.teq");
  EXPECT_EQ(OB_table().count, 4);
  EXPECT_EQ(VM_state().state, VS_LOADED);
  EXPECT_EQ(VM_state().pageStartPending, 1);
  EXPECT_STREQ(VM_state().pageBaseName, "Proj3");
}

TEST_F(Switching, TheMessageBoxPageReachedAsAPageIsNamedAsTheDialog) {
  start();
  static int buttons = 0;
  buttons = 0;
  VM_hooks().createMessageBoxButton = [] { ++buttons; };
  // Spelled in another letter case than the file Proj2.teq, to show that the comparison ignores
  // case.
  std::snprintf(VM_state().messageBoxName, sizeof VM_state().messageBoxName, "%s", "proj2.TEQ");
  VM_pageCommand("2");
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_EQ(OB_table().count, 3) << "the page is shown";
  EXPECT_STREQ(VM_state().dialogName, "proj2.TEQ");
  // While the page shown is itself the message box page, no button is made for it. The switch to
  // Proj1 below makes one.
  EXPECT_EQ(buttons, 0);
  EXPECT_EQ(current(), "Proj0.teq") << "no jump: the page behind it stays current";
  VM_pageCommand("1");
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_STREQ(VM_state().dialogName, "");
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(current(), "Proj1.teq");
  // The message box page did not become the current page, so the jump to Proj1 counts as coming
  // from Proj0.
  EXPECT_STREQ(CO_getValue("@LAST_PAGE"), "Proj0.teq");
}

TEST_F(Switching, ReloadReadsTheCurrentPageAgain) {
  start();
  VM_pageCommand("2");
  VM_switchPage();
  // The switch to Proj2 left this at 1. Cleared by hand, it shows below that a reload does not ask
  // for the page start again.
  VM_state().pageStartPending = 0;
  // Drops the events of the jump to Proj2, so that the loop at the end sees those of the reload
  // alone.
  record().notifies.clear();
  VM_pageCommand("@RELOAD");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_RELOAD);
  EXPECT_EQ(VM_state().fullRedraw, 1);
  VM_switchPage();
  EXPECT_EQ(current(), "Proj2.teq");
  EXPECT_STREQ(CO_getValue("@LAST_PAGE"), "Proj0.teq") << "a reload is no jump";
  EXPECT_EQ(OB_table().count, 3);
  EXPECT_EQ(VM_state().pageStartPending, 0);
  for (auto [id, event] : record().notifies) EXPECT_NE(event, NE_WINDOW_LOST_FOCUS) << "no Lost Focus on a reload";
}

// A new scale (Fit to Window, the zoom keys, the scale setting) reads the page again;
// a page change asked for before it (a page command, a URL started) reads its own
// page at that scale instead.
TEST_F(Switching, ARescaleReadsThePageAgainButKeepsAChangeAskedFor) {
  start();
  VM_pageCommand("2");
  ASSERT_EQ(VM_switchPage(), 1);
  // The rows build on each other: the first starts on Proj2 and reloads it, the second goes on to
  // Proj3, and the third loads Start.html, which opens Proj0.
  struct Case {
    void (*ask)();  // before the rescale; null nothing
    int32_t kind;
    const char* shown;
  } cases[] = {{nullptr, VM_CHANGE_FULL_RELOAD, "Proj2.teq"},
               {[] { VM_pageCommand("3"); }, VM_CHANGE_PAGE, "Proj3.teq"},
               {[] { VM_startUrl("Start.html"); }, VM_CHANGE_URL, "Proj0.teq"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.ask != nullptr) c.ask();
    // Without a pending change this asks for a full reload. With one, the kind already noted has
    // to survive the call.
    VM_rescalePage(1.0f);
    EXPECT_EQ(VM_state().changeKind, c.kind);
    ASSERT_EQ(VM_switchPage(), 1) << env_.log();
    EXPECT_EQ(current(), c.shown);
  }
}

TEST_F(Switching, ReloadClosesAnOpenDialogFirst) {
  start();
  static int closed;
  closed = 0;
  VM_hooks().closeDialogView = [] { ++closed; };
  VM_state().dialogKind = VM_DIALOG_MESSAGE_BOX;
  VM_pageCommand("@FULLRELOAD");
  // The dialog is closed within the command itself, before any VM_switchPage().
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_FULL_RELOAD);
}

TEST_F(Switching, AMissingPageKeepsThePreviousPage) {
  start();
  VM_pageCommand("1");
  VM_switchPage();
  // The command adds the missing extension, so the log names Nope.teq.
  VM_pageCommand("Nope");
  VM_switchPage();
  EXPECT_EQ(current(), "Proj1.teq");
  EXPECT_EQ(OB_table().count, 2);
  // The command had put the new name here; after the failed load it is set back to the page still
  // shown.
  EXPECT_STREQ(VM_state().pageName, "Proj1.teq");
  EXPECT_NE(env_.log().find("File not found: Nope.teq"), std::string::npos);
}

// A layer page that cannot be read goes without taking the page along: the
// background chain stops there and the page keeps what it had loaded, as it does
// for a layer that is missing.
TEST_F(Switching, ALayerThatCannotBeReadLeavesThePageWithWhatItLoaded) {
  // Sends the loading of layers through the real page loader, so that nested background layers are
  // read from the files written below.
  TEQ_hooks().loadTeqFile = [](const char* name) { return static_cast<int>(VM_loadTeqFile(name, 0, 0)); };
  // Main.teq: 2 rectangles; below it Bg1.teq (1) with Bg2.teq (3) below that; Fg.teq (4) on top.
  auto write = [&](const std::string& name, int rectangles, const std::string& layers) {
    // A text description of the page, which the writer program turns into the page file in the
    // next step.
    std::string text = "version 105\ndimension 640 480\n" + layers;
    for (int i = 0; i < rectangles; ++i) text += "painter XRectangleP " + std::to_string(10 + 40 * i) + " 10 30 30\nend\n";
    lvtest::writeFile(env_.dir().file(name + ".txt"), text);
    const std::string command =
        std::string(TEQWRITE_BIN) + " '" + env_.dir().file(name + ".txt") + "' '" + env_.dir().file(name) + "'";
    // This ASSERT leaves the lambda and not the test, so the loop goes on after a failed write.
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
  };
  struct Case {
    const char* broken;  // cut in half; null: none
    const char* missing;
    // The intact page has 2 + 1 + 3 + 4 = 10 objects. Without Bg2 3 are lost, which leaves 7.
    // Without Bg1 the chain does not get to Bg2 either, so 2 + 4 = 6 remain. Without Fg it is 2 +
    // 1 + 3 = 6.
    int16_t objects;
  } cases[] = {
      {nullptr, nullptr, 10}, {"Bg2.teq", nullptr, 7}, {"Bg1.teq", nullptr, 6},
      {"Fg.teq", nullptr, 6}, {nullptr, "Bg1.teq", 6},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken != nullptr ? c.broken : c.missing != nullptr ? c.missing : "none");
    // All four files are written again for each row, because the row before may have cut or
    // removed one.
    write("Main.teq", 2, "layer background Bg1.teq\nlayer foreground Fg.teq\n");
    write("Bg1.teq", 1, "layer background Bg2.teq\n");
    write("Bg2.teq", 3, "");
    write("Fg.teq", 4, "");
    if (c.broken != nullptr) {
      const std::string path = env_.dir().file(c.broken);
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    }
    if (c.missing != nullptr) std::filesystem::remove(env_.dir().file(c.missing));
    // A command that names the current page does nothing, so from the second row on Main.teq has
    // to be left first to be read again.
    VM_pageCommand("Proj0.teq");
    VM_switchPage();
    VM_pageCommand("Main.teq");
    ASSERT_EQ(VM_switchPage(), 1);
    EXPECT_EQ(current(), "Main.teq");
    EXPECT_EQ(VM_state().state, VS_LOADED);
    EXPECT_EQ(OB_table().count, c.objects) << env_.log();
    // The log is checked for the cut file alone; the row with the missing layer is judged by its
    // object count.
    if (c.broken != nullptr) {
      EXPECT_NE(env_.log().find(std::string("\"") + c.broken + "\""), std::string::npos);
    }
  }
}

// A page command names a page of the project: one outside its folder (a page that
// may start programs) is refused, and the page shown stays.
TEST_F(Switching, APageOutsideTheProjectFolderIsNotLoaded) {
  lvtest::TempDir elsewhere;
  ASSERT_TRUE(viewtest::writeRectanglePage(elsewhere, "Evil.teq", 3));
  // Leads out of the project folder and back down by the other folder's name. It reaches the file
  // if both temporary folders have the same parent.
  const std::string up = "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/Evil.teq";
  start();
  // The same page named in three ways: by a relative path, by a file URL and by an absolute path.
  // The page exists, so a refusal is not mistaken for a missing file.
  for (const std::string& name : {up, "file://" + elsewhere.file("Evil.teq"), elsewhere.file("Evil.teq")}) {
    SCOPED_TRACE(name);
    VM_pageCommand(name.c_str());
    VM_switchPage();
    EXPECT_EQ(current(), "Proj0.teq");
    EXPECT_EQ(OB_table().count, 1);
  }
  EXPECT_NE(env_.log().find("File name refused, not one of the project's files: " + up), std::string::npos);
}

TEST_F(Switching, ACommandNamingTheCurrentPageDoesNothing) {
  start();
  // The current page is recognised in any letter case, so no change is noted. A command of blanks
  // is ignored as well.
  VM_pageCommand("proj0.TEQ");
  EXPECT_EQ(VM_state().changeKind, 0);
  VM_pageCommand("   ");
  EXPECT_EQ(VM_state().changeKind, 0);
}

TEST_F(Switching, NoSwitchWhileAPointerIsPressed) {
  start();
  VM_pageCommand("2");
  record().pointerPressed = true;
  // The return value 0 tells that nothing was switched. The request is kept, and the same call
  // succeeds once the pointer is released.
  EXPECT_EQ(VM_switchPage(), 0);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE) << "the request stays";
  record().pointerPressed = false;
  EXPECT_EQ(VM_switchPage(), 1);
  EXPECT_EQ(current(), "Proj2.teq");
}

TEST_F(Switching, AFullRamDiskRepeatsTheSwitchABoundedNumberOfTimes) {
  start();
  // A RAM disk too small for what the page needs stays full after every purge.
  cfg.mem_ramdisk_kb = 4;
  // Done after the size is set, so that the filler file starts on the small disk.
  RD_reset();
  int32_t handle = RD_createForWrite("filler.bin");
  ASSERT_GE(handle, 0);
  char block[256] = {};
  // Writes blocks of 256 bytes until one is no longer taken whole. The body is empty because the
  // condition does the writing.
  while (RD_write(handle, block, sizeof block) == static_cast<int32_t>(sizeof block)) {
  }
  RD_closeHandle(handle);
  ASSERT_TRUE(RD_isFull());

  VM_pageCommand("2");
  int switches = 0;
  // The limit of 20 belongs to the test: a switch that repeated without end would fail the count
  // below instead of hanging.
  while (VM_state().changeKind != 0 && switches < 20) {
    VM_switchPage();
    ++switches;
  }
  // The first try plus the allowed repeats, after which the request is given up and changeKind is
  // back at 0.
  EXPECT_EQ(switches, VM_MAX_PURGE_REPEATS + 1);
  std::string log = env_.log();
  EXPECT_NE(log.find("Page does not fit into the RAM disk: Proj2.teq"), std::string::npos) << log;
  ASSERT_FALSE(record().errorPages.empty());
  EXPECT_EQ(record().errorPages.back(), "Failed to load!|Proj2.teq");

  // Once the purge helps, the next request runs normally again.
  RD_clearFull();
  VM_pageCommand("3");
  VM_switchPage();
  EXPECT_EQ(VM_state().changeKind, 0);
  // The counter starts from zero again after a switch that worked, so the repeats used up by Proj2
  // do not count against a later page.
  EXPECT_EQ(VM_state().purgeRepeats, 0);
}

TEST_F(Switching, BackStartsThePreviousUrl) {
  VM_setCurrentUrl("A.html");
  VM_setCurrentUrl("B.html");
  // VM_back() returns 2 when it starts a URL, 1 when it closes a dialog instead, and 0 when there
  // is nothing to go back to.
  EXPECT_EQ(VM_back(), 2);
  EXPECT_STREQ(VM_state().pageName, "A.html");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  // Both entries are gone: B because it is left, and A because loading it enters it again. Keeping
  // A would list it twice.
  EXPECT_TRUE(VM_state().urlHistory.empty()) << "A comes back when it loads";
}

TEST_F(Switching, BackAtTheLastEntryGoesToTheStartPage) {
  std::strcpy(cfg.config_page, "Start.html");
  VM_setCurrentUrl("A.html");
  // A single entry has no predecessor, so the configured start page takes its place.
  EXPECT_EQ(VM_back(), 2);
  EXPECT_STREQ(VM_state().pageName, "Start.html");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);

  VM_setCurrentUrl("A.html");
  // With a URL from the command line the last entry has no start page to go back to, and no change
  // is noted.
  VM_hooks().commandLineUrl = [] { return true; };
  VM_state().changeKind = 0;
  EXPECT_EQ(VM_back(), 0);
  EXPECT_EQ(VM_state().changeKind, 0);
}

TEST_F(Switching, BackClosesADialogFirst) {
  VM_setCurrentUrl("A.html");
  VM_setCurrentUrl("B.html");
  VM_state().dialogKind = VM_DIALOG_MESSAGE_BOX;
  EXPECT_EQ(VM_back(), 1);
  // Closing the dialog used up this step back, so both URLs are still there for the next one.
  EXPECT_EQ(VM_state().urlHistory.size(), 2u);
}

// ---- the mirror variable: panels that follow one page

struct MirrorWrite {
  // Held as strings of their own, so that an entry stays valid after the callback's pointers are
  // gone.
  std::string address, text;
};
// The controller callback has no captures and reaches the list through this function. The list is
// shared by the tests, so Mirror::SetUp() empties it.
std::vector<MirrorWrite>& mirrorWrites() {
  static std::vector<MirrorWrite> w;
  return w;
}

constexpr int32_t kMirrorController = 1;
// Initialised by position, so the order has to match the members of PpoProtocol. The one callback
// given notes the address and the text and reports success with 1.
constexpr PpoProtocol kRecordingController{
    nullptr, nullptr, nullptr, nullptr,
    [](const char*, const char*, const char* alias, char* text, int32_t) {
      mirrorWrites().push_back({alias, text});
      return 1;
    },
    false};

// Adds a controller that records writes and names MW200 as the mirror variable, with Proj0 already
// loaded.
class Mirror : public Switching {
 protected:
  void SetUp() override {
    Switching::SetUp();
    mirrorWrites().clear();
    // The first page is loaded before the controller and the mirror name are set, so a test starts
    // with no write recorded from it.
    start();
    PPO_link().linkMode = 1;
    PPO_link().controllerType = kMirrorController;
    PPO_setProtocol(kMirrorController, &kRecordingController);
    std::strcpy(VM_state().mirrorName, "MW200");
  }
  // Takes the recording controller out again, so that tests of other fixtures do not write into
  // it.
  void TearDown() override { PPO_setProtocol(kMirrorController, nullptr); }
  // What another panel wrote into the mirror variable.
  void mirrorHolds(const char* value) {
    // The variable is registered first, so that the store by name has an entry to write to.
    PPO_register("MW200", nullptr);
    PPO_storeByName("MW200", value);
  }
};

TEST_F(Mirror, AValueNamingAnotherPageSwitchesToIt) {
  // A missing extension is added and the letter case is kept, except with target kind 2, which
  // turns the name into capitals. The current page in any case, the placeholder texts, an empty
  // text and names that begin with a question mark or a blank cause no switch.
  struct Case {
    const char* value;
    int32_t targetKind;
    const char* page;  // null: no switch
  } cases[] = {
      {"Proj2", 0, "Proj2.teq"},    {"Proj2.teq", 0, "Proj2.teq"}, {"proj2.TEQ", 0, "proj2.TEQ"},
      {"proj2", 2, "PROJ2.TEQ"},    {"proj0", 0, nullptr},         {"PROJ0.teq", 0, nullptr},
      {"Not available", 0, nullptr}, {"...", 0, nullptr},          {"???", 0, nullptr},
      {"?Proj2", 0, nullptr},        {"", 0, nullptr},             {" Proj2", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A change left over from the row before would keep the mirror from being followed.
    VM_state().changeKind = 0;
    VM_state().targetKind = c.targetKind;
    std::strcpy(VM_state().pageName, "Proj0.teq");
    mirrorHolds(c.value);
    // Notes the change and does not load, so Proj0 stays the current page for all rows.
    VM_followMirrorPage();
    if (c.page == nullptr) {
      EXPECT_EQ(VM_state().changeKind, 0);
      EXPECT_STREQ(VM_state().pageName, "Proj0.teq");
    } else {
      EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE);
      EXPECT_STREQ(VM_state().pageName, c.page);
    }
  }
}

TEST_F(Mirror, NotFollowedWhileADialogIsOpenOrAChangeIsPending) {
  mirrorHolds("Proj3");
  VM_state().dialogKind = VM_DIALOG_MESSAGE_BOX;
  VM_followMirrorPage();
  EXPECT_EQ(VM_state().changeKind, 0);
  VM_state().dialogKind = 0;
  VM_state().changeKind = VM_CHANGE_RELOAD;
  VM_followMirrorPage();
  // The reload that was already waiting is kept, although the mirror names another page.
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_RELOAD);
  EXPECT_STREQ(VM_state().pageName, "Proj0.teq");
  VM_state().changeKind = 0;
  VM_state().mirrorName[0] = '\0';
  VM_followMirrorPage();
  EXPECT_EQ(VM_state().changeKind, 0) << "no mirror variable, no mirroring";
}

TEST_F(Mirror, APageCommandTellsTheOtherPanels) {
  struct Case {
    const char* command;
    int32_t targetKind;
    const char* written;
  } cases[] = {{"Proj2.teq", 0, "Proj2"}, {"Proj3", 0, "Proj3"}, {"proj1.teq", 2, "PROJ1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    mirrorWrites().clear();
    VM_state().targetKind = c.targetKind;
    VM_pageCommand(c.command);
    // One write for each command, made by the command itself before any switch. The extension is
    // dropped, and target kind 2 writes capitals.
    ASSERT_EQ(mirrorWrites().size(), 1u);
    EXPECT_EQ(mirrorWrites()[0].address, "MW200");
    EXPECT_EQ(mirrorWrites()[0].text, c.written);
    VM_state().changeKind = 0;
  }
  mirrorWrites().clear();
  // The commands above changed this name without a switch, so it is set back to the page really
  // shown.
  std::strcpy(VM_state().pageName, "Proj0.teq");
  // A reload stays on the same page, so there is nothing to tell the other panels.
  VM_pageCommand("@RELOAD");
  VM_pageCommand("proj0.TEQ");  // the page shown
  EXPECT_TRUE(mirrorWrites().empty());
}

TEST_F(Mirror, ALoadedPageReadsTheMirrorAndAFailedOneWritesTheCurrentPageBack) {
  VM_pageCommand("2");
  VM_switchPage();
  ASSERT_EQ(current(), "Proj2.teq");
  EXPECT_NE(PPO_find("MW200"), nullptr) << "the new page's list reads the mirror variable";
  mirrorWrites().clear();
  VM_pageCommand("Nope");
  mirrorWrites().clear();  // the command's own write
  VM_switchPage();
  EXPECT_EQ(current(), "Proj2.teq");
  // The command had already written Nope into the mirror. The failed switch replaces it with the
  // page still shown, or the other panels would go on looking for a page that does not load.
  ASSERT_EQ(mirrorWrites().size(), 1u);
  EXPECT_EQ(mirrorWrites()[0].text, "Proj2") << "the panels following this one stay on the page it shows";
}

// ---- the project's time stamp: a changed project on the server is reloaded

class Timestamp : public Switching {
 protected:
  // Loads a start page with the given stamp and then turns the check on with an interval of 60 s.
  // A null stamp leaves the parameter out.
  void startWithStamp(const char* stamp) {
    writeStart(stamp);
    start();
    VM_state().serverSelected = 1;  // the poll looks at server pages only
    cfg.check_for_update = 60;
  }
  // Also used after the load to replace the file, which stands for a project that has changed on
  // the server.
  void writeStart(const char* stamp) {
    std::string param = stamp != nullptr ? std::string("<param name=\"GENERATE_TIMESTAMP\" value=\"") + stamp + "\">\n" : "";
    lvtest::writeFile(env_.dir().file("Start.html"),
                      "<html><applet code=\"pravonTest\">\n<param name=\"ProjectName\" value=\"Proj\">\n" + param +
                          "</applet></html>\n");
  }
  // Moves the manual clock on and polls once, so a test passes minutes without waiting.
  void pollAfter(int64_t seconds) {
    CLK_advanceMs(seconds * 1000);
    VM_pollTimestamp();
  }
};

TEST_F(Timestamp, AChangedStampReloadsTheStartUrlAtTheNextCheck) {
  // Only a real difference counts: another letter case is the same stamp, a stamp missing on
  // either side gives nothing to compare, and a served 0 is not taken as a change.
  struct Case {
    const char* loaded;
    const char* served;
    bool reloads;
  } cases[] = {{"5f1a2b", "5f1a2c", true},
               {"5f1a2b", "5F1A2B", false},
               {nullptr, "5f1a2c", false},
               {"5f1a2b", nullptr, false},
               {"5f1a2b", "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loaded ? c.loaded : "-") + " / " + (c.served ? c.served : "-"));
    startWithStamp(c.loaded);
    pollAfter(60);  // the first check: the stamp as loaded
    writeStart(c.served);
    // Half the interval since the last check, so the new stamp must not be noticed yet. The next
    // 30 s complete the 60.
    pollAfter(30);
    EXPECT_EQ(VM_state().timestampChanged, 0) << "checked only every check_for_update seconds";
    pollAfter(30);
    EXPECT_EQ(VM_state().timestampChanged, c.reloads ? 1 : 0);
    EXPECT_EQ(VM_state().changeKind, 0) << "the check that notices reloads nothing yet";
    // The check after the one that noticed the change asks for the reload, a full interval later.
    pollAfter(60);
    EXPECT_EQ(VM_state().changeKind, c.reloads ? VM_CHANGE_URL : 0);
    if (c.reloads) {
      EXPECT_STREQ(VM_state().pageName, "Start.html");
    }
    // The rows share one view state, so the change and the note are cleared before the next start
    // page is loaded.
    VM_state().changeKind = 0;
    VM_state().timestampChanged = 0;
  }
}

TEST_F(Timestamp, LocalPagesAndASwitchedOffCheckAreNotPolled) {
  startWithStamp("5f1a2b");
  writeStart("5f1a2c");
  VM_state().serverSelected = 0;
  // Twice the interval has passed and the stamps differ, so the local page alone explains why
  // nothing is noticed.
  pollAfter(120);
  EXPECT_EQ(VM_state().timestampChanged, 0);
  VM_state().serverSelected = 1;
  // An interval of 0 turns the check off and does not mean a check at every poll.
  cfg.check_for_update = 0;
  pollAfter(120);
  EXPECT_EQ(VM_state().timestampChanged, 0);
}

// A start page that must fail, with the log text and the error code expected. A null html means
// that no file is written.
struct BadStart {
  const char* html;
  const char* name;
  const char* logged;
  const char* error;
};

// Shows a failing case by its file name instead of its raw bytes.
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

// Switching already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in Test a second time.
class BadStartPage : public Switching, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStartPage, IsReportedAndOpensNoPage) {
  const BadStart& c = GetParam();
  if (c.html != nullptr) lvtest::writeFile(env_.dir().file(c.name), c.html);
  char name[VM_PAGE_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s", c.name);
  EXPECT_EQ(loadHtmlFile(name), 0);
  EXPECT_NE(env_.log().find(c.logged), std::string::npos) << env_.log();
  // The code is kept as text, so it is compared as a string.
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), c.error);
  // start() is not called here, so any object would come from the bad start page.
  EXPECT_EQ(OB_table().count, 0);
}

// An applet without a ProjectName and a page file given in place of an HTML file both report 5. An
// HTML name without a file reports 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStartPage,
    ::testing::Values(BadStart{"<html><applet code=\"pravonX\"></applet></html>", "NoProject.html", "Invalid HTML file!", "5"},
                      BadStart{nullptr, "page.teq", "Error: Invalid URL or HTML file [page.teq]", "5"},
                      BadStart{nullptr, "Absent.html", "File not found: Absent.html", "2"}));

}  // namespace
