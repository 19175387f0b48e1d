// The page writer's actions: exact bytes of each record writer and event painter,
// and programs (compiled expressions, movement, frames, rotation, fonts and
// alignment) written into a page, read back and run by the action engine.
#include "codesys/codesys_teq_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "cdsconv_page_fixture.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

using cdstest::compare;
using cdstest::operand;

// The tests rely on the fixture in two ways. take() hands over the bytes written since its last
// call, for exact comparison; program() turns what a writer emits into a page object, which run()
// then executes.
class CdsActions : public cdstest::CdsPageTest {};

// In the expected records the trigger, the writer's last argument where it takes one, is the
// second byte. The destination operand stands before the source, although the writers for plain
// and conditional writes take the source first. The words TRUE and false are written as 1 and 0.
// For the negated left side of the AND, compare 1 against 0 is expected; its plain right side gets
// compare 3 against 0.
TEST_F(CdsActions, RecordWritersWriteTheirBytes) {
  const struct {
    const char* name;
    std::function<void()> write;
    Bytes bytes;
  } cases[] = {
      {"action head", [] { CODESYSTEQWRITER_writeActionHead(19, 1); },
       Bytes{7, 1, 19} + operand(0, "") + operand(0, "") + Bytes{0}},
      {"write", [] { CODESYSTEQWRITER_writeWriteAction("s", 3, "d", 5, 2); },
       Bytes{7, 2, 2} + operand(5, "d") + operand(3, "s") + Bytes{0, 3, 4}},
      {"set on a condition of true",
       [] { CODESYSTEQWRITER_writeSetOnCondition(1, "d", 5, "v", 1, 0, "TRUE", 3, 0, 2); },
       Bytes{7, 2, 2} + operand(5, "d") + operand(3, "1") + Bytes{0, 3, 0} + compare(1, 1, "v", 3, "1")},
      {"set on AND with a negated left",
       [] { CODESYSTEQWRITER_writeSetOnCondition(';', "d", 5, "a", 1, 1, "b", 5, 0, 2); },
       Bytes{7, 2, 2} + operand(5, "d") + operand(3, "1") + Bytes{0, 3, 1} + compare(1, 1, "a", 3, "0") +
           compare(3, 5, "b", 3, "0")},
      {"conditional write", [] { CODESYSTEQWRITER_writeConditionalWrite(4, "s", 3, "d", 5, "a", 5, "false", 3, 0); },
       Bytes{7, 0, 2} + operand(5, "d") + operand(3, "s") + Bytes{0, 3, 0} + compare(4, 5, "a", 3, "0")},
      {"increment", [] { CODESYSTEQWRITER_writeIncrementAction("2", 3, "n", 5, 1); },
       Bytes{7, 1, 14} + operand(5, "n") + operand(3, "2") + Bytes{0, 3, 4}},
      {"count if positive", [] { CODESYSTEQWRITER_writeCountIfPositive("v"); },
       Bytes{7, 2, 14} + operand(5, "$BS24_tmp0") + operand(3, "1") + Bytes{0, 3, 0} + compare(4, 1, "v", 3, "0")},
      {"append", [] { CODESYSTEQWRITER_writeAppendAction(",", 3, "t", 2); },
       Bytes{7, 2, 16} + operand(5, "t") + operand(3, ",") + Bytes{0, 3, 4}},
      {"operation of two", [] { CODESYSTEQWRITER_writeOperationAction("+", "d", 5, "a", 1, "b", 3, 2); },
       Bytes{7, 2, 21} + operand(5, "d") + operand(3, "+") + Bytes{2} + operand(1, "a") + operand(3, "b") +
           Bytes{3, 4}},
      {"operation of one", [] { CODESYSTEQWRITER_writeOperationAction("!", "d", 5, "a", 1, nullptr, 0, 2); },
       Bytes{7, 2, 21} + operand(5, "d") + operand(3, "!") + Bytes{1} + operand(1, "a") + Bytes{3, 4}},
      {"absolute tmp1", [] { CODESYSTEQWRITER_writeAbsTmp1(); },
       Bytes{7, 2, 21} + operand(5, "$BS24_tmp1") + operand(3, "*") + Bytes{2} + operand(5, "$BS24_tmp1") +
           operand(3, "-1") + Bytes{3, 0} + compare(6, 5, "$BS24_tmp1", 3, "0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    EXPECT_EQ(take(), c.bytes);
  }
}

// A list of one token is compared directly, with 1 for a plain token and 0 for a negated one, and
// a last argument of 1 turns that around. A longer list cannot be compared in place: it needs the
// variable holding its computed result, and without one the record carries no comparison.
TEST_F(CdsActions, ListAndInputConditions) {
  CdsTokenList one = cdstest::list({{101, "v"}});
  CdsTokenList negated = cdstest::list({{105, "v"}});
  CdsTokenList several = cdstest::list({{101, "a"}, {101, "b"}, {102, "AND"}});
  CODESYSTEQWRITER_writeListCondition(&one, nullptr, 0);
  EXPECT_EQ(take(), (Bytes{3, 0} + compare(1, 3, "1", 1, "v")));
  CODESYSTEQWRITER_writeListCondition(&negated, nullptr, 0);
  EXPECT_EQ(take(), (Bytes{3, 0} + compare(1, 3, "0", 1, "v")));
  CODESYSTEQWRITER_writeListCondition(&one, nullptr, 1);
  EXPECT_EQ(take(), (Bytes{3, 0} + compare(1, 3, "0", 1, "v")));
  CODESYSTEQWRITER_writeListCondition(&several, "$BS12_hideRes.3", 1);
  EXPECT_EQ(take(), (Bytes{3, 0} + compare(3, 5, "$BS12_hideRes.3", 3, "1")));
  CODESYSTEQWRITER_writeListCondition(&several, nullptr, 0);
  EXPECT_EQ(take(), (Bytes{3, 4}));

  CdsElement e{};
  // The action of kind 4 is what adds the second comparison, on "lock". The list called first
  // lacks it, so only the hide condition remains there.
  CdsActionList both{}, first{};
  CDSCONV_addAction(&both, 1, 1, "x", 0, "");
  CDSCONV_addAction(&both, 4, 1, "lock", 0, "");
  CDSCONV_addAction(&first, 1, 1, "x", 0, "");
  e.actions = both;
  e.dynamics[CDS_PROP_HIDE] = one;
  CODESYSTEQWRITER_writeInputCondition(&e, nullptr);
  EXPECT_EQ(take(), (Bytes{3, 1} + compare(1, 3, "1", 1, "v") + compare(1, 1, "lock", 3, "1")));
  // With no hide condition, the bytes 3, 4 take the place of the first comparison, so that the one
  // on "lock" still comes second.
  e.dynamics[CDS_PROP_HIDE] = CdsTokenList{};
  CODESYSTEQWRITER_writeInputCondition(&e, nullptr);
  EXPECT_EQ(take(), (Bytes{3, 1, 3, 4} + compare(1, 1, "lock", 3, "1")));
  e.actions = first;
  e.dynamics[CDS_PROP_HIDE] = several;
  CODESYSTEQWRITER_writeInputCondition(&e, "$BS12_hideRes.1");
  EXPECT_EQ(take(), (Bytes{3, 0} + compare(3, 5, "$BS12_hideRes.1", 3, "0")));
}

// A point is packed into three bytes as x * 2048 + y. For (770, 580) that is 0x181000 + 0x244 =
// 0x181244, and for (100, 0) it is 0x032000. The position is moved onto the page before packing,
// so negative coordinates never reach the bytes.
TEST_F(CdsActions, EventPaintersStayOnThePage) {
  const struct {
    int32_t x, y;
    Bytes point;
  } cases[] = {{-5, 10, {0x00, 0x00, 0x0A}},       // x raised to 0
               {790, 590, {0x18, 0x12, 0x44}},     // (770, 580)
               {100, -3, {0x03, 0x20, 0x00}}};     // (100, 0)
  for (const auto& c : cases) {
    CODESYSTEQWRITER_emitEventP(3, c.x, c.y, 0);
    EXPECT_EQ(take(), (Bytes{23, 5} + c.point + Bytes{0x00, 0xF0, 0x14, 6, 27, 8, 0, 3}));
  }
  // With 9 as the last argument the second byte grows from 5 to 21, and the 9 itself follows the
  // size.
  CODESYSTEQWRITER_emitEventP(1, 0, 0, 9);
  EXPECT_EQ(take(), (Bytes{23, 21, 0, 0, 0, 0x00, 0xF0, 0x14, 9, 6, 27, 8, 0, 1}));
}

// The variable name has to be set before collecting, as it becomes part of the array name
// $BS64_enum_plc_prg.state. Two texts give three actions: one writes the variable to itself, and
// one for each text fills the array element of its number. The two zero bytes end the painter.
TEST_F(CdsActions, EnumerationTextsBecomeOneEventPainterPerVariable) {
  std::strcpy(CDSCONV_currentVariableName(), "plc_prg.state");
  ASSERT_GT(CDSCONV_collectEnumTexts("4,0,2,3,0:Off,1:On"), 0);
  CDSCONV_emitEnumTexts();
  auto action = [](int trigger, int kindA, const std::string& a, int kindB, const std::string& b) {
    return Bytes{7, static_cast<uint8_t>(trigger), 2} + operand(kindA, a) + operand(kindB, b) + Bytes{0, 3, 4};
  };
  EXPECT_EQ(take(), (Bytes{23, 5, 0, 0, 0, 0x00, 0xF0, 0x14, 6, 27, 8, 0, 3} +
                     action(2, 5, "plc_prg.state", 1, "plc_prg.state") +
                     action(4, 5, "$BS64_enum_plc_prg.state[0]", 3, "Off") +
                     action(4, 5, "$BS64_enum_plc_prg.state[1]", 3, "On") + Bytes{0, 0}));
}

// A compiled expression into "$BS12_d" over the COs a, b, c, k of the inputs.
struct Row {
  // May hold fewer than four values; the run sets the variables left over to an empty text.
  std::vector<const char*> inputs;  // values of $BS12_a, $BS12_b, $BS12_c, $BS12_k
  double result;
};
// The tokens are in postfix order, so an operator follows its operands.
struct ExprCase {
  const char* name;
  std::vector<std::pair<int32_t, const char*>> tokens;
  std::vector<Row> rows;
};

TEST_F(CdsActions, CompiledExpressionsComputeTheirResults) {
  const char* names[] = {"$BS12_a", "$BS12_b", "$BS12_c", "$BS12_k"};
  // Builds the four rows of a truth table for one operator. The rows keep the raw inputs while the
  // expected result uses the negated ones, since token kind 106 has to do the negation in the
  // compiled program. For NAND with a negated left side, inputs 1 and 1 give !(0 & 1) = 1.
  auto truth = [](std::pair<int32_t, const char*> op, int a0, int b0, int negA, int negB,
                  int (*f)(int, int)) -> ExprCase {
    std::vector<Row> rows;
    for (int a : {0, 1})
      for (int b : {0, 1}) {
        static const char* text[] = {"0", "1"};
        int va = negA ? !a : a, vb = negB ? !b : b;
        rows.push_back({{text[a], text[b]}, static_cast<double>(f(va, vb) != 0)});
      }
    (void)a0, (void)b0;
    return {op.second, {{negA ? 106 : 103, "$BS12_a"}, {negB ? 106 : 103, "$BS12_b"}, op}, rows};
  };
  // SEL and MUX take the selector as their first operand: with k = 0 the result is a, with k = 2
  // MUX picks c. The number after the bracket counts the operands, for MUX including the selector,
  // so MUX(4 chooses among three values. The comparison written as &gt;= must work like the plain
  // sign.
  std::vector<ExprCase> cases = {
      {"a b +", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "+"}}, {{{"2", "3"}, 5}, {{"-2", "0.5"}, -1.5}}},
      {"a b + c * (a temporary)",
       {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "+"}, {103, "$BS12_c"}, {102, "*"}},
       {{{"1", "2", "3"}, 9}}},
      {"a 10 MOD-as-%", {{103, "$BS12_a"}, {100, "10"}, {102, "%"}}, {{{"23"}, 3}}},
      {"NOT", {{103, "$BS12_a"}, {102, "NOT"}}, {{{"0"}, 1}, {{"5"}, 0}}},
      {"MAX", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "MAX"}}, {{{"3", "7"}, 7}, {{"7", "3"}, 7}, {{"4", "4"}, 4}}},
      {"MIN", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "MIN"}}, {{{"3", "7"}, 3}, {{"7", "3"}, 3}}},
      {"SEL", {{103, "$BS12_k"}, {103, "$BS12_a"}, {103, "$BS12_b"}, {102, "SEL"}},
       {{{"10", "20", "", "0"}, 10}, {{"10", "20", "", "1"}, 20}}},
      {"MUX(4", {{103, "$BS12_k"}, {103, "$BS12_a"}, {103, "$BS12_b"}, {103, "$BS12_c"}, {102, "MUX(4"}},
       {{{"10", "20", "30", "0"}, 10}, {{"10", "20", "30", "2"}, 30}}},
      {"SIN", {{103, "$BS12_a"}, {102, "SIN"}}, {{{"0"}, 0}}},
      {"a b <", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "<"}}, {{{"1", "2"}, 1}, {{"2", "1"}, 0}}},
      {"a b >=", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "&gt;="}}, {{{"2", "2"}, 1}, {{"1", "2"}, 0}}},
      {"a b <>", {{103, "$BS12_a"}, {103, "$BS12_b"}, {102, "<>"}}, {{{"2", "2"}, 0}, {{"1", "2"}, 1}}},
      {"AND of three", {{103, "$BS12_a"}, {103, "$BS12_b"}, {103, "$BS12_c"}, {102, "AND(3"}},
       {{{"1", "1", "1"}, 1}, {{"1", "0", "1"}, 0}}},
  };
  const struct {
    const char* op;
    int (*f)(int, int);
  } logic[] = {{"AND", [](int a, int b) { return a & b; }},   {"OR", [](int a, int b) { return a | b; }},
               {"XOR", [](int a, int b) { return a ^ b; }},   {"XNOR", [](int a, int b) -> int { return !(a ^ b); }},
               {"NAND", [](int a, int b) -> int { return !(a & b); }}, {"NOR", [](int a, int b) -> int { return !(a | b); }}};
  // The two low bits of neg choose which sides are negated, so each of the six operators is tested
  // in four forms.
  for (const auto& l : logic)
    for (int neg : {0, 1, 2, 3}) cases.push_back(truth({102, l.op}, 0, 0, neg & 1, neg & 2, l.f));

  for (const ExprCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " tokens " + std::to_string(c.tokens.size()));
    CdsTokenList l{};
    for (const auto& [kind, text] : c.tokens) CDSCONV_appendToken(&l, text, kind);
    const std::vector<std::string> before = cdstest::tokens(l);
    // Counted before anything is written, because the painter's head holds the number of actions
    // in front of the actions themselves. The count must agree with what the compiler then emits,
    // which is checked on the page read back.
    const int32_t count = CODESYSTEQWRITER_expressionActionCount(&l);
    int32_t final = 0;
    pagetest::TestObject* o = program([&] {
      CODESYSTEQWRITER_emitEventP(count, 0, 0, 0);
      final = CODESYSTEQWRITER_compileExpression(&l, "$BS12_d", VK_CO, 2, 0);
      // The two zeros close the painter after its last action.
      CODESYSTEQWRITER_writeVarint(0), CODESYSTEQWRITER_writeVarint(0);
    });
    // A return of 1 means that the whole list was reduced to one value, which is now in the
    // destination.
    EXPECT_EQ(final, 1);
    EXPECT_EQ(cdstest::tokens(l), before);  // not in place: the list stays
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mp.nActions, count);
    for (const Row& r : c.rows) {
      // All four are set for each row, so no input is left from the row before.
      for (size_t i = 0; i < 4; ++i) CO_setValue(names[i], i < r.inputs.size() ? r.inputs[i] : "");
      // No row expects 99, so a program that never writes its destination fails.
      CO_setValue("$BS12_d", "99");
      run(o);
      EXPECT_NEAR(number("$BS12_d"), r.result, 1e-9) << "inputs " << (r.inputs.empty() ? "" : r.inputs[0]) << ","
                                                     << (r.inputs.size() > 1 ? r.inputs[1] : "");
    }
  }
}

