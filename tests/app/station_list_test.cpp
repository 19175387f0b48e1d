// The station list over the program's own wiring: the entries are real COs, the
// command COs are written as a page writes them, the file is read and written in
// the application folder.
#include "app/station_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../page/view_test_support.h"
#include "app/config_vars.h"
#include "app/program_wiring.h"
#include "core/secret.h"
#include "data/lang_text.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "platform/os_auth.h"

namespace {

// Checks the station list from both ends: the COs a page sees and the station file on disk. A test
// fills entries or writes a file, then starts the work with a direct ST_ call or by writing a
// command CO, and reads the result back from COs, file text, log or cfg. ST_register() comes
// before any command CO is used. COs outlive a single load, so a test that wants to see only what
// the file holds clears them with freshStore() and registers again.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<stations>\r\n";

// A CO that does not exist gives "(none)", so a comparison with "" also proves that the CO exists
// and is empty.
std::string co(const std::string& name) {
  const CoEntry* entry = CO_findEntry(name.c_str());
  return entry != nullptr ? entry->value : "(none)";
}

std::string entry(int index, const char* tag) { return co("LV_STATION.url[" + std::to_string(index) + "]." + tag); }

// The write runs the callback of a command CO before it returns, so tests can look at the file or
// at other COs on the very next line.
void set(const std::string& name, const std::string& text) { CO_setValue(name.c_str(), text.c_str()); }

void setEntry(int index, const char* tag, const std::string& text) {
  set("LV_STATION.url[" + std::to_string(index) + "]." + tag, text);
}

// The COs as a new visualization finds them (the store's table lives in heap 2).
void freshStore() {
  // The three calls belong together: once heap 2 is cleared the old table is gone, so the store
  // has to be reset and initialised before a CO is read or written again.
  MU_clearHeap2();
  CO_resetStore();
  CO_initStore();
}

class StationList : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;
  lvtest::TempDir keys;

  // The members are built before this body runs, so the temporary key folder already exists when
  // SEC_setKeyFolder() gets its path. It is set after SEC_reset() and before the wiring, so the
  // tests work with keys of their own.
  StationList() {
    SEC_reset();
    SEC_setKeyFolder(keys.path().c_str());
    ST_reset();
    CFG_resetConfigVariables();
    SYSCO_reset();
    SV_installCallbacks();
    PROGRAM_wireSubsystems();
  }
  // Runs while env and keys still exist, so the modules let go of their state before the temporary
  // folders disappear.
  ~StationList() override {
    ST_reset();
    SEC_reset();
  }

  std::string file() const { return env.dir().file(ST_FILE_NAME); }
  void writeStations(const std::string& text) { lvtest::writeFile(file(), text); }
  std::string saved() const { return lvtest::readFile(file()); }
  // Three stations A, B, C, as the page would have typed them.
  void threeStations() {
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      setEntry(i, "name", names[i]);
      // The last number of the address is the index plus one: B, at index 1, has 10.0.0.2. After a
      // move or a delete the href therefore tells which station an entry came from.
      setEntry(i, "href", std::string("http://10.0.0.") + std::to_string(i + 1) + "/");
    }
  }
};

// ------------------------------------------------------------------ reading

