// The built-in dialogs of converted pages: a visualization whose buttons call
// INTERN commands gets its dialogs appended, and the written actions check
// passwords, switch the language and start watch-list transfers when run.
#include "codesys/cdsconv_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsconv_frames.h"
#include "core/config_record.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/object_table.h"
#include "page/teq_if.h"

namespace {

// Builds small visualization pages as XML, converts them and runs the action lists read back from
// the written page against the value stores. convert() keeps the page's objects, at() finds one by
// its box relative to origin, and openPage() and press() fire the triggers that a user would. What
// a dialog sends to the controller arrives in controllerWrite(), which records it in written() and
// stores it back for later reads. A test therefore converts first, sets origin and the
// controller's values, opens the page and only then presses buttons.
std::string visu(const std::string& body, const char* size = "<size>640,480</size>\n") {
  return std::string("<?xml version=\"1.0\"?>\n<visualisation>\n") + size + body + "</visualisation>\n";
}
// Makes a button 50 wide and 30 high at y 10. Tests with several commands pass different x values
// so that the buttons do not overlap: 10, 70 and 130 leave gaps of 10. The text goes into the XML
// unescaped.
std::string command(const char* text, int x = 10) {
  return "<element type=\"button\">\n<rect>" + std::to_string(x) + ",10," + std::to_string(x + 50) +
         ",40</rect>\n<execute>INTERN " + text + "</execute>\n</element>\n";
}

// The controller's side of PPO writes: the value is stored as a refresh would.
std::map<std::string, std::string>& written() {
  // The map outlives the single test, so SetUp() and the loops over cases clear it; a leftover
  // entry would count as a write of the next case.
  static std::map<std::string, std::string> w;
  return w;
}
// The name may still hold a reference to another variable. With level 5 chosen,
// currentpasswords[@CO_$BS12_tmpUserLvl@] is resolved and recorded as currentpasswords[5], which
// is the name the tests look for.
int controllerWrite(const char*, const char* name, const char*, char* text, int32_t) {
  const char* variable = VAL_resolveName(name);
  written()[variable] = text;
  PPO_storeByName(variable, text);
  return 1;
}
// Only the write callback is filled in. Values read from the controller are put into the store by
// the tests themselves, through controller().
const PpoProtocol CONTROLLER{nullptr, nullptr, nullptr, nullptr, controllerWrite, false};
constexpr int32_t CONTROLLER_TYPE = 30;

// The box is copied out of the header for easy comparison; o points to the fixture's object and is
// not owned here.
struct Object {
  int type;
  int16_t x, y, w, h;
  pagetest::TestObject* o;
};

class CdsDialogs : public cdstest::CdsConversionTest {
 protected:
  // The link must name the same controller type under which the protocol is registered, otherwise
  // the writes do not reach controllerWrite().
  void SetUp() override {
    CdsConversionTest::SetUp();
    PPO_setProtocol(CONTROLLER_TYPE, &CONTROLLER);
    PPO_link().controllerType = CONTROLLER_TYPE;
    PPO_link().linkMode = 1;
    PPO_link().serverUtf8 = 1;
    written().clear();
  }
  void TearDown() override {
    // The link is reset before the protocol is taken away, so it never names a type without one.
    // The debug level goes back to 0 because the log test raises it.
    PPO_link() = PpoLink{};
    PPO_setProtocol(CONTROLLER_TYPE, nullptr);
    cfg.debug_level = 0;
    CdsConversionTest::TearDown();
  }
  // Converts main.xml and reads the page back: its objects in order.
  std::vector<Object> convert(const std::string& xml) {
    std::vector<Object> out;
    for (pagetest::TestObject* o : convertObjects(xml))
      out.push_back({o->header.painterType, o->header.x, o->header.y, o->header.w, o->header.h, o});
    // The list is kept as well as returned, since at(), openPage() and the tests' objects[0] work
    // on the last conversion. origin is not touched and has to be set for each dialog size.
    objects = out;
    return out;
  }
  // The object at that box (relative to the dialog's top left), or null.
  pagetest::TestObject* at(int x, int y, int w = -1) {
    // A negative width matches any width. Objects of type 27, the event painters, are passed over
    // because they may share a box with the visible object. The first match wins, so of two
    // dialogs at the same place only the earlier one is found.
    for (const Object& o : objects)
      if (o.x == origin.x + x && o.y == origin.y + y && (w < 0 || o.w == w) && o.type != 27) return o.o;
    // ASSERT macros need a function returning void, so the failure is recorded and null returned;
    // run() ignores null and the test goes on.
    ADD_FAILURE() << "no object at " << x << "," << y;
    return nullptr;
  }
  void run(pagetest::TestObject* o, uint8_t trigger) {
    if (o == nullptr) return;
    ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
  void press(pagetest::TestObject* o) {
    // Both triggers are fired in the order of a real click, so it does not matter to which of them
    // an action is bound.
    run(o, TRIG_MOUSE_DOWN);
    run(o, TRIG_MOUSE_UP);
  }
  // The page opens: every object gets its page-open actions.
  void openPage() {
    for (const Object& o : objects) run(o.o, TRIG_GAINED_FOCUS);
  }
  // True while the object's hide records hold.
  bool hidden(const pagetest::TestObject* o) {
    // One hide record whose condition is true is enough, and an object without such records counts
    // as visible. The conditions are evaluated on the current values, so the answer changes as the
    // actions run.
    for (int i = 0; i < o->mp.nRepaints; ++i)
      if (o->mp.repaints[i].property == 2 && COND_isTrue(&o->mp.repaints[i].condition)) return true;
    return false;
  }
  static void controller(const char* name, const char* value) {
    PPO_registerName(name);
    PPO_storeByName(name, value);
  }
  static std::string co(const char* name) {
    // A variable without a value gives a visible text instead of a string built from null, and
    // stays distinct from an empty value.
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "(none)";
  }
  static std::string ppo(const char* name) {
    const char* v = PPO_getValue(name);
    return v != nullptr ? v : "(none)";
  }
  // The refresh reads the chosen level's password under its name with the level in it.
  static void chooseLevel(const char* level) {
    // The level has to be set before the name is resolved. For level 5 the value of
    // currentpasswords[5] is copied under the unresolved name, so levelPasswords() must have run
    // before.
    CO_setValue("$BS12_tmpUserLvl", level);
    const char* dynamic = "currentpasswords[@CO_$BS12_tmpUserLvl@]";
    controller(dynamic, ppo(VAL_resolveName(dynamic)).c_str());
  }
  // Only level 5 gets the given password. The other seven hold a different text, so a check
  // against the wrong level's password shows up as a failed case.
  void levelPasswords(const char* level5) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = "currentpasswords[" + std::to_string(i) + "]";
      controller(name.c_str(), i == 5 ? level5 : "other");
    }
    controller("currentuserlevel", "2");
  }

