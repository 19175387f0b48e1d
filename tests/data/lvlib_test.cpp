// The remote library call as a client of the web server meets it: slot writes,
// the result read and its XML reply, the refusals, and four clients at once
// against a worker that owns the stores.
#include "data/lvlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/data_handover.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "data/val_access.h"
#include "data_fixture.h"

namespace {

const LvlibConnection kRemote{0xC0A80105};  // 192.168.1.5
// Some writes are accepted only from this address, so tests use it beside kRemote to show the
// difference.
const LvlibConnection kLocal{LVLIB_LOOPBACK};

// Stops inside the item count element; reply() adds the count and closes it.
const std::string kHead =
    "<body><version>1.0</version><client>Lumaview</client><client_ver>1.0</client_ver><file_name>Result</file_name>"
    "<action>Write</action><item_list_size>";

// Builds the exact text expected from a call. Names and values go in as they are, so a test that
// expects escaped characters has to pass them already escaped.
std::string reply(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body = kHead + std::to_string(items.size()) + "</item_list_size>\r\n<item_list>";
  for (const auto& [name, value] : items) body += "<i><n>" + name + "</n><v>" + value + "</v></i>";
  return body + "</item_list></body>";
}

// The stub hooks capture nothing, so their record has to live in a static. The word before each
// entry tells which hook was called, and SetUp has to clear the list because it outlives a test.
std::vector<std::string>& started() {
  static std::vector<std::string> urls;
  return urls;
}

class Lvlib : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    DATA_resetHandover();
    LVLIB_reset();
    SYSCO_reset();
    SYSCO_registerHooks();
    CO_initStore();
    started().clear();
    // The stubs are assigned after SYSCO_registerHooks, so a hook that it sets as well still ends
    // up as the stub, and no test opens a real page or program.
    DATA_hooks().VM_startUrl = [](const char* url) { started().push_back("start " + std::string(url)); };
    VAL_hooks().pageCommand = [](const char* text) { started().push_back("page " + std::string(text)); };
    VAL_hooks().startUrl = [](const char* url) { started().push_back("jump " + std::string(url)); };
    VAL_hooks().probePageType = [](const char*) { return 1; };
    VAL_hooks().isHtmlUrl = [](const char*) { return true; };
    VAL_hooks().openWithDesktop = [](const char* url) { started().push_back("desktop " + std::string(url)); };
  }
  void TearDown() override {
    VAL_resetAccess();
    SYSCO_reset();
    LVLIB_reset();
    DATA_resetHandover();
    DataTest::TearDown();
  }

  // One client call: the writes, then the result read; "" when nothing was answered.
  static std::string call(const std::vector<std::pair<std::string, std::string>>& writes,
                          const LvlibConnection* connection = &kRemote) {
    // Results of the writes are ignored here; a refused write shows in the answer instead. Param_0
    // has to come first in the list, because writing it empties the other slots.
    for (const auto& [name, value] : writes) LVLIB_writeVariable(name.c_str(), value.c_str(), connection);
    char out[LVLIB_REPLY_SIZE];
    // Reading this name is what runs the function; the writes before it only fill the slots.
    return LVLIB_readVariable("LVLib.GetFncResult", out) == 1 ? out : "";
  }
};

// ------------------------------------------------------------------ the functions