TEST_F(StationList, FilesBecomeEntries) {
  // Only the COs named in expected are compared, so a case lists the tags it is about. The count
  // is checked for every case, also for the two files that give no station.
  struct Case {
    const char* label;
    std::string file;
    int count;
    std::vector<std::pair<std::string, std::string>> expected;  // CO name, value
  } cases[] = {
      {"one station", kHead + "<station>\r\n\t<name>A</name>\r\n\t<href>http://10.0.0.1/</href>\r\n</station>\r\n</stations>",
       1, {{"LV_STATION.url[0].name", "A"}, {"LV_STATION.url[0].href", "http://10.0.0.1/"}}},
      {"url elements, any root, attributes and further tags",
       "<list><url id='7'><name>B</name><uid>U-1</uid><note>n</note></url><url><name>C</name></url></list>", 2,
       {{"LV_STATION.url[0].name", "B"},
        {"LV_STATION.url[0].uid", "U-1"},
        {"LV_STATION.url[0].note", "n"},
        {"LV_STATION.url[1].name", "C"}}},
      {"an address without scheme is a web address", "<s><station><href>10.0.0.5</href></station></s>", 1,
       {{"LV_STATION.url[0].href", "http://10.0.0.5"}}},
      {"escaped texts", "<s><station><name>R&amp;D &lt;2&gt;</name></station></s>", 1,
       {{"LV_STATION.url[0].name", "R&D <2>"}}},
      {"plain passwords of older files", "<s><station><pwd>abc</pwd><upass>xyz</upass></station></s>", 1,
       {{"LV_STATION.url[0].pwd", "abc"}, {"LV_STATION.url[0].upass", "xyz"}}},
      {"no XML", "name=A\n", 0, {}},
      {"an empty file", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without a new store, entries left by the case before could satisfy this one.
    freshStore();
    writeStations(c.file);
    EXPECT_EQ(ST_register(), c.count);
    EXPECT_EQ(co("LV_STATION_Nr"), std::to_string(c.count));
    for (const auto& [name, value] : c.expected) EXPECT_EQ(co(name), value) << name;
  }
}

// A file the load could not read whole is kept beside it as "<name>.bad" when a save
// replaces it: the stations behind a fault are not lost under the list of this run.
TEST_F(StationList, AFileThatCouldNotBeReadIsKeptAsideBeforeASave) {
  const std::string a = "<station>\r\n\t<name>A</name>\r\n\t<href>http://10.0.0.1/</href>\r\n</station>\r\n";
  const std::string b = "<station>\r\n\t<name>B</name>\r\n\t<href>http://10.0.0.2/</href>\r\n</station>\r\n";
  // The first name is split into two literals because d is a hex digit and would otherwise become
  // part of the \xFC escape. A lone FC byte is not valid UTF-8. The third file puts 5 << 20 =
  // 5242880 spaces between the stations, so B lies beyond the size a load accepts.
  struct Case {
    const char* label;
    std::string file;
    bool kept;
  } cases[] = {
      {"a name in another code page than UTF-8", kHead + a + "<station><name>S\xFC" "d</name></station>" + b + "</stations>",
       true},
      {"an empty tag between two stations", kHead + a + "<>" + b + "</stations>", true},
      {"larger than a station list can be", kHead + a + std::string(5 << 20, ' ') + b + "</stations>", true},
      {"whole", kHead + a + b + "</stations>", false},
  };
  const std::string bad = file() + ".bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the copy of the previous case; otherwise the "whole" case would find a .bad file it
    // did not cause.
    std::remove(bad.c_str());
    freshStore();
    writeStations(c.file);
    ST_register();
    set("LV_STATION_save", "1");
    // rfind() with position 0 can match only at the start, so this asks whether the new file
    // begins with the head.
    EXPECT_EQ(saved().rfind(kHead, 0), 0u) << "saved";
    EXPECT_EQ(lvtest::fileExists(bad), c.kept);
    if (c.kept) {
      // The plain comparison inside EXPECT_TRUE keeps a failure from printing two texts of five
      // megabytes.
      EXPECT_TRUE(lvtest::readFile(bad) == c.file);
    }
  }
}

TEST_F(StationList, AMissingFileGivesAnEmptyListAndTheCommands) {
  EXPECT_EQ(ST_register(), 0);
  EXPECT_EQ(co("LV_STATION_Nr"), "0");
  // The resting values of the commands. Set and Del take an index counted from 0, so they rest at
  // -1, while Up and Dw exist but are empty.
  EXPECT_EQ(co("LV_STATION_save"), "0");
  EXPECT_EQ(co("LV_STATION_Set"), "-1");
  EXPECT_EQ(co("LV_STATION_Del"), "-1");
  EXPECT_EQ(co("LV_STATION_Up"), "");
  EXPECT_EQ(co("LV_STATION_Dw"), "");
}