  std::vector<Object> objects;
  struct {
    int x, y;
  } origin{0, 0};
};

// Each case runs the whole way from conversion to OK. An accepted password sends the chosen level
// and closes the dialog; a refused one sends nothing, leaves it open and shows the message.
TEST_F(CdsDialogs, TheUserLevelDialogChecksThePasswordWithoutCase) {
  const struct {
    const char* name;
    const char* stored;
    const char* typed;
    bool accepted;
  } cases[] = {
      {"same text", "Secret", "Secret", true},
      {"other case", "Secret", "sECRET", true},
      {"a single blank accepts anything", " ", "whatever", true},
      {"wrong", "Secret", "Secrets", false},
      {"empty typed", "Secret", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store drops the level chosen in the previous case. Without it the dialog would keep 5
    // instead of taking 2 from the controller.
    CO_resetStore();
    CO_initStore();
    convert(visu(command("CHANGEUSERLEVEL")));
    // The dialog of 180 by 170 is centred on the page's last pixel with integer division: 459 / 2
    // = 229 and 309 / 2 = 154.
    origin = {(639 - 180) / 2, (479 - 170) / 2};
    // The controller's values must be there before the page opens, because the page-open actions
    // copy currentuserlevel.
    levelPasswords(c.stored);
    openPage();
    EXPECT_EQ(co("$BS12_HideChangeLevelDlg"), "1");
    pagetest::TestObject* ok = at(10, 135, 70);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(hidden(ok));
    press(objects[0].o);  // the page's own button opens the dialog
    EXPECT_EQ(co("$BS12_HideChangeLevelDlg"), "0");
    EXPECT_FALSE(hidden(ok));
    EXPECT_EQ(co("$BS12_tmpUserLvl"), "2");  // taken from the controller
    chooseLevel("5");  // in the drop-down
    CO_setValue("$BS32_tmpChgLvlPwd", c.typed);
    press(ok);
    pagetest::TestObject* wrong = at(25, 110, 160);
    ASSERT_NE(wrong, nullptr);
    if (c.accepted) {
      EXPECT_EQ(written()["currentuserlevel"], "5");
      EXPECT_EQ(co("$BS12_HideChangeLevelDlg"), "1");
    } else {
      // count() is used because the index operator would itself create the entry.
      EXPECT_EQ(written().count("currentuserlevel"), 0u);
      EXPECT_EQ(co("$BS12_HideChangeLevelDlg"), "0");
      // The variable works like the hide variables: at 0 the message is visible.
      EXPECT_EQ(co("$BS12_wrongPWD"), "0");
      EXPECT_FALSE(hidden(wrong));
      // Cancel hides the dialog all the same.
      press(at(95, 135, 70));
      EXPECT_EQ(co("$BS12_HideChangeLevelDlg"), "1");
    }
    written().clear();
  }
}

TEST_F(CdsDialogs, TheLevelIsTakenFromTheControllerOnlyAtTheFirstOpening) {
  convert(visu(command("CHANGEUSERLEVEL")));
  levelPasswords("x");
  openPage();
  EXPECT_EQ(co("$BS12_tmpUserLvl"), "2");
  // Stands for a choice made by the user; opening the page again must not replace it with the
  // controller's 2.
  CO_setValue("$BS12_tmpUserLvl", "4");
  openPage();
  EXPECT_EQ(co("$BS12_tmpUserLvl"), "4");
  // The eight passwords are page variables.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(PPO_find(("currentpasswords[" + std::to_string(i) + "]").c_str()), nullptr) << i;
}

// The stored password is Secret, so the spellings SECRET and secret also prove that the old
// password is compared without case. Each case sets exactly one of the three outcomes.
TEST_F(CdsDialogs, TheChangePasswordDialogWantsTheOldPasswordAndTheSameNewOneTwice) {
  const struct {
    const char* name;
    const char* old;
    const char* first;
    const char* second;
    bool changed, wrongShown, differentShown;
  } cases[] = {
      {"changed", "SECRET", "new1", "new1", true, false, false},
      {"two different new passwords", "secret", "new1", "new2", false, false, true},
      {"wrong old password", "nope", "new1", "new1", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CO_resetStore();
    CO_initStore();
    convert(visu(command("CHANGEPASSWORD")));
    origin = {(639 - 180) / 2, (479 - 280) / 2};
    levelPasswords("Secret");
    openPage();
    press(objects[0].o);
    chooseLevel("5");
    CO_setValue("$BS32_tmpChgPwdOldPwd", c.old);
    CO_setValue("$BS32_tmpChgPwdNewPwd", c.first);
    CO_setValue("$BS32_tmpChgPwdNewPwd2", c.second);
    press(at(10, 245, 70));
    // The write is looked up under the resolved name of the chosen level, and a refused change
    // must not write at all.
    EXPECT_EQ(written().count("currentpasswords[5]"), c.changed ? 1u : 0u);
    if (c.changed) {
      EXPECT_EQ(ppo("currentpasswords[5]"), c.first);
    }
    EXPECT_EQ(co("$BS12_HideChangePwdDlg"), c.changed ? "1" : "0");
    EXPECT_EQ(hidden(at(25, 110, 160)), !c.wrongShown);
    EXPECT_EQ(hidden(at(25, 220, 160)), !c.differentShown);
    written().clear();
  }
}

TEST_F(CdsDialogs, TheLanguageDialogSwitchesTheLanguageFileOrRestoresTheIndexOnCancel) {
  CdsSession* s = CDSCONV_session();
  // The list nodes take writable text, hence arrays instead of literals. All of it is static
  // because the session keeps pointers to the nodes beyond this function.
  static char english[] = "english.csv", german[] = "german.csv";
  static CdsTextNode second{german, nullptr}, first{english, &second};
  s->languages = {2, &first, &second};
  s->flags |= CDS_FLAG_CURRENT_LANGUAGE;
  convert(visu(command("LANGUAGEDIALOG")));
  origin = {(639 - 180) / 2, (479 - 110) / 2};
  openPage();
  // This is the index that Cancel has to bring back, so it is set before the dialog opens.
  CO_setValue("$BS12_tmpLanguageIndex", "0");
  press(objects[0].o);
  EXPECT_EQ(co("$BS12_HideChangeLangDlg"), "0");
  // The drop-down lists the session's languages and writes index and name.
  pagetest::TestObject* list = at(10, 35, 155);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> codes;
  for (int i = 0; i < list->mp.nActions; ++i) {
    const ActionRecord& a = list->mp.actions[i];
    if (a.code == 8) {
      ASSERT_EQ(a.nParams, 1);
      // The entries are the file names without extension, joined by a backslash and the letter n,
      // not by a line break.
      EXPECT_STREQ(TEQ_sourceText(a.params[0]), "english\\ngerman");
    }
    if (a.code == 6 || a.code == 7) codes.push_back(std::to_string(a.code) + TEQ_sourceText(a.destination));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"6$BS12_tmpLanguageIndex", "7$BS32_tmpLanguage"}));

  CO_setValue("$BS12_tmpLanguageIndex", "1");
  press(at(95, 75, 70));  // Cancel
  EXPECT_EQ(co("$BS12_tmpLanguageIndex"), "0");
  EXPECT_EQ(co("$BS12_HideChangeLangDlg"), "1");

  press(objects[0].o);
  // Both variables that the drop-down writes are set by hand. OK then puts the file name into
  // @LANGUAGE, while the controller gets the bare name.
  CO_setValue("$BS12_tmpLanguageIndex", "1");
  CO_setValue("$BS32_tmpLanguage", "german");
  press(at(10, 75, 70));  // OK
  EXPECT_EQ(co("@LANGUAGE"), "german.csv");
  EXPECT_EQ(written()["currentlanguage"], "german");
  EXPECT_EQ(co("$BS12_HideChangeLangDlg"), "1");
}

