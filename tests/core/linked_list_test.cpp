#include "core/linked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "support/test_support.h"

namespace {

int values[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The data from head to tail, after checking that both directions agree with the count.
std::vector<int> contents(const LinkedList& list) {
  std::vector<int> forward;
  if (list.count == 0) return forward;
  EXPECT_EQ(list.head->prev, nullptr);
  EXPECT_EQ(list.tail->next, nullptr);
  const ListNode* last = nullptr;
  for (const ListNode* n = list.head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, last);
    forward.push_back(n->data != nullptr ? *static_cast<int*>(n->data) : -1);
    last = n;
  }
  EXPECT_EQ(last, list.tail);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), list.count);
  return forward;
}

// A list on the system allocator, released at the end of each test.
class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override { LL_init(&list); }
  void TearDown() override { LL_clear(&list, nullptr); }
  void fill(std::initializer_list<int> items) {
    for (int i : items) LL_append(&list, &values[i]);
  }
  LinkedList list;
};

TEST_F(LinkedListTest, InsertAtPlacesBeforeThePositionAndClampsBothEnds) {
  struct Case {
    int32_t position;
    std::vector<int> expected;
  } cases[] = {
      {-1, {9, 1, 2}}, {0, {9, 1, 2}}, {1, {1, 9, 2}}, {2, {1, 2, 9}}, {5, {1, 2, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    LL_clear(&list, nullptr);
    fill({1, 2});
    ListNode* node = LL_insertAt(&list, &values[9], c.position);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data, &values[9]);
    EXPECT_EQ(contents(list), c.expected);
  }
  LL_clear(&list, nullptr);
  ListNode* only = LL_insertAt(&list, &values[4], 7);
  EXPECT_EQ(list.head, only);
  EXPECT_EQ(list.tail, only);
  EXPECT_EQ(contents(list), std::vector<int>({4}));
}

TEST_F(LinkedListTest, InsertAfterCursorFrontOrTail) {
  ListNode* none = nullptr;
  LL_insertAfter(&list, &none, &values[2]);  // empty list
  LL_insertAfter(&list, &none, &values[1]);  // front
  ListNode* tail = list.tail;
  LL_insertAfter(&list, &tail, &values[4]);  // append
  ListNode* middle = list.head->next;
  LL_insertAfter(&list, &middle, &values[3]);
  EXPECT_EQ(contents(list), std::vector<int>({1, 2, 3, 4}));
}

TEST_F(LinkedListTest, RemovalRelinksTheNeighbours) {
  fill({1, 2, 3, 4, 2});
  EXPECT_EQ(LL_remove(&list, &values[2]), &values[2]);  // the first of two
  EXPECT_EQ(contents(list), std::vector<int>({1, 3, 4, 2}));
  EXPECT_EQ(LL_removeAt(&list, 0), &values[1]);
  EXPECT_EQ(LL_removeAt(&list, 2), &values[2]);
  EXPECT_EQ(contents(list), std::vector<int>({3, 4}));
  EXPECT_EQ(LL_removeAt(&list, 2), nullptr);
  EXPECT_EQ(LL_removeAt(&list, -1), nullptr);
  EXPECT_EQ(LL_remove(&list, &values[9]), nullptr);
  EXPECT_EQ(LL_getAt(&list, 1), &values[4]);
  EXPECT_EQ(LL_getAt(&list, -1), nullptr);
  EXPECT_EQ(LL_getAt(&list, LL_count(&list)), nullptr);

  EXPECT_EQ(LL_remove(&list, &values[3]), &values[3]);
  EXPECT_EQ(LL_remove(&list, &values[4]), &values[4]);
  EXPECT_EQ(LL_count(&list), 0);
  ListNode* node = LL_append(&list, &values[5]);
  EXPECT_EQ(list.head, node);
  EXPECT_EQ(list.tail, node);
  EXPECT_EQ(node->prev, nullptr);
  EXPECT_EQ(node->next, nullptr);
}

// Whatever nodes one walk drops (the ends, neighbours, all, none), the rest keep
// their order and links, and the count tells how many went.
TEST_F(LinkedListTest, RemoveIfDropsEveryMatchInOneWalk) {
  struct Case {
    std::vector<int> drop;
    std::vector<int> expected;
  } cases[] = {
      {{}, {1, 2, 3, 4, 5}}, {{1}, {2, 3, 4, 5}}, {{5}, {1, 2, 3, 4}},
      {{2, 3}, {1, 4, 5}},   {{1, 3, 5}, {2, 4}},  {{1, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drop));
    LL_clear(&list, nullptr);
    fill({1, 2, 3, 4, 5});
    const auto dropListed = [](void* data, void* context) {
      const auto& drop = *static_cast<const std::vector<int>*>(context);
      return std::find(drop.begin(), drop.end(), *static_cast<int*>(data)) != drop.end();
    };
    EXPECT_EQ(LL_removeIf(&list, dropListed, const_cast<std::vector<int>*>(&c.drop)),
              static_cast<int32_t>(c.drop.size()));
    EXPECT_EQ(contents(list), c.expected);
    LL_append(&list, &values[9]);
    EXPECT_EQ(list.tail->data, &values[9]);
  }
}

TEST_F(LinkedListTest, MoveToEndMakesTheEntryTheTail) {
  fill({1, 2, 3});
  EXPECT_EQ(LL_moveToEnd(&list, &values[1]), &values[1]);
  EXPECT_EQ(contents(list), std::vector<int>({2, 3, 1}));
  EXPECT_EQ(LL_moveToEnd(&list, &values[3]), &values[3]);
  EXPECT_EQ(contents(list), std::vector<int>({2, 1, 3}));
  EXPECT_EQ(LL_moveToEnd(&list, &values[3]), &values[3]);  // already the tail
  EXPECT_EQ(contents(list), std::vector<int>({2, 1, 3}));
  EXPECT_EQ(LL_moveToEnd(&list, &values[9]), nullptr);
  LL_clear(&list, nullptr);
  EXPECT_EQ(LL_moveToEnd(&list, &values[1]), nullptr);  // nothing to move
  fill({1});
  EXPECT_EQ(LL_moveToEnd(&list, &values[1]), &values[1]);
  EXPECT_EQ(LL_moveToEnd(&list, &values[2]), nullptr);
}

// The node itself goes over: a list whose releaser keeps nothing loses no node.
TEST_F(LinkedListTest, MoveToListCarriesTheNodeToTheOtherTail) {
  fill({1, 2, 3});
  LinkedList other;
  LL_init(&other);
  const ListNode* middle = list.head->next;
  EXPECT_EQ(LL_moveToList(&list, &other, &values[2]), &values[2]);
  EXPECT_EQ(contents(list), std::vector<int>({1, 3}));
  EXPECT_EQ(contents(other), std::vector<int>({2}));
  EXPECT_EQ(other.head, middle);
  EXPECT_EQ(LL_moveToList(&list, &other, &values[1]), &values[1]);
  EXPECT_EQ(LL_moveToList(&list, &other, &values[3]), &values[3]);
  EXPECT_EQ(contents(list), std::vector<int>{});
  EXPECT_EQ(contents(other), std::vector<int>({2, 1, 3}));
  EXPECT_EQ(LL_moveToList(&list, &other, &values[1]), nullptr) << "an empty list holds nothing";
  EXPECT_EQ(LL_moveToList(&other, &list, &values[9]), nullptr);
  EXPECT_EQ(LL_moveToList(&other, &list, &values[3]), &values[3]);
  EXPECT_EQ(contents(list), std::vector<int>({3}));
  LL_clear(&other, nullptr);
}

int greater(void*, void* a, void* b) { return *static_cast<int*>(a) > *static_cast<int*>(b) ? 1 : 0; }
int greaterOrEqual(void*, void* a, void* b) { return *static_cast<int*>(a) >= *static_cast<int*>(b) ? 1 : 0; }
int descendingWhenAsked(void* descending, void* a, void* b) {
  return *static_cast<bool*>(descending) ? greater(nullptr, b, a) : greater(nullptr, a, b);
}

TEST_F(LinkedListTest, BubbleSortSwapsDataAndTellsWhetherAnythingMoved) {
  fill({3, 1, 2});
  std::vector<ListNode*> nodes = {list.head, list.head->next, list.tail};
  EXPECT_EQ(LL_bubbleSort(&list, greater, nullptr), 1);
  EXPECT_EQ(contents(list), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(nodes, std::vector<ListNode*>({list.head, list.head->next, list.tail}));  // nodes stay
  EXPECT_EQ(LL_bubbleSort(&list, greater, nullptr), 0);

  bool descending = true;
  EXPECT_EQ(LL_bubbleSort(&list, descendingWhenAsked, &descending), 1);
  EXPECT_EQ(contents(list), std::vector<int>({3, 2, 1}));

  // A comparator that calls equal data out of order still finishes.
  LL_clear(&list, nullptr);
  fill({2, 2, 1, 2});
  EXPECT_EQ(LL_bubbleSort(&list, greaterOrEqual, nullptr), 1);
  EXPECT_EQ(contents(list), std::vector<int>({1, 2, 2, 2}));

  LL_clear(&list, nullptr);
  EXPECT_EQ(LL_bubbleSort(&list, greater, nullptr), 0);
  fill({5});
  EXPECT_EQ(LL_bubbleSort(&list, greater, nullptr), 0);
}

// Records that sort by key and remember where they came from, so stability shows.
struct Keyed {
  int key;
  int origin;
};
int keyBehind(void*, void* a, void* b) { return static_cast<Keyed*>(a)->key > static_cast<Keyed*>(b)->key ? 1 : 0; }

TEST(LinkedListMergeSort, GivesTheStableOrderOfTheBubbleSortAndTellsWhetherAnythingMoved) {
  // Sizes around the run widths, many equal keys, already sorted and reversed input.
  std::srand(7);
  for (int n : {0, 1, 2, 3, 7, 8, 9, 64, 65, 333}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<Keyed> items(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        items[static_cast<size_t>(i)] = {shape == 0 ? std::rand() % 5 : shape == 1 ? i : n - i, i};
      LinkedList merged, bubbled;
      LL_init(&merged);
      LL_init(&bubbled);
      for (Keyed& k : items) {
        LL_append(&merged, &k);
        LL_append(&bubbled, &k);
      }
      std::vector<Keyed> oracle = items;
      std::stable_sort(oracle.begin(), oracle.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
      const int32_t movedMerge = LL_mergeSort(&merged, keyBehind, nullptr);
      EXPECT_EQ(movedMerge, LL_bubbleSort(&bubbled, keyBehind, nullptr)) << n << " " << shape;
      int i = 0;
      for (ListNode *m = merged.head, *b = bubbled.head; i < n; m = m->next, b = b->next, ++i) {
        ASSERT_EQ(m->data, b->data) << n << " " << shape << " at " << i;
        EXPECT_EQ(static_cast<Keyed*>(m->data)->origin, oracle[static_cast<size_t>(i)].origin);
      }
      EXPECT_EQ(LL_mergeSort(&merged, keyBehind, nullptr), 0);
      LL_clear(&merged, nullptr);
      LL_clear(&bubbled, nullptr);
    }
  }
}

int destroyed[10];
void destroy(void* data) { destroyed[static_cast<int*>(data) - values]++; }
int released;
void countRelease(void* node) {
  released++;
  std::free(node);
}

TEST_F(LinkedListTest, ClearDestroysDataAndReleasesEveryNode) {
  std::fill(std::begin(destroyed), std::end(destroyed), 0);
  released = 0;
  list.releaser = countRelease;
  fill({1, 2});
  LL_append(&list, nullptr);
  fill({1});
  LL_removeAt(&list, 0);
  EXPECT_EQ(released, 1);
  LL_clear(&list, destroy);
  EXPECT_EQ(released, 4);
  EXPECT_EQ(destroyed[1], 1);
  EXPECT_EQ(destroyed[2], 1);
  EXPECT_EQ(LL_count(&list), 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

TEST(LinkedListOnHeap, NodesComeFromTheHeapAndFailCleanlyWhenItIsFull) {
  lvtest::resetCoreState();
  cfg.mem_heap1_kb = 1;
  LinkedList list{};
  list.allocator = MU_allocHeap1;
  ListNode* a = LL_append(&list, &values[1]);
  ListNode* b = LL_append(&list, &values[2]);
  EXPECT_EQ(reinterpret_cast<char*>(b) - reinterpret_cast<char*>(a), 24);  // three pointers
  ASSERT_NE(MU_allocHeap1(1024 - 48), nullptr);
  EXPECT_EQ(LL_append(&list, &values[3]), nullptr);
  EXPECT_EQ(LL_insertAt(&list, &values[3], 0), nullptr);
  EXPECT_EQ(contents(list), std::vector<int>({1, 2}));
  EXPECT_EQ(LL_remove(&list, &values[1]), &values[1]);  // no releaser: the heap keeps it
  EXPECT_EQ(contents(list), std::vector<int>({2}));
  lvtest::resetCoreState();
}

TEST(LinkedListNull, NullListsAnswerNullOrZero) {
  int x = 0;
  EXPECT_EQ(LL_append(nullptr, &x), nullptr);
  EXPECT_EQ(LL_insertAt(nullptr, &x, 0), nullptr);
  EXPECT_EQ(LL_insertAfter(nullptr, nullptr, &x), nullptr);
  EXPECT_EQ(LL_count(nullptr), 0);
  EXPECT_EQ(LL_getAt(nullptr, 0), nullptr);
  EXPECT_EQ(LL_removeAt(nullptr, 0), nullptr);
  EXPECT_EQ(LL_remove(nullptr, &x), nullptr);
  EXPECT_EQ(LL_moveToEnd(nullptr, &x), nullptr);
  EXPECT_EQ(LL_bubbleSort(nullptr, greater, nullptr), 0);
  LL_clear(nullptr, destroy);
  LL_init(nullptr);
  LinkedList noAllocator{};
  EXPECT_EQ(LL_append(&noAllocator, &x), nullptr);
}

}  // namespace
