#include "core/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

bool allZero(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

ptrdiff_t distance(const void* a, const void* b) {
  return static_cast<const char*>(b) - static_cast<const char*>(a);
}

struct HeapOps {
  int id;
  void* (*alloc)(size_t);
  void (*clear)();
  uint32_t ConfigRecord::*kb;
};
const HeapOps heapOps[] = {
    {1, MU_allocHeap1, MU_clearHeap1, &ConfigRecord::mem_heap1_kb},
    {2, MU_allocHeap2, MU_clearHeap2, &ConfigRecord::mem_heap2_kb},
    {3, MU_allocHeap3, MU_clearHeap3, &ConfigRecord::mem_heap3_kb},
    {4, MU_allocHeap4, MU_clearHeap4, &ConfigRecord::mem_heap4_kb},
};

// Reports go to a log in a temporary folder; a fatal exit is recorded, not taken.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "heap_log.txt");
    LOG_enable(true);
    exitCode = 0;
    exitCalls = 0;
    MU_hooks().fatalExit = [](int code) {
      exitCode = code;
      exitCalls++;
    };
  }
  void TearDown() override {
    MU_hooks() = savedHooks;
    lvtest::resetCoreState();
  }
  // Closed first, so that the counts of repeated reports are in it.
  std::string logText() {
    LOG_close();
    return lvtest::readFile(dir.file("heap_log.txt"));
  }

  lvtest::TempDir dir;
  lvtest::ManualClock clock;
  HeapHooks savedHooks = MU_hooks();
  static inline int exitCode, exitCalls;
};

TEST_F(HeapTest, AllocationsRoundToEightBytesAndAreZeroed) {
  for (const HeapOps& heap : heapOps) {
    SCOPED_TRACE(heap.id);
    struct Case {
      size_t size;
      ptrdiff_t step;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {0, 0}, {20, 24}};
    for (const Case& c : cases) {
      char* a = static_cast<char*>(heap.alloc(c.size));
      char* b = static_cast<char*>(heap.alloc(8));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(distance(a, b), c.step) << c.size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    }
    // A clear does not zero; the next allocation of the same memory does.
    heap.clear();
    void* first = heap.alloc(64);
    std::memset(first, 0xAB, 64);
    heap.clear();
    void* again = heap.alloc(64);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(allZero(again, 64));
  }
}

TEST_F(HeapTest, ExhaustionIsReportedOncePerHeap) {
  struct Case {
    int id;
    std::string report;
  } cases[] = {
      {1, "] Out of memory in heap 1 (size: 16 bytes)\n"},
      {2, "] Out of memory in heap 2\n"},
      {3, "] Out of memory in heap 3\n"},
      {4, "Clear Heap 4\nOut of memory in heap 4\n"},  // a plain log line, no time prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const HeapOps& heap = heapOps[c.id - 1];
    cfg.*heap.kb = 1;
    ASSERT_NE(heap.alloc(1024 - 8), nullptr);
    EXPECT_EQ(heap.alloc(9), nullptr);
    EXPECT_EQ(heap.alloc(9), nullptr);
    EXPECT_EQ(heap.alloc(100000), nullptr);
    EXPECT_NE(heap.alloc(8), nullptr);  // what still fits is handed out
    EXPECT_EQ(MU_getHeapUsed(c.id), 1024u);
    EXPECT_EQ(lvtest::timesLogged(logText(), c.report), 1u) << logText();
  }
  // Heap 4's exhaustion never reaches the error reporter.
  EXPECT_EQ(std::string(LOG_lastErrorText()), "Out of memory in heap 3\n");
}