TEST_F(CdsDialogs, ADialogWiderThanThePageWidensIt) {
  convert(visu(command("LANGUAGEDIALOG", 0), "<size>150,400</size>\n"));
  // The frame's page-wide rectangle and the dialog box.
  bool pageWide = false, box = false;
  for (const Object& o : objects) {
    pageWide = pageWide || (o.x == 0 && o.y == 0 && o.w >= 179 && o.w <= 180 && o.h >= 399);
    // Centring 180 on a page of 150 would give a negative x, so the box starts at 0. Vertically it
    // stays centred: 289 / 2 = 144.
    box = box || (o.x == 0 && o.y == (399 - 110) / 2 && o.w >= 179 && o.w <= 180 && o.type != 27);
  }
  EXPECT_TRUE(pageWide);
  EXPECT_TRUE(box);
  EXPECT_EQ(CODESYSTEQWRITER_state().pageWidth, 180);
}

TEST_F(CdsDialogs, WatchListDialogsStartTheTransfersOfTheirFile) {
  convert(visu(command("LOADWATCH") + command("SAVEWATCH", 100)));
  origin = {(639 - 320) / 2, (479 - 180) / 2};
  openPage();
  EXPECT_EQ(co("$BS12_HideOpenFileDlg"), "1");
  EXPECT_EQ(co("$BS12_HideSaveFileDlg"), "1");
  // Both dialogs lie at the same place: the open one comes first.
  std::vector<pagetest::TestObject*> oks, viewers;
  // at() would return only the first of two objects with equal boxes, so both are collected in
  // page order, the open dialog's before the save dialog's.
  for (const Object& o : objects) {
    if (o.x == origin.x + 180 && o.y == origin.y + 150 && o.type != 27) oks.push_back(o.o);
    if (o.x == origin.x + 10 && o.y == origin.y + 30 && o.w >= 299) viewers.push_back(o.o);
  }
  ASSERT_EQ(oks.size(), 2u);
  ASSERT_EQ(viewers.size(), 2u);
  const char* commands[] = {"LOADWATCH", "SAVEWATCH"};
  const char* hides[] = {"$BS12_HideOpenFileDlg", "$BS12_HideSaveFileDlg"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(commands[i]);
    // Index i means the same command in all the lists: button, hide variable, OK button and
    // viewer.
    press(objects[i].o);
    EXPECT_EQ(co(hides[i]), "0");
    EXPECT_EQ(co("LV_CDS_dirlisting"), "RA://_dirlist_");
    bool choice = false;
    for (int k = 0; k < viewers[i]->mp.nActions; ++k)
      choice = choice || (viewers[i]->mp.actions[k].code == 7 &&
                          std::strcmp(TEQ_sourceText(viewers[i]->mp.actions[k].destination), "$BS64_filename") == 0);
    EXPECT_TRUE(choice) << "the chosen line goes into the file name";
    press(oks[i]);
    EXPECT_EQ(co("LV_CDS_watch"), commands[i]);
    EXPECT_EQ(co(hides[i]), "1");
  }
}

