/*
 * Checks a store of named texts: how an entry gets its buffer size, how writes, reads, copies and
 * CSV loads treat it, and what reaches the log. CO_setValue offers special names to their owners,
 * while CO_getValue creates a missing plain entry and CO_findEntry just looks. The tests replace
 * the owners with lambdas in DATA_hooks, which capture nothing and report through calls() or
 * globals. The fixture resets hooks, stores and trace flags before each test, so a test installs
 * what it needs itself.
 */
#include "data/co_store.h"

#include <gtest/gtest.h>

#include <string>

#include "core/heap.h"
#include "data_fixture.h"

namespace {

using datatest::calls;

class CoStoreTest : public datatest::DataTest {};

// Upper and lower case count, so lv_errortype falls back to 256. AlarmsListHeader contains
// AlarmsList but has its own 1024, so the longer name must win. A $BS name needs a number above
// zero and text after the underscore: $BS40_x gives 40, while $BS40_ and $BS0_x give 256.
TEST_F(CoStoreTest, BufferSizeFollowsTheNameAndClampsHugeBsNumbers) {
  DATA_hooks().AEL_coBufferSize = [](const char* rest) -> int32_t { return std::string(rest) == "L1_INDCO.a" ? 77 : 0; };
  struct Case {
    const char* name;
    int32_t size;
  } const cases[] = {
      {"MessageBoxCO", 2048},
      {"LV_MBox.message", 2048},
      {"LV_ERRORTYPE", 10},
      {"lv_errortype", 256},
      {"LV_STATION_Dw", 10},
      {"LV_Calendar.day", 60},
      {"AEL_L1_INDCO.a", 77},
      {"@MACROActiveTrends.x", 2048},
      {"@MACROOFSTActiveTrendsMouseDownVal.x", 2048},
      {"Pen.ActiveTrends[2]", 128},
      {"@MACROALRDEFONAlarmsList.a", 16384},
      {"@MACROALRHISONAlarmsListHeader.a", 1024},
      {"$BS40_x", 40},
      {"$BS40_", 256},
      {"$BS0_x", 256},
      {"$BSx_y", 256},
      {"$BS999999_x", CO_MAX_BS_SIZE},
      {"$BS4294967336_x", CO_MAX_BS_SIZE},  // 2^32 + 40 must not wrap to 40
      {"$BS99999999999999999999999_x", CO_MAX_BS_SIZE},
      {"plain", 256},
  };
  for (const Case& c : cases) EXPECT_EQ(CO_bufferSizeFor(c.name), c.size) << c.name;
}

// A buffer of 2147483647 bytes would exceed the 2048 KB heap; with the size clamped, the entry
// fits and a second CO can still be created.
TEST_F(CoStoreTest, AHugeBsNameDoesNotEmptyHeapTwo) {
  cfg.mem_heap2_kb = 2048;
  ASSERT_NE(CO_getValue("$BS2147483647_big"), nullptr);
  CoEntry* entry = CO_findEntry("$BS2147483647_big");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bufferSize, CO_MAX_BS_SIZE);
  EXPECT_NE(CO_getValue("next"), nullptr);
}

TEST_F(CoStoreTest, ReadingCreatesAnEmptyCoAndWritesAreCutToTheBuffer) {
  EXPECT_EQ(CO_findEntry("fresh"), nullptr);
  EXPECT_STREQ(CO_getValue("fresh"), "");
  CoEntry* entry = CO_findEntry("fresh");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bufferSize, 256);

  // LV_ERRORTYPE has 10 bytes: 9 of the 300 characters are kept plus the terminator, and the write
  // still reports 1.
  EXPECT_EQ(CO_setValue("LV_ERRORTYPE", std::string(300, 'e').c_str()), 1);
  EXPECT_STREQ(CO_getValue("LV_ERRORTYPE"), "eeeeeeeee");
  char out[256];
  EXPECT_EQ(CO_getValueCopy("LV_ERRORTYPE", out), 1);
  EXPECT_STREQ(out, "eeeeeeeee");
  EXPECT_EQ(CO_setValue("", "x"), 1);
  EXPECT_EQ(CO_copyEntryValue("copy", "LV_ERRORTYPE"), 1);
  EXPECT_STREQ(CO_getValue("copy"), "eeeeeeeee");
  EXPECT_EQ(CO_copyEntryValue("copy", "missing"), 0);
}