// The operands are the lower limit, the value and the upper limit. The last argument of 1 compiles
// in place, which replaces the list by a single token for the destination. The count must
// therefore be taken before compiling, while the list is still whole.
TEST_F(CdsActions, LimitNeverWritesItsInputAndInPlaceLeavesTheResult) {
  CdsTokenList l = cdstest::list({{100, "0"}, {103, "$BS12_v"}, {100, "100"}, {102, "LIMIT"}});
  pagetest::TestObject* o = program([&] {
    CODESYSTEQWRITER_emitEventP(CODESYSTEQWRITER_expressionActionCount(&l), 0, 0, 0);
    CODESYSTEQWRITER_compileExpression(&l, "$BS12_d", VK_CO, 2, 1);
    CODESYSTEQWRITER_writeVarint(0), CODESYSTEQWRITER_writeVarint(0);
  });
  EXPECT_EQ(cdstest::tokens(l), (std::vector<std::string>{"103:$BS12_d"}));
  for (const auto& [v, d] : std::vector<std::pair<const char*, double>>{{"-5", 0}, {"50", 50}, {"150", 100}}) {
    CO_setValue("$BS12_v", v);
    run(o);
    EXPECT_EQ(number("$BS12_d"), d) << v;
    EXPECT_STREQ(CO_getValue("$BS12_v"), v);
  }
  // The operands of an operator left in the middle go to a temporary.
  CdsTokenList partial = cdstest::list({{101, "a"}, {101, "b"}, {102, "+"}, {101, "c"}});
  // The operand c behind the + has no operator, so the list cannot become one value. The return is
  // 0, nothing goes to "d", and the sum stays in the list as a temporary in front of c.
  EXPECT_EQ(CODESYSTEQWRITER_compileExpression(&partial, "d", VK_CO, 2, 1), 0);
  EXPECT_EQ(cdstest::tokens(partial), (std::vector<std::string>{"103:$BS24_tmp0", "101:c"}));
}