TEST_F(CdsDialogs, DialogsComeInTheirOrderAndThePageReadsBackWhole) {
  // The commands are deliberately not in the order of the dialogs, which must not depend on where
  // the buttons stand.
  const std::string xml = visu(command("SAVEWATCH") + command("LANGUAGEDIALOG", 70) + command("CHANGEPASSWORD", 130) +
                               command("CHANGEUSERLEVEL", 190) + command("LOADWATCH", 250));
  convert(xml);
  // Each frame's event painter hides its dialog when the page opens.
  std::vector<std::string> order;
  for (const Object& o : objects)
    if (o.type == 27 && o.o->mp.nActions == 1 && o.o->mp.actions[0].trigger == TRIG_GAINED_FOCUS)
      order.push_back(TEQ_sourceText(o.o->mp.actions[0].destination));
  EXPECT_EQ(order, (std::vector<std::string>{"$BS12_HideChangeLevelDlg", "$BS12_HideChangePwdDlg",
                                             "$BS12_HideChangeLangDlg", "$BS12_HideOpenFileDlg",
                                             "$BS12_HideSaveFileDlg"}));
  // The request for dialogs is used up by the conversion and does not carry over to the next page.
  EXPECT_EQ(CDSCONV_dialogsNeeded(), 0u);
  // A page without commands gets none.
  convert(visu(command("LOGIN")));
  // LOGIN is an INTERN command too, but it brings no dialog.
  for (const Object& o : objects) EXPECT_NE(o.type, 27);
}

