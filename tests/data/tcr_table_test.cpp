/*
 * Checks how the text of a symbol file becomes table entries and how those entries are found and
 * read. A test hands file text to load(), which writes, loads and activates it, or adds entries at
 * run time. It then looks entries up by name or address and passes them to the readers of fields,
 * limits, scaling and type. Captureless lambdas stand in for the hooks through which the table
 * calls out, and the fixture resets the table around each test.
 */
#include "data/tcr_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/heap.h"
#include "tcr_fmt_fixture.h"

namespace {

using SymbolTable = SymbolFixture;

// Building a std::string from a null pointer is undefined, so an absent field becomes a text that
// fails the comparison readably.
std::string str(const char* text) { return text != nullptr ? text : "(null)"; }

TEST_F(SymbolTable, Version4LineGivesItsFields) {
  // Field numbers start behind the address: 0 is "0", 1 is "100", 2 the format, 3 the unit, 4 the
  // blank one, and 5 and 6 hold gain 2 and offset 0.
  ASSERT_EQ(load("#!-- VERSION = 4\n"
                 "Temp;DB1.DBD4 ;0;100;dec.1;bar; ;2;0\n"
                 "Same;Same\n"
                 "Blank; ;0\n"),
            0);
  EXPECT_EQ(TCR_version(), 4);
  TcrEntry* temp = TCR_findByName("Temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_STREQ(temp->address, "DB1.DBD4") << "one trailing blank is removed";
  EXPECT_EQ(TCR_findByAddress("DB1.DBD4"), temp);
  EXPECT_EQ(str(TCR_field(temp, 0)), "0");
  EXPECT_EQ(str(TCR_field(temp, 1)), "100");
  EXPECT_EQ(str(TCR_field(temp, 2)), "dec.1");
  EXPECT_EQ(str(TCR_field(temp, 3)), "bar");
  EXPECT_EQ(TCR_field(temp, 4), nullptr) << "a blank field is absent";
  EXPECT_EQ(str(TCR_getUnitText(temp)), "bar");
  // Limits come back in display form: dec.1 moves the point one place, so the raw 100 reads
  // "10.0". The gain of 2 plays no part, or it would be "20.0".
  EXPECT_EQ(str(TCR_getMin(temp)), "0.0");
  EXPECT_EQ(str(TCR_getMax(temp)), "10.0");
  // Field 4 holds the write address. It is blank here, so the name itself comes back.
  EXPECT_STREQ(TCR_getWriteAddress("Temp"), "Temp");
  // The offset starts at 9 so that the expected 0 can only come from the call.
  double gain = 0, offset = 9;
  EXPECT_EQ(TCR_scaling(temp, &gain, &offset), 1);
  EXPECT_EQ(gain, 2);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(TCR_typeCode(temp), 6);

  TcrEntry* same = TCR_findByName("Same");
  ASSERT_NE(same, nullptr);
  // This compares pointers, not characters: both members must point to the same text.
  EXPECT_EQ(same->address, same->name) << "an address equal to the name shares its text";
  EXPECT_EQ(same->fields, nullptr);
  TcrEntry* blank = TCR_findByName("Blank");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->address, blank->name) << "an empty address is the name";

  char out[256];
  EXPECT_EQ(TCR_copyAddress(out, "Temp"), 1);
  EXPECT_STREQ(out, "DB1.DBD4");
  TCR_setActive(0);
  EXPECT_EQ(TCR_findByName("Temp"), nullptr) << "an inactive table answers nothing";
  EXPECT_EQ(TCR_copyAddress(out, "Temp"), 0);
}

TEST_F(SymbolTable, HeaderScanStopsAtTheCount) {
  struct Case {
    const char* file;
    int32_t version;
    int32_t type;
    char letter;
    const char* lookedUp;
  };
  // In the first case the count precedes VERSION, so the version stays 0. The second shows that
  // keys may be in lower case, the third that server letter 'k' gives type 22 without a TYPE line,
  // and the last that a count above the real number of lines does no harm.
  const Case cases[] = {
      {"#!-- N = 1\n#!-- VERSION = 4\nA;MW1\n", 0, 1, 0, "A"},
      {"#!-- version = 4\n#!-- type = 22\n#!-- N = 1\nA;MW1\n", 4, 22, 0, "A"},
      {"#!-- VERSION = 3\nA;MW1\n", 3, 22, 'k', "A"},
      {"#!-- n = 5\nA;MW1\n", 0, 1, 0, "A"},
  };
  // There is no reset between the cases, so each load must also clear the previous header: the
  // last case expects version 0 and type 1 right after a file that gave 3 and 22.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The plus turns each lambda into a plain function pointer, which gives both branches the same
    // type.
    TCR_hooks().serverLetter = c.letter == 'k' ? +[] { return 'k'; } : +[] { return '\0'; };
    EXPECT_EQ(load(c.file), 0);
    EXPECT_EQ(TCR_version(), c.version);
    EXPECT_EQ(TCR_type(), c.type);
    EXPECT_NE(TCR_findByName(c.lookedUp), nullptr);
  }
}