CdsTokenList coList(const char* name) { return cdstest::list({{103, name}}); }

// The offsets come from the four edge values: the width grows by right - left = 15 - 5 = 10 and
// the height by 4 - 2 = 2. A scale of 2 adds the size once more, giving 50 and 22, and moves the
// origin so that growth is about the centre: x becomes 5 - 20 - 120 = -135.
TEST_F(CdsActions, ElementMovementWithAndWithoutScale) {
  CdsElement e{};
  e.x = 100, e.y = 50, e.width = 40, e.height = 20, e.centerX = 120, e.centerY = 60;
  e.shapeKind = CDS_SHAPE_RECTANGLE;
  e.dynamicIndex = 7;
  e.dynamics[CDS_PROP_LEFT] = coList("$BS12_l");
  e.dynamics[CDS_PROP_RIGHT] = coList("$BS12_r");
  e.dynamics[CDS_PROP_TOP] = coList("$BS12_t");
  e.dynamics[CDS_PROP_BOTTOM] = coList("$BS12_b");
  const struct {
    const char* name;
    bool scale, rotation;
  } cases[] = {{"plain", false, false}, {"scale", true, false}, {"rotation", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The element is reused, so both properties are set or emptied in each pass.
    e.dynamics[CDS_PROP_SCALE] = c.scale ? coList("$BS12_s") : CdsTokenList{};
    e.dynamics[CDS_PROP_ANGLE] = c.rotation ? coList("$BS12_angle") : CdsTokenList{};
    pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitElementOffsets(&e); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mp.nActions, CODESYSTEQWRITER_elementOffsetActionCount(&e));
    CO_setValue("$BS12_l", "5"), CO_setValue("$BS12_r", "15"), CO_setValue("$BS12_t", "2"),
        CO_setValue("$BS12_b", "4"), CO_setValue("$BS12_s", "2000");
    // The program must give its temporary a start value itself; relying on an empty one would
    // carry the 7 into the results.
    CO_setValue("$BS24_tmp0", "7");  // as an earlier program left it
    run(o);
    const double k = c.scale ? 1.0 : 0.0;  // scale 2000 per mille: factor 2, tmp1 = 1
    EXPECT_EQ(number("$BS12_WOffset.7"), 10 + k * 40);
    EXPECT_EQ(number("$BS12_HOffset.7"), 2 + k * 20);
    EXPECT_EQ(number("$BS12_XOffset.7"), 5 + k * (40 / -2 - 120));
    EXPECT_EQ(number("$BS12_YOffset.7"), 2 + k * (20 / -2 - 60));
    if (c.rotation) {
      const double factor = c.scale ? 2.0 : 1.0;
      // The centre follows the scale and half of the added width. With both in use, x is 2 * 120 +
      // 50 / 2 = 265; with rotation alone it is 120 + 10 / 2 = 125.
      EXPECT_NEAR(number("$BS12_CXOffset.7"), factor * 120 + number("$BS12_WOffset.7") / 2, 1e-6);
      EXPECT_NEAR(number("$BS12_CYOffset.7"), factor * 60 + number("$BS12_HOffset.7") / 2, 1e-6);
    }
  }
}

