#pragma once
// Bump heaps: one block per heap, taken once, handed out front to back and emptied
// as a whole. Heap 1 holds the current page, heap 2 the visualization, heap 3
// converter and paint scratch, heap 4 trend buffers; the util heap serves one
// image decode at a time. Allocations round up to 8 bytes (pointers and doubles
// stay aligned on 64-bit) and heaps 1-4 hand out zeroed memory.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr uint32_t MU_ALIGN = 8;
constexpr int32_t MU_UTIL_MAX_BLOCKS = 20000;

struct MuHeap {
  uint32_t* base;
  uint32_t capacityWords;  // 4-byte words
  uint32_t usedWords;
  uint32_t allocatedBytes;
  uint32_t maxAllocatedBytes;
};

struct UtilBlock {
  uint32_t* start;
  uint32_t size;
};

// Allocator callback type handed to hash tables, lists and trend records.
using MuAllocator = void* (*)(size_t size);

void* MU_allocHeap1(size_t size);
void* MU_allocHeap2(size_t size);
void* MU_allocHeap3(size_t size);
void* MU_allocHeap4(size_t size);
void MU_clearHeap1();
void MU_clearHeap2();
void MU_clearHeap3();
void MU_clearHeap4();
uint32_t MU_getHeapPosition();
void MU_setHeapPosition(uint32_t position);
// Moves heap 1's base past what it holds now: that part survives every clear of
// heap 1 (a frame page's objects), and positions count from the new base.
void MU_keepHeap1();
// Heap 1's base back to the start of its block; the heap is emptied.
void MU_releaseKeptHeap1();

void MU_clearUtilHeap();
void* MU_allocUtil(size_t size);
void* MU_callocUtil(size_t size);
void* MU_reallocUtil(void* pointer, size_t newSize);
// The caller has set these bytes of what it was handed back to zero: the next
// clear need not zero them again. Up to MU_UTIL_ZERO_RANGES ranges between two
// clears; calls beyond them, or naming bytes not handed out, are ignored.
constexpr int32_t MU_UTIL_ZERO_RANGES = 4;
void MU_utilLeftZero(const void* pointer, size_t size);
// A place in the util heap to give scratch back to: what is handed out behind it
// (a shape's pen and outline) is released whole by MU_utilRelease, zeroed again, its
// blocks out of the table, so a drawing of thousands of shapes does not run out of
// blocks. Nothing handed out behind the mark may be used after the release.
struct MuUtilMark {
  uint32_t usedWords = 0;
  int32_t blockCount = 0;
  uint32_t lastBlockStart = 0;
  uint32_t lastBlockSize = 0;
  uint32_t allocatedBytes = 0;
  uint32_t clears = 0;  // of the util heap when the mark was taken
  bool valid = false;
};
MuUtilMark MU_utilMark();
// Does nothing when the heap was cleared since the mark or a block in front of the
// mark changed its size.
void MU_utilRelease(const MuUtilMark& mark);
// How often the block table ran full (MU_UTIL_MAX_BLOCKS handed out since a
// clear) since the program started: a caller compares it before and after a task
// to tell that cause from a heap without room.
uint32_t MU_utilTableFullCount();

// Figures in bytes: id 1-4 heaps, 6 util heap, 7 language heap; other ids 0.
uint32_t MU_getHeapUsed(int id);
uint32_t MU_getHeapSize(int id);
// High-water mark of the bytes handed out (for id 7 the language heap's mark).
uint32_t MU_getHeapMaxUsed(int id);
// How often heap id (1-4) was cleared since the program started (never reset): a
// holder of records on a heap that differs from the count it took them under knows
// they are gone.
uint32_t MU_heapClears(int id);
void MU_heap1UsageText(char* buffer);
void MU_heap2UsageText(char* buffer);
void MU_heap3UsageText(char* buffer);
void MU_heap4UsageText(char* buffer);

// Services of later modules that the heaps call.
struct HeapHooks {
  // Forgets the keyboard focus-link list, whose nodes live in heap 1.
  void (*onHeap1Cleared)();
  // Re-arms the language heap's report and resets the UDP station search (state in heap 2).
  void (*onHeap2Cleared)();
  // Before heap 3 or heap 4 is emptied: the trend point lists on it are forgotten.
  void (*beforeHeap3Cleared)();
  void (*beforeHeap4Cleared)();
  // Language heap figures for ids 7.
  uint32_t (*languageHeapUsed)();
  uint32_t (*languageHeapSize)();
  // True while the current page is a CoDeSys V3 web visualization.
  bool (*isCds3Page)();
  // Ends the process when an essential heap cannot be created (tests replace it).
  void (*fatalExit)(int code);
};
HeapHooks& MU_hooks();

// Inspection for tests: heap n (1-4) or the util heap (6); an empty record for other ids.
const MuHeap* MU_heap(int id);
int32_t MU_utilBlockCount();
// Releases every block and resets all state (tests).
void MU_resetAll();

// OS mutex: re-entrant for its holder, created with its owner, never destroyed.
// The holder is remembered so that a release by any other thread fails cleanly.
struct OsMutex {
  std::recursive_mutex mutex;
  std::atomic<std::thread::id> owner{};
  uint32_t depth = 0;  // touched only by the holder
};

// Waits without time limit. 0 acquired, 1000 time-out, -1 failure.
int32_t os_mut_wait(OsMutex* mutex);
// 0 released, -1 failure (also when the calling thread does not hold it).
int32_t os_mut_release(OsMutex* mutex);
