#include "core/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/heap.h"
#include "support/test_support.h"

namespace {

// An allocator that hands out dirty memory and can be told to refuse.
struct TestAllocator {
  static inline std::vector<std::unique_ptr<unsigned char[]>> blocks;
  static inline int callsUntilFailure = -1;  // -1: never fail
  static void* allocate(size_t size) {
    if (callsUntilFailure == 0) return nullptr;
    if (callsUntilFailure > 0) callsUntilFailure--;
    blocks.emplace_back(new unsigned char[size == 0 ? 1 : size]);
    std::memset(blocks.back().get(), 0xEE, size);
    return blocks.back().get();
  }
};

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    TestAllocator::blocks.clear();
    TestAllocator::callsUntilFailure = -1;
  }
  void TearDown() override { TestAllocator::blocks.clear(); }
};

// The hash worked through by hand: "abcde" is mixed as the word 0x61626364 after
// four bytes and as 0x62636465 at the end (the newest byte low, the older ones above).
//   mix(0x61626364): x = (w << 15) + ~w = 0x31B20000 + 0x9E9D9C9B = 0xD04F9C9B
//     x ^= x >> 12 (the sign fills in: 0xFFFD04F9) -> 0x2FB29862;  x *= 5 -> 0xEE7CF9EA
//     x ^= x >> 4 (0xFEE7CF9E) -> 0x109B3674;  x ^= x >> 16 (0x109B) -> 0x109B26EF
//   mix(0x62636465): 0xB2328000 + 0x9D9C9B9A = 0x4FCF1B9A -> 0x4FCBE76B -> 0x8EFB8517
//     -> (x >> 4 = 0xF8EFB851) 0x76143D46 -> 0x76144B52
// The sum 0x86AF7241 = 2259644993 lies above 2^31: bucket counts divide it unsigned.
TEST_F(HashTableTest, HashMixesEveryFourBytesAndTheIncompleteTail) {
  struct Case {
    const char* key;
    uint32_t buckets;
    uint32_t bucket;
  } cases[] = {
      {"abcde", 50000, 2259644993u % 50000},  // 44993
      {"abcde", 7, 2259644993u % 7},
      {"abcde", 0xFFFFFFFFu, 2259644993u},
      {"abcde", 1, 0},
      {"abcd", 0xFFFFFFFFu, 0x109B26EFu},  // a complete group is mixed once, not again at the end
      {"", 50000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + std::to_string(c.buckets));
    HashTable table;
    table.bucketCount = c.buckets;
    EXPECT_EQ(HT_hash(&table, c.key), c.bucket);
  }
}

TEST_F(HashTableTest, KeysAreCopiedAndComparedCaseSensitively) {
  for (uint32_t buckets : {1u, 3u, 50000u}) {
    SCOPED_TRACE(buckets);
    MU_clearHeap2();
    HashTable table;
    ASSERT_EQ(HT_create(&table, buckets, MU_allocHeap2), &table);
    int values[4] = {};
    char key[16];
    std::strcpy(key, "Motor1");
    EXPECT_EQ(HT_put(&table, key, &values[0]), &values[0]);
    std::strcpy(key, "motor1");  // the table kept its own copy
    EXPECT_EQ(HT_put(&table, key, &values[1]), &values[1]);
    EXPECT_EQ(HT_put(&table, "Motor", &values[2]), &values[2]);
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(HT_get(&table, "Motor1"), &values[0]);
    EXPECT_EQ(HT_get(&table, "motor1"), &values[1]);
    EXPECT_EQ(HT_get(&table, "Motor"), &values[2]);
    EXPECT_EQ(HT_get(&table, "MOTOR1"), nullptr);
    EXPECT_EQ(HT_get(&table, "Motor12"), nullptr);

    // An existing key answers the value it had, which may be null.
    EXPECT_EQ(HT_put(&table, "Motor1", nullptr), &values[0]);
    EXPECT_EQ(HT_put(&table, "Motor1", &values[3]), nullptr);
    EXPECT_EQ(HT_get(&table, "Motor1"), &values[3]);
    EXPECT_EQ(table.count, 3);
  }
}