TEST_F(HeapTest, ClearingHeapTwoReArmsEveryReport) {
  cfg.mem_heap1_kb = 1;
  cfg.mem_heap3_kb = 1;
  const std::string heap1 = "Out of memory in heap 1";
  const std::string heap3 = "Out of memory in heap 3";
  EXPECT_EQ(MU_allocHeap1(2048), nullptr);
  EXPECT_EQ(MU_allocHeap3(2048), nullptr);
  MU_clearHeap1();  // re-arms heap 1 only
  EXPECT_EQ(MU_allocHeap1(2048), nullptr);
  EXPECT_EQ(MU_allocHeap3(2048), nullptr);
  EXPECT_EQ(lvtest::timesLogged(logText(), heap1), 2u);
  EXPECT_EQ(lvtest::timesLogged(logText(), heap3), 1u);
  MU_clearHeap2();
  EXPECT_EQ(MU_allocHeap1(2048), nullptr);
  EXPECT_EQ(MU_allocHeap3(2048), nullptr);
  EXPECT_EQ(lvtest::timesLogged(logText(), heap1), 3u);
  EXPECT_EQ(lvtest::timesLogged(logText(), heap3), 2u);
}

TEST_F(HeapTest, HugeRequestsFailInsteadOfWrappingRound) {
  for (size_t size : {SIZE_MAX, SIZE_MAX - 6, (size_t{1} << 32) + 8, size_t{UINT32_MAX}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(MU_allocHeap1(size), nullptr);
    EXPECT_EQ(MU_allocUtil(size), nullptr);
    EXPECT_EQ(MU_getHeapUsed(1), 0u);
  }
}

TEST_F(HeapTest, BlocksTheSystemRefusesEndTheProcessOnlyForHeapsOneAndTwo) {
  struct Case {
    int id;
    const char* report;
    bool fatal;
  } cases[] = {
      {1, "Failed to initialize heap 1!\n", true},
      {2, "Failed to initialize heap 2!\n", true},
      {3, "Failed to initialize heap 3!\n Size: 4194304 KB\n", false},
      {4, "Failed to initialize heap 4!\n Size: 4194304 KB\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const HeapOps& heap = heapOps[c.id - 1];
    cfg.*heap.kb = 4194304;  // 4 GB: more than a heap can address
    exitCalls = exitCode = 0;
    EXPECT_EQ(heap.alloc(8), nullptr);
    EXPECT_EQ(heap.alloc(8), nullptr);  // tries again and reports again
    EXPECT_STREQ(LOG_lastErrorText(), c.report);
    EXPECT_EQ(exitCalls, c.fatal ? 2 : 0);
    EXPECT_EQ(exitCode, c.fatal ? -1 : 0);
    EXPECT_EQ(lvtest::timesLogged(logText(), c.report), 2u);
  }
}

TEST_F(HeapTest, HeapOnePositionRewindsAndZeroesWhatLayBehind) {
  ASSERT_NE(MU_allocHeap1(16), nullptr);
  uint32_t saved = MU_getHeapPosition();
  EXPECT_EQ(saved, 4u);  // counted in 4-byte words
  auto* dialog = static_cast<unsigned char*>(MU_allocHeap1(40));
  std::memset(dialog, 0xCD, 40);

  MU_setHeapPosition(MU_getHeapPosition());
  MU_setHeapPosition(MU_getHeapPosition() + 100);
  EXPECT_EQ(MU_getHeapPosition(), saved + 10);  // at or beyond: unchanged
  EXPECT_EQ(dialog[0], 0xCD);

  MU_setHeapPosition(saved);
  EXPECT_EQ(MU_getHeapPosition(), saved);
  EXPECT_TRUE(allZero(dialog, 40));
  EXPECT_EQ(MU_allocHeap1(8), dialog);
  // The high-water mark keeps everything allocated since the clear.
  EXPECT_EQ(MU_getHeapMaxUsed(1), 16u + 40u + 8u);
}

TEST_F(HeapTest, TheKeptPartOfHeapOneOutlivesClearsAndRewinds) {
  cfg.mem_heap1_kb = 1;
  auto* kept = static_cast<unsigned char*>(MU_allocHeap1(24));
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 0xAB, 24);
  MU_keepHeap1();
  EXPECT_EQ(MU_getHeapPosition(), 0u);
  EXPECT_EQ(MU_getHeapUsed(1), 0u);
  EXPECT_EQ(MU_getHeapSize(1), 1024u - 24u);

  auto* page = static_cast<unsigned char*>(MU_allocHeap1(16));
  EXPECT_EQ(page, kept + 24);
  MU_setHeapPosition(0);
  MU_clearHeap1();
  EXPECT_EQ(MU_allocHeap1(8), page) << "a clear goes back to the kept part's end, not the block's start";
  EXPECT_EQ(kept[0], 0xAB);
  EXPECT_EQ(kept[23], 0xAB);
  // The page's heap ends where the block ends.
  EXPECT_EQ(MU_allocHeap1(1024 - 24 - 8 + 8), nullptr);
  EXPECT_NE(MU_allocHeap1(1024 - 24 - 8), nullptr);

  MU_releaseKeptHeap1();
  EXPECT_EQ(MU_getHeapSize(1), 1024u);
  EXPECT_EQ(MU_allocHeap1(8), kept);
  EXPECT_TRUE(allZero(kept, 8));
}

TEST_F(HeapTest, UtilReallocKeepsSmallerBlocksAndCopiesIntoLargerOnes) {
  auto* block = static_cast<char*>(MU_allocUtil(32));
  std::memset(block, 'r', 32);
  EXPECT_EQ(MU_reallocUtil(block, 31), block);
  EXPECT_EQ(MU_reallocUtil(block, 8), block);
  struct Case {
    size_t newSize;
  } cases[] = {{32}, {33}, {4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newSize);
    auto* copy = static_cast<char*>(MU_reallocUtil(block, c.newSize));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, block);
    EXPECT_EQ(std::memcmp(copy, block, 32), 0);
  }
  // An older block is found in the table too.
  EXPECT_EQ(MU_reallocUtil(block, 16), block);
  EXPECT_NE(MU_reallocUtil(nullptr, 8), nullptr);
  char unknown[8];
  void* fresh = MU_reallocUtil(unknown, 8);
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, static_cast<void*>(unknown));
}