// Left and top are driven far past the frame in opposite directions, so the upper limit is tested
// in x and the lower one in y. The limits are worked out in unscaled element units, and the
// frame's scale is applied afterwards.
TEST_F(CdsActions, MovementInAClippingFrameIsLimited) {
  CdsFrame frame{};
  frame.x = 0, frame.y = 0, frame.width = 200, frame.height = 100, frame.clip = 1;
  frame.scaleX = 1000, frame.scaleY = 500;
  CdsElement e{};
  e.x = 100, e.y = 50, e.width = 40, e.height = 20;
  e.shapeKind = CDS_SHAPE_RECTANGLE;
  e.frame = &frame;
  e.dynamics[CDS_PROP_LEFT] = coList("$BS12_l");
  e.dynamics[CDS_PROP_TOP] = coList("$BS12_t");
  e.dynamics[CDS_PROP_X_OFFSET] = coList("$BS12_dx");
  pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitElementOffsets(&e); });
  CO_setValue("$BS12_l", "500"), CO_setValue("$BS12_t", "-500"), CO_setValue("$BS12_dx", "8");
  run(o);
  // With the left value: hi = x - frame x = 100, lo = -(frame x + w - x) = -100.
  EXPECT_EQ(number("$BS12_XOffset.0"), 100);
  // Top: hi = (50 * 1000 + 250) / 500 = 100, lo = -((100 - 50) * 1000 + 250) / 500 = -100; then * 0.5.
  EXPECT_EQ(number("$BS12_YOffset.0"), -50);
  // The separate x offset has its own result variable and is not added to the limited movement.
  EXPECT_EQ(number("$BS12_xOffRes.0"), 8);
}