// Recording fakes for every owner of special names.
void installRecorders() {
  DataHooks& h = DATA_hooks();
  h.SV_writeSystemCo = [](const char* n, const char* t) {
    // rfind with position 0 is a prefix test. Returning 0 declines the name, so LV_Volume goes on
    // to its own writer.
    if (std::string(n).rfind("LV_Sys", 0) != 0) return 0;
    calls().push_back(std::string("sysco:") + n + "=" + t);
    return 1;
  };
  h.keyPadWriteVal = [](const char* n, const char* t) {
    calls().push_back(std::string("keypad:") + n + "=" + t);
    // An unusual result, so the test can see that CO_setValue hands back the key pad's value and
    // not a fixed 1.
    return 7;
  };
  h.OB_setModal = [](int32_t on) { calls().push_back("modal:" + std::to_string(on)); };
  h.VM_closeMessageBox = [] { calls().push_back("closebox"); };
  h.ALR_filterMacroWrite = [](const char* n, const char*) {
    calls().push_back(std::string("alr:") + n);
    // After a 0 the store still keeps the text as a plain CO; the macro fake below returns 1,
    // which ends the write there.
    return 0;
  };
  h.EM_writeMacroCO = [](const char* n, const char*) {
    calls().push_back(std::string("macro:") + n);
    return 1;
  };
  h.EM_writeRofstCO = [](const char* n, const char*) {
    calls().push_back(std::string("rofst:") + n);
    return 0;
  };
  h.LANG_loadCsv = [](const char* p) { calls().push_back(std::string("lang:") + p); };
  SV_findEntry("LV_Volume")->setInt = [](int32_t v) { calls().push_back("volume:" + std::to_string(v)); };
}

// Each row is one write, checked by its result, the owner called and the plain CO left behind.
// _NOINITSESSCO_19 leaves no CO but _NOINITSESSCO_20 does, so the special numbers end at 19.
TEST_F(CoStoreTest, SpecialNamesGoToTheirOwnersInOrder) {
  installRecorders();
  struct Case {
    const char* name;
    const char* text;
    int result;
    const char* call;  // "" when no owner is called
    bool stored;       // a plain CO of that name exists afterwards
  } const cases[] = {
      {"LV_SysThing", "1", 1, "sysco:LV_SysThing=1", false},
      {"LV_Volume", "42", 1, "volume:42", false},
      {"LV_Contrast", "5", 1, "", true},  // a row without writer: a plain CO
      {"_KEYPAD", "12", 7, "keypad:_KEYPAD=12", false},
      {"_KEYEVENT", "a", 7, "keypad:_KEYEVENT=a", false},
      {"@MODAL_FOREGROUND", "1", 1, "modal:1", false},
      {"@MSGBOX_EVENT", "CLOSE", 1, "closebox", false},
      {"@LV_MSGBOX_EVENT", "OTHER", 1, "", false},
      {"@MACROALRfilter", "x", 1, "alr:@MACROALRfilter", true},
      {"@MACROtrend", "x", 1, "macro:@MACROtrend", false},
      {"ROFST_a", "x", 1, "rofst:ROFST_a", true},
      {"_NOINITSESSCO_19", "s", 1, "", false},
      {"_NOINITSESSCO_20", "s", 1, "", true},
      {"@LANGUAGE", "de.csv", 1, "lang:de.csv", true},
  };
  for (const Case& c : cases) {
    calls().clear();
    EXPECT_EQ(CO_setValue(c.name, c.text), c.result) << c.name;
    std::vector<std::string> expected;
    if (c.call[0] != '\0') expected.push_back(c.call);
    EXPECT_EQ(calls(), expected) << c.name;
    // Looked up with CO_findEntry because CO_getValue would create a missing plain CO.
    EXPECT_EQ(CO_findEntry(c.name) != nullptr, c.stored) << c.name;
  }
  calls().clear();
  // Relies on the last row above having stored de.csv.
  EXPECT_EQ(CO_setValue("@LANGUAGE", "de.csv"), 1);
  EXPECT_TRUE(calls().empty()) << "the same language is not loaded again";
}

TEST_F(CoStoreTest, FixedBuffersAnswerReadsAndStoredCosTheCopies) {
  CO_setValue("MessageBoxCO", "box text");
  char out[256];
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "box text");
  EXPECT_EQ(CO_getValueCopy("MessageBoxCO", out), 1);
  EXPECT_STREQ(out, "") << "the copy reads the stored CO of that name";

  CO_setValue("_NOINITSESSCO_3", "kept");
  // Stands for a new start: the _NOINITSESSCO_ text survives it, the message-box text does not,
  // and LV_ERRORTYPE begins as 0.
  CO_initStore();
  EXPECT_STREQ(CO_getValue("_NOINITSESSCO_3"), "kept");
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "") << "a new start empties the message-box text";
  EXPECT_STREQ(CO_getValue("LV_ERRORTYPE"), "0");

  DATA_hooks().EM_readRofstCO = [](const char* n, char* o) {
    std::strcpy(o, n);
    return 1;
  };
  // Both pointers are compared after the second read, so the answers must lie in different
  // buffers; a single one would show ROFST_b twice.
  const char* a = CO_getValue("ROFST_a");
  const char* b = CO_getValue("ROFST_b");
  EXPECT_STREQ(a, "ROFST_a");
  EXPECT_STREQ(b, "ROFST_b");

  // nullptr means the hook does not know the name. The version texts below therefore come from
  // another source, which accepts a leading @ or #.
  DATA_hooks().SV_readSystemCo = [](const char* n) -> const char* {
    return std::string(n) == "LV_APP_NAME" ? "from system COs" : nullptr;
  };
  EXPECT_STREQ(CO_getValue("LV_APP_NAME"), "from system COs");
  EXPECT_STREQ(CO_getValue("@LV_APP_VERSION"), "1.7.0.167.0");
  EXPECT_EQ(CO_getValueCopy("#LV_APP_VERSION", out), 1);
  EXPECT_STREQ(out, "1.7.0.167.0");
}

