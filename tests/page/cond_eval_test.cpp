// Condition trees: the node operators without short cut, operands, conditions
// read from page bytes of several editor versions and from written pages, and
// names bound again inside counted loops.
#include "page/cond_eval.h"

#include <gtest/gtest.h>

#include "act_fixture.h"

namespace {

using acttest::value;
using pagetest::Bytes;
using pagetest::operator+;

class CondEval : public acttest::ActTest {
 protected:
  // The record holds plain char pointers and gets them without a copy, so the texts must outlive
  // it and must not be written to.
  ConditionCompare leaf(int code, uint8_t lk, const char* l, uint8_t rk, const char* r) {
    return ConditionCompare{static_cast<uint16_t>(code), lk, rk, const_cast<char*>(l), const_cast<char*>(r)};
  }
  // Kind 1 marks the target as a comparison, kind 2 as a nested node. The operand keeps just the
  // pointer, so the comparison must live as long as the node.
  static ConditionOperand operand(ConditionCompare* c) {
    ConditionOperand o{};
    o.kind = 1;
    o.target.compare = c;
    return o;
  }
  // The byte layout depends on the reader's version, so it is set before the source is read.
  int load(int version, const Bytes& bytes, ConditionNode* node) {
    TEQ_reader().version = version;
    TeqMemorySource s(bytes);
    return COND_loadNode(s, node);
  }
};

// Operator 0 takes a alone, 1 is AND, 2 OR, 3 negates a, 5 is true when the two differ, 6 negates
// OR and 7 negates AND.
TEST_F(CondEval, NodeOperators) {
  ConditionCompare t = leaf(1, VK_STRING, "a", VK_STRING, "a");
  ConditionCompare f = leaf(1, VK_STRING, "a", VK_STRING, "b");
  struct Case {
    uint32_t op;
    bool a, b;
    int expected;
  } cases[] = {
      {0, true, false, 1}, {0, false, true, 0}, {1, true, true, 1},  {1, true, false, 0}, {2, false, true, 1},
      {2, false, false, 0}, {3, true, true, 0}, {3, false, true, 1}, {5, true, false, 1}, {5, true, true, 0},
      {6, false, false, 1}, {6, true, false, 0}, {7, true, true, 0}, {7, true, false, 1}, {8, true, true, 1},
      {8, false, true, 0}, {9, true, true, 0},  {4, false, false, 1},
  };
  for (const Case& c : cases) {
    ConditionNode n{c.op, operand(c.a ? &t : &f), operand(c.b ? &t : &f)};
    EXPECT_EQ(COND_evaluate(&n, nullptr, 0), c.expected) << c.op << c.a << c.b;
  }
}

TEST_F(CondEval, OperandsAndAlwaysTrue) {
  ConditionCompare t = leaf(1, VK_STRING, "a", VK_STRING, "a");
  // The unknown kinds and null targets show that this operator answers without looking at its
  // operands.
  ConditionNode always{COND_OP_ALWAYS, {7, {nullptr}}, {7, {nullptr}}};
  EXPECT_EQ(COND_evaluate(&always, nullptr, 0), 1);
  // An operand of kind 0 is true, so a AND (kind 0) is a.
  ConditionNode andNone{1, operand(&t), {}};
  EXPECT_EQ(COND_evaluate(&andNone, nullptr, 0), 1);
  // Kind 7 is false here although its target is a true comparison.
  ConditionNode unknownKind{0, {7, {&t}}, {}};
  EXPECT_EQ(COND_evaluate(&unknownKind, nullptr, 0), 0);
  EXPECT_EQ(COND_evalOperand(nullptr, nullptr, 0), 0);
  ConditionNode allZero{};
  EXPECT_EQ(COND_isTrue(&allZero), 1);
  ConditionNode inner{3, operand(&t), {}};
  ConditionOperand sub{};
  sub.kind = 2;
  sub.target.node = &inner;
  ConditionNode outer{0, sub, {}};
  EXPECT_EQ(COND_isTrue(&outer), 0);
}

TEST_F(CondEval, BothOperandsAreEvaluatedForTheStaleFlag) {
  // Registered but not read yet, which is what makes a comparison on it stale.
  PPO_registerName("Plc.Run");
  ConditionCompare f = leaf(1, VK_STRING, "a", VK_STRING, "b");
  ConditionCompare ppo = leaf(1, VK_PPO, "Plc.Run", VK_STRING, "1");
  // a is false: an AND could stop there, but b must still report its stale PPO.
  ConditionNode n{1, operand(&f), operand(&ppo)};
  int32_t stale = 0;
  EXPECT_EQ(COND_evaluate(&n, &stale, 0), 0);
  EXPECT_EQ(stale, 1);
  // NOT looks at a alone.
  ConditionNode notA{3, operand(&f), operand(&ppo)};
  stale = 0;
  EXPECT_EQ(COND_evaluate(&notA, &stale, 0), 1);
  EXPECT_EQ(stale, 0);
}

TEST_F(CondEval, ConditionsReadFromBytesOfEachVersion) {
  CO_setValue("Level", "12");
  // Node: header 3, op AND; operand a a comparison "CO Level >= STRING 10", operand b kind 0.
  const Bytes head = Bytes{0x03, 0x01, 0x00, 0x01, 0x00, 0x05};
  // Operand b has kind 0 and counts as true, so the AND follows the comparison in a.
  const Bytes tail = Bytes{0x00, 0x00};
  const Bytes v99 = Bytes{0x00, 0x00, 0x05} + pagetest::text("Level") + Bytes{VK_CO} +
                    Bytes{0x00, 0x00, 0x02} + pagetest::text("10") + Bytes{VK_STRING};
  // From 100: header, kind (bit 7: a trailing number follows), text.
  const Bytes v100 = Bytes{0x00, VK_CO, 0x00, 0x05} + pagetest::text("Level") +
                     Bytes{0x00, VK_STRING | 0x80, 0x00, 0x02} + pagetest::text("10") + Bytes{0x07};
  // Differs from version 100 in the trailing number alone, four bytes instead of one. Read with
  // the wrong width, the bytes behind it would shift.
  const Bytes v104 = Bytes{0x00, VK_CO, 0x00, 0x05} + pagetest::text("Level") +
                     Bytes{0x00, VK_STRING | 0x80, 0x00, 0x02} + pagetest::text("10") + Bytes{0, 0, 0, 7};
  struct Case {
    int version;
    Bytes bytes;
  } cases[] = {{99, head + v99 + tail}, {100, head + v100 + tail}, {104, head + v104 + tail}};
  for (const Case& c : cases) {
    ConditionNode node{};
    ASSERT_EQ(load(c.version, c.bytes, &node), 1) << c.version;
    CO_setValue("Level", "12");
    EXPECT_EQ(COND_isTrue(&node), 1) << c.version;
    // Compared as text, "9" would be above "10"; the expected 0 shows that the values are compared
    // as numbers.
    CO_setValue("Level", "9");
    EXPECT_EQ(COND_isTrue(&node), 0) << c.version;
  }
}

TEST_F(CondEval, AnUnknownOperandKindReadsAsTrue) {
  ConditionNode node{};
  // The loader turns the unknown kind 7 into kind 0 and still answers 1, so the node is true. The
  // same kind set directly in memory evaluates to false.
  ASSERT_EQ(load(105, Bytes{0x03, 0x00, 0x00, 0x07}, &node), 1);
  EXPECT_EQ(node.a.kind, 0u);
  EXPECT_EQ(COND_isTrue(&node), 1);
}

TEST_F(CondEval, ConditionsOfAWrittenPage) {
  TeqWMPainter mp;
  // An OR of two comparisons: code 11 ignores case, so "auto" matches "AUTO", and code 4 is a
  // strict "greater", so 81 passes and 80 does not.
  mp.repaints.push_back({1, value(VK_STRING, "on"),
                         TeqWCondition::node(2, {TeqWCondition::comparison(11, value(VK_CO, "Mode"), value(VK_STRING, "AUTO")),
                                                 TeqWCondition::comparison(4, value(VK_CO, "Temp"), value(VK_STRING, "80"))}),
                         {}});
  pagetest::TestObject* o = readPainter(mp);
  ASSERT_NE(o, nullptr);
  const ConditionNode* c = &o->mp.repaints[0].condition;
  struct Case {
    const char* mode;
    const char* temp;
    int expected;
  } cases[] = {{"auto", "20", 1}, {"MAN", "81", 1}, {"MAN", "80", 0}, {"", "", 0}};
  for (const Case& k : cases) {
    CO_setValue("Mode", k.mode);
    CO_setValue("Temp", k.temp);
    EXPECT_EQ(COND_isTrue(c), k.expected) << k.mode << " " << k.temp;
  }
}

TEST_F(CondEval, LoopFlagBindsNamesThatFollowTheCounter) {
  PPO_link().linkMode = 1;  // values from the controller list
  PPO_registerName("Tank1.Level");
  PPO_registerName("Tank2.Level");
  PPO_storeByName("Tank1.Level", "5");
  PPO_storeByName("Tank2.Level", "50");
  CO_setValue("i", "2");
  // With the loop flag set, #CO_i# is replaced by the value of i at each evaluation. For i = 2 the
  // name becomes Tank2.Level, and 50 is above 10; for i = 1 it is Tank1.Level, and 5 is not.
  ConditionCompare c = leaf(4, VK_PPO, "Tank#CO_i#.Level", VK_STRING, "10");
  ConditionNode n{0, operand(&c), {}};
  EXPECT_EQ(COND_evaluate(&n, nullptr, 1), 1);
  CO_setValue("i", "1");
  EXPECT_EQ(COND_evaluate(&n, nullptr, 1), 0);
  // Outside a loop the stored name is used as it stands.
  EXPECT_STREQ(c.left, "Tank#CO_i#.Level");
}

}  // namespace
