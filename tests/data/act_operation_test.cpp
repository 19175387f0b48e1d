// The operations of OPERATION_TO_DEST on operand texts, the format inheritance
// and the date conversions of the actions.
#include "data/act_operation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "data/act_time.h"
#include "data/val_access.h"
#include "data_fixture.h"

namespace {

class ActOperation : public datatest::DataTest {
 protected:
  // Runs op on the operands; "(none)" when nothing is written.
  std::string run(const char* op, std::vector<const char*> params, const char* destination = "",
                  uint8_t paintCounter = 0) {
    // params is taken by value, so the operand pointers stay valid until ACT_operation returns.
    ActOperationInput in{op, params.data(), static_cast<int>(params.size()), destination, false, paintCounter,
                         [](void*) { datatest::calls().push_back("trace"); }, nullptr};
    // The text junk appears in the result if an operation reports success without writing out, so
    // that cannot pass for an empty result.
    char out[ACT_RESULT_SIZE] = "junk";
    return ACT_operation(in, out) ? std::string(out) : std::string("(none)");
  }
};

// LSL of 1 by 33 gives 2 because the count is taken modulo 32 (33 - 32 = 1). SUBSTRING has an
// exclusive end, so 2 and 4 cut cd from abcdef, and positions outside the text are clamped to it.
// A PRINTF placeholder takes one digit and an optional closing percent sign: %1%2% becomes x, then
// the plain text 2%. The length for SHA256 counts bytes, so 4 gives eight hex digits.
TEST_F(ActOperation, ResultsOfTheOperations) {
  struct Case {
    const char* op;
    std::vector<const char*> params;
    // An empty text means the operation wrote an empty result, as for a division by zero; (none)
    // means it wrote nothing, as for ADD with one operand.
    const char* expected;
  } cases[] = {
      // Symbolic operators: integers go the int64 way, everything else in doubles.
      {"+", {"5", "7"}, "12"},
      {"+", {"5.5", "7"}, "12.5"},
      {"-", {"5", "7"}, "-2"},
      {"*", {"1.5", "2"}, "3"},
      {"/", {"7", "2"}, "3.5"},
      {"/", {"7", "0"}, ""},
      {"*", {"100000", "1000000"}, "100000000000"},
      {"+", {"1e5", "5e4"}, "150000"},
      {"*", {"1e6", "1e6"}, "1E12"},
      {"%", {"7", "3"}, "1"},
      {"%", {"7", "0"}, ""},
      {"+", {"5"}, "(none)"},
      // Named integer operations, wrapping at 64 bits.
      {"ADD", {"5", "7"}, "12"},
      {"DIV", {"7", "2"}, "3"},
      {"DIV", {"-7", "2"}, "-3"},
      {"DIV", {"7", "0"}, ""},
      {"ADD", {"9223372036854775807", "1"}, "-9223372036854775808"},
      {"+", {"9223372036854775807", "1"}, "-9223372036854775808"},
      {"SUB", {"-9223372036854775808", "1"}, "9223372036854775807"},
      {"MULT", {"9223372036854775807", "2"}, "-2"},
      {"DIV", {"-9223372036854775808", "-1"}, "-9223372036854775808"},
      {"%", {"-9223372036854775808", "-1"}, "0"},
      {"ADD", {"5"}, "(none)"},
      // Bits.
      {"AND", {"0x0F", "5"}, "5"},
      {"NAND", {"0x0F", "5"}, "4294967290"},
      {"XNOR", {"1", "1"}, "4294967295"},
      {"NOT", {"0"}, "4294967295"},
      {"!", {"0"}, "1"},
      {"!", {"7"}, "0"},
      {"LSL", {"1", "33"}, "2"},
      {"LSL", {"1", "31"}, "-2147483648"},
      {"LSR", {"4294967295", "0"}, "-1"},
      {"LSR", {"4294967295", "28"}, "15"},
      {"ASR", {"-16", "2"}, "-4"},
      // Texts.
      {"ABS", {"  -12 "}, "12"},
      {"ABSI", {"-5"}, "5"},
      {"ABSI", {"-2147483648"}, "-2147483648"},
      {"ABSF", {"-150000"}, "150000"},
      {"ABSF", {"-1.5e9"}, "1.5E+009"},
      {"STRLEN", {"\xC3\xA4x"}, "2"},
      {"GETCHAR2STR", {"a\xC3\xA4", "1"}, "\xC3\xA4"},
      {"GETCHAR2INT", {"a\xC3\xA4", "1"}, "228"},
      {"WRITEINT2CHAR", {"8364"}, "\xE2\x82\xAC"},
      {"GETINDEXOF", {"abcabc", "c", "3"}, "5"},
      {"GETINDEXOF", {"abcabc", "c", "6"}, "-1"},
      {"GETINDEXOF", {"abcabc", "c", "-1"}, "-1"},
      {"GETINDEXOF", {"abcabc"}, "-1"},
      {"SUBSTRING", {"abcdef", "2", "4"}, "cd"},
      {"SUBSTRING", {"abcdef", "2", "2"}, ""},
      {"SUBSTRING", {"abcdef", "4"}, "ef"},
      {"SUBSTRING", {"abcdef", "-3", "99"}, "abcdef"},
      {"SUBSTRING", {"\xC3\xA4\xC3\xB6\xC3\xBC", "1", "2"}, "\xC3\xB6"},
      {"STREPLACE", {"a-b-c", "-", "+"}, "a+b+c"},
      {"STREPLACE", {"a-b-c", "-", "+", "1"}, "a+b-c"},
      {"STREPLACE", {"a-b-c", "-"}, ""},
      {"STREPLACE", {"abc", "", "x"}, "abc"},
      {"PRINTF", {"%1 and %2%", "x", "y"}, "x and y"},
      {"PRINTF", {"100%% %1", "x"}, "100% x"},
      {"PRINTF", {"%3 %0 %x", "x"}, "%3 %0 %x"},
      {"PRINTF", {"%1-%2%", "x", ""}, "x-"},
      {"PRINTF", {"%1%2%", "x", "y"}, "x2%"},
      {"PRINTF", {"%12", "x"}, "x2"},
      {"UPPER_CASE", {"ab\xC3\xA4z"}, "AB\xC3\xA4Z"},
      {"LOWER_CASE", {"AbC"}, "abc"},
      // Rounding half away from zero, clamped to int32; NaN writes the empty text.
      {"ROUND", {"-2.5"}, "-3"},
      {"ROUND", {"2.5"}, "3"},
      {"ROUND", {"1e300"}, "2147483647"},
      {"ROUND", {"-1e300"}, "-2147483648"},
      {"ROUND", {"nan"}, ""},
      {"ROUND", {"abc"}, ""},
      {"SQRT", {"2.25"}, "1.5"},
      {"EXP", {"0"}, "1"},
      {"LOG10", {"x"}, ""},
      {"POW", {"2", "10"}, "1024"},
      {"POW", {"2", "x"}, ""},
      {"BASE64ENC", {"abc"}, "YWJj"},
      {"BASE64ENC", {""}, ""},
      {"BASE64HENC", {"616263"}, "YWJj"},
      {"BASE64HENC", {"61626"}, ""},
      {"BASE64HENC", {"6g"}, ""},
      {"BASE64DEC", {"YWJj"}, ""},
      {"SHA256", {"abc"}, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"SHA256", {"abc", "4"}, "BA7816BF"},
      {"SHA256B64", {"abc", "3"}, "ungW"},
      {"CONVERT_UTS2TXT", {"951782400", "5"}, "29.02.2000 00:00:00"},
      {"CONVERT_UTS2TXT", {"951782400", "0"}, "29.02.00"},
      {"CONVERT_TXT2UTS", {"0", "5", "29.02.2000 00:00:00"}, "951782400"},
      {"CONVERT_TXT2UTS", {"77", "5", "29.13.2000 00:00:00"}, "77"},
      {"add", {"1", "2"}, "(none)"},
  };
  // Every row needs at least one operand, since the failure text reads params[0].
  for (const Case& c : cases) EXPECT_EQ(run(c.op, c.params), c.expected) << c.op << " " << c.params[0];
}

// The operand is a mask, not a bit number: 0x10 set in 3 gives 3 + 16 = 19, and mask 1 cleared in
// 3 leaves 2. The old value comes from the destination text, where an empty one counts as 0.
TEST_F(ActOperation, BitsOfTheDestination) {
  EXPECT_EQ(run("BSET", {"0x10"}, "3"), "19");
  EXPECT_EQ(run("BCLR", {"1"}, "3"), "2");
  EXPECT_EQ(run("BSET", {"1"}, ""), "1");
}

// The last argument of run is the paint counter, which limits the output: at 0 the argument is
// logged and the trace callback runs, at 20 and 21 a short line is expected and no trace.
TEST_F(ActOperation, DivisionByZeroIsLoggedTwentyTimesThenOnce) {
  EXPECT_EQ(run("/", {"1", "0"}, "", 0), "");
  EXPECT_NE(logText().find("OP: division by 0, with argument \"0\"\n"), std::string::npos);
  EXPECT_EQ(datatest::calls(), std::vector<std::string>{"trace"});
  datatest::calls().clear();
  // Both counters run before the log is read, so the test does not fix which of them writes the
  // short line.
  run("DIV", {"1", "0"}, "", 20);
  run("DIV", {"1", "0"}, "", 21);
  EXPECT_NE(logText().find("OP(DIV): division by 0, ...\n"), std::string::npos);
  EXPECT_TRUE(datatest::calls().empty());
  run("%", {"1", "0"}, "", 3);
  EXPECT_NE(logText().find("OP: Wrong argument \"0\" in modulo!\n"), std::string::npos);
}

// In Berlin 12:00 is 11:00 UTC in January and 10:00 UTC in July. With gmt the text is taken as
// UTC, and a number is an offset in seconds that is subtracted: 1721044800 - 60 = 1721044740.
TEST_F(ActOperation, TimeTextsInTheLocalTimeZone) {
  // The daylight-saving rules of the zone decide, not a fixed flag.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(run("TXT2UTS", {"15.01.2024 12:00:00", "5", "localtime"}), "1705316400");
  EXPECT_EQ(run("TXT2UTS", {"15.07.2024 12:00:00", "5", "localtime"}), "1721037600");
  EXPECT_EQ(run("TXT2UTS", {"15.07.2024 12:00:00", "5", "gmt"}), "1721044800");
  EXPECT_EQ(run("TXT2UTS", {"15.07.2024 12:00:00", "5", "60"}), "1721044740");
  EXPECT_EQ(run("TXT2UTS", {"no date", "5"}), "");
  EXPECT_NE(run("UTS2TXT", {"1721037600", "5", "localtime"}).find("15 12:00:00"), std::string::npos);
  EXPECT_NE(run("UTS2TXT", {"1721037600", "5", "gmt"}).find("15 10:00:00"), std::string::npos);
  // On the way back the offset is added: 10:00 UTC plus 3600 seconds shows 11:00.
  EXPECT_NE(run("UTS2TXT", {"1721037600", "5", "3600"}).find("15 11:00:00"), std::string::npos);
  // The program's flag is left as it was.
  EXPECT_EQ(DT_getLocalTime(), 0);
  // The environment outlives the test. DataTest sets UTC again, but the ActTime test below has no
  // such fixture and expects UTC seconds.
  setenv("TZ", "UTC", 1);
  tzset();
}

// base fills in what the layout lacks and is the answer when the text cannot be used. 10:30 on
// base 86400 gives 86400 + 10 * 3600 + 30 * 60 = 124200, while month 13 returns the base 5 with
// error 1.
TEST(ActTime, TextToSecondsAndBack) {
  struct Case {
    const char* text;
    int layout;
    int64_t base;
    int64_t expected;
    // 01.01.2100 is 4102444800 seconds, above 2147483647: the base comes back with error 0, so
    // error alone does not reveal it.
    int32_t error;
  } cases[] = {
      {"01.01.70", 0, 0, 0, 0},
      {"29.02.2000 00:00:00", 5, 0, 951782400, 0},
      {"29.02.00 00:00", 1, 946684800, 951782400, 0},  // two-digit year in the base's century
      {"10:30", 6, 86400, 86400 + 37800, 0},           // the date comes from the base
      {"01.13.2000", 3, 5, 5, 1},
      {"01.01.2000", 9, 5, 5, 1},
      {"01.01.", 3, 5, 5, 1},
      {"40.01.70", 0, 0, 39 * 86400, 0},  // any day number is accepted
      {"01.01.2100", 3, 5, 5, 0},         // beyond int32: the base, no error
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so the conversion has to write error on success too.
    int32_t error = -1;
    EXPECT_EQ(convertTXT2UTS(c.text, c.layout, c.base, &error), c.expected) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  char out[ACT_TIME_TEXT_SIZE] = "";
  // 3723 is 1 * 3600 + 2 * 60 + 3. Layout 9 shows the time alone, layout 4 the date and time
  // without seconds.
  convertUTS2TXT(out, 9, 3723);
  EXPECT_STREQ(out, "01:02:03");
  convertUTS2TXT(out, 4, 951782400 + 3723);
  EXPECT_STREQ(out, "29.02.2000 01:02");
}

class InheritFormat : public datatest::DataTest {};

TEST_F(InheritFormat, OnlyCoDestinationsAreTouched) {
  CO_initStore();
  CO_setValue("Shown", "1");
  CoEntry* entry = CO_findEntry("Shown");
  entry->displayFormat = "flt2dec.1";
  // The kind VAL_STRING decides here, not the name, so the CO that is also called Shown must keep
  // its format.
  ACT_inheritFormat(VAL_PPO, "Motor.Speed", VAL_STRING, "Shown", 15);
  EXPECT_STREQ(entry->displayFormat, "flt2dec.1");
  // A source without a symbol entry takes the format away.
  ACT_inheritFormat(VAL_STRING, "x", VAL_CO, "Shown", 15);
  EXPECT_EQ(entry->displayFormat, nullptr);
}

}  // namespace
