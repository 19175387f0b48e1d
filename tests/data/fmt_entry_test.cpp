#include "data/fmt_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/log.h"
#include "tcr_fmt_fixture.h"

namespace {

// Recording fakes of the language table and the CO store.
std::map<std::string, std::string> language;
std::map<std::string, std::string> cos;
std::vector<std::string> addedIfAbsent;
char serverLetter = 0;

class EntryChecks : public SymbolFixture {
 protected:
  void SetUp() override {
    SymbolFixture::SetUp();
    language.clear();
    cos.clear();
    addedIfAbsent.clear();
    serverLetter = 0;
    FmtHooks& h = FMT_hooks();
    h.translate = [](const char* key) -> const char* {
      auto it = language.find(key);
      return it != language.end() ? it->second.c_str() : key;
    };
    h.languageText = [](const char* key) -> const char* {
      auto it = language.find(key);
      return it != language.end() ? it->second.c_str() : nullptr;
    };
    h.languageAdd = [](const char* key, const char* text) { language[key] = text; };
    h.languageAddIfAbsent = [](const char* key, const char* text) {
      addedIfAbsent.push_back(key);
      language.emplace(key, text);
    };
    h.coValue = [](const char* name) -> const char* {
      auto it = cos.find(name);
      return it != cos.end() ? it->second.c_str() : nullptr;
    };
    h.setCo = [](const char* name, const char* text) { cos[name] = text; };
    h.serverLetter = [] { return serverLetter; };
    // The error box text the logger appends to.
    box[0] = '\0';
    LOG_hooks().messageBoxText = [] { return box; };
    errorReporter.msgBoxPageAvailable = 1;
  }
  // Log mode by default, so that a table of conversions is not cut short by the
  // message box that a shown report leaves pending.
  static int parse(std::string& text, const char* format, const char* minimum = " ", const char* maximum = " ",
                   int displayLimits = 0) {
    char buffer[FMT_TEXT_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    int result = FMT_parseEntry(buffer, format, minimum, maximum, displayLimits);
    text = buffer;
    return result;
  }
  static char box[LOG_ERROR_TEXT_SIZE];
};
char EntryChecks::box[LOG_ERROR_TEXT_SIZE];

TEST_F(EntryChecks, ConversionsByFormat) {
  FMT_setEntryErrorDisplay(0);
  struct Case {
    const char* format;
    const char* entry;
    const char* minimum;
    const char* maximum;
    const char* raw;
    int accepted;
  };
  const Case cases[] = {
      {"dec.2", "12.3", " ", " ", "1230", 1},
      {"dec.2", "12.345", " ", " ", "1234", 1},
      {"dec.2", "12", " ", " ", "1200", 1},
      {"dec.2", "-1.5", "-1000", "1000", "-150", 1},
      {"dec.2", "x", " ", " ", "x", 0},
      {"dec.2", "12abc", " ", " ", "12abc", 0},
      {"dec.2", "1,5", " ", " ", "150", 1},
      {"dec.2", "99999999", " ", " ", "99999999", 0},  // 9999999900 is no 32-bit number
      {"hex", "1F", "0", "FF", "1F", 1},
      {"hex", " 1f ", " ", " ", "1f", 1},
      {"hex", "0x10", " ", " ", "0x10", 0},
      {"hex", "1F", "0", "10", "1F", 0},  // hexadecimal limits: 0x1F is above 0x10
      {"hex", "123456789", " ", " ", "123456789", 0},
      {"int2hex", "h 1F", " ", " ", "31", 1},
      {"int2hex", "H ff", " ", " ", "255", 1},
      {"int2hex", "zz", " ", " ", "zz", 0},
      {"int2hex", "H 4D2", "0", "1000", "H 4D2", 0},  // raw limits of 1234: above 1000
      {"int2hex", "H 4D2", "0", "2000", "1234", 1},
      {"int2hex", "H FFFFFFFF", " ", " ", "-1", 1},
      {"int2hex", "12xyz", " ", " ", "12xyz", 0},
      {"int", "0012", " ", " ", "12", 1},
      {"int", "abc", " ", " ", "abc", 0},
      // A whole number the type holds, or nothing: never its leading digits, its
      // wrapped low bits or its cut fraction.
      {"int", "12abc", " ", " ", "12abc", 0},
      {"int", "1e3", " ", " ", "1000", 1},
      {"int", "1.5", " ", " ", "1.5", 0},
      {"int", "1,0", " ", " ", "1", 1},
      {"int", "-0", " ", " ", "0", 1},
      {"int", "+7", " ", " ", "7", 1},
      {"int", "3000000000", " ", " ", "3000000000", 0},
      {"int", "4294967297", "0", "1000", "4294967297", 0},
      {"int", "-2147483648", " ", " ", "-2147483648", 1},
      {"int", "1e400", " ", " ", "1e400", 0},
      {"M_DINT", "4294967295", " ", " ", "4294967295", 0},
      {"unsignedint", "-1", " ", " ", "-1", 0},
      {"unsignedint", "4294967295", " ", " ", "4294967295", 1},
      {"long", "9223372036854775807", " ", " ", "9223372036854775807", 1},
      {"unsignedlong", "18446744073709551615", " ", " ", "18446744073709551615", 1},
      {"boolean", "True", " ", " ", "1", 1},
      {"boolean", "FALSE", " ", " ", "0", 1},
      {"short", "40000", " ", " ", "40000", 0},
      {"short", "65636", "0", "1000", "65636", 0},
      {"short", "-65036", "0", "1000", "-65036", 0},
      {"short", "-32768", " ", " ", "-32768", 1},
      {"unsignedshort", "70000", " ", " ", "70000", 0},
      {"unsignedlong", "-1", " ", " ", "-1", 0},
      {"long", "9223372036854775808", " ", " ", "9223372036854775808", 0},
      {"cds_boolean", "TRUE", " ", " ", "1", 1},
      {"cds_boolean", "false", " ", " ", "0", 1},
      {"cds_boolean", "yes", " ", " ", "yes", 0},
      {"byte", "300", " ", " ", "300", 0},
      {"byte", "-128", " ", " ", "-128", 1},
      {"unsignedbyte", "255", " ", " ", "255", 1},
      {"unsignedbyte", "256", " ", " ", "256", 0},
      {"float", "1.5x", "0", "10", "1.5x", 0},  // no number: it would go out as typed
      {"float", "-", "0", "10", "-", 0},
      {"double", " 2.5 ", "0", "10", "2.5", 1},
      {"double", "1,5", " ", " ", "1.5", 1},
      {"double", "1,500.5", " ", " ", "1,500.5", 0},
      {"double", "nan", " ", " ", "nan", 0},
      {"double", "inf", " ", " ", "inf", 0},
      {"double", "0x10", " ", " ", "0x10", 0},
      {"double", "1e400", " ", " ", "1e400", 0},
      {"double", "1e-400", " ", " ", "1e-400", 0},
      {"float", "1e39", " ", " ", "1e39", 0},  // no REAL holds it
      {"float", "-2,5E3", " ", " ", "-2.5E3", 1},
      {"string", "abcdefg", "1", "5", "abcde", 1},
      {"string", "abc", "-1", "2", "abc", 1},
      {"MW_String", "abcdefg", "0", "2", "abcd", 1},
      // A text cut to its longest is cut between letters, never inside one.
      {"string", "\xC3\xA4\xC3\xA4\xC3\xA4", "0", "3", "\xC3\xA4", 1},
      {"MW_String", "ab\xE2\x82\xAC", "0", "2", "ab", 1},
      {"HH:MM", "7.30", " ", " ", "0730", 1},
      {"HH:MM", "7h30", " ", " ", "0730", 1},
      {"HH:MM", "-30", " ", " ", "0030", 1},
      {"HH:MM", "7:3", " ", " ", "7:3", 0},
      {"HH:MM:SS", "12:30:15", " ", " ", "123015", 1},
      {"HH:MM:SS", "1-02-03", " ", " ", "010203", 1},
      {"HH:MM:SS", "1:02.03", " ", " ", "1:02.03", 0},
      {"DD.MM.YY", "15.03.24", " ", " ", "240315", 1},
      {"DD.MM.YY", "5/03/24", " ", " ", "240305", 1},
      {"DD.MM.YY", "29.02.23", " ", " ", "230229", 1},
      {"DD.MM.YY", "31.02.24", " ", " ", "31.02.24", 0},
      {"DD.MM.YY", "15.13.24", " ", " ", "15.13.24", 0},
      {"DD.MM", "15.03", " ", " ", "0315", 1},
      {"M_REAL", "1.5", " ", " ", "1069547520", 1},
      {"M_REAL", "-1.5", " ", " ", "-1077936128", 1},
      {"MRL2DEC2", "abc", " ", " ", "abc", 0},
      {"M_LREAL", "1.5", " ", " ", "4609434218613702656", 1},
      {"ADD10:GAIN2", "20", " ", " ", "5", 1},
      {"GAIN0", "3", " ", " ", "3", 1},
      {"ADD1", "text", " ", " ", "text", 0},
      {"ADD1", "2,5", " ", " ", "1.5", 1},
      {"M_REAL", "1e39", " ", " ", "1e39", 0},
      {"M_REAL", "1,5", " ", " ", "1069547520", 1},
      // A raw value is written with every digit, and a nearly whole one whole.
      {"GAIN0.1", "123456.7", " ", " ", "1234567", 1},
      {"GAIN0.1", "12.3456789", " ", " ", "123.456789", 1},
      {"GAIN0.1", "0.7", " ", " ", "7", 1},
      {"ADD0.5", "1234567", " ", " ", "1234566.5", 1},
      {"time_24", "T#1s500ms", " ", " ", "1500", 1},
      {"time_24", "T#500ms", " ", " ", "500", 1},
      {"time_24", "2500", " ", " ", "2500", 1},
      {"time_24", "T#1s1000ms", " ", " ", "T#1s1000ms", 0},
      {"time_24", "T#1sms", " ", " ", "T#1sms", 0},
      {"time_24", "50000000m500s", " ", " ", "3000000500000", 1},
      {"time_22", "1-00:00:01.250", " ", " ", "86401250", 1},
      {"time_18", "00:00:01.5", " ", " ", "00:00:01.5", 0},
      {"time_18", "junk", " ", " ", "junk", 0},
      {"date_0", "02.01.1970 00:00:10", " ", " ", "86410", 1},
      {" ", "anything", "1", "2", "anything", 1},
      {";dec.2", "anything", "1", "2", "anything", 1},
      {"unknown", "anything", "1", "2", "anything", 1},
  };
  DT_reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " with " + c.entry);
    std::string text = c.entry;
    EXPECT_EQ(parse(text, c.format, c.minimum, c.maximum), c.accepted);
    EXPECT_EQ(text, c.raw);
  }
}