TEST_F(HeapTest, ZeroSizeUtilBlockGrowsInPlace) {
  void* empty = MU_allocUtil(0);
  void* next = MU_allocUtil(24);
  EXPECT_EQ(next, empty);
  EXPECT_EQ(MU_utilBlockCount(), 1);
  EXPECT_EQ(MU_reallocUtil(next, 16), next);  // recorded with 24 bytes
}

// A full block table ends a decode as an exhausted heap does: one report, then
// nothing more until the next clear (a drawing of thousands of shapes used to log
// a line for every block past the table).
TEST_F(HeapTest, AFullBlockTableAnswersNullWithOneReportUntilTheClear) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    MU_clearUtilHeap();
    void* last = nullptr;
    for (int i = 0; i < MU_UTIL_MAX_BLOCKS; ++i) last = MU_allocUtil(8);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(MU_utilBlockCount(), MU_UTIL_MAX_BLOCKS);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(MU_allocUtil(8), nullptr);
    EXPECT_EQ(MU_callocUtil(16), nullptr);
    EXPECT_EQ(MU_allocUtil(0), nullptr);
    EXPECT_EQ(MU_reallocUtil(last, 64), nullptr);
    EXPECT_EQ(MU_reallocUtil(last, 4), last) << "a tracked block still shrinks in place";
    EXPECT_EQ(MU_utilBlockCount(), MU_UTIL_MAX_BLOCKS);
    EXPECT_EQ(lvtest::timesLogged(logText(), "Too many pointers allocated in util heap\n"), size_t(round));
  }
  MU_clearUtilHeap();
  EXPECT_NE(MU_allocUtil(8), nullptr);
}

// Whether every word of the util heap is zero.
bool utilHeapAllZero() {
  const MuHeap* h = MU_heap(6);
  for (uint32_t i = 0; i < h->capacityWords; ++i)
    if (h->base[i] != 0) return false;
  return true;
}

