// Leaf comparisons of conditions: the comparison codes on texts, equality of
// numbers and texts, values read by kind and the stale flag before the first refresh.
#include "data/cond_compare.h"

#include <gtest/gtest.h>

#include "data/val_access.h"
#include "data_fixture.h"

namespace {

TEST(CondCompareTexts, ComparisonCodes) {
  struct Case {
    int code;
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {0, "x", "y", 1},       {2, "x", "y", 1},        {1, "10", "10.0", 1},   {1, "abc", "ABC", 0},
      {1, "abc", "abc", 1},   {1, "1 ", "1", 0},       {1, "1e2", "100", 1},   {3, "10", "10.0", 0},
      {3, "abc", "ABC", 1},   {11, "abc", "ABC", 1},   {12, "abc", "ABC", 0},  {12, "abc", "abd", 1},
      {4, "abc", "-1", 1},    {4, "2", "10", 0},       {5, "3", "3.0", 1},     {6, "2", "10", 1},
      {7, "10", "9.5", 0},    {8, "0x0F", "5", 1},     {8, "4", "5", 0},       {9, "8", "7", 1},
      {9, "9", "1", 0},       {10, "010", "8", 1},     {10, "010", "7", 0},    {15, "0", "0x0", 1},
      {15, "0", "1", 0},      {16, "0", "0x10", 1},    {16, "x", "0", 0},      {13, "12", "", 1},
      {13, "12a", "", 0},     {13, "1.5", "", 0},      {13, " 12", "", 1},     {13, "12 ", "", 0},
      {14, "1.5", "", 1},     {14, "1.5x", "", 0},     {14, "", "", 0},        {18, "a", "a", 0},
      {99, "a", "a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(COND_compareTexts(c.code, c.a, c.b), c.expected) << c.code << " " << c.a << " " << c.b;
}

// Masks are 32 bits: a text beyond them reads as every bit set, as the C runtime
// of the controllers' tools reads it, never as its low bits.
TEST(CondCompareTexts, MasksBeyondThirtyTwoBitsHaveEveryBitSet) {
  struct Case {
    const char* text;
    uint32_t mask;
  } cases[] = {
      {"0xFFFFFFFF", 0xFFFFFFFF}, {"0x100000000", 0xFFFFFFFF}, {"4294967297", 0xFFFFFFFF},
      {"0x1FFFFFFFFFFFFFFFF", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}, {"-0x100000001", 0xFFFFFFFF},
      {"-2", 0xFFFFFFFE}, {" +010", 8}, {"- 5", 0}, {"x", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(COND_maskValue(c.text), c.mask) << c.text;
  EXPECT_EQ(COND_compareTexts(9, "0x100000000", "1"), 0) << "no bit in common: not when all are set";
  EXPECT_EQ(COND_compareTexts(15, "0x100000000", "0"), 0);
}

TEST(CondCompareTexts, AbsentTextsAreNeverEqual) {
  EXPECT_EQ(COND_valuesEqual(nullptr, nullptr), 0);
  EXPECT_EQ(COND_valuesEqual("a", nullptr), 0);
  EXPECT_EQ(COND_compareTexts(11, nullptr, "a"), 0);
  EXPECT_EQ(COND_compareTexts(12, nullptr, "a"), 1);
}

TEST(CondCompareTexts, PointerCodeAsksTheObjectTable) {
  EXPECT_EQ(COND_compareTexts(17, "", ""), 0);
  COND_hooks().pointerOverCurrent = [] { return 1; };
  EXPECT_EQ(COND_compareTexts(17, "", ""), 1);
  COND_resetHooks();
}

class CondLeaf : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    CO_initStore();
  }
};

TEST_F(CondLeaf, ValuesAreReadByKind) {
  CO_setValue("Level", "12.5");
  EXPECT_EQ(COND_evalComparison(4, VAL_CO, "Level", VAL_STRING, "12", nullptr), 1);
  EXPECT_EQ(COND_evalComparison(1, VAL_CO, "Level", VAL_STRING, "12.50", nullptr), 1);
  // A value that cannot be read compares as the empty text.
  EXPECT_EQ(COND_evalComparison(1, VAL_UNDEFINED, "x", VAL_STRING, "", nullptr), 1);
  EXPECT_EQ(COND_evalComparison(3, VAL_UNDEFINED, "x", VAL_STRING, "", nullptr), 0);
}

TEST_F(CondLeaf, PpoBeforeTheFirstRefreshCountsAsZeroAndIsStale) {
  PPO_registerName("Motor.Speed");
  int32_t stale = 0;
  EXPECT_EQ(COND_evalComparison(1, VAL_PPO, "Motor.Speed", VAL_STRING, "0", &stale), 1);
  EXPECT_EQ(stale, 1);
  // A comparison without a PPO side leaves the flag alone.
  stale = 0;
  EXPECT_EQ(COND_evalComparison(1, VAL_STRING, "a", VAL_STRING, "a", &stale), 1);
  EXPECT_EQ(stale, 0);
  // Codes 0 and 2 answer before reading anything.
  EXPECT_EQ(COND_evalComparison(2, VAL_PPO, "Motor.Speed", VAL_STRING, "5", &stale), 1);
  EXPECT_EQ(stale, 0);
}

}  // namespace