TEST_F(EntryChecks, LimitsClampAndReject) {
  FMT_setEntryErrorDisplay(0);
  struct Case {
    const char* format;
    const char* entry;
    const char* minimum;
    const char* maximum;
    const char* raw;
    int accepted;
    bool reported;
    const char* line = nullptr;  // another line the check writes
  };
  const Case cases[] = {
      // time entries are clamped even when only logged
      {"HH:MM", "7.30", "0800", "1700", "0800", 1, true},
      {"HH:MM", "18:00", "0800", "1700", "1700", 1, true},
      {"HH:MM:SS", "25:00:00", "000000", "235959", "235959", 1, true},
      {"HH:MM:SS", "25:00:00", " ", " ", "25:00:00", 0, false},
      {"M_REAL", "20", "0", "10", "1092616192", 1, true},  // clamped to 10
      {"short", "40000", "-100", "100", "40000", 0, true},
      {"int", "50", "0", "100", "50", 1, false},
      // Out of its limits a number is refused also where the report is only logged.
      {"int", "150", "x", "100", "150", 0, true},
      {"unsignedint", "5", "10", "x", "5", 0, true},
      // the length and date checks reject on every report
      {"string", "a", "2", "5", "a", 0, true},
      // A text longer than its variable holds is cut, and the log says so.
      {"string", "abcdefg", "1", "5", "abcde", 1, false, "Entry longer than its variable holds (7 of at most 5"},
      {"MW_String", "abcdefg", "0", "2", "abcd", 1, false, "Entry longer than its variable holds (4 of at most 2"},
      {"DD.MM.YY", "15.03.24", "240401", "0", "15.03.24", 0, true},
      {"DD.MM.YY", "15.03.24", "0", "240101", "15.03.24", 0, true},
      {"cds_boolean", "2", " ", " ", "2", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " with " + c.entry);
    std::string text = c.entry;
    std::string before = logText();
    EXPECT_EQ(parse(text, c.format, c.minimum, c.maximum), c.accepted);
    EXPECT_EQ(text, c.raw);
    std::string logged = logText().substr(before.size());
    EXPECT_EQ(logged.find("is out of range") != std::string::npos, c.reported) << logged;
    if (c.line != nullptr) {
      EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find("Entry longer") != std::string::npos, c.line != nullptr) << logged;
  }
  EXPECT_EQ(FMT_hooks().messageBoxPending(), 0) << "log mode opens no message box";
}