// Scratch behind a mark goes back whole: its bytes zero again, its blocks out of the
// table, so the next block lands where it began. A release after a clear, or after a
// block in front of the mark grew into it, gives nothing back.
TEST_F(HeapTest, UtilScratchGoesBackToItsMark) {
  MU_clearUtilHeap();
  auto* kept = static_cast<uint8_t*>(MU_allocUtil(16));
  ASSERT_NE(kept, nullptr);
  const MuUtilMark mark = MU_utilMark();
  const int32_t blocks = MU_utilBlockCount();
  auto* scratch = static_cast<uint8_t*>(MU_allocUtil(64));
  ASSERT_NE(scratch, nullptr);
  std::memset(scratch, 0xAB, 64);
  for (int i = 0; i < 100; ++i) ASSERT_NE(MU_allocUtil(8), nullptr);
  MU_utilRelease(mark);
  EXPECT_EQ(MU_utilBlockCount(), blocks);
  auto* again = static_cast<uint8_t*>(MU_callocUtil(64));
  EXPECT_EQ(again, scratch);
  EXPECT_EQ(std::count(again, again + 64, 0), 64) << "handed out zero, as util memory always is";
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());

  // A clear between the mark and its release.
  const MuUtilMark early = MU_utilMark();
  ASSERT_NE(MU_allocUtil(8), nullptr);
  MU_clearUtilHeap();
  auto* after = MU_allocUtil(8);
  MU_utilRelease(early);
  EXPECT_EQ(MU_utilBlockCount(), 1);
  EXPECT_NE(MU_allocUtil(8), after);

  // The last block before the mark grew in place past it.
  MU_clearUtilHeap();
  void* zero = MU_allocUtil(0);
  const MuUtilMark grown = MU_utilMark();
  EXPECT_EQ(MU_reallocUtil(zero, 32), zero);
  MU_utilRelease(grown);
  EXPECT_EQ(MU_utilBlockCount(), 1);
  EXPECT_NE(MU_allocUtil(8), zero);
}

// Clearing stops at the furthest block handed out since the last clear, so a
// large use followed by a small one must still leave nothing behind.
TEST_F(HeapTest, ClearedUtilHeapIsZeroWhereverEarlierBlocksReached) {
  cfg.mem_utils_kb = 1024;
  MU_clearUtilHeap();
  std::memset(MU_allocUtil(500 * 1024), 0xAB, 500 * 1024);
  std::memset(MU_allocUtil(16), 0xCD, 16);
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());
  std::memset(MU_allocUtil(32), 0xEF, 32);
  // A realloc copy and an untracked grow stay inside the handed-out part.
  auto* grown = static_cast<uint8_t*>(MU_reallocUtil(MU_allocUtil(8), 4096));
  ASSERT_NE(grown, nullptr);
  std::memset(grown, 0x11, 4096);
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());
  EXPECT_EQ(MU_utilBlockCount(), 0);
}

// A block its user left zero is skipped by the next clear; everything around
// it is still cleared, and a range the heap never handed out is not taken.
TEST_F(HeapTest, ClearSkipsOnlyTheBlockLeftZero) {
  cfg.mem_utils_kb = 1024;
  MU_clearUtilHeap();
  auto* before = static_cast<uint8_t*>(MU_allocUtil(24));
  auto* kept = static_cast<uint8_t*>(MU_allocUtil(4096));
  auto* after = static_cast<uint8_t*>(MU_allocUtil(40));
  std::memset(before, 0xAB, 24);
  std::memset(kept, 0xCD, 4096);
  std::memset(after, 0xEF, 40);
  std::memset(kept, 0, 4096);
  MU_utilLeftZero(kept, 4096);
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());

  // Named past the end of use: not taken, the whole block is cleared.
  auto* block = static_cast<uint8_t*>(MU_allocUtil(64));
  std::memset(block, 0x5A, 64);
  MU_utilLeftZero(block, 128);
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());
}

// Several blocks left zero, named in any order, are all skipped and the blocks
// between them cleared; a range past those the heap keeps is not taken.
TEST_F(HeapTest, ClearSkipsEveryBlockLeftZero) {
  cfg.mem_utils_kb = 1024;
  MU_clearUtilHeap();
  std::vector<uint8_t*> blocks;
  auto size = [](int i) { return 64 + 8 * size_t(i); };
  for (int i = 0; i < 2 * MU_UTIL_ZERO_RANGES + 1; ++i) {
    blocks.push_back(static_cast<uint8_t*>(MU_allocUtil(size(i))));
    std::memset(blocks.back(), 0x40 + i, size(i));
  }
  for (int i = 2 * MU_UTIL_ZERO_RANGES - 1; i >= 1; i -= 2) {
    std::memset(blocks[size_t(i)], 0, size(i));
    MU_utilLeftZero(blocks[size_t(i)], size(i));
  }
  MU_utilLeftZero(blocks[0], size(0));  // one too many: the block is cleared
  MU_clearUtilHeap();
  EXPECT_TRUE(utilHeapAllZero());
}