TEST_F(Lvlib, FunctionsAnswerWithTheirItems) {
  CO_setValue("Line.Speed", "12.5");
  CO_setValue("@CURRENT_URL", "http://10.0.0.9/Start.html");
  // Param_0 names the function, and Param_2 and Param_3 carry its arguments. Param_4 names the
  // first result item, and Param_5 the value read back by WriteContainer; ping takes its second
  // item name from Param_3. An empty slot gives an item without a name. Numbers wrap at 32 bits:
  // 65536 * 65537 is 4295032832, which is 2^32 + 65536 and leaves 65536. The argument 4294967297
  // is 2^32 + 1 and reads as 1, while "x" reads as 0.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::pair<std::string, std::string>> items;
  } cases[] = {
      {"add", {{"Param_0", "add"}, {"Param_2", "2"}, {"Param_3", "3"}, {"Param_4", "sum"}}, {{"sum", "5"}}},
      {"mult of empty slots", {{"Param_0", "mult"}}, {{"", "0"}}},
      {"mult wraps in 32 bits", {{"Param_0", "mult"}, {"Param_2", "65536"}, {"Param_3", "65537"}}, {{"", "65536"}}},
      {"add wraps in 32 bits", {{"Param_0", "add"}, {"Param_2", "2147483647"}, {"Param_3", "1"}},
       {{"", "-2147483648"}}},
      {"arguments read as 32-bit numbers", {{"Param_0", "add"}, {"Param_2", "4294967297"}, {"Param_3", "x"}},
       {{"", "1"}}},
      {"ReadContainer", {{"Param_0", "ReadContainer"}, {"Param_2", "Line.Speed"}, {"Param_4", "v"}},
       {{"v", "12.5"}}},
      {"WriteContainer, one item", {{"Param_0", "WriteContainer"}, {"Param_2", "Line.Mode"}, {"Param_3", "auto"}},
       {{"", "1"}}},
      {"WriteContainer with six slots reads back",
       {{"Param_0", "WriteContainer"}, {"Param_2", "Line.Mode"}, {"Param_3", "manual"}, {"Param_4", "ok"},
        {"Param_5", "readback"}},
       {{"ok", "1"}, {"readback", "manual"}}},
      {"LoadTEQ", {{"Param_0", "LoadTEQ"}, {"Param_2", "Page3"}}, {{"", "1"}}},
      {"LoadURL", {{"Param_0", "LoadURL"}, {"Param_2", "http://10.0.0.9/Start.html"}}, {{"", "1"}}},
      {"ping names the RT0 item", {{"Param_0", "ping"}, {"Param_2", "300.1.2.3"}, {"Param_3", "RT0.a"}},
       {{"", std::to_string(SV_PING_INVALID_ADDRESS)}, {"RT0.a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(call(c.writes), reply(c.items));
  }
  // The case with the readback runs after the one that wrote "auto", so its value is the one left.
  EXPECT_STREQ(CO_getValue("Line.Mode"), "manual");
  // LoadTEQ goes out as a page command and LoadURL through VM_startUrl, once each and in the order
  // of the cases.
  EXPECT_EQ(started(), (std::vector<std::string>{"page Page3", "start http://10.0.0.9/Start.html"}));
}

TEST_F(Lvlib, AnUnknownFunctionIsReportedAndAnswersNothing) {
  testing::internal::CaptureStdout();
  // The message goes to standard output rather than the log, so the call has to run between the
  // start and the end of the capture.
  const std::string answer = call({{"Param_0", "divide"}, {"Param_2", "6"}});
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, "");
  EXPECT_NE(console.find("LVLib: Unsupported function [divide]\n"), std::string::npos) << console;
  // Nothing written since the program started: nothing to run.
  LVLIB_reset();
  // Filled beforehand to show that the buffer is emptied even when the function returns 0.
  char out[LVLIB_REPLY_SIZE] = "x";
  EXPECT_EQ(LVLIB_getFncResult(out), 0);
  EXPECT_STREQ(out, "");
}

// ------------------------------------------------------------------ the slots

TEST_F(Lvlib, SlotWritesFollowTheirRules) {
  EXPECT_EQ(LVLIB_writeVariable("Param_0", "add", &kRemote), 1);
  EXPECT_EQ(LVLIB_writeVariable("Param_3", "7", &kRemote), 1);
  // Counts up to the highest slot written, not the number of writes: Param_3 makes it 4, although
  // slots 1 and 2 are untouched.
  EXPECT_EQ(LVLIB_slotsInUse(), 4);
  EXPECT_EQ(LVLIB_writeVariable("Param_10", "x", &kRemote), 0);
  // A value may have 255 characters at most. A longer one is refused outright, not cut.
  EXPECT_EQ(LVLIB_writeVariable("Param_2", std::string(256, 'v').c_str(), &kRemote), 0);
  EXPECT_EQ(LVLIB_writeVariable("Param_2", std::string(255, 'v').c_str(), &kRemote), 1);
  EXPECT_EQ(LVLIB_writeVariable("Param_9", "x", nullptr), 0) << "only from a client's connection";
  EXPECT_EQ(LVLIB_writeVariable("Param_x", "x", &kRemote), 0);
  // None of the refused writes moved the count, and the accepted Param_2 lies below the highest
  // slot.
  EXPECT_EQ(LVLIB_slotsInUse(), 4);

  char out[LVLIB_REPLY_SIZE];
  EXPECT_EQ(LVLIB_readVariable("Param_3", out), 1);
  EXPECT_STREQ(out, "7");
  EXPECT_EQ(LVLIB_readVariable("Param_10", out), 0);
  EXPECT_EQ(LVLIB_readVariable("Other", out), 0);

  // Slot 0 starts a new call: every slot empty again.
  EXPECT_EQ(LVLIB_writeVariable("Param_0", "mult", &kRemote), 1);
  EXPECT_EQ(LVLIB_slotsInUse(), 1);
  // A slot past the count still reads successfully, as an empty text; only an index out of range
  // fails.
  EXPECT_EQ(LVLIB_readVariable("Param_3", out), 1);
  EXPECT_STREQ(out, "");
}

TEST_F(Lvlib, DisableTouchIsSetOnlyFromThisMachine) {
  char out[LVLIB_REPLY_SIZE];
  EXPECT_EQ(LVLIB_writeVariable("LV_DisableTouch", "1", &kRemote), 0);
  EXPECT_EQ(LVLIB_readVariable("LV_DisableTouch", out), 0) << "answered, yet left to the other sources";
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(LVLIB_writeVariable("LV_DisableTouch", "1", nullptr), 0);
  EXPECT_STREQ(CO_getValue("LV_DisableTouch"), "0");
  // The return value is 0 here too, although the write takes effect, so it cannot tell an accepted
  // write from a refused one. Only the stored value can.
  EXPECT_EQ(LVLIB_writeVariable("LV_DisableTouch", "1", &kLocal), 0);
  EXPECT_EQ(LVLIB_readVariable("LV_DisableTouch", out), 0);
  EXPECT_STREQ(out, "1");
  EXPECT_STREQ(CO_getValue("LV_DisableTouch"), "1");
}

TEST_F(Lvlib, LocalReadsAnswerOnlyDisableTouchInTwoBuffers) {
  CO_setValue("LV_DisableTouch", "1");
  // The answers are pointers into the library's own buffers. Two answers can be held at the same
  // time, which is why both are fetched before either is checked.
  const char* first = LVLIB_readLocalPpo("LV_DisableTouch");
  const char* second = LVLIB_readLocalPpo("PLC_PRG.x");
  EXPECT_STREQ(first, "1") << "still valid after the second answer";
  EXPECT_STREQ(second, "");
  char out[256] = "kept";
  // Returns 0 for a name it answers as well as for one it does not. A caller sees the difference
  // only in the buffer, which stays untouched for other names.
  EXPECT_EQ(LVLIB_readLocalPpoInto("PLC_PRG.x", out), 0);
  EXPECT_STREQ(out, "kept");
  EXPECT_EQ(LVLIB_readLocalPpoInto("LV_DisableTouch", out), 0);
  EXPECT_STREQ(out, "1");
}

// ------------------------------------------------------------------ what a client may not reach

TEST_F(Lvlib, WriteContainerChangesOnlyThePagesContainers) {
  // Static so that the hooks below can count without a capture. It is set to 0 separately because
  // a static is initialised once per process, and the test may be run repeatedly.
  static int ownerWrites = 0;
  ownerWrites = 0;
  // The stubs report success, so a write that got through to an owner would answer "1" as well as
  // raise the count.
  SYSCO_hooks().writeConfigVariable = [](const char*, const char*) { return ++ownerWrites, 1; };
  SYSCO_hooks().writeLocalFt = [](const char*, const char*) { return ++ownerWrites, 1; };
  SYSCO_hooks().writeHttpFt = [](const char*, const char*) { return ++ownerWrites, 1; };
  // The program's own names: system COs and variables, macros, keypad and session
  // variables, the audit, event-list and HD-Log name spaces, and hooked COs.
  CO_setValue("Hooked", "kept");
  // Nothing in this name is special; it is refused because its entry has a write hook.
  CO_findEntry("Hooked")->writeHook = [](CoEntry*, const char*) { ++ownerWrites; };
  // Some names return with a leading @ or # or in another letter case, so the check has to see
  // through both.
  const char* refused[] = {"LV_StartProcess", "@LV_StartProcess", "#LV_ExeToTop", "lv_bringexetotop",
                           "LV_Config.StartScriptOnLongPress", "LV_Config_LoadFile", "LV_Config.Start.URL",
                           "LV_Config_Save", "LV_LOCAL_FT.cmd", "lv_local_ft.left.path", "LV_HTTP_FT.cmd",
                           "LV_STATION_save", "LV_STATION.url[0].href", "LV_PERCO_3", "LV_DumpScreen",
                           "LV_copyright_files.name", "AuditTrail.ServerURL", "auditTrail.Enabled",
                           "@MACROTrendAction.1", "@LANGUAGE", "AEL_SelEvtsAct_INDCO.1", "ROFST_Action.1",
                           "BO_SYNCPPONAME_INDCO.4",
                           "_NOINITSESSCO_1", "_KEYPAD", "MessageBoxCO", "AUTOINCRCO", "GUI_VERSION", "Hooked", ""};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const char* value = CO_getValue(name);
    // Copied before the calls, because the pointer may not outlive a write to the store. A name
    // without an entry gives null, kept as "(null)" so that both sides compare as text.
    const std::string before = value != nullptr ? value : "(null)";
    EXPECT_EQ(call({{"Param_0", "WriteContainer"}, {"Param_2", name}, {"Param_3", "/bin/sh"}}), reply({{"", "0"}}));
    // The same write with a readback: the second item comes back empty, so a refused call does not
    // reveal the present value either.
    EXPECT_EQ(call({{"Param_0", "WriteContainer"}, {"Param_2", name}, {"Param_3", "/bin/sh"}, {"Param_4", "r"},
                    {"Param_5", "back"}}),
              reply({{"r", "0"}, {"back", ""}}));
    value = CO_getValue(name);
    EXPECT_EQ(value != nullptr ? value : "(null)", before);
    EXPECT_NE(logText().find("LVLib: WriteContainer refused [" + std::string(name) + "]"), std::string::npos);
  }
  EXPECT_EQ(ownerWrites, 0);

  // The page's containers, and the touch lock from this machine alone.
  struct Case {
    // For LV_DisableTouch the answer depends on the connection: the remote client gets "0" and the
    // value stays "0", then the local one gets "1" and stores "7". The order of these two cases
    // matters, since they share the container.
    const char* name;
    const LvlibConnection* client;
    const char* result;
    const char* stored;
  } cases[] = {{"Line.Mode", &kRemote, "1", "7"},       {"$BS64_note", &kRemote, "1", "7"},
               {"Param_1", &kRemote, "1", "7"},         {"currentpassword", &kRemote, "1", "7"},
               {"LV_DisableTouch", &kRemote, "0", "0"}, {"LV_DisableTouch", &kLocal, "1", "7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call({{"Param_0", "WriteContainer"}, {"Param_2", c.name}, {"Param_3", "7"}}, c.client),
              reply({{"", c.result}}));
    EXPECT_STREQ(CO_getValue(c.name), c.stored);
  }
}