// Dates and times are read whole like numbers: a whole, valid text of the layout is
// written as its value (seconds, milliseconds); anything else is refused with the
// report, never sent as text to a variable that holds a number.
TEST_F(EntryChecks, DatesAndTimesAreReadWholeOrRefusedWithTheReport) {
  struct Case {
    const char* format;
    const char* entry;
    const char* raw;  // nullptr: refused, the text as it was
  };
  const Case cases[] = {
      {"date_0", "24.12.2026 10:30:00", "1798108200"},
      {"date_0", " 24.12.2026 9:5:0", "1798103100"},
      {"date_0", "24.12.2026", nullptr},            // the time left out
      {"date_0", "31.02.2026 10:00:00", nullptr},   // no such day
      {"date_0", "29.02.2026 10:00:00", nullptr},   // not in 2026
      {"date_0", "24.12.2026 25:00:00", nullptr},
      {"date_0", "24.12.2026 10:30:00 x", nullptr},  // something behind it
      {"date_0", "24.12.2026 10:30", nullptr},
      {"date_0", "1,5", nullptr},
      {"date_0", "abc", nullptr},
      {"date_0", "", nullptr},
      {"date_15", "24.12.2026", "1798070400"},
      {"date_15", "24.12.2026 10:30:00", nullptr},
      {"date_1", "2026.12.24 9:05:00 pm", "1798146300"},
      {"date_1", "2026.12.24 9:05:00", nullptr},
      {"time_18", "01:02:03", "3723000"},
      {"time_18", "abc", nullptr},
      {"time_18", "1,5", nullptr},
      {"time_24", "T#1s1000ms", nullptr},
  };
  DT_reset();
  FMT_setEntryErrorDisplay(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " with \"" + c.entry + "\"");
    std::string text = c.entry;
    box[0] = '\0';
    FMT_hooks().setMessageBoxPending(0);
    EXPECT_EQ(parse(text, c.format), c.raw != nullptr ? 1 : 0);
    EXPECT_EQ(text, c.raw != nullptr ? c.raw : c.entry);
    EXPECT_EQ(std::string(box), c.raw != nullptr ? "" : "Invalid entry!\n");
  }
  FMT_hooks().setMessageBoxPending(0);
}