// The four parts share the page fixture but each builds and runs its own program. The first
// expects the frame's scale to include its parent's, here 2 in x and 1 in y.
TEST_F(CdsActions, FrameScalingRotationFontsAndAlignment) {
  CdsFrame parent{};
  parent.scaleX = 2000, parent.scaleY = 1000;
  CdsFrame frame{};
  frame.x = 0, frame.y = 0, frame.width = 200, frame.height = 100, frame.index = 3, frame.parent = &parent;
  frame.dynamics[CDS_GROUP_LEFT] = coList("$BS12_l");
  frame.dynamics[CDS_GROUP_RIGHT] = coList("$BS12_r");
  frame.dynamics[CDS_GROUP_TOP] = coList("$BS12_t");
  frame.dynamics[CDS_GROUP_BOTTOM] = coList("$BS12_b");
  pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitFrameOffsets(&frame, 0); });
  EXPECT_EQ(o->mp.nActions, 8);
  CO_setValue("$BS12_l", "10"), CO_setValue("$BS12_r", "110"), CO_setValue("$BS12_t", "0"),
      CO_setValue("$BS12_b", "50");
  run(o);
  EXPECT_EQ(number("$BS12_g_XScale.3"), 1.0);  // 100 / 200 * 2
  // The left value 10 times the parent's x scale of 2.
  EXPECT_EQ(number("$BS12_g_XOffset.3"), 20);
  // The moved edges are 50 apart where the frame is 100 high, and the parent's y scale is 1.
  EXPECT_EQ(number("$BS12_g_YScale.3"), 0.5);

  o = program([&] {
    // This count is given by hand, as are the 13 and the 18 below. It has to equal the number of
    // actions the writer emits, so a change in a writer needs a change here.
    CODESYSTEQWRITER_emitEventP(10, 0, 0, 0);
    CODESYSTEQWRITER_writeRotation("$BS12_angle", VK_CO, 10, 0, "$BS12_rx", "$BS12_ry");
    CODESYSTEQWRITER_writeVarint(0), CODESYSTEQWRITER_writeVarint(0);
  });
  CO_setValue("$BS12_angle", "90");
  run(o);
  // The results are the shift from the turned point back to the original, not the turned point:
  // (10, 0) turned by 90 degrees lies at (0, 10), and the difference is (10, -10).
  EXPECT_NEAR(number("$BS12_rx"), 10, 1e-3);
  EXPECT_NEAR(number("$BS12_ry"), -10, 1e-3);

  o = program([&] {
    CODESYSTEQWRITER_emitEventP(13, 0, 0, 0);
    CODESYSTEQWRITER_writeFontText("$BS64_font", "$BS12_fn", VK_CO, "$BS12_st", VK_CO, "$BS12_sz", VK_CO, "Arial",
                                   nullptr);
    CODESYSTEQWRITER_writeVarint(0), CODESYSTEQWRITER_writeVarint(0);
  });
  // Styles 1 and 2 come out swapped as 2 and 1, and the unlisted style 5 becomes 0. A negative
  // size loses its sign, and an empty name falls back to the Arial passed to the writer.
  const struct {
    const char *name, *style, *size, *result;
  } fonts[] = {{"Tahoma", "1", "-12", "Tahoma,2,12"}, {"", "2", "9", "Arial,1,9"}, {"Courier", "5", "10", "Courier,0,10"}};
  for (const auto& f : fonts) {
    CO_setValue("$BS12_fn", f.name), CO_setValue("$BS12_st", f.style), CO_setValue("$BS12_sz", f.size);
    run(o);
    EXPECT_STREQ(CO_getValue("$BS64_font"), f.result);
  }

  o = program([&] {
    CODESYSTEQWRITER_emitEventP(18, 0, 0, 0);
    CODESYSTEQWRITER_writeTextAlignment(4, "align");
    CODESYSTEQWRITER_writeVarint(0), CODESYSTEQWRITER_writeVarint(0);
  });
  PPO_link().linkMode = 1;  // values of the controller link, stored below
  PPO_registerName("align");
  // Bits 1, 2 and 4 set the horizontal alignment to 0, 2 and 1; bits 8, 16 and 32 do the same for
  // the vertical one. The value 36 is 4 + 32 and so sets both to 1.
  const struct {
    const char *bits, *hor, *ver;
  } aligns[] = {{"1", "0", ""}, {"2", "2", ""}, {"4", "1", ""}, {"8", "", "0"}, {"16", "", "2"}, {"36", "1", "1"}};
  for (const auto& a : aligns) {
    // Emptied in each pass because a value with a bit for one direction must leave the other
    // untouched, which shows only if nothing remains from the pass before.
    CO_setValue("$BS12_txtAlHor.4", ""), CO_setValue("$BS12_txtAlVer.4", "");
    PPO_storeValue(PPO_find("align"), nullptr, a.bits);
    run(o);
    EXPECT_STREQ(CO_getValue("$BS12_txtAlHor.4"), a.hor) << a.bits;
    EXPECT_STREQ(CO_getValue("$BS12_txtAlVer.4"), a.ver) << a.bits;
  }
  // The link mode is shared state, so it is set back for whatever runs next.
  PPO_link().linkMode = 0;
}

}  // namespace