TEST_F(HeapTest, UtilHeapTooSmallForItsTableFailsEveryAllocation) {
  cfg.mem_utils_kb = 64;
  EXPECT_EQ(MU_allocUtil(8), nullptr);
  EXPECT_EQ(MU_allocUtil(8), nullptr);
  EXPECT_EQ(lvtest::timesLogged(logText(), "Out of memory in util heap\n"), 1u);
  MU_clearUtilHeap();  // re-arms the util report
  EXPECT_EQ(MU_allocUtil(8), nullptr);
  EXPECT_EQ(lvtest::timesLogged(logText(), "Out of memory in util heap\n"), 2u);
}

TEST_F(HeapTest, FiguresAnswerZeroForUnknownHeaps) {
  MU_hooks().languageHeapUsed = [] { return 300u; };
  MU_hooks().languageHeapSize = [] { return 2048u * 1024; };
  cfg.mem_heap2_kb = 2;
  ASSERT_NE(MU_allocHeap2(20), nullptr);
  struct Case {
    int id;
    uint32_t used, size;
  } cases[] = {{2, 24, 2048}, {7, 300, 2048 * 1024}, {5, 0, 0}, {0, 0, 0}, {8, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(MU_getHeapUsed(c.id), c.used);
    EXPECT_EQ(MU_getHeapSize(c.id), c.size);
  }
  char text[64];
  MU_heap2UsageText(text);
  EXPECT_STREQ(text, "24/2048");
  MU_heap4UsageText(text);  // not taken yet: the configured size
  EXPECT_STREQ(text, "0/10485760");
}

TEST_F(HeapTest, HeapTwoHandsOutDisjointBlocksToConcurrentThreads) {
  constexpr int perThread = 2000;
  std::vector<uint32_t*> blocks[2];
  auto work = [&](int t) {
    for (int i = 0; i < perThread; ++i) {
      auto* p = static_cast<uint32_t*>(MU_allocHeap2(16));
      p[0] = static_cast<uint32_t>(t);
      p[3] = static_cast<uint32_t>(i);
      blocks[t].push_back(p);
      MU_getHeapUsed(2);
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  std::set<uint32_t*> distinct;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < perThread; ++i) {
      uint32_t* p = blocks[t][i];
      distinct.insert(p);
      EXPECT_EQ(p[0], static_cast<uint32_t>(t));
      EXPECT_EQ(p[3], static_cast<uint32_t>(i));
    }
  EXPECT_EQ(distinct.size(), 2u * perThread);
  EXPECT_EQ(MU_getHeapUsed(2), 2u * perThread * 16);
}

TEST(OsMutexTest, ReentrantForItsHolder) {
  OsMutex mutex;
  EXPECT_EQ(os_mut_wait(&mutex), 0);
  EXPECT_EQ(os_mut_wait(&mutex), 0);
  EXPECT_EQ(os_mut_release(&mutex), 0);
  EXPECT_EQ(os_mut_release(&mutex), 0);
  EXPECT_EQ(os_mut_release(&mutex), -1);  // no longer held
  EXPECT_EQ(os_mut_wait(nullptr), -1);
  EXPECT_EQ(os_mut_release(nullptr), -1);
}

TEST(OsMutexTest, ExcludesOtherThreads) {
  OsMutex mutex;
  // A thread that does not hold it cannot release it.
  ASSERT_EQ(os_mut_wait(&mutex), 0);
  int32_t foreignRelease = 0;
  std::thread([&] { foreignRelease = os_mut_release(&mutex); }).join();
  EXPECT_EQ(foreignRelease, -1);
  EXPECT_EQ(os_mut_release(&mutex), 0);

  // Unprotected read-modify-write steps lose updates unless the holders exclude each other.
  constexpr int threads = 4, rounds = 5000;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < rounds; ++i) {
      os_mut_wait(&mutex);
      os_mut_wait(&mutex);
      long seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
      os_mut_release(&mutex);
      os_mut_release(&mutex);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(counter, threads * rounds);
}

}  // namespace