TEST_F(EntryChecks, ShownReportsOpenTheBoxInTheLoadedLanguage) {
  language = {{"LANG_SYMB", "de"}};
  FMT_installEntryTexts();
  std::string text = "150";
  EXPECT_EQ(parse(text, "int", "0", "100"), 0) << "a shown report rejects";
  EXPECT_EQ(std::string(box), "Der Wert liegt außerhalb der gültigen Grenzen!\n 150\n (0 .. 100)\n");
  EXPECT_EQ(FMT_hooks().messageBoxPending(), 2);
  EXPECT_EQ(cos["LV_ERRORTYPE"], "1");

  // While the box is pending, even a valid entry is refused.
  text = "50";
  EXPECT_EQ(parse(text, "int", "0", "100"), 0);

  FMT_hooks().setMessageBoxPending(0);
  box[0] = '\0';
  text = "25:00";
  EXPECT_EQ(parse(text, "HH:MM", " ", "2359"), 0);
  EXPECT_EQ(std::string(box), "Der Wert liegt außerhalb der gültigen Standard-Grenzen!\n");
  FMT_hooks().setMessageBoxPending(0);
  box[0] = '\0';
  text = "abc";
  EXPECT_EQ(parse(text, "int", " ", " "), 0);
  EXPECT_EQ(std::string(box), "Ungültiger Eintrag!\n");
}