TEST_F(CdsDialogs, PasswordsStayOutOfTheLog) {
  // Raised before the conversion so that converting, opening and pressing are all logged in
  // detail.
  cfg.debug_level = 3;
  convert(visu(command("CHANGEPASSWORD")));
  origin = {(639 - 180) / 2, (479 - 280) / 2};
  levelPasswords("Zebra42");
  openPage();
  press(objects[0].o);
  chooseLevel("5");
  CO_setValue("$BS32_tmpChgPwdOldPwd", "zebra42");
  CO_setValue("$BS32_tmpChgPwdNewPwd", "Quokka77");
  CO_setValue("$BS32_tmpChgPwdNewPwd2", "Quokka77");
  press(at(10, 245, 70));
  // The change must really have happened, otherwise a log without the passwords would prove
  // nothing.
  ASSERT_EQ(ppo("currentpasswords[5]"), "Quokka77");
  CO_dumpTable();
  PPO_dumpTable();
  const std::string log = env.log();
  // The old password is searched in its stored and its typed spelling, and the word other is what
  // the remaining levels hold.
  for (const char* secret : {"Zebra42", "zebra42", "Quokka77", "other"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  for (const char* name : {"$BS32_tmpChgLvlPwd", "$BS32_tmpChgPwdOldPwd", "$BS32_tmpChgPwdNewPwd",
                           "$BS32_tmpChgPwdNewPwd2", "$BS40_dummy", "currentpasswords[3]"})
    EXPECT_TRUE(CO_isPasswordName(name)) << name;
}

}  // namespace