TEST_F(SymbolTable, Type22KeepsScalingAndEntryLimitsBehindField12) {
  // Fields 3 to 12 blank, then gain 3 and offset 1.
  std::string line = "P;DB2.DBW0;0;10;int";
  for (int i = 3; i <= 12; ++i) line += "; ";
  ASSERT_EQ(load("#!-- VERSION = 4\n#!-- TYPE = 22\n" + line + ";3;1\n"), 0);
  TcrEntry* p = TCR_findByName("P");
  ASSERT_NE(p, nullptr);
  double gain, offset;
  EXPECT_EQ(TCR_scaling(p, &gain, &offset), 1);
  EXPECT_EQ(gain, 3) << "field 13";
  EXPECT_EQ(offset, 1) << "field 14";
  // Type 22 moves the fields behind the unit and write address by eight: gain 5 to 13, offset 6 to
  // 14, and so 7 to 15.
  EXPECT_EQ(TCR_typedField(7), 15);
}

TEST_F(SymbolTable, BrokenFilesLoadWhatTheyHold) {
  const std::string longLine = "Long;" + std::string(1100, 'x') + ";0\n";
  struct Case {
    const char* what;
    std::string file;
    const char* present;  // a name that must be found afterwards, or null
  };
  // The declared count is only a hint: with a count of 0 even the second entry, B, must be found.
  const Case cases[] = {
      {"count 0", "#!-- N = 0\nA;MW1;0;1\nB;MW2\n", "B"},
      {"negative count", "#!-- N = -7\nA;MW1\n", "A"},
      {"huge count", "#!-- N = 2000000000\nA;MW1\n", "A"},
      {"no entries", "#!-- VERSION = 4\n#! comment only\n", nullptr},
      {"empty", "", nullptr},
      {"over-long line", longLine + "After;MW5\n", "After"},
      {"last line without line feed", "A;MW1\nLast;MW7", "Last"},
      {"lines without address", "A\nB;\nC;;;\n;MW9\nD;MW4\n", "D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Names recur from case to case, and adding an existing name returns the old entry, so a
    // leftover "A" or "Runtime" would hide a failure.
    TCR_reset();
    EXPECT_EQ(load(c.file), 0);
    if (c.present != nullptr) {
      EXPECT_NE(TCR_findByName(c.present), nullptr);
    }
    // The table is usable afterwards: run-time entries join it.
    char name[] = "Runtime";
    EXPECT_NE(TCR_addEntry(name, "MW100", nullptr), nullptr);
    EXPECT_NE(TCR_findByAddress("MW100"), nullptr);
  }
  // The last case is still loaded here, so this looks at its line "A", which has no address.
  EXPECT_EQ(TCR_findByName("A"), nullptr) << "lines without address are ignored";
  EXPECT_NE(logText().find("buffer OVF in readln()"), std::string::npos);
  EXPECT_LT(MU_getHeapUsed(2), 1u << 20) << "a huge count must not take a huge table";
}

TEST_F(SymbolTable, MissingFileAndEmptyName) {
  EXPECT_EQ(TCR_loadFile(""), 0);
  // A missing file also answers 0, so the log is what tells it from a successful load.
  EXPECT_EQ(TCR_loadFile("absent.txt"), 0);
  EXPECT_NE(logText().find("Failed to open: '"), std::string::npos);
  TCR_setActive(1);
  EXPECT_EQ(TCR_findByName("A"), nullptr);
}

TEST_F(SymbolTable, RuntimeEntries) {
  std::vector<std::string> exported;
  // A lambda used as a hook cannot capture the local vector; a static pointer is reachable without
  // a capture.
  static std::vector<std::string>* sink;
  sink = &exported;
  TCR_hooks().exportEntry = [](const char* n, const char* a, const char* f) {
    sink->push_back(std::string(n) + "|" + a + "|" + (f ? f : "-"));
  };
  cfg.export_en = 1;
  TCR_setActive(1);
  // Names are passed as writable arrays because TCR_addEntry edits them in place; here it drops
  // the leading dot.
  char name[] = ".Motor.Speed";
  TcrEntry* entry = TCR_addEntry(name, "MD10", "0;100;int");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(name, "Motor.Speed") << "the caller's name is edited";
  EXPECT_EQ(TCR_findByName("Motor.Speed"), entry);
  char again[] = "Motor.Speed";
  EXPECT_EQ(TCR_addEntry(again, "MD99", nullptr), entry) << "an existing entry stays";
  EXPECT_STREQ(entry->address, "MD10");
  char blanks[] = "Valve 1 \t";
  EXPECT_NE(TCR_addEntry(blanks, "MW1", nullptr), nullptr);
  EXPECT_STREQ(blanks, "Valve1");
  char refused[] = "X";
  EXPECT_EQ(TCR_addEntry(refused, "@CO_y@", nullptr), nullptr);
  EXPECT_EQ(TCR_addEntry(refused, "", nullptr), nullptr);
  EXPECT_EQ(TCR_addEntry(refused, nullptr, nullptr), nullptr);
  // One export per new entry, with the edited name: neither the repeated "Motor.Speed" nor the
  // three refused calls appear.
  EXPECT_EQ(exported, (std::vector<std::string>{"Motor.Speed|MD10|0;100;int", "Valve1|MW1|-"}));
}

TEST_F(SymbolTable, TypeCodes) {
  struct Case {
    const char* format;
    int code;
    bool logged;
  };
  // Matching is case-sensitive: "String" gives 13 and "METRIC" 10, while "string" and "metric" are
  // unknown, give 0 and are logged.
  const Case cases[] = {
      {"String", 13, false},      {"MW_String", 15, false},  {"dec.2", 6, false},     {"flt2dec.1", 10, false},
      {"INT", 6, false},          {"hex", 6, false},         {"M_DINT", 6, false},    {"UDINT", 5, false},
      {"DWORD", 5, false},        {"Bool", 4, false},        {"short", 4, false},     {"long", 8, false},
      {"unsignedlong", 7, false}, {"float32", 9, false},     {"M_REAL_M", 9, false},  {"MRL2DEC2", 9, false},
      {"double", 10, false},      {"METRIC", 10, false},     {"M_LREAL", 10, false},  {"string", 0, true},
      {"metric", 0, true},        {"char", 0, true},
  };
  std::string file = "#!-- VERSION = 1\n";
  // For "hex" this makes "V_hex;A_hex;0;1;hex;u", which puts the format in field 2.
  for (const auto& c : cases) file += std::string("V_") + c.format + ";A_" + c.format + ";0;1;" + c.format + ";u\n";
  file += "NoFormat;A_none;0;1\n";
  ASSERT_EQ(load(file), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(TCR_typeCode(TCR_findByName((std::string("V_") + c.format).c_str())), c.code);
    EXPECT_EQ(logText().find(std::string("Format: '") + c.format + "'") != std::string::npos, c.logged);
  }
  // A missing format gives 0 like an unknown one, but must not be logged.
  EXPECT_EQ(TCR_typeCode(TCR_findByName("NoFormat")), 0);
  EXPECT_EQ(logText().find("Format: ''"), std::string::npos);
}

TEST_F(SymbolTable, FieldReaders) {
  ASSERT_EQ(load("A;MW1;0;100;\n"       // ends in ';'
                 "B;MW2;1;;3;x\n"        // an empty field
                 "C;MW3;1;2; ;\n"        // blank then ';'
                 "D;MW4; ;5;int;u;WR4 \n"),
            0);
  TcrEntry* a = TCR_findByName("A");
  // TCR_fieldPtr answers the rest of the text from that field on, where TCR_field cuts it at the
  // next separator.
  EXPECT_EQ(str(TCR_fieldPtr(a, 1)), "100;");
  EXPECT_EQ(TCR_fieldPtr(a, 2), nullptr);
  EXPECT_EQ(TCR_fieldPtr(a, 3), nullptr) << "no search behind the end of the text";
  TcrEntry* b = TCR_findByName("B");
  EXPECT_EQ(str(TCR_field(b, 1)), "3") << "consecutive separators count as one";
  // TCR_fieldPtr counts every separator, so behind an empty field the same index means different
  // fields to the two readers.
  EXPECT_EQ(str(TCR_fieldPtr(b, 1)), ";3;x");
  TcrEntry* c = TCR_findByName("C");
  EXPECT_EQ(TCR_fieldPtr(c, 2), nullptr) << "a blank followed by ';' is absent";
  EXPECT_EQ(TCR_field(c, 2), nullptr);
  TcrEntry* d = TCR_findByName("D");
  EXPECT_EQ(TCR_field(d, 0), nullptr);
  EXPECT_EQ(TCR_getMin(d), nullptr);
  EXPECT_STREQ(TCR_getWriteAddress("D"), "WR4");
  EXPECT_STREQ(TCR_getWriteAddress("nobody"), "nobody");
  // A limit behind a long first field, formatted into a much longer text.
  char name[] = "E";
  TcrEntry* e = TCR_addEntry(name, "MW9", (std::string(150, '1') + ";5;dec.200").c_str());
  const std::string max = str(TCR_getMax(e));
  // 5 with 200 decimals is "0." and 200 digits, hence 202 characters ending in "005".
  EXPECT_EQ(max.size(), 202u);
  EXPECT_EQ(max.substr(max.size() - 3), "005");
  EXPECT_EQ(str(TCR_field(d, 1)), "5") << "the field buffers are intact";
  EXPECT_EQ(str(TCR_nextField("1;2")), "2");
  EXPECT_EQ(TCR_nextField("1"), nullptr);
  // Five calls in a row keep their answers apart.
  const char* f0 = TCR_field(d, 1);
  const char* f1 = TCR_field(d, 2);
  const char* f2 = TCR_field(d, 3);
  // The texts are joined only after the last call; with one shared buffer all three would read
  // "u".
  EXPECT_EQ(str(f0) + str(f1) + str(f2), "5intu");
}

// These live outside the test so that captureless hooks can reach them; the test sets both before
// use.
std::map<std::string, std::string> ppoValues;
std::vector<std::string> registered;

TEST_F(SymbolTable, PpoReferencesInFields) {
  ppoValues = {{"MW50", "12.5"}, {"@GV.Max", "77"}, {"MW60", "kg"}};
  registered.clear();
  TCR_hooks().ppoValue = [](const char* name) -> const char* {
    auto it = ppoValues.find(name);
    return it != ppoValues.end() ? it->second.c_str() : nullptr;
  };
  TCR_hooks().registerPpo = [](const char* name) {
    registered.push_back(name);
    // A registration that leads back here must not recurse.
    TCR_registerFieldPpos(TCR_findByName("Speed"));
  };
  ASSERT_EQ(load("Limit;MW50;0;100;dec.1\n"
                 "Unit;MW60\n"
                 "Speed;MW10;@PPO_Limit@;@PPO_@GV.Max@;int;@PPO_Unit@\n"),
            0);
  TcrEntry* speed = TCR_findByName("Speed");
  // "@PPO_Limit@" names the entry Limit, whose address MW50 is what the hook is asked for, giving
  // "12.5".
  EXPECT_EQ(str(TCR_getMin(speed)), "12.5") << "the reference is mapped to its address";
  EXPECT_EQ(str(TCR_getMax(speed)), "77") << "a name beginning @GV. runs to the next '@'";
  EXPECT_EQ(str(TCR_getUnitText(speed)), "kg");
  // This is the way back from display to raw value: 12.5 under Limit's dec.1 becomes 125.
  EXPECT_EQ(str(TCR_limitValue("@PPO_Limit@")), "125") << "converted by the referenced entry's format";
  EXPECT_EQ(str(TCR_limitValue("42")), "42");
  TCR_registerFieldPpos(speed);
  // Registration passes the referenced names, not their addresses, in field order: minimum,
  // maximum, unit. Each appears once although the hook calls back in.
  EXPECT_EQ(registered, (std::vector<std::string>{"Limit", "@GV.Max", "Unit"}));
}

TEST_F(SymbolTable, FindForNameResolvesReferencesFirst) {
  TCR_hooks().resolveName = [](const char* name) -> const char* {
    // An unmatched name goes back as the caller's own pointer; text of the temporary string would
    // be gone after the return.
    return std::string(name) == "Motor#CO_Nr#" ? "Motor3" : name;
  };
  ASSERT_EQ(load("Motor3;DB3.DBW0;0;1;int\nPlain;MW7\n"), 0);
  // "Motor3" is no address in this table, so a resolved name must be found by name.
  EXPECT_EQ(TCR_findForName("Motor#CO_Nr#"), TCR_findByName("Motor3"));
  EXPECT_EQ(TCR_findForName("MW7"), TCR_findByName("Plain")) << "a registered name is already the address";
  EXPECT_EQ(TCR_findForName("Plain"), nullptr) << "an unresolved name is looked up by address only";
}

}  // namespace
