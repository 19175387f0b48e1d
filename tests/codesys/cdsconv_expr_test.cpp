// Expression tokens of the converter: operator classes, action counts, the infix
// parser, the type tables, enumeration texts and the small text rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "net/opc_xmlda.h"

namespace {

using cdstest::list;
using cdstest::tokens;

// GoogleTest constructs a new fixture object for each test, so env is built afresh every time and
// a test must set up for itself whatever it needs.
class CdsExpr : public ::testing::Test {
 protected:
  cdstest::CdsEnv env;
};

TEST_F(CdsExpr, OperatorClasses) {
  // Comparisons have small codes, the other operators use characters from '3' to '@', and 0 means
  // not recognised. Matching ignores case and an argument count in the text, so "and(3" gives the
  // same ';' as "AND", and the XML-escaped "&gt;=" gives the same 5 as ">=".
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {{"=", 1},        {"<>", 3},     {">=", 5},    {"&gt;=", 5},  {"<=", 7},     {"<", 6},
               {">", 4},        {"&gt;", 4},   {"AND", ';'}, {"and(3", ';'}, {"OR", '<'},  {"ORX", '<'},
               {"XOR", '='},    {"XNOR", '>'}, {"NAND", '?'}, {"NOR", '@'},  {"NOT", '5'}, {"MAX", '6'},
               {"MIN", '7'},    {"SEL", '8'},  {"LIMIT", '9'}, {"MUX(3", ':'}, {"+", '3'},  {"%", '3'},
               {"SIN", '4'},    {"SINH", '4'}, {"atan", '4'}, {"POW", 0},     {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(CDSCONV_classifyOperator(c.text), c.code) << c.text;
  EXPECT_NE(env.log().find("Unknown op [POW]\n"), std::string::npos);
}

TEST_F(CdsExpr, ActionCounts) {
  // The tokens of a list add up, and plain operands of kind 100 or 101 add nothing. AND adds 2 for
  // two arguments and 4 for AND(3, which fits (3 - 1) * 2, while AND(1 still adds 2. MUX(3 adds 2
  // despite its suffix.
  const struct {
    const char* name;
    CdsTokenList list;
    int32_t count;
  } cases[] = {
      {"x 5 +", list({{101, "x"}, {100, "5"}, {102, "+"}}), 1},
      {"a b AND", list({{101, "a"}, {101, "b"}, {102, "AND"}}), 2},
      {"a b c AND(3", list({{101, "a"}, {101, "b"}, {101, "c"}, {102, "AND(3"}}), 4},
      {"a b c MUX(3", list({{101, "a"}, {101, "b"}, {101, "c"}, {102, "MUX(3"}}), 2},
      {"negated variable and an operator", list({{105, "a"}, {102, "NOT"}}), 2},
      {"LIMIT", list({{100, "0"}, {101, "v"}, {100, "100"}, {102, "LIMIT"}}), 3},
      {"SEL", list({{101, "g"}, {101, "a"}, {101, "b"}, {102, "SEL"}}), 2},
      {"comparison", list({{101, "a"}, {100, "1"}, {102, ">="}}), 2},
      {"AND(1 counts as two", list({{101, "a"}, {101, "b"}, {102, "AND(1"}}), 2},
      {"unknown adds nothing", list({{101, "a"}, {101, "b"}, {102, "POW"}}), 0},
      {"operands only", list({{101, "a"}}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CDSCONV_countActions(&c.list), c.count) << c.name;
}

TEST_F(CdsExpr, BinaryOperatorsAndArgumentCounts) {
  for (const char* yes : {"<>", "<", ">", ">=", "<=", "=", "and", "NOR", "xor", "XNOR", "or", "nand"})
    EXPECT_EQ(CDSCONV_isBinaryOperator(yes), 1) << yes;
  for (const char* no : {"+", "not", "x", ""}) EXPECT_EQ(CDSCONV_isBinaryOperator(no), 0) << no;
  // The number after the bracket is the argument count. Without a number, or with 0, the count
  // falls back to 2, so a caller does not get zero arguments for a MUX.
  EXPECT_EQ(CDSCONV_functionArgCount("MUX(4"), 4);
  EXPECT_EQ(CDSCONV_functionArgCount("MUX"), 2);
  EXPECT_EQ(CDSCONV_functionArgCount("MUX(0"), 2);
}

TEST_F(CdsExpr, InfixTextsBecomePostfixTokens) {
  // Expected tokens are written as kind:text, in postfix order, so NOT follows its operand: "a AND
  // NOT b" becomes a, b, not, AND. Names are lowered and lose a leading dot, as in "NOT.Flag",
  // whereas a binary operator keeps its spelling. A lone operand gives result 0 and leaves the
  // list empty.
  const struct {
    const char* text;
    int32_t result;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a AND NOT b", 1, {"101:a", "101:b", "102:not", "102:AND"}},
      {"Motor.Run OR 5", 1, {"101:motor.run", "100:5", "102:OR"}},
      {"NOT.Flag = 1", 1, {"101:flag", "102:not", "100:1", "102:="}},
      {"x MOD 3", 1, {"101:x", "101:mod", "100:3"}},  // MOD is no binary word of the infix form
      {"single", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CdsTokenList l{};
    // The parser has no list parameter. It appends to whichever list this shared pointer names, so
    // the pointer must be set before the call and the list must start empty.
    CDSCONV_currentExpression() = &l;
    EXPECT_EQ(CDSCONV_parseInfixExpression(c.text), c.result);
    EXPECT_EQ(tokens(l), c.tokens);
  }
  // The lists were local to the loop body and are gone by now, so the shared pointer must not go
  // on naming the last one.
  CDSCONV_currentExpression() = nullptr;
}

// The token kind decides, not the text: a variable that happens to be called MOD keeps its name,
// and only the operator is rewritten, in either case.
TEST_F(CdsExpr, ModOperatorsBecomePercent) {
  CdsTokenList l{};
  CDSCONV_appendTokenMod(&l, "mod", CDS_TOKEN_OP);
  CDSCONV_appendTokenMod(&l, "MOD", CDS_TOKEN_VAR);
  EXPECT_EQ(tokens(l), (std::vector<std::string>{"102:%", "101:MOD"}));
}

TEST_F(CdsExpr, TypeTables) {
  // A range text reads minimum;maximum;kind and a final blank field. Types without limits, such as
  // the float, keep the separators with blanks between them, so the field positions stay the same
  // even for the unknown types 9, 13 and 21.
  const struct {
    int32_t type;
    const char* kind;
    const char* range;
  } cases[] = {{0, "int", "0;1;int; "},
               {1, "int", "-32768;32767;int; "},
               {2, "int", "0;255;int; "},
               {3, "int", "0;65535;int; "},
               {4, "long", "-2147483648;2147483647;long; "},
               {5, "long", "0;4294967295;long; "},
               {6, "float", " ; ;float; "},
               {7, "long", "0;4294967295;long; "},
               {8, "string", "0;80;String; "},
               {9, "", " ; ; ; "},
               {13, "", " ; ; ; "},
               {14, "int", "-128;127;int; "},
               {15, "int", "0;255;int; "},
               {16, "int", "0;65535;int; "},
               {20, "long", "0;4294967295;long; "},
               {21, "", " ; ; ; "}};
  for (const auto& c : cases) {
    char kind[16], range[64];
    CDSCONV_typeToValueKind(kind, c.type);
    // The 81 matters to the string type, whose upper limit comes out as 81 - 1 = 80. The numeric
    // types give the same limits as their fixed ranges.
    CDSCONV_typeToRangeText(range, c.type, 81);
    EXPECT_STREQ(kind, c.kind) << c.type;
    EXPECT_STREQ(range, c.range) << c.type;
  }
}

// Numbers of "a,b,c,d" texts are read as sscanf reads "%d,%d,%d,%d": blanks before a
// number, signs, the end at the first text that is no number or no comma.
TEST_F(CdsExpr, IntegerListsReadAsScanfReadsThem) {
  // Overflow is part of the contract: 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1. The
  // twenty-digit number fits a clamp to the largest 64-bit value, whose low 32 bits read as -1.
  // "0x10" yields 0 and stops at the x, so the 9 is not reached.
  const struct {
    const char* text;
    int32_t read;
    std::vector<int32_t> values;  // the rest of the output keeps -7
  } cases[] = {{"10,20,30,40", 4, {10, 20, 30, 40}},
               {" 1,\t2, 3,\n4 tail", 4, {1, 2, 3, 4}},
               {"+5,-6,0x10,9", 3, {5, -6, 0, -7}},
               {"1 ,2,3,4", 1, {1, -7, -7, -7}},
               {"1,,3,4", 1, {1, -7, -7, -7}},
               {"1,2", 2, {1, 2, -7, -7}},
               {"- 1,2,3,4", 0, {-7, -7, -7, -7}},
               {"", 0, {-7, -7, -7, -7}},
               {"4294967297,-4294967297,99999999999999999999,3", 4, {1, -1, -1, 3}}};
  for (const auto& c : cases) {
    // Filling with -7 shows which slots the reader left alone, since a 0 there could also have
    // been read from the text.
    int32_t out[4] = {-7, -7, -7, -7};
    EXPECT_EQ(CDSCONV_readIntegers(c.text, out, 4), c.read) << c.text;
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), c.values) << c.text;
  }
  int32_t out[2] = {};
  EXPECT_EQ(CDSCONV_readIntegers(nullptr, out, 2), 0);
  // The capacity also ends the reading: the third number finds no slot, and the result counts what
  // was stored.
  EXPECT_EQ(CDSCONV_readIntegers("1,2,3", out, 2), 2);
}

TEST_F(CdsExpr, SmallTextRules) {
  char buffer[8];
  // Values are counted from 1. Eight bytes hold seven characters and the terminator, so "second
  // value" is cut to "second " with its blank.
  CDSCONV_quotedValue(2, R"(a="one" b="second value")", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "second ");
  CDSCONV_quotedValue(3, R"(a="one")", buffer, sizeof buffer);
  // A missing value clears the buffer; otherwise the text of the previous call would pass for an
  // answer.
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CDSCONV_isTrue("TRUE"), 1);
  EXPECT_EQ(CDSCONV_isTrue("tru"), 0);
  EXPECT_EQ(CDSCONV_isTrue(nullptr), 0);
  char dotted[] = ".x";
  CDSCONV_stripLeadingDot(dotted);
  EXPECT_STREQ(dotted, "x");
  EXPECT_EQ(CDSCONV_isAllDigits("0123"), 1);
  EXPECT_EQ(CDSCONV_isAllDigits(""), 0);
  EXPECT_EQ(CDSCONV_isAllDigits("12a"), 0);
  EXPECT_EQ(CDSCONV_hasTextReference("val %<ref>"), 1);
  EXPECT_EQ(CDSCONV_hasTextReference("50 % <"), 0);

  char name[] = "PLC_PRG.Value";
  CDSCONV_lowerVariableName(name);
  EXPECT_STREQ(name, "plc_prg.value");
  // A Beckhoff name under the OPC service path keeps its case.
  OPC_keepItemPrefix("MAIN");
  // Both conditions are set up here, the kept prefix and the server letter. The prefix matches
  // regardless of case, as "Main.Value" is kept for MAIN, while a name under another prefix is
  // still lowered.
  PPO_link().serverLetter = 'g';
  char kept[] = "Main.Value";
  CDSCONV_lowerVariableName(kept);
  EXPECT_STREQ(kept, "Main.Value");
  char other[] = "GVL.Value";
  CDSCONV_lowerVariableName(other);
  EXPECT_STREQ(other, "gvl.value");
  OPC_reset();
}

TEST_F(CdsExpr, EnumerationTexts) {
  // The collecting call receives just the address text, so the variable name is put into the
  // shared buffer beforehand.
  std::strcpy(CDSCONV_currentVariableName(), "plc_prg.state");
  const char address[] = "4,0,2,0,0:Off,1:On";
  // The result is the length of the address before the comma that leads to the texts, here 7. An
  // address without texts gives 0, so 0 means nothing to cut and not an empty address.
  const int32_t cut = CDSCONV_collectEnumTexts(address);
  EXPECT_EQ(std::string(address, static_cast<size_t>(cut)), "4,0,2,0");
  EXPECT_EQ(CDSCONV_findEnumValue("on"), 1);
  EXPECT_EQ(CDSCONV_findEnumValue("OFF"), 0);
  // Not found has to be -1, because 0 is a real enumeration value, here that of Off.
  EXPECT_EQ(CDSCONV_findEnumValue("Idle"), -1);
  EXPECT_EQ(CDSCONV_collectEnumTexts("4,0,2,0"), 0);
  EXPECT_EQ(CDSCONV_collectEnumTexts("4,0,2,0,"), 0);
  EXPECT_EQ(CDSCONV_collectEnumTexts("1,2"), 0);
  // The count goes by variable and not by text: two texts were collected for one variable, and the
  // three calls that returned 0 added nothing.
  EXPECT_EQ(CDSCONV_enumCount(), 1);
}

TEST_F(CdsExpr, ListsReportAnExhaustedHeap) {
  // Fill heap 3 until nothing more fits.
  while (MU_allocHeap3(65536) != nullptr) {
  }
  // The large blocks stop fitting while a remainder is still free. Small blocks use that up, so
  // the short requests below fail as well.
  while (MU_allocHeap3(64) != nullptr) {
  }
  CdsTokenList l{};
  CdsActionList a{};
  CdsPointList p{};
  EXPECT_EQ(CDSCONV_appendToken(&l, "a fairly long token text", CDS_TOKEN_VAR), -2);
  EXPECT_EQ(CDSCONV_addAction(&a, 2, 1, "d", 3, "s"), -2);
  // A failed append must leave the list as it was. The same lists are used again once the heap is
  // cleared, which works because no half-made node was linked in.
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(a.count, 0);
  MU_clearHeap3();
  EXPECT_EQ(CDSCONV_appendPoint(&p, 1, 2), 0);
  EXPECT_EQ(CDSCONV_addAction(&a, 2, 1, "d", 3, "s"), 1);
  // The trigger is the third argument, told apart here because the other numbers passed are 2 and
  // 3.
  EXPECT_EQ(a.head->action.trigger, 1);
  EXPECT_EQ(CDSCONV_operandKind(104), 3);
  EXPECT_EQ(CDSCONV_operandKind(106), 5);
  EXPECT_EQ(CDSCONV_operandKind(107), 2);
  // A kind without a mapping of its own comes back unchanged.
  EXPECT_EQ(CDSCONV_operandKind(42), 42);
}

}  // namespace