TEST_F(EntryChecks, LogModeLogsAndRefuses) {
  FMT_setEntryErrorDisplay(0);
  std::string text = "150";
  EXPECT_EQ(parse(text, "int", "0", "100"), 0);
  EXPECT_NE(logText().find("Value (150) is out of range [0 .. 100]\n"), std::string::npos);
  text = "abc";
  EXPECT_EQ(parse(text, "int"), 0) << "a text that does not read is still refused";
  EXPECT_NE(logText().find("Invalid entry !\n"), std::string::npos);
  EXPECT_STREQ(box, "");
  EXPECT_EQ(cos.count("LV_ERRORTYPE"), 0u);
}

TEST_F(EntryChecks, DisplayLimitsOfDecimalFormats) {
  FMT_setEntryErrorDisplay(0);
  std::string text = "12.5";
  EXPECT_EQ(parse(text, "dec.1", "0", "10.5", 1), 0);
  EXPECT_EQ(text, "12.5");
  EXPECT_NE(logText().find("Value (12.5) is out of range"), std::string::npos);
  text = "10,5";
  EXPECT_EQ(parse(text, "dec.1", "0", "10.5", 1), 1);
  EXPECT_EQ(text, "105");
  FMT_setEntryErrorDisplay(1);
  text = "12.5";
  EXPECT_EQ(parse(text, "dec.1", "0", "10.5", 1), 0);
  EXPECT_EQ(text, "12.5") << "a rejected entry is not converted";
}