TEST_F(HashTableTest, FindFirstWalksBucketsInOrderAndChainsFrontToBack) {
  HashTable table;
  ASSERT_NE(HT_create(&table, 4, TestAllocator::allocate), nullptr);
  const std::vector<std::string> keys = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (const std::string& k : keys) HT_put(&table, k.c_str(), nullptr);
  // Expected order: by bucket, then by insertion inside a bucket.
  std::vector<std::string> expected = keys;
  std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
    return HT_hash(&table, a.c_str()) < HT_hash(&table, b.c_str());
  });
  static std::set<HashEntry*> seen;
  seen.clear();
  std::vector<std::string> order;
  while (HashEntry* e = HT_findFirst(&table, [](HashEntry* entry, void*) { return seen.count(entry) == 0 ? 1 : 0; })) {
    seen.insert(e);
    order.push_back(e->key);
  }
  EXPECT_NE(expected, keys);  // the order is not simply the insertion order
  EXPECT_EQ(order, expected);
  EXPECT_EQ(HT_findFirst(&table, [](HashEntry*, void*) { return 0; }), nullptr);
  // Make sure the keys really share buckets, so chains were walked.
  std::set<uint32_t> used;
  for (const std::string& k : keys) used.insert(HT_hash(&table, k.c_str()));
  EXPECT_LT(used.size(), keys.size());
}

TEST_F(HashTableTest, FailedAllocationsLeaveTheTableUsable) {
  HashTable table;
  table.count = 99;
  TestAllocator::callsUntilFailure = 0;
  EXPECT_EQ(HT_create(&table, 8, TestAllocator::allocate), nullptr);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.buckets, nullptr);
  EXPECT_EQ(HT_put(&table, "a", &table), nullptr);

  TestAllocator::callsUntilFailure = -1;
  ASSERT_NE(HT_create(&table, 1, TestAllocator::allocate), nullptr);  // one chain for every key
  int v[3] = {};
  ASSERT_EQ(HT_put(&table, "first", &v[0]), &v[0]);
  TestAllocator::callsUntilFailure = 0;  // the overflow entry fails
  EXPECT_EQ(HT_put(&table, "second", &v[1]), nullptr);
  TestAllocator::callsUntilFailure = 1;  // the overflow entry works, its key copy fails
  EXPECT_EQ(HT_put(&table, "second", &v[1]), nullptr);
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(HT_get(&table, "second"), nullptr);
  EXPECT_EQ(HT_get(&table, "first"), &v[0]);
  EXPECT_EQ(HT_findFirst(&table, [](HashEntry*, void*) { return 1; })->value, &v[0]);

  TestAllocator::callsUntilFailure = -1;
  EXPECT_EQ(HT_put(&table, "second", &v[1]), &v[1]);
  EXPECT_EQ(HT_put(&table, "third", &v[2]), &v[2]);
  EXPECT_EQ(table.count, 3);
  EXPECT_EQ(HT_get(&table, "second"), &v[1]);
  EXPECT_EQ(HT_get(&table, "third"), &v[2]);
}

TEST_F(HashTableTest, NullAndEmptyTablesAnswerNull) {
  HashTable table;
  EXPECT_EQ(HT_create(nullptr, 8, TestAllocator::allocate), nullptr);
  EXPECT_EQ(HT_create(&table, 8, nullptr), nullptr);
  EXPECT_EQ(HT_create(&table, 0, TestAllocator::allocate), nullptr);
  EXPECT_EQ(HT_put(&table, "a", &table), nullptr);
  EXPECT_EQ(HT_get(&table, "a"), nullptr);
  EXPECT_EQ(HT_put(nullptr, "a", &table), nullptr);
  EXPECT_EQ(HT_get(nullptr, "a"), nullptr);
  EXPECT_EQ(HT_findFirst(nullptr, [](HashEntry*, void*) { return 1; }), nullptr);
  EXPECT_EQ(HT_hash(nullptr, "abc"), 0u);
  ASSERT_NE(HT_create(&table, 8, TestAllocator::allocate), nullptr);
  EXPECT_EQ(HT_put(&table, nullptr, &table), nullptr);
  EXPECT_EQ(HT_get(&table, nullptr), nullptr);
  EXPECT_EQ(HT_findFirst(&table, [](HashEntry*, void*) { return 1; }), nullptr);
}

}  // namespace