TEST_F(StationList, TheLogShowsEntriesButNoPasswords) {
  // Must be set before ST_register(), because the lines checked below are written during the load.
  cfg.debug_level = 2;
  writeStations(
      "<s><station><name>Hall 3</name><pwd>pw-one</pwd><uname>op</uname><upass>pw-two</upass>"
      "<password>pw-three</password><apikey>key-four</apikey><Api_Key>key-five</Api_Key></station></s>");
  ST_register();
  const std::string log = env.log();
  EXPECT_NE(log.find("LV_STATION.url[0].name: Hall 3"), std::string::npos) << log;
  EXPECT_NE(log.find("LV_STATION.url[0].uname: op"), std::string::npos) << log;
  // Every tag a secret name stands for, not only the two the list stores protected.
  for (const char* secret : {"pw-one", "pw-two", "pw-three", "key-four", "key-five"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  // The line of a secret tag stays in the log with its name; just the value is masked.
  EXPECT_NE(log.find("LV_STATION.url[0].apikey: ********"), std::string::npos) << log;
}

// Loads stations, then language texts, then stations again. If the second station load touched
// memory that the language texts now occupy, Greeting would no longer read Hello.
TEST_F(StationList, ALanguageLoadBetweenTwoLoadsLeavesItsTextsAlone) {
  writeStations("<s><station><name>" + std::string(3000, 'n') + "</name></station></s>");
  ST_register();
  lvtest::writeFile(env.dir().file("lang.csv"), "Greeting;Hello\n");
  ASSERT_GE(LANG_loadCsv("lang.csv"), 0);
  ASSERT_STREQ(LANG_getText("Greeting"), "Hello");
  ST_register();
  EXPECT_STREQ(LANG_getText("Greeting"), "Hello");
  // Of the 3000 characters in the file the entry keeps the first 255.
  EXPECT_EQ(entry(0, "name"), std::string(255, 'n'));
}

// ------------------------------------------------------------------ writing

TEST_F(StationList, SaveWritesEachStationWithItsFurtherTags) {
  ST_register();
  setEntry(0, "name", "Press 1");
  setEntry(0, "href", "http://10.0.0.1/Start.html");
  setEntry(0, "uname", "op");
  setEntry(0, "uid", "U-1");
  // A tag with a space cannot be an XML element name, so this entry is missing from the expected
  // file.
  setEntry(0, "bad tag", "not a name of XML");
  // A station with neither name nor address is skipped. Indexes 0 and 2 are therefore written one
  // after the other, and the count becomes 2.
  setEntry(1, "name", "");
  setEntry(1, "href", "");
  // This station never gets an address, yet its empty href element is written, while unset tags
  // such as uname are left out.
  setEntry(2, "name", "Oven <2> & more");
  set("LV_STATION_save", "1");
  EXPECT_EQ(saved(), kHead +
                         "<station>\r\n\t<name>Press 1</name>\r\n\t<href>http://10.0.0.1/Start.html</href>\r\n"
                         "\t<uname>op</uname>\r\n\t<uid>U-1</uid>\r\n</station>\r\n"
                         "<station>\r\n\t<name>Oven &lt;2&gt; &amp; more</name>\r\n\t<href></href>\r\n</station>\r\n"
                         "</stations>");
  EXPECT_EQ(co("LV_STATION_Nr"), "2");
  EXPECT_EQ(ST_savedCount(), 2);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StationList, TextsComeBackAsTheyWere) {
  // 255 characters is the longest text an entry keeps, and escaping makes it longer in the file:
  // 255 times & becomes 1275 characters, 255 times < becomes 1020. The last text already contains
  // &amp; and must be unescaped exactly once to come back unchanged.
  const std::string texts[] = {std::string(255, '&'), std::string(255, '<'), "a\"b'c>d", "Ünïcode ✓ &amp;"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    freshStore();
    ST_reset();
    ST_register();
    setEntry(0, "name", text);
    setEntry(0, "href", "http://10.0.0.1/");
    setEntry(0, "note", text);
    ASSERT_EQ(ST_saveFile(), 1);
    freshStore();
    ASSERT_EQ(ST_register(), 1) << saved();
    EXPECT_EQ(entry(0, "name"), text) << saved();
    EXPECT_EQ(entry(0, "note"), text);
  }
}

TEST_F(StationList, PasswordsAreStoredProtected) {
  ST_register();
  setEntry(0, "name", "A");
  setEntry(0, "pwd", "cookie-pw");
  setEntry(0, "upass", "login-pw");
  ASSERT_EQ(ST_saveFile(), 1);
  const std::string text = saved();
  EXPECT_EQ(text.find("cookie-pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("login-pw"), std::string::npos) << text;
  EXPECT_NE(text.find("<pwd>" + std::string(SEC_PREFIX)), std::string::npos) << text;
  EXPECT_NE(text.find("<upass>" + std::string(SEC_PREFIX)), std::string::npos) << text;
  // The key folder stays the same here, so the reload can turn the protected texts back into the
  // passwords.
  freshStore();
  ST_register();
  EXPECT_EQ(entry(0, "pwd"), "cookie-pw");
  EXPECT_EQ(entry(0, "upass"), "login-pw");
}

TEST_F(StationList, PasswordsOfAnotherKeyMoveWithTheirStationAndAreKept) {
  ST_register();
  threeStations();
  setEntry(2, "pwd", "theirs");
  ASSERT_EQ(ST_saveFile(), 1);
  const std::string before = saved();
  const size_t start = before.find("<pwd>"), end = before.find("</pwd>");
  ASSERT_NE(start, std::string::npos);
  // Holds the opening tag and the protected text up to the closing tag, exactly as they stand in
  // the file.
  const std::string sealed = before.substr(start, end - start);
  lvtest::TempDir otherKeys;
  // From here on another key folder is in use, so the password saved above can no longer be read.
  SEC_reset();
  SEC_setKeyFolder(otherKeys.path().c_str());
  freshStore();
  ST_register();
  EXPECT_EQ(entry(2, "pwd"), "") << "unreadable: no password here";
  set("LV_STATION_Up", "2");
  const std::string after = saved();
  // Moving index 2 up gives the order A, C, B, so the untouched protected text has to lie between
  // the names C and B. If it were lost, find() would return npos, the largest value, and this
  // first comparison would fail.
  EXPECT_LT(after.find(sealed), after.find("<name>B</name>")) << after;
  EXPECT_GT(after.find(sealed), after.find("<name>C</name>")) << after;
}

TEST_F(StationList, NoSaveStationsAreCountedButNotWritten) {
  ST_register();
  threeStations();
  set("LV_STATION_url[1].noSave", "1");
  set("LV_STATION_url[1].isLAN", "1");
  set("LV_STATION_save", "1");
  // B still counts as a station of the running list, so this stays 3 while the saved count is one
  // less.
  EXPECT_EQ(co("LV_STATION_Nr"), "3");
  EXPECT_EQ(ST_savedCount(), 2);
  EXPECT_EQ(saved().find("<name>B</name>"), std::string::npos);
}

TEST_F(StationList, ADeletedStationLeavesTheFileAtTheNextSave) {
  ST_register();
  threeStations();
  set("LV_STATION_Del", "1");
  EXPECT_EQ(entry(1, "name"), "");
  EXPECT_EQ(entry(1, "href"), "") << "an emptied address stays empty";
  set("LV_STATION_save", "1");
  // Del leaves a gap at index 1 and the save skips it. After the reload C has moved from index 2
  // to 1.
  EXPECT_EQ(co("LV_STATION_Nr"), "2");
  set("LV_STATION_save", "4");
  EXPECT_EQ(co("LV_STATION_Nr"), "2");
  EXPECT_EQ(entry(1, "name"), "C");
  EXPECT_EQ(entry(1, "href"), "http://10.0.0.3/");
}

TEST_F(StationList, ClearEmptiesTheEntriesAndReloadBringsThemBack) {
  ST_register();
  threeStations();
  setEntry(0, "uid", "U-1");
  set("LV_STATION_save", "3");  // save, then clear
  EXPECT_EQ(co("LV_STATION_Nr"), "0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(i, "name"), "") << i;
  EXPECT_EQ(entry(0, "uid"), "U-1") << "only the five standard tags";
  set("LV_STATION_save", "4");
  EXPECT_EQ(co("LV_STATION_Nr"), "3");
  EXPECT_EQ(entry(2, "name"), "C");
}

TEST_F(StationList, MovesSwapTheStandardTagsAndSave) {
  struct Case {
    const char* variable;
    const char* text;
    std::vector<std::string> names;  // after the move
    bool saved;
  } cases[] = {
      {"LV_STATION_Up", "1", {"B", "A", "C"}, true},
      {"LV_STATION_Dw", "1", {"A", "C", "B"}, true},
      {"LV_STATION_Dw", "2", {"A", "B", "C"}, false},
      {"LV_STATION_Up", "0", {"A", "B", "C"}, false},
      {"LV_STATION_Up", "x", {"A", "B", "C"}, false},
      {"LV_STATION_Dw", "-1", {"A", "B", "C"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.text);
    freshStore();
    // Whether the file exists afterwards is the proof that a move saved, so none may be left from
    // the case before.
    std::remove(file().c_str());
    ST_reset();
    ST_register();
    threeStations();
    setEntry(1, "uid", "U-B");
    setEntry(1, "pwd", "pw-B");
    set(c.variable, c.text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(i, "name"), c.names[i]) << i;
    EXPECT_EQ(entry(1, "uid"), "U-B") << "further tags stay";
    EXPECT_EQ(lvtest::fileExists(file()), c.saved);
    if (c.saved) {
      // B starts at index 1: Up swaps it with 0, Dw with 2. Its password and address must have
      // gone with it.
      const int moved = c.names[0] == "B" ? 0 : 2;
      EXPECT_EQ(entry(moved, "pwd"), "pw-B");
      EXPECT_EQ(entry(moved, "href"), "http://10.0.0.2/");
    }
  }
}

TEST_F(StationList, SelectTakesTheStationsCredentials) {
  ST_register();
  threeStations();
  setEntry(1, "pwd", "secret");
  setEntry(1, "uname", "op");
  setEntry(1, "upass", "pw");
  // Old login data is put in place first, so the checks below show that selecting a station
  // replaces the cookie and drops the authorization.
  OS_setAuthorization(0, "Basic b3A6cHc=");
  std::snprintf(cfg.currentCookie, sizeof cfg.currentCookie, "%s", "old=1");
  set("LV_STATION_Set", "1");
  // The password goes into the cookie in capitals: secret becomes SECRET.
  EXPECT_STREQ(cfg.currentCookie, "pwd=SECRET;");
  EXPECT_STREQ(cfg.http_user, "op");
  EXPECT_STREQ(cfg.http_pass, "pw");
  char authorization[64] = "x";
  EXPECT_EQ(OS_copyAuthorization(0, authorization, sizeof authorization), 0u);

  // An index outside the list changes nothing.
  std::snprintf(cfg.currentCookie, sizeof cfg.currentCookie, "%s", "kept=1");
  // With three stations the last index is 2, so 3 is the first one outside.
  for (const char* index : {"3", "-1"}) {
    set("LV_STATION_Set", index);
    EXPECT_STREQ(cfg.currentCookie, "kept=1") << index;
  }
  // A station without a password leaves the cookie alone, one with an empty one empties it.
  set("LV_STATION_Set", "0");
  EXPECT_STREQ(cfg.currentCookie, "kept=1");
  // Writing "" creates the pwd CO. Station 0 has none at all, and that difference decides whether
  // the cookie is kept or emptied.
  setEntry(2, "pwd", "");
  set("LV_STATION_Set", "2");
  EXPECT_STREQ(cfg.currentCookie, "");
}

TEST_F(StationList, FindByUidAnswersTheFirstExactMatch) {
  ST_register();
  threeStations();
  setEntry(1, "uid", "00:1A:2B");
  setEntry(2, "uid", "00:1A:2B");
  EXPECT_EQ(ST_findByUid("00:1A:2B"), 1);
  EXPECT_EQ(ST_findByUid("00:1a:2b"), -1);
  // Station 0 has no uid, but an empty search text must not match it.
  EXPECT_EQ(ST_findByUid(""), -1);
}

TEST_F(StationList, ACountRaisedByTheStoreIsSavedToo) {
  ST_register();
  // The search adds station 5 straight into the COs.
  setEntry(5, "name", "Found");
  setEntry(5, "href", "http://10.0.0.50/");
  // Before a save the count is the highest index plus one, so 5 gives 6 although 0 to 4 are
  // unused.
  EXPECT_EQ(ST_stationCount(), 6);
  ASSERT_EQ(ST_saveFile(), 1);
  EXPECT_NE(saved().find("<name>Found</name>"), std::string::npos);
}

}  // namespace