TEST_F(EntryChecks, LargeDecimalCountStaysInsideTheText) {
  FMT_setEntryErrorDisplay(0);
  for (const char* format : {"dec.300", "dec.2147483647"}) {
    for (const char* entry : {"1", "1.5", "-12345.678"}) {
      char text[FMT_TEXT_SIZE + 8];
      std::memset(text, '#', sizeof text);
      std::snprintf(text, FMT_TEXT_SIZE, "%s", entry);
      FMT_parseEntry(text, format, " ", " ", 0);
      EXPECT_LT(std::strlen(text), static_cast<size_t>(FMT_TEXT_SIZE)) << format << " " << entry;
      for (size_t i = FMT_TEXT_SIZE; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << format << " " << entry;
    }
  }
}

TEST_F(EntryChecks, ZeroDatesOnSomeServers) {
  FMT_setEntryErrorDisplay(0);
  std::string text = "0";
  serverLetter = 'e';
  EXPECT_EQ(parse(text, "DD.MM.YY", " ", " "), 1);
  EXPECT_EQ(text, "0");
  EXPECT_EQ(FMT_checkDateDDMMYY("000000", " ", " "), 1);
  EXPECT_EQ(FMT_checkDateDDMMYY("000000", "240101", " "), 0);
  serverLetter = 'a';
  EXPECT_EQ(FMT_checkDateDDMM("0000", " ", " "), 0);
}

TEST_F(EntryChecks, LimitsInRawUnits) {
  struct Case {
    const char* limit;
    const char* format;
    int hex;
    const char* raw;
  };
  const Case cases[] = {
      {"12.34", "dec.2", 0, "1234"},   {"0.29", "dec.2", 0, "29"},  {"-1.5", "DEC.1;x", 0, "-15"},
      {"12.5x", "dec.2", 0, "12.5x"},  {"5", "dec.0", 0, "5"},      {"h 1F", "int2hex", 1, "31"},
      {"0x10", "hex", 1, "16"},        {"1F", "hex", 0, "1F"},      {"7", "int", 1, "7"},
  };
  for (const auto& c : cases) EXPECT_STREQ(FMT_limitToRaw(c.limit, c.format, c.hex), c.raw) << c.limit << " " << c.format;
  // Four answers stay valid together.
  const char* a = FMT_limitToRaw("1", "dec.1", 0);
  const char* b = FMT_limitToRaw("2", "dec.1", 0);
  const char* c = FMT_limitToRaw("3", "dec.1", 0);
  const char* d = FMT_limitToRaw("4", "dec.1", 0);
  EXPECT_EQ(std::string(a) + b + c + d, "10203040");
}

TEST_F(EntryChecks, RawByType) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      // Whole numbers as their digits, never wrapped into the type (the check refuses them).
      {"dec.2", 1234, "12.34"},        {"int", -7.9, "-7"},           {"short", 40000, "40000"},
      {"UDINT", -1, "-1"},             {"long", 1e10, "10000000000"}, {"unsignedlong", 5, "5"},
      {"int", 3e9, "3000000000"},      {"hex", 255, "FF"},
      {"M_REAL_M", 1.5e5, "1.5E5"}, {"M_REAL", 1.5e6, "1500000"}, {"METRIC", 1500, "1.5E3"},
      {nullptr, 0.5, "0.5"},           {"other", 2.5, "2.5"},
      {nullptr, 1000040, "1000040"},   {"other", 123.456789, "123.456789"},
      // REAL and LREAL types: the shortest text that reads back as the number they hold.
      {"float", 1234567, "1234567"},   {"float", 123.456789, "123.45679"},
      {"float", 12345.678, "12345.678"}, {"double", 123.456789, "123.456789"},
      {"M_REAL", 123456.7, "123456.7"}, {"M_LREAL", 1234567.891, "1234567.891"},
      {"flt2dec", 98765.4321, "98765.4321"}, {"M_REAL_M", 1234567, "1.234567E6"},
      {"M_LREAL_M", 1234567.25, "1.23456725E6"}, {"METRIC", 1234567, "1.234567E6"},
      {"float", 1e40, "1E+040"},       // no float holds it: the variable refuses the number itself
      // Tiny and huge raw values as they are.
      {"float", 5e-10, "5E-010"},      {nullptr, 5e-10, "5E-010"},    {"double", -2.5e-12, "-2.5E-012"},
      {nullptr, 1e15, "1000000000000000"}, {"long", 1e15, "1000000000000000"},
      {"other", 1234567890123456.0, "1234567890123456"}, {"float", 1e15, "1000000000000000"},
  };
  for (const auto& c : cases) {
    char out[FMT_TEXT_SIZE];
    FMT_formatRawByType(c.format, out, c.value);
    EXPECT_STREQ(out, c.text) << (c.format ? c.format : "null");
  }
}