int32_t stations = 0;
int saves = 0;

// While the initial value load is on, station and persistent writes are dropped, though the
// station write reports 1; once it is off they take effect.
TEST_F(CoStoreTest, StationAndPersistentNamesFollowTheInitialValueLoad) {
  stations = 0;
  saves = 0;
  DataHooks& h = DATA_hooks();
  h.ST_stationCount = [] { return stations; };
  h.ST_setStationCount = [](int32_t n) { stations = n; };
  h.PCO_requestSave = [] { ++saves; };
  h.VM_viewState = []() -> int32_t { return 2; };

  CO_setInitialValueLoad(1);
  EXPECT_EQ(CO_setValue("LV_STATION.url[3].href", "10.0.0.5"), 1);
  EXPECT_EQ(CO_findEntry("LV_STATION.url[3].href"), nullptr);
  EXPECT_EQ(stations, 0);
  CO_setInitialValueLoad(0);

  EXPECT_EQ(CO_setValue("LV_STATION.url[3].href", "10.0.0.5"), 1);
  EXPECT_STREQ(CO_getValue("LV_STATION.url[3].href"), "http://10.0.0.5");
  EXPECT_EQ(stations, 4);
  CO_setValue("LV_STATION.url[1].href", "https://x/");
  EXPECT_STREQ(CO_getValue("LV_STATION.url[1].href"), "https://x/");
  // Index 1 would need just 2 stations; the count is raised when needed, not lowered.
  EXPECT_EQ(stations, 4);

  // A save is requested for a new entry or a changed value, not for the same text again, so saves
  // goes 1, 1, 2.
  CO_setValue("LV_PERCO_2", "a");
  EXPECT_EQ(saves, 1) << "a new persistent CO";
  CO_setValue("LV_PERCO_2", "a");
  EXPECT_EQ(saves, 1) << "the same value";
  CO_setValue("LV_PERCO_2", "b");
  EXPECT_EQ(saves, 2);
  CO_setInitialValueLoad(1);
  CO_setValue("LV_PERCO_2", "c");
  EXPECT_STREQ(CO_getValue("LV_PERCO_2"), "b");
  // Special writes are taken and ignored during the load.
  CO_setValue("@CURRENT_URL", "http://ignored/");
  CO_setValue("MessageBoxCO", "ignored");
  EXPECT_EQ(CO_setValue("LV_Backlight", "0"), 1);
  EXPECT_EQ(CO_findEntry("LV_Backlight"), nullptr);
  CO_setValue("GUI_VERSION", "3");
  EXPECT_STREQ(CO_getValue("GUI_VERSION"), "3") << "a row marked for the load is still written (as a CO)";
  CO_setInitialValueLoad(0);
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "");
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "");
}

// The hook must run while e->value still holds old; storing first would record new->new.
TEST_F(CoStoreTest, WriteHookSeesTheTextBeforeItIsStored) {
  CO_initStore();
  CoEntry* entry = CO_addEntry("watched", "old");
  ASSERT_NE(entry, nullptr);
  entry->writeHook = [](CoEntry* e, const char* text) { calls().push_back(std::string(e->value) + "->" + text); };
  CO_setValue("watched", "new");
  EXPECT_EQ(calls(), std::vector<std::string>{"old->new"});
}

