// The executor of one action: effects and change counts of the action codes,
// the file, sleep and hook actions, error throttling and the action trace.
#include "page/act_engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "act_fixture.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/os_kept_records.h"
#include "core/os_page_files.h"
#include "core/str.h"
#include "page/pointer_input.h"
#include "support/full_disk.h"

namespace {

// A line the same as the one just before it is only counted; the close ends that
// run, so a row's line that the row before ended with is written again.
void forgetLoggedLines() { LOG_close(); }

using acttest::calls;
using acttest::controllerWrites;
using acttest::useRecordingController;
using acttest::value;

class ActExecute : public acttest::ActTest {
 protected:
  int32_t execute(ActionRecord a, int32_t event = 0) {
    int32_t changes = 0;
    ACT_execute(&object, &painter, &a, &changes, event);
    return changes;
  }
  TeqObject object{};
  MPainter painter{};
};

TEST_F(ActExecute, EffectsAndChangeCounts) {
  struct Case {
    const char* name;
    uint16_t code;
    uint8_t destKind;
    const char* dest;
    uint8_t srcKind;
    const char* src;
    std::vector<const char*> params;
    const char* before;  // value of the CO "v" before (null: not created)
    int32_t changes;
    const char* after;   // value of "v" after
  } cases[] = {
      {"passive", 0, VK_CO, "v", VK_STRING, "x", {}, "a", 0, "a"},
      {"keypad", 3, VK_CO, "v", VK_STRING, "x", {}, "a", 0, "a"},
      {"disabling", 15, VK_CO, "v", VK_STRING, "x", {}, "a", 0, "a"},
      {"rejected", 1, VK_CO, "v", VK_STRING, "x", {}, "a", 0, "a"},
      {"beyond the table", 56, VK_CO, "v", VK_STRING, "x", {}, "a", 0, "a"},
      {"write", 2, VK_CO, "v", VK_STRING, "hello", {}, "a", 1, "hello"},
      {"write without source", 2, VK_CO, "v", VK_UNDEFINED, "x", {}, "a", 1, "a"},
      {"write a CO", 2, VK_CO, "v", VK_CO, "other", {}, "a", 1, "o"},
      {"increment int64", 14, VK_CO, "v", VK_STRING, "1", {}, "9223372036854775806", 1, "9223372036854775807"},
      // Past 64 bits the sum itself, never the other end of the range.
      {"increment past 64 bits", 14, VK_CO, "v", VK_STRING, "1", {}, "9223372036854775807", 1, "9223372036854775808"},
      {"increment double", 14, VK_CO, "v", VK_STRING, "1", {}, "1.5", 1, "2.5"},
      {"increment empty", 14, VK_CO, "v", VK_STRING, "1", {}, "", 1, "1"},
      {"increment into exponent", 14, VK_CO, "v", VK_STRING, "0.5", {}, "1e6", 1, "1E6"},
      {"append", 16, VK_CO, "v", VK_STRING, "def", {}, "abc", 1, "abcdef"},
      {"append nothing", 16, VK_CO, "v", VK_STRING, "", {}, "abc", 1, "abc"},
      {"remove", 17, VK_CO, "v", VK_STRING, "-", {}, "a-b--c", 1, "abc"},
      {"remove a rebuilt match", 17, VK_CO, "v", VK_STRING, "ab", {}, "aabb", 1, ""},
      {"toggle between texts", 19, VK_STRING, "", VK_CO, "v", {"ON", "OFF"}, "ON", 1, "OFF"},
      {"toggle other text", 19, VK_STRING, "", VK_CO, "v", {"ON", "OFF"}, "?", 1, "ON"},
      {"toggle 0", 19, VK_STRING, "", VK_CO, "v", {}, "0", 1, "1"},
      {"toggle 7", 19, VK_STRING, "", VK_CO, "v", {}, "7", 1, "0"},
      {"operation", 21, VK_CO, "v", VK_STRING, "+", {"5", "7"}, "a", 1, "12"},
      {"operation by zero", 21, VK_CO, "v", VK_STRING, "/", {"7", "0"}, "a", 1, ""},
      {"operation unknown", 21, VK_CO, "v", VK_STRING, "ADDX", {"7", "0"}, "a", 1, "a"},
      {"operation without A", 21, VK_CO, "v", VK_STRING, "+", {}, "a", 1, "a"},
      {"count only", 27, VK_CO, "v", VK_STRING, "x", {}, "a", 1, "a"},
      {"x", 32, VK_CO, "v", VK_STRING, "", {}, "a", 0, "3"},
      {"height", 35, VK_CO, "v", VK_STRING, "", {}, "a", 0, "6"},
      {"reference text", 55, VK_CO, "v", VK_CO, "other", {}, "a", 1, "other"},
      {"reference of a colour", 55, VK_CO, "v", VK_COLOR, nullptr, {}, "a", 1, "a"},
  };
  painter.x = 3, painter.y = 4, painter.w = 5, painter.h = 6;
  for (const Case& c : cases) {
    CO_setValue("other", "o");
    CO_setValue("v", c.before);
    ActionRecord a = act(c.code, c.destKind, c.dest, c.srcKind, c.src != nullptr ? c.src : "", c.params);
    if (c.srcKind == VK_COLOR) a.source.value.color = 0x123456;
    EXPECT_EQ(execute(a), c.changes) << c.name;
    EXPECT_EQ(co("v"), c.after) << c.name;
  }
}

// A controller whose values are "Not available" after a failed read: no action
// computes from such a value or writes it, while the same action on read values
// writes. "PPO:" marks a PPO operand; the writes are what reached the controller.
TEST_F(ActExecute, NothingIsComputedOrWrittenFromAValueNoReplyCarried) {
  std::vector<std::string>& writes = controllerWrites;
  useRecordingController();
  struct Case {
    const char* name;
    uint16_t code;
    const char* dest;  // "PPO:" a PPO, else a CO
    const char* src;   // "PPO:" a PPO, else a STRING
    std::vector<const char*> params;
    const char* readWrites;  // the write with every value read; "" none
  } cases[] = {
      {"+1 on a counter", 14, "PPO:Count", "1", {}, "Count=501"},
      {"Setpoint * 2", 21, "PPO:Scaled", "*", {"PPO:Setpoint", "2"}, "Scaled=14"},
      {"copy", 2, "PPO:Mirror", "PPO:Count", {}, "Mirror=500"},
      {"copy into a CO", 2, "out", "PPO:Count", {}, ""},
      {"toggle", 19, "", "PPO:Flag", {}, "Flag=1"},
      {"append to a value", 16, "PPO:Text", "x", {}, "Text=abcx"},
      {"remove from a value", 17, "PPO:Text", "b", {}, "Text=ac"},
      {"bit set reads the destination", 21, "PPO:Bits", "BSET", {"4"}, "Bits=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetLoggedLines();  // rows of the same action and variable have the same line
    for (const char* n : {"Count", "Scaled", "Setpoint", "Mirror", "Flag", "Text", "Bits"}) PPO_registerName(n);
    for (auto [n, v] : {std::pair{"Count", "500"}, {"Setpoint", "7"}, {"Flag", "0"}, {"Text", "abc"}, {"Bits", "3"},
                        {"Mirror", "1"}, {"Scaled", "1"}})
      PPO_storeValue(PPO_find(n), nullptr, v);
    auto kindOf = [](const char* t) { return std::strncmp(t, "PPO:", 4) == 0 ? VK_PPO : VK_CO; };
    auto nameOf = [](const char* t) { return std::strncmp(t, "PPO:", 4) == 0 ? t + 4 : t; };
    ActionRecord a = act(c.code, c.dest[0] != '\0' ? kindOf(c.dest) : VK_UNDEFINED, nameOf(c.dest),
                         std::strncmp(c.src, "PPO:", 4) == 0 ? VK_PPO : VK_STRING, nameOf(c.src), c.params);
    for (int i = 0; i < a.nParams; ++i)
      if (std::strncmp(a.params[i].value.text, "PPO:", 4) == 0) {
        a.params[i].kind = VK_PPO;
        a.params[i].value.text += 4;
      }
    writes.clear();
    CO_setValue("out", "before");
    EXPECT_EQ(execute(a), 1);
    EXPECT_EQ(writes, c.readWrites[0] != '\0' ? std::vector<std::string>{c.readWrites} : std::vector<std::string>{});
    const std::string copied = co("out");
    EXPECT_EQ(copied, std::string(c.dest) == "out" ? "500" : "before");

    PPO_markAllUnavailable();
    writes.clear();
    CO_setValue("out", "before");
    const size_t before = env.log().size();
    EXPECT_EQ(execute(a), 1) << "the change still counts";
    EXPECT_EQ(writes, std::vector<std::string>{});
    EXPECT_EQ(co("out"), "before");
    EXPECT_NE(env.log().find("not run: PPO", before), std::string::npos) << env.log().substr(before);
    // Once per outage of the variable, however often the action runs.
    const size_t again = env.log().size();
    execute(a);
    forgetLoggedLines();  // a repeat would be told as a count line now
    EXPECT_EQ(env.log().find("not run: PPO", again), std::string::npos) << env.log().substr(again);
    PPO_reset();
    useRecordingController();
  }
  // A variable registered after the page started (a dialog's) holds no value until a
  // read carries one: a "+1" on its empty text would write 1.
  PPO_registerName("Fresh");
  writes.clear();
  execute(act(14, VK_PPO, "Fresh", VK_STRING, "1"));
  EXPECT_EQ(writes, std::vector<std::string>{});
  PPO_storeValue(PPO_find("Fresh"), nullptr, "41");
  execute(act(14, VK_PPO, "Fresh", VK_STRING, "1"));
  EXPECT_EQ(writes, std::vector<std::string>{"Fresh=42"});
  // An operation that does not read its destination writes into a marked one.
  for (const char* n : {"Scaled", "Setpoint"}) PPO_registerName(n);
  PPO_storeValue(PPO_find("Setpoint"), nullptr, "7");
  PPO_markFailed(PPO_find("Scaled"));
  ActionRecord a = act(21, VK_PPO, "Scaled", VK_STRING, "*", {"Setpoint", "2"});
  a.params[0].kind = VK_PPO;
  writes.clear();
  execute(a);
  EXPECT_EQ(writes, std::vector<std::string>{"Scaled=14"});
}

// A number an action computes for the controller is written with every digit, as an
// entry is: "%G" keeps six, so "+1" on a REAL of 123456.7 wrote 123458 and
// "Setpoint * 2" of 1234567.5 wrote 2.46914E6. A text on the page keeps its "%G".
TEST_F(ActExecute, ANumberComputedForTheControllerKeepsEveryDigit) {
  std::vector<std::string>& writes = controllerWrites;
  useRecordingController();
  struct Case {
    const char* name;
    uint16_t code;
    const char* before;  // the destination's value read
    const char* src;
    std::vector<const char*> params;
    const char* written;
  } cases[] = {
      {"+1 on a REAL", 14, "123456.7", "1", {}, "V=123457.7"},
      {"+0.5 on seven digits", 14, "1234567", "0.5", {}, "V=1234567.5"},
      {"+0.1 on 0.2", 14, "0.2", "0.1", {}, "V=0.3"},
      {"A * 2", 21, "0", "*", {"1234567.5", "2"}, "V=2469135"},
      {"A + 1", 21, "0", "+", {"1234567.0", "1"}, "V=1234568"},
      {"A - B", 21, "0", "-", {"10000000.25", "0.5"}, "V=9999999.75"},
      {"A / B", 21, "0", "/", {"12345678", "4"}, "V=3086419.5"},
      {"2 ^ 40", 21, "0", "POW", {"2", "40"}, "V=1099511627776"},
      {"ABSF", 21, "0", "ABSF", {"-7654321"}, "V=7654321"},
      {"SQRT", 21, "0", "SQRT", {"15241578750190521"}, "V=123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PPO_registerName("V");
    PPO_storeValue(PPO_find("V"), nullptr, c.before);
    writes.clear();
    execute(act(c.code, VK_PPO, "V", VK_STRING, c.src, c.params));
    EXPECT_EQ(writes, std::vector<std::string>{c.written});
  }
  // Into a CO the page's "%G" stands.
  CO_setValue("v", "0");
  execute(act(21, VK_CO, "v", VK_STRING, "*", {"1234567.5", "2"}));
  EXPECT_EQ(co("v"), "2.46914E6");
}

TEST_F(ActExecute, AppendStopsAtTheBufferSizeOfTheCo) {
  CO_setValue("$BS8_small", "abc");
  EXPECT_EQ(execute(act(16, VK_CO, "$BS8_small", VK_STRING, "defghij")), 1);
  EXPECT_EQ(co("$BS8_small"), "abcdefg");
  EXPECT_EQ(execute(act(16, VK_CO, "$BS8_small", VK_STRING, "x")), 1);
  EXPECT_EQ(co("$BS8_small"), "abcdefg");
  // A large buffer grows past the 256 bytes of an ordinary value.
  const std::string part(200, 'x');
  CO_setValue("$BS1000_big", part.c_str());
  execute(act(16, VK_CO, "$BS1000_big", VK_STRING, part.c_str()));
  EXPECT_EQ(co("$BS1000_big").size(), 400u);
}

TEST_F(ActExecute, RemoveLineWorksOnTheLiveText) {
  CO_setValue("lines", "l0\nl1\nl2");
  EXPECT_EQ(execute(act(18, VK_CO, "lines", VK_STRING, "1")), 1);
  EXPECT_EQ(co("lines").find("l1"), std::string::npos);
  EXPECT_NE(co("lines").find("l2"), std::string::npos);
  EXPECT_EQ(execute(act(18, VK_CO, "lines", VK_STRING, "x")), 1);
  EXPECT_NE(co("lines").find("l0"), std::string::npos);
}

TEST_F(ActExecute, UnknownCodesAreLoggedWhileThePaintCounterIsBelowTwenty) {
  object.paintCounter = 19;
  execute(act(7, VK_CO, "v", VK_STRING, "x"));
  object.paintCounter = 20;
  execute(act(8, VK_CO, "v", VK_STRING, "x"));
  object.paintCounter = 0;
  execute(act(52, VK_CO, "v", VK_STRING, "x"));
  const std::string log = env.log();
  EXPECT_NE(log.find("Error: Unknown action type: 7\n"), std::string::npos);
  EXPECT_EQ(log.find("Error: Unknown action type: 8"), std::string::npos);
  EXPECT_NE(log.find("ACTION: 7: on MOUSE_UP\n"), std::string::npos);
  EXPECT_NE(log.find("Error: Unexpected action (CALL_DRAW_FUNCTION) for event MOUSE_UP\n"), std::string::npos);
}

TEST_F(ActExecute, ToggleWithoutASourceValueIsLogged) {
  EXPECT_EQ(execute(act(19, VK_STRING, "", VK_UNDEFINED, "Missing")), 1);
  EXPECT_NE(env.log().find("Toggle action failed!\n Src: \"Missing\"\n"), std::string::npos);
}

TEST_F(ActExecute, FileActionsStayInsideTheProjectFolder) {
  const std::string dir = env.dir();
  EXPECT_EQ(execute(act(22, VK_FILE, "out.txt", VK_STRING, "hello")), 0);
  EXPECT_EQ(execute(act(23, VK_FILE, "out.txt", VK_STRING, " world")), 0);
  EXPECT_EQ(lvtest::readFile(dir + "/out.txt"), "hello world");
  EXPECT_EQ(execute(act(22, VK_FILE, "out.txt", VK_STRING, "new")), 0);
  EXPECT_EQ(lvtest::readFile(dir + "/out.txt"), "new");
  // A name from a controller value must not leave the folder.
  CO_setValue("name", "../escaped.txt");
  lvtest::TempDir other;
  const std::string absolute = other.file("abs.txt");
  for (const char* name : {"#CO_name#", "sub/../../escaped.txt", "..", absolute.c_str(), "..\\escaped.txt"}) {
    execute(act(22, VK_FILE, name, VK_STRING, "bad"));
    execute(act(23, VK_FILE, name, VK_STRING, "bad"));
  }
  // A link the project's owner put into the folder (a data file or folder on an SD
  // card) is part of the project: written through, the link kept.
  lvtest::writeFile(other.file("outside.txt"), "outside");
  ASSERT_EQ(::symlink(other.file("outside.txt").c_str(), (dir + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(other.path().c_str(), (dir + "/data").c_str()), 0);
  EXPECT_EQ(execute(act(22, VK_FILE, "link.txt", VK_STRING, "new")), 0);
  EXPECT_EQ(execute(act(23, VK_FILE, "link.txt", VK_STRING, "+")), 0);
  EXPECT_EQ(execute(act(22, VK_FILE, "data/log.csv", VK_STRING, "h\n")), 0);
  EXPECT_EQ(execute(act(23, VK_FILE, "data/log.csv", VK_STRING, "r1\n")), 0);
  EXPECT_EQ(lvtest::readFile(other.file("outside.txt")), "new+");
  EXPECT_EQ(lvtest::readFile(other.file("log.csv")), "h\nr1\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.txt"));
  EXPECT_FALSE(lvtest::fileExists(dir + "/../escaped.txt"));
  EXPECT_FALSE(lvtest::fileExists(absolute));
  EXPECT_NE(env.log().find("File outside the project and storage folders: ../escaped.txt"), std::string::npos);
  // Nor may it reach the program's own files in the folder: its settings, its log.
  OS_setOwnFileNames({"LumaviewTor.xml"});
  lvtest::writeFile(dir + "/LumaviewTor.xml", "settings");
  const std::string logBefore = env.log();
  // Also through a link, or another name of it (a hard link).
  ASSERT_EQ(::symlink(dir.c_str(), (other.path() + "/app").c_str()), 0);
  for (const char* name : {"LumaviewTor.xml", "sub/../lumaviewtor.XML", "page_log.txt", "data/app/LumaviewTor.xml"}) {
    execute(act(22, VK_FILE, name, VK_STRING, "bad"));
    execute(act(23, VK_FILE, name, VK_STRING, "bad"));
  }
  EXPECT_EQ(lvtest::readFile(dir + "/LumaviewTor.xml"), "settings");
  // Nor a file of the configuration folder by another name of it (a hard link), as
  // the web server refuses it.
  lvtest::TempDir appData;
  OS_setAppDataFolder(appData.path().c_str());
  std::filesystem::create_directories(OS_getConfigFolder());
  lvtest::writeFile(OS_getConfigFolder() + "/secret.key", "key");
  std::filesystem::create_hard_link(OS_getConfigFolder() + "/secret.key", dir + "/key.txt");
  execute(act(23, VK_FILE, "key.txt", VK_STRING, "bad"));
  execute(act(22, VK_FILE, "key.txt", VK_STRING, "bad"));
  EXPECT_EQ(lvtest::readFile(OS_getConfigFolder() + "/secret.key"), "key");
  EXPECT_NE(env.log().find("File name refused, not one of the project's files: key.txt"), std::string::npos);
  OS_setAppDataFolder(nullptr);
  EXPECT_EQ(env.log().find("bad", logBefore.size()), std::string::npos) << "no line forged into the log";
  EXPECT_NE(env.log().find("File name refused, not one of the project's files: LumaviewTor.xml"), std::string::npos);
  OS_setOwnFileNames({});
  // Only FILE destinations are written.
  execute(act(22, VK_CO, "plain.txt", VK_STRING, "x"));
  EXPECT_FALSE(lvtest::fileExists(dir + "/plain.txt"));

  // A text that does not fit on the disk (writes fail past 8 KB) is written whole or
  // not at all: the file keeps what it held, and the failure is logged.
  const std::string large(16384, 'x');
  for (int32_t code : {22, 23}) {
    SCOPED_TRACE(code);
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::FileSizeLimit limit(8192);
      execute(act(code, VK_FILE, "out.txt", VK_STRING, large.c_str()));
      LOG_flush();
      return 0;
    });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lvtest::readFile(dir + "/out.txt"), "new");
    EXPECT_NE(env.log().find("Failed to write file: " + dir + "/out.txt"), std::string::npos);
  }

  // A name the resolver would cut to 255 characters is not written: in a folder of
  // 247 characters "log.txt.old" would be its sibling "log.txt".
  const std::string folder(247, 'd');
  std::filesystem::create_directory(dir + "/" + folder);
  lvtest::writeFile(dir + "/" + folder + "/log.txt", "new");
  lvtest::writeFile(dir + "/" + folder + "/log.txt.old", "old");
  CO_setValue("dir", folder.c_str());
  execute(act(22, VK_FILE, "#CO_dir#/log.txt.old", VK_STRING, "bad"));
  execute(act(23, VK_FILE, "#CO_dir#/log.txt.old", VK_STRING, "bad"));
  EXPECT_EQ(lvtest::readFile(dir + "/" + folder + "/log.txt"), "new");
  EXPECT_EQ(lvtest::readFile(dir + "/" + folder + "/log.txt.old"), "old");
  EXPECT_NE(env.log().find("File name too long once its references are resolved: #CO_dir#/log.txt.old"),
            std::string::npos);
}

// A file append whose file another process holds (a reader's lock, another
// instance stopped in its save) never waits in the cycle and never cuts the file:
// the record is kept beside the file, later ones for the same file line up behind
// it, and the cycle appends them in order once the file is free. Other files go on
// at once.
TEST_F(ActExecute, AppendsToAHeldFileAreKeptInOrderUntilItIsFree) {
  const std::string dir = env.dir();
  lvtest::writeFile(dir + "/log.csv", "r0\n");
  const int reader = lvtest::heldByAnotherProcess(dir + "/log.csv");
  ASSERT_GE(reader, 0);
  execute(act(23, VK_FILE, "log.csv", VK_STRING, "r1\n"));
  execute(act(23, VK_FILE, "other.csv", VK_STRING, "o1\n"));
  execute(act(23, VK_FILE, "log.csv", VK_STRING, "r2\n"));
  OS_writeKeptRecords();
  EXPECT_EQ(lvtest::readFile(dir + "/log.csv"), "r0\n") << "every byte kept, nothing written meanwhile";
  EXPECT_EQ(lvtest::readFile(dir + "/other.csv"), "o1\n");
  const std::string log = env.log(), line = "File held by another process, records kept until it is free: ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one line while it lasts";
  EXPECT_EQ(env.log().find("Failed to write file"), std::string::npos);
  lvtest::letGo(reader);
  OS_writeKeptRecords();
  EXPECT_EQ(lvtest::readFile(dir + "/log.csv"), "r0\nr1\nr2\n");
  execute(act(23, VK_FILE, "log.csv", VK_STRING, "r3\n"));
  EXPECT_EQ(lvtest::readFile(dir + "/log.csv"), "r0\nr1\nr2\nr3\n");
  EXPECT_NE(env.log().find("File free again, kept records written: "), std::string::npos);
}

// Records a held file kept to the end of the run are told at exit, with how many
// and since when, and stay beside the file: the next run writes them.
TEST_F(ActExecute, RecordsStillKeptAtExitAreToldAndNotLost) {
  const std::string dir = env.dir();
  lvtest::writeFile(dir + "/held.csv", "r0\n");
  const int reader = lvtest::heldByAnotherProcess(dir + "/held.csv");
  ASSERT_GE(reader, 0);
  execute(act(23, VK_FILE, "held.csv", VK_STRING, "r1\n"));
  execute(act(23, VK_FILE, "held.csv", VK_STRING, "r2\n"));
  OS_tellKeptRecords();
  EXPECT_NE(env.log().find("File still held by another process, 2 records kept beside it since "), std::string::npos)
      << env.log();
  // The run ends; the next one writes them once the file is free.
  OS_resetKeptRecords();
  OS_resetProjectSurvey();
  lvtest::letGo(reader);
  execute(act(23, VK_FILE, "held.csv", VK_STRING, "r3\n"));
  EXPECT_EQ(lvtest::readFile(dir + "/held.csv"), "r0\nr1\nr2\nr3\n");
}

TEST_F(ActExecute, SleepWaitsThroughTheClockAndEndsOnTheStopRequest) {
  struct Case {
    const char* ms;
    bool stop;
    int64_t slept;
  } cases[] = {{"500", false, 500}, {"-5", false, 0}, {"x", false, 0}, {"1000000000", true, 0}};
  for (const Case& c : cases) {
    if (c.stop) CFG_setOptionBits(option_bits::StopRequest);
    const int64_t before = CLK_tickMs();
    EXPECT_EQ(execute(act(40, VK_UNDEFINED, "", VK_STRING, c.ms)), 1) << c.ms;
    EXPECT_EQ(CLK_tickMs() - before, c.slept) << c.ms;
    CFG_clearOptionBits(option_bits::StopRequest);
  }
  // A connection with delayed writes takes the time instead.
  ACT_hooks().delayNextWrite = [](int32_t ms) {
    calls().push_back("delay " + std::to_string(ms));
    return true;
  };
  const int64_t before = CLK_tickMs();
  execute(act(40, VK_UNDEFINED, "", VK_STRING, "250"));
  EXPECT_EQ(CLK_tickMs(), before);
  EXPECT_EQ(calls(), std::vector<std::string>{"delay 250"});
}

TEST_F(ActExecute, ALongSleepWakesWhenTheProgramStops) {
  CLK_useSystem();
  std::atomic<bool> started{false};
  std::thread stopper([&started] {
    while (!started.load()) std::this_thread::yield();
    CLK_sleepMs(30);
    CFG_setOptionBits(option_bits::StopRequest);
  });
  started = true;
  // Ten minutes, ended by the stop request.
  EXPECT_EQ(execute(act(40, VK_UNDEFINED, "", VK_STRING, "600000")), 1);
  stopper.join();
  CFG_clearOptionBits(option_bits::StopRequest);
}

TEST_F(ActExecute, LaterSubsystemsAreReachedThroughHooks) {
  ActHooks& h = ACT_hooks();
  h.mouseDown = [](int slot, int16_t x, int16_t y) {
    calls().push_back("down " + std::to_string(slot) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  h.mouseUp = [](int slot, int16_t x, int16_t y) {
    calls().push_back("up " + std::to_string(slot) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  h.focusAt = [](int16_t x, int16_t y) { calls().push_back("focus " + std::to_string(x) + "," + std::to_string(y)); };
  h.chooseFile = [](char* out, int size) {
    STR_copy(out, "/home/op/file.csv", size);
    return 1;
  };
  h.chooseFolder = [](char*, int, const char* start) {
    calls().push_back(std::string("folder from ") + (start != nullptr ? start : "(none)"));
    return 0;
  };
  h.uploadChosenFile = [](const char* target) { calls().push_back(std::string("upload ") + (target ? target : "-")); };
  h.setTransition = [](const char* text) { calls().push_back(std::string("transition ") + text); };
  VAL_hooks().playSound = [](const char* path) { calls().push_back(std::string("sound ") + path); };
  VAL_hooks().pageCommand = [](const char* text) { calls().push_back(std::string("page ") + text); };
  object.x = 7, object.y = 8;
  EXPECT_EQ(execute(act(43, VK_UNDEFINED, "", VK_UNDEFINED, "")), 1);
  EXPECT_EQ(execute(act(42, VK_UNDEFINED, "", VK_UNDEFINED, "")), 1);
  EXPECT_EQ(execute(act(11, VK_UNDEFINED, "", VK_UNDEFINED, "")), 0);
  EXPECT_EQ(execute(act(24, VK_CO, "chosen", VK_UNDEFINED, "")), 0);
  EXPECT_EQ(execute(act(49, VK_CO, "chosen", VK_STRING, "/srv")), 0);
  EXPECT_EQ(execute(act(5, VK_CO, "chosen", VK_UNDEFINED, "")), 1);
  EXPECT_EQ(execute(act(2, VK_TEQINDEX, "", VK_STRING, "page2", {"S:L"})), 1);
  EXPECT_EQ(co("chosen"), "/home/op/file.csv");
  EXPECT_EQ(calls(), (std::vector<std::string>{"down 0 7,8", "up 0 7,8", "focus 7,8", "sound beep.wav",
                                               "folder from /srv", "upload /home/op/file.csv", "transition L",
                                               "page page2"}));
}

TEST_F(ActExecute, DownloadServicesAreReportedAsUnsupported) {
  EXPECT_EQ(execute(act(5, VK_UNDEFINED, "", VK_UNDEFINED, "", {"ftp", "/data"})), 1);
  EXPECT_NE(std::string(LOG_lastErrorText()).find("Action DOWNLOADSOURCE with service [ftp] is not supported!"),
            std::string::npos);
}

// The action trace of a small page at debug level 3.
TEST_F(ActExecute, TraceOfAPage) {
  TeqWMPainter mp;
  mp.actions.push_back(acttest::action(TRIG_MOUSE_UP, 2, value(VK_CO, "out"), value(VK_STRING, "hi"),
                                       {value(VK_STRING, "U"), value(VK_PPO, "A_name_longer_than_forty_characters_is_cut_here")}));
  mp.actions.push_back(acttest::action(TRIG_REPAINT, 27, value(VK_UNDEFINED, ""), value(VK_CO, "n")));
  pagetest::TestObject* o = readPainter(mp);
  ASSERT_NE(o, nullptr);
  cfg.debug_level = 3;
  ACT_runPainterActions(&o->header, &o->mp, TRIG_MOUSE_UP);
  // REPAINT actions stay out of the trace while the initial values load.
  CO_setInitialValueLoad(1);
  ACT_runPainterActions(&o->header, &o->mp, TRIG_REPAINT);
  CO_setInitialValueLoad(0);
  int32_t changes = 0;
  ACT_runObjectAction(&o->header, &o->mp, &o->mp.actions[1], &changes);
  const std::string log = env.log();
  const size_t at = log.find("ACTION:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.substr(at),
            "ACTION: WRITE: (EventP) on MOUSE_UP\n"
            " Source STRING(\"hi\")\n"
            " Destination CO(\"out\")\n"
            " InfoList[0] STRING(\"U\")\n"
            " InfoList[1] PPO(\"A_name_longer_than_forty_characters_is_c\")\n"
            "ACTION: 27: on REPAINT\n"
            " Source CO(\"n\")\n"
            " Destination UNDEFINED(\"\")\n");
  EXPECT_EQ(co("out"), "hi");
}

TEST_F(ActExecute, WrittenPasswordsStayOutOfTheTrace) {
  cfg.debug_level = 3;
  CO_setValue("plain", "visible");
  execute(act(2, VK_CO, "copy", VK_CO, "plain"));
  execute(act(2, VK_PWCO, "secret", VK_STRING, "s3cr3t"));
  execute(act(2, VK_CO, "copy", VK_PWCO, "secret"));
  execute(act(2, VK_CO, "copy", VK_CO, "secret"));
  const std::string log = env.log();
  EXPECT_NE(log.find(" Write src: [visible]\n"), std::string::npos);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(co("copy"), "s3cr3t");
}

TEST_F(ActExecute, RepaintActionsOfTheInitialLoadAreTracedAboveLevelThree) {
  ActionRecord a = act(27, VK_UNDEFINED, "", VK_CO, "n", {}, TRIG_REPAINT);
  cfg.debug_level = 4;
  CO_setInitialValueLoad(1);
  execute(a, TRIG_REPAINT);
  CO_setInitialValueLoad(0);
  EXPECT_NE(env.log().find("ACTION: 27: (EventP) on REPAINT\n"), std::string::npos);
}

// Code 43 presses at the object's own position through the real pointer input
// and object table: the press lists it reaches may hold code 43 again.
class SimulatedPress : public acttest::ActTest {
 protected:
  void SetUp() override {
    ActTest::SetUp();
    IN_reset();
    IN_resetHooks();
    ACT_hooks().mouseDown = [](int slot, int16_t x, int16_t y) { MH_mouseDown(x, y, static_cast<uint32_t>(slot)); };
    ACT_hooks().mouseUp = [](int slot, int16_t x, int16_t y) { MH_mouseUp(x, y, static_cast<uint32_t>(slot)); };
  }
  void TearDown() override {
    IN_reset();
    ActTest::TearDown();
  }
  // A button as the painters make it: takes a press inside its box and runs its lists.
  static int16_t buttonNotify(int16_t id, int16_t event, int32_t, void* pointer) {
    auto* o = pagetest::object(id);
    if (event != NE_PRESS && event != NE_RELEASE) return OB_defaultNotify(id, event, pointer);
    auto* press = static_cast<PressRecord*>(pointer);
    ObPoint point{press->x, press->y};
    if (!OB_pointInObject(&o->header, &point)) return -1;
    MP_runActions(&o->header, &o->mp, event == NE_PRESS ? TRIG_MOUSE_DOWN : TRIG_MOUSE_UP, press);
    return id;
  }
  struct Button {
    int x, y, w, h;
    std::vector<TeqWAction> actions;
  };
  void readButtons(const std::vector<Button>& buttons) {
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      for (const Button& b : buttons) {
        TeqWPainter p;
        p.classNumber = 3;
        p.x = b.x, p.y = b.y, p.w = b.w, p.h = b.h;
        TeqWMPainter mp;
        mp.actions = b.actions;
        w.painterWithCommonPart(p, mp);
      }
      w.endMarker();
    });
    ASSERT_EQ(pagetest::readPage(bytes), 0);
    ASSERT_EQ(OB_table().count, static_cast<int16_t>(buttons.size()));
    for (int16_t id = 0; id < OB_table().count; ++id) pagetest::object(id)->header.notify = buttonNotify;
  }
  static TeqWAction increment(uint16_t trigger, const char* co) {
    return acttest::action(trigger, 14, value(VK_CO, co), value(VK_STRING, "1"));
  }
  static TeqWAction press(uint16_t trigger) {
    return acttest::action(trigger, 43, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""));
  }
};

// A press list that presses again ran until the stack was gone: each object
// presses once at a time, and presses within presses stay few.
TEST_F(SimulatedPress, APressListThatPressesAgainIsRunOnceMore) {
  // Ten buttons, each over the corner of the one before: its code 43 presses the next.
  std::vector<Button> chain;
  for (int k = 0; k < 10; ++k) chain.push_back({100 - 10 * k, 100 - 10 * k, 15, 15,
                                                {increment(TRIG_MOUSE_UP, "n"), press(TRIG_MOUSE_UP)}});
  // The same chain, each pressing the next five times: 5^8 presses deep down.
  std::vector<Button> fan;
  for (int k = 0; k < 10; ++k) {
    std::vector<TeqWAction> list{increment(TRIG_MOUSE_UP, "n")};
    list.insert(list.end(), 5, press(TRIG_MOUSE_UP));
    fan.push_back({100 - 10 * k, 100 - 10 * k, 15, 15, list});
  }
  struct Case {
    const char* name;
    std::vector<Button> buttons;
    int16_t x, y;       // the operator's press
    const char* n;      // times the lists ran
    const char* line;   // the refusal
  } cases[] = {
      {"itself on release", {{0, 0, 50, 50, {increment(TRIG_MOUSE_UP, "n"), press(TRIG_MOUSE_UP)}}}, 20, 20, "2",
       "Simulated press of object 0 refused: its press runs already\n"},
      {"itself on press", {{0, 0, 50, 50, {increment(TRIG_MOUSE_DOWN, "n"), press(TRIG_MOUSE_DOWN)}}}, 20, 20, "2",
       "Simulated press of object 0 refused: its press runs already\n"},
      {"both lists", {{0, 0, 50, 50, {increment(TRIG_MOUSE_DOWN, "n"), press(TRIG_MOUSE_DOWN),
                                      increment(TRIG_MOUSE_UP, "n"), press(TRIG_MOUSE_UP)}}}, 20, 20, "6",
       "Simulated press of object 0 refused: its press runs already\n"},
      {"a chain of ten", chain, 107, 107, "9",
       "Simulated press of object 8 refused: too many presses within each other\n"},
      // The operator's press and 256 simulated ones, not 488,281.
      {"a chain of ten, each pressing five times", fan, 107, 107, "257",
       "refused: too many presses from one press\n"},
      // A counted loop of a thousand rounds presses the button above its corner.
      {"a press in a counted loop",
       {{100, 100, 50, 50,
         {acttest::action(TRIG_MOUSE_UP, 53, value(VK_UNDEFINED, ""), value(VK_CO, "i"),
                          {value(VK_STRING, "0"), value(VK_STRING, "1000")}),
          press(TRIG_MOUSE_UP), increment(TRIG_MOUSE_UP, "i"),
          acttest::action(TRIG_MOUSE_UP, 54, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""))}},
        {90, 90, 15, 15, {increment(TRIG_MOUSE_UP, "n")}}},
       130, 130, "256", "refused: too many presses from one press\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OB_deletePageObjects();
    CO_setValue("n", "");
    CO_setValue("i", "");
    forgetLoggedLines();  // the rows' refusals have the same line
    const size_t logBefore = env.log().size();
    readButtons(c.buttons);
    MH_mouseDown(c.x, c.y, 0);
    MH_mouseUp(c.x, c.y, 0);
    EXPECT_EQ(co("n"), c.n);
    EXPECT_NE(env.log().find(c.line, logBefore), std::string::npos) << env.log().substr(logBefore);
  }
}

}  // namespace