TEST_F(EntryChecks, WritesThroughTheSymbolTable) {
  FMT_setEntryErrorDisplay(1);
  cos["_KEYPAD_MAX"] = "50.0";
  ASSERT_EQ(load("#!-- VERSION = 4\n"
                 "Speed;MW10;0;1000;dec.1;rpm; ;2;0;0;2000\n"
                 "Level;MW11;0;@PPO_Missing@;dec.1\n"
                 "Raw;MW12\n"
                 "Tenths;MW13; ; ;int; ; ;0.1;0\n"
                 "Count;MW14; ; ; ; ; ;0.1;0\n"
                 "Flow;MW15;0;@PPO_FlowMax@;dec.1\n"
                 "Temp;MW16; ; ;float; ; ;0.1;0\n"
                 "Small;MW17; ; ; ; ; ;1000;0\n"
                 "Big;MW18; ; ;long; ; ;0.001;0\n"
                 "Shift;MW19; ; ;double; ; ;0.1;100\n"
                 "SymSh;MW20;0;1000;short\n"),
            0);
  // The controller's maximum of Flow is not available (its read failed).
  TCR_hooks().ppoValue = [](const char* n) -> const char* {
    return std::string(n) == "FlowMax" ? "Not available" : nullptr;
  };
  TCR_hooks().ppoFailed = [](const char* n) { return std::string(n) == "FlowMax"; };
  struct Case {
    const char* name;
    const char* entry;
    int result;
    int32_t accept;
    const char* raw;
  };
  const Case cases[] = {
      {"MW10", "12.4", 1, 1, "62"},       // 124 raw, halved by the gain
      {"MW10", "12.3", 1, 0, "12.3"},     // 61.5 raw: no whole number, not cut to 61
      {"MW10", "12,4", 1, 1, "62"},       // the decimal comma is the point
      {"MW10", "12abc", 1, 0, "12abc"},
      {"MW10", "300.0", 1, 0, "300.0"},   // raw 3000 above the entry limit 2000
      {"MW10", "fast", 1, 0, "fast"},     // not a number
      {"MW11", "60", 1, 0, "60"},         // above the keypad maximum (50.0 -> 500)
      {"MW11", "40", 1, 1, "400"},
      // The raw value of what was entered, not one below it (0.7 / 0.1 is
      // 6.999999999999999) nor one rounded to six digits.
      {"MW13", "0.7", 1, 1, "7"},
      {"MW13", "-2.3", 1, 1, "-23"},
      {"MW13", "0.75", 1, 0, "0.75"},    // 7.5 raw: an int holds no fraction
      {"MW13", "nan", 1, 0, "nan"},
      {"MW20", "65537", 1, 0, "65537"},  // a short never holds its low 16 bits
      {"MW20", "-1", 1, 0, "-1"},
      {"MW20", "1000", 1, 1, "1000"},
      {"MW14", "123456.7", 1, 1, "1234567"},
      {"MW14", "0.75", 1, 1, "7.5"},
      {"MW15", "9999", 1, 0, "9999"},    // a limit no reply carried is no "no limit"
      // A REAL takes what the operator meant, as near as a float holds it.
      {"MW16", "123456.7", 1, 1, "1234567"},
      {"MW16", "12.3456789", 1, 1, "123.45679"},
      {"MW16", "-0.25", 1, 1, "-2.5"},
      // Tiny and huge raw values are written as they are, never 0 or an exponent.
      {"MW17", "0.0000005", 1, 1, "5E-010"},
      {"MW17", "-0.000000000001", 1, 1, "-1E-015"},
      {"MW18", "1000000000000", 1, 1, "1000000000000000"},
      {"MW18", "9007199254740.992", 1, 1, "9007199254740992"},
      // An offset and a gain undone leave no digits of the division behind.
      {"MW19", "100.7", 1, 1, "7"},
      {"MW19", "100.00001", 1, 1, "0.0001"},
      {"MW12", "x", 0, 1, "x"},           // no field text: untouched
      {"unknown", "7", 0, 1, "7"},        // no symbol: untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.entry);
    FMT_hooks().setMessageBoxPending(0);
    char text[FMT_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s", c.entry);
    int32_t accept = 1;
    EXPECT_EQ(FMT_checkAndConvertEntry(c.name, text, &accept), c.result);
    EXPECT_EQ(accept, c.accept);
    EXPECT_STREQ(text, c.raw);
  }
  EXPECT_NE(logText().find("Entry for \"MW15\" not written: its limit PPO \"FlowMax\" holds no value the controller gave"),
            std::string::npos)
      << logText();
}

TEST_F(EntryChecks, InstallsTranslationsOnlyWhereMissing) {
  language = {{"LANG_SYMB", "fr"}, {"Invalid entry!", "Saisie invalide"}};
  FMT_installEntryTexts();
  EXPECT_EQ(language["Invalid entry!"], "Saisie invalide");
  EXPECT_EQ(language["File not found:"], "Fichier non trouvé:");
  EXPECT_TRUE(addedIfAbsent.empty());

  language = {{"LANG_SYMB", "it"}};
  FMT_installEntryTexts();
  EXPECT_EQ(language["Value is out of range!"], "Valore fuori campo!");
  EXPECT_EQ(addedIfAbsent.size(), 4u);

  language = {{"LANG_SYMB", "en"}};
  FMT_installEntryTexts();
  EXPECT_EQ(language.size(), 1u);
}

}  // namespace