// A refused name is the client's text: it stays on its own log line, short and
// without raw control bytes, so it cannot forge a line of the program's.
TEST_F(Lvlib, ARefusalLineHoldsTheClientsNameAsAnExcerpt) {
  // A line break, text shaped like the start of a log line, and an escape sequence for the
  // terminal.
  const std::string forged = "\r\n[01.01.2024 00:00:00] Operator logged out\x1b[2J";
  // 4 characters, the 47 of the forged text and the padding add up to LVLIB_SLOT_SIZE - 9. The
  // name therefore fits its slot, and the cut seen below is made by the logging.
  const std::string longName = "LV_x" + forged + std::string(LVLIB_SLOT_SIZE - 60, 'n');
  EXPECT_EQ(call({{"Param_0", "WriteContainer"}, {"Param_2", longName}, {"Param_3", "1"}}), reply({{"", "0"}}));
  EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", "file:///x" + forged}}), reply({{"", "0"}}));
  const std::string text = logText();
  // Each control byte appears as a backslash, an x and two hex digits, so the carriage return is
  // \x0D and the name stays on one line.
  EXPECT_NE(text.find("LVLib: WriteContainer refused [LV_x\\x0D\\x0A[01.01.2024 00:00:00] Operator logged out"
                      "\\x1B[2Jnnn"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("n...]\n"), std::string::npos) << "cut to an excerpt:\n" << text;
  EXPECT_NE(text.find("LVLib: LoadURL refused: file:///x\\x0D\\x0A[01.01.2024"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\r\x1b"), std::string::npos);
  EXPECT_EQ(text.find("\n[01.01.2024"), std::string::npos) << "a forged line";

  // An unknown function's name goes to the console, under the same rule.
  testing::internal::CaptureStdout();
  EXPECT_EQ(call({{"Param_0", "Run" + forged}}), "");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("LVLib: Unsupported function [Run\\x0D\\x0A[01.01.2024"), std::string::npos) << console;
  // Searches the whole output for the raw bytes, while the check above looks for their escaped
  // form.
  EXPECT_EQ(console.find_first_of("\r\x1b"), std::string::npos) << console;
}

// A network client picks pages of the project and of the servers the panel knows
// (the current URL's and the station list's), shown as the page: a page from
// anywhere else could start programs and move files through its actions.
TEST_F(Lvlib, LoadUrlTakesThePanelsOwnServersAndPageNamesOnly) {
  // This container and the password below are named by #CO_...# placeholders in the refused URLs.
  // If placeholders were filled in, the first would turn into a file URL and the other would send
  // the password to the server.
  CO_setValue("Target", "file:///etc/passwd");
  CO_setValue("LV_AUTH.pass", "secret");
  // Allows the https scheme with this host at its default port. The user and password in it play
  // no part in the comparison.
  CO_setValue("@CURRENT_URL", "https://op:pw@panel.example/Start.html");
  DATA_hooks().ST_stationCount = [] { return 2; };
  // The second of the two stations, index 1. It has no scheme, and http URLs match it.
  CO_setValue("LV_STATION.url[1].href", "10.1.1.7:8080/Line.html");
  const char* refused[] = {"file:///etc/passwd", "vnc://10.0.0.1/16/pw", "javascript:alert(1)", "../other/Page.teq",
                           "/opt/Page.teq", "sub/Page.teq", "C:Page.teq", "..Page.teq", "#CO_Target#",
                           "https://panel.example/?p=#CO_LV_AUTH.pass#", "",
                           // other hosts, ports and schemes than the panel's own servers
                           "http://10.0.0.1/Start.html", "http://panel.example/Start.html",
                           "https://panel.example:8443/Start.html", "https://panel.example.evil/Start.html",
                           "https://panel.example@evil.example/Start.html", "https://evil.example\\@panel.example/",
                           "http://10.1.1.7/Line.html", "http://10.1.1.7:80801/", "https:///Start.html"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", url}}), reply({{"", "0"}}));
    // An explicit "_self" is judged like no destination at all.
    EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", url}, {"Param_3", "_self"}}), reply({{"", "0"}}));
  }
  // Pages and servers of the panel: not into another window, nor to the desktop's opener.
  const char* allowed[] = {"HTTPS://Panel.Example/Start.html", "https://panel.example:443/Manual.pdf",
                           "http://user@10.1.1.7:8080/Other.html", "Page3.teq", "Report.txt", "7"};
  // Scheme and host match in any letter case, port 443 equals the default of https, and a user
  // name before the host is ignored.
  for (const char* url : allowed) {
    SCOPED_TRACE(url);
    for (const char* destination : {"_blank", "_top", "Frame1"})
      EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", url}, {"Param_3", destination}}), reply({{"", "0"}}));
  }
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(started().empty()) << started().front();
  EXPECT_NE(logText().find("LVLib: LoadURL refused: Page3.teq [_blank]\n"), std::string::npos) << logText();
  std::vector<std::string> expected;
  for (const char* url : allowed) {
    EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", url}}), reply({{"", "1"}})) << url;
    EXPECT_EQ(call({{"Param_0", "LoadURL"}, {"Param_2", url}, {"Param_3", "_self"}}), reply({{"", "1"}})) << url;
    // Two entries per URL, one for the call without a destination and one for "_self". The text is
    // passed on unchanged, capital letters included.
    expected.insert(expected.end(), 2, "start " + std::string(url));
  }
  EXPECT_EQ(started(), expected);
}

TEST_F(Lvlib, LoadTeqTakesPagesOfTheProjectOnly) {
  // A name with a slash, a backslash, a drive prefix or a leading dot is refused, and so is an
  // empty one.
  for (const char* page :
       {"../x.teq", "/tmp/evil/Evil.teq", "sub/Page.teq", "..\\x.teq", "C:Evil.teq", "..", ".Page3.teq", ""}) {
    EXPECT_EQ(call({{"Param_0", "LoadTEQ"}, {"Param_2", page}}), reply({{"", "0"}})) << page;
  }
  EXPECT_TRUE(started().empty()) << started().front();
  EXPECT_NE(logText().find("LVLib: LoadTEQ refused: ../x.teq\n"), std::string::npos) << logText();
  // The backslash itself is written as \x5C, so an escape in the log cannot be confused with the
  // same characters typed by a client.
  EXPECT_NE(logText().find("LVLib: LoadTEQ refused: ..\\x5Cx.teq\n"), std::string::npos) << logText();
  for (const char* page : {"Page3.teq", "keypad.teq", "Page3", "@RELOAD"})
    EXPECT_EQ(call({{"Param_0", "LoadTEQ"}, {"Param_2", page}}), reply({{"", "1"}})) << page;
  // Accepted names reach the page command unchanged, with or without the extension; @RELOAD passes
  // too.
  EXPECT_EQ(started(), (std::vector<std::string>{"page Page3.teq", "page keypad.teq", "page Page3", "page @RELOAD"}));
}

TEST_F(Lvlib, ReadContainerAnswersNoPasswordAndCreatesNothing) {
  CO_setValue("LV_AUTH.pass", "a");
  CO_setValue("LV_LOGIN.pwd", "b");
  CO_setValue("LV_STATION.url[0].upass", "c");
  CO_setValue("LV_STATION.url[0].pwd", "d");
  CO_setValue("Boiler.Service_pass", "e");
  // The name has nothing that suggests a password, so only this mark keeps its value out of the
  // answer.
  CO_markPassword("Typed.Secret");
  CO_setValue("Typed.Secret", "f");
  CO_setValue("LV_AUTH.user", "g");
  CO_setValue("LV_AUTH.nonce", "h");
  CO_setValue("vnc_password", "i");
  for (const char* name : {"LV_AUTH.pass", "@LV_AUTH.pass", "LV_LOGIN.pwd", "LV_STATION.url[0].upass",
                           "LV_STATION.url[0].pwd", "Boiler.Service_pass", "Typed.Secret", "LV_AUTH.user",
                           "LV_AUTH.nonce", "vnc_password"}) {
    // The answer is a regular item with an empty value, the same as for a container that does not
    // exist, so it does not show which of the two it was.
    EXPECT_EQ(call({{"Param_0", "ReadContainer"}, {"Param_2", name}}), reply({{"", ""}})) << name;
  }
  EXPECT_EQ(call({{"Param_0", "ReadContainer"}, {"Param_2", "Never.Written"}}), reply({{"", ""}}));
  // Reading must not leave an entry behind, or a client could fill the store just by asking for
  // names.
  EXPECT_EQ(CO_findEntry("Never.Written"), nullptr);
  CO_setValue("$BS400_Long", std::string(300, 'l').c_str());
  // A value of 300 characters is left out entirely instead of being cut to fit.
  EXPECT_EQ(call({{"Param_0", "ReadContainer"}, {"Param_2", "$BS400_Long"}}), reply({{"", ""}}));
  // System COs still answer.
  EXPECT_EQ(call({{"Param_0", "ReadContainer"}, {"Param_2", "LV_DisableTouch"}}), reply({{"", "0"}}));
}

TEST_F(Lvlib, TheReplyIsEscapedAndStaysWithinItsBuffer) {
  // Param_4 becomes an item name in the reply, so names are escaped like values. "Note" has no
  // value, which leaves the second part empty.
  EXPECT_EQ(call({{"Param_0", "ReadContainer"}, {"Param_2", "Note"}, {"Param_4", "<a&b>\"'"}}),
            reply({{"&lt;a&amp;b&gt;&quot;&apos;", ""}}));
  // Two items that fit together, and two that do not: then the second is left out.
  struct Case {
    char fill;
    const char* entity;
    bool bothFit;
  } cases[] = {{'&', "&amp;", true}, {'"', "&quot;", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity);
    // The full reply holds this text three times, as both item names and as the value read back.
    // Escaped, that is 3 * 255 * 5 = 3825 characters for the ampersand and 3 * 255 * 6 = 4590 for
    // the quote, and the buffer size lies between the two replies.
    const std::string text(255, c.fill);
    std::string escaped;
    for (int i = 0; i < 255; ++i) escaped += c.entity;
    CO_setValue("Filled", text.c_str());
    const std::string answer = call({{"Param_0", "WriteContainer"}, {"Param_2", "Filled"}, {"Param_3", text},
                                     {"Param_4", text}, {"Param_5", text}});
    const std::string both = reply({{escaped, "1"}, {escaped, escaped}});
    // Strictly less, because the terminating zero needs a byte of the buffer too.
    EXPECT_EQ(both.size() < static_cast<size_t>(LVLIB_REPLY_SIZE), c.bothFit);
    // When the second item is left out, the count in the head has to say 1; reply() takes it from
    // the list it is given.
    EXPECT_EQ(answer, c.bothFit ? both : reply({{escaped, "1"}}));
  }
}

// ------------------------------------------------------------------ a whole call at once

TEST_F(Lvlib, AWholeCallRunsAtOnce) {
  const LvlibPair pairs[] = {{"Param_0", "add"}, {"Param_2", "40"}, {"Param_3", "2"}, {"Param_4", "answer"}};
  char out[LVLIB_REPLY_SIZE];
  // Does the writes and the result read in one step, so no other client can change the slots in
  // between.
  EXPECT_EQ(LVLIB_remoteCall(pairs, std::size(pairs), &kRemote, out), 1);
  EXPECT_EQ(out, reply({{"answer", "42"}}));
}

// Four clients of the web server call at once while the worker runs its cycles;
// each whole call is handed over at once, so each client gets its own result.
class LvlibThreads : public Lvlib {};

TEST_F(LvlibThreads, FourClientsGetTheirOwnResults) {
  std::atomic<bool> running{true};
  std::atomic<bool> workerReady{false};
  std::thread worker([&] {
    // Names this thread as the owner of the stores. The clients start only after workerReady is
    // set, so none of their calls can come before it.
    DATA_setWorkerThread();
    workerReady = true;
    for (int cycle = 0; running; ++cycle) {
      CO_setValue("worker.cycle", std::to_string(cycle).c_str());
      // Writing slot 0 empties the slots in every cycle. A client call split into single steps
      // would lose its arguments to this.
      LVLIB_writeVariable("Param_0", "mult", &kLocal);
      // Carries out what the clients have handed over since the last cycle.
      DATA_serviceHandover();
      std::this_thread::yield();
    }
    DATA_serviceHandover();
  });
  while (!workerReady) std::this_thread::yield();

  // Clients only count their failures, and the one check is made after all threads have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([client, &wrong] {
      for (int i = 0; i < 200; ++i) {
        // The pairs hold plain pointers into these strings, so they must live until the call
        // returns. The sum tells both client and round: client 2 in round 17 expects 2017.
        const std::string a = std::to_string(client * 1000), b = std::to_string(i);
        const std::string name = "client" + std::to_string(client);
        const LvlibPair pairs[] = {{"Param_0", "add"}, {"Param_2", a.c_str()}, {"Param_3", b.c_str()},
                                   {"Param_4", name.c_str()}};
        char out[LVLIB_REPLY_SIZE];
        if (LVLIB_remoteCall(pairs, std::size(pairs), &kRemote, out) != 1 ||
            out != reply({{name, std::to_string(client * 1000 + i)}}))
          ++wrong;
        // Single entry points interleave between clients, but never tear a value.
        char slot[LVLIB_REPLY_SIZE];
        LVLIB_writeVariable("Param_2", a.c_str(), &kRemote);
        LVLIB_readVariable("Param_2", slot);
        const std::string seen = slot;
        // Another client may have written the slot in between, or slot 0 may have emptied it.
        // Allowed are therefore the empty text and the first argument of any of the four clients;
        // anything else would be a mix of two writes.
        if (!seen.empty() && seen != "0" && seen != "1000" && seen != "2000" && seen != "3000") ++wrong;
      }
    });
  }
  // The clients have to finish first, because their calls rely on the worker to serve them.
  // Stopping it earlier could leave one waiting.
  for (std::thread& c : clients) c.join();
  running = false;
  worker.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