TEST_F(CoStoreTest, CsvLoadStoresLinesAndStopsWhenHeapTwoRunsOut) {
  std::string text;
  // Forty values of 200 characters make the file larger than 8 KB; name39, read back below, shows
  // that late lines arrive uncut.
  for (int i = 0; i < 40; ++i) text += "name" + std::to_string(i) + ";" + std::string(200, 'v') + "\n";
  text += ";skipped\nno separator\n";
  lvtest::writeFile(dir.file("values.csv"), "a;1\nb;two;three\n" + text);
  EXPECT_EQ(CO_loadCsvFile(dir.file("values.csv").c_str()), 0);
  EXPECT_STREQ(CO_getValue("a"), "1");
  EXPECT_STREQ(CO_getValue("b"), "two;three");
  EXPECT_STREQ(CO_getValue("name39"), std::string(200, 'v').substr(0, 200).c_str());

  EXPECT_EQ(CO_loadCsvFile(dir.file("missing.csv").c_str()), -1);
  EXPECT_NE(logText().find("File not found: "), std::string::npos);

  // A heap 2 that holds the table and a few COs only.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "co" + std::to_string(i) + ";x\n";
  lvtest::writeFile(dir.file("many.csv"), many);
  cfg.mem_heap2_kb = 1200;
  MU_resetAll();
  CO_resetStore();
  // Running out of memory returns -2 but keeps what was already stored: co0 is there, co4999 is
  // not.
  EXPECT_EQ(CO_loadCsvFile(dir.file("many.csv").c_str()), -2);
  EXPECT_NE(CO_findEntry("co0"), nullptr);
  EXPECT_EQ(CO_findEntry("co4999"), nullptr);
  EXPECT_NE(logText().find("Out of memory in heap 2"), std::string::npos);
}

TEST_F(CoStoreTest, PasswordsNeverReachTracesOrTheDump) {
  traceFlags = trace::CoWrite | trace::CoCreate;
  const char* const secrets[][2] = {
      {"LV_AUTH.pass", "secretA1"},
      {"LV_LOGIN.pwd", "secretB2"},
      {"LV_STATION.url[0].pwd", "secretC3"},
      {"LV_STATION.url[0].upass", "secretD4"},
      {"LV_Config.WWW_pass", "secretE5"},
      {"LV_Config_proxy_pass", "secretF6"},
      {"LV_Config.S7_pass", "secretG7"},
  };
  DATA_hooks().AUDIT_isActive = [] { return true; };
  DATA_hooks().AUDIT_logCoWrite = [](const char* n, const char* o, const char* t) {
    calls().push_back(std::string(n) + ":" + o + ">" + t);
  };
  for (auto& s : secrets) CO_setValue(s[0], s[1]);
  // The second round makes each secret the old value, which the audit hook also receives, so both
  // of its texts are checked.
  for (auto& s : secrets) CO_setValue(s[0], "again");
  for (const std::string& audited : calls())
    for (auto& s : secrets) EXPECT_EQ(audited.find(s[1]), std::string::npos) << audited;
  CO_markPassword("pagePassword");
  CO_setValue("pagePassword", "secretH8");
  CO_setValue("visible", "plainvalue");
  CO_dumpTable();
  std::string log = logText();
  for (auto& s : secrets) EXPECT_EQ(log.find(s[1]), std::string::npos) << s[0];
  EXPECT_EQ(log.find("secretH8"), std::string::npos);
  // Names and an ordinary value must still be logged; otherwise an empty log would pass the checks
  // above.
  EXPECT_NE(log.find(" Write CO LV_AUTH.pass"), std::string::npos);
  EXPECT_NE(log.find("'plainvalue'"), std::string::npos);
  EXPECT_NE(log.find("LV_AUTH.pass: '"), std::string::npos);
}

TEST_F(CoStoreTest, AttachedFormatRewritesTheStoredValueAndUnitComesFromField3) {
  DataHooks& h = DATA_hooks();
  // Static so that the fakes can return it without a capture. Fields count from 0: field 2 is
  // dec.2, field 3 is degC.
  static char fieldText[] = "0;100;dec.2;degC;x";
  h.TCR_field = [](TcrEntry*, int n) -> const char* { return n == 2 ? "dec.2" : nullptr; };
  h.TCR_fieldText = [](TcrEntry*) -> const char* { return fieldText; };
  h.FMT_formatValue = [](const char* format, char* text) {
    // The fake reacts to the full name flt2dec.2, so 3.14 shows that flt2 was put before the
    // field's dec.2. The limit of 256 matches the buffer of a plain CO.
    if (std::string(format) == "flt2dec.2") std::snprintf(text, 256, "%.2f", std::atof(text));
    return 1;
  };
  auto* symbol = reinterpret_cast<TcrEntry*>(fieldText);
  CO_setValue("temp", "3.14159");
  CO_attachFormat("temp", symbol, 0x1 | 0x8);
  EXPECT_STREQ(CO_getValue("temp"), "3.14");
  // The entry itself holds 3.14, so the other digits of 3.14159 are gone, not just hidden by the
  // read.
  EXPECT_STREQ(CO_findEntry("temp")->value, "3.14");
  EXPECT_STREQ(CO_getUnitText("temp"), "degC");
  CO_attachFormat("temp", nullptr, 0x9);
  EXPECT_EQ(CO_getUnitText("temp"), nullptr);
  EXPECT_EQ(CO_findEntry("temp")->displayFormat, nullptr);
}

}  // namespace
