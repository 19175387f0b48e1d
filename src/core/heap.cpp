#include "core/heap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "core/config_record.h"
#include "core/log.h"

namespace {

constexpr int UTIL_ID = 6;
constexpr uint32_t WORD = 4;

void noHook() {}
uint32_t noFigure() { return 0; }
bool notCds3() { return false; }
void exitProcess(int code) { std::exit(code); }

HeapHooks hooks{noHook, noHook, noHook, noHook, noFigure, noFigure, notCds3, exitProcess};

struct BlockDeleter {
  void operator()(uint32_t* p) const { std::free(p); }
};

struct HeapSlot {
  MuHeap heap{};
  std::unique_ptr<uint32_t, BlockDeleter> block;
};

struct HeapState {
  HeapSlot heaps[5];  // 1-4, index 0 is the util heap
  // Bit n-1 for heap n, bit 4 for the util heap. Atomic: heap 2's thread and the
  // worker set and clear bits of the one word at the same time.
  std::atomic<uint32_t> outOfMemoryBits{0};
  uint32_t utilLastBlockStart = 0;
  // The util heap's end of use since it was last cleared; images clear it per
  // file, and clearing the whole heap each time cost more than the drawing.
  uint32_t utilDirtyWords = 0;
  uint32_t utilTableFullCount = 0;
  uint32_t utilClears = 0;
  // Word ranges [from, to) that were handed out and left zero again by their
  // users: the next clear skips them.
  struct ZeroRange {
    uint32_t from, to;
  };
  ZeroRange utilZero[MU_UTIL_ZERO_RANGES] = {};
  int32_t utilZeroCount = 0;
  uint32_t utilTableWords = 0;
  int32_t utilBlockCount = 0;
  UtilBlock* utilTable = nullptr;
};
HeapState state;
const MuHeap noHeap{};

// A CO created by the web server's remote call can land in heap 2 while the
// worker allocates there; heap 2 is therefore guarded. Lock order: this mutex
// may be held while logging, so the logger never touches heap 2 under its lock.
std::recursive_mutex heap2Mutex;

bool isHeapId(int id) { return (id >= 1 && id <= 4) || id == UTIL_ID; }
uint32_t bitOf(int id) { return id == UTIL_ID ? 0x10u : (1u << (id - 1)); }
HeapSlot& slotOf(int id) { return state.heaps[id == UTIL_ID ? 0 : id]; }

// No heap reaches 4 GB; a larger request must not wrap round to a small block.
uint64_t roundUp(size_t size) {
  if (size > UINT32_MAX) return uint64_t{UINT32_MAX} + 1;
  return (static_cast<uint64_t>(size) + MU_ALIGN - 1) & ~static_cast<uint64_t>(MU_ALIGN - 1);
}

bool fits(const MuHeap& h, uint64_t bytes) {
  return static_cast<uint64_t>(h.usedWords) + bytes / WORD <= h.capacityWords;
}

uint32_t configuredKb(int id) {
  auto orDefault = [](uint32_t v, uint32_t d) { return v != 0 ? v : d; };
  switch (id) {
    case 1: return orDefault(cfg.mem_heap1_kb, 10240);
    case 2: return orDefault(cfg.mem_heap2_kb, 10240);
    case 3: return orDefault(cfg.mem_heap3_kb, 40960);
    case 4: return orDefault(cfg.mem_heap4_kb, 10240);
    default: return orDefault(cfg.mem_utils_kb, 10240);
  }
}

// Takes the heap's block at first use; false when the system refused it.
bool takeBlock(int id) {
  HeapSlot& slot = slotOf(id);
  if (slot.block) return true;
  uint32_t kb = configuredKb(id);
  uint64_t bytes = static_cast<uint64_t>(kb) * 1024;
  if (bytes > UINT32_MAX) return false;
  // calloc leaves untouched pages unmapped, so a large heap costs nothing until used.
  slot.block.reset(static_cast<uint32_t*>(std::calloc(bytes / WORD, WORD)));
  if (!slot.block) return false;
  slot.heap.base = slot.block.get();
  slot.heap.capacityWords = kb * 256;
  return true;
}

void resetPosition(int id) {
  MuHeap& h = slotOf(id).heap;
  h.usedWords = 0;
  h.allocatedBytes = 0;
}

void countAllocation(MuHeap& h, uint64_t bytes) {
  h.usedWords += static_cast<uint32_t>(bytes / WORD);
  h.allocatedBytes += static_cast<uint32_t>(bytes);
  if (h.allocatedBytes > h.maxAllocatedBytes) h.maxAllocatedBytes = h.allocatedBytes;
}

std::atomic<uint32_t> clearCounts[5];

void clearHeap(int id) {
  // The first take of a heap's block is no clear: nothing was held on it.
  if (id >= 1 && id <= 4 && slotOf(id).block) clearCounts[id].fetch_add(1);
  if (id == 3) hooks.beforeHeap3Cleared();
  if (id == 4) hooks.beforeHeap4Cleared();
  switch (id) {
    case 1:
      if (cfg.debug_level > 1) LOG_print(0, "Clear Heap 1\n");
      break;
    case 2:
      if (cfg.debug_level > 1) LOG_print(0, "Clear Heap 2\n");
      break;
    case 3:
      if (!hooks.isCds3Page()) LOG_print(0, "Clear Heap 3\n");
      break;
    case 4:
      LOG_print(0, "Clear Heap 4\n");
      break;
  }
  if (!takeBlock(id)) {
    if (id == 1) LOG_error(0, "Failed to initialize heap 1!\n");
    if (id == 2) LOG_error(0, "Failed to initialize heap 2!\n");
    if (id == 3) LOG_errorInt(0, "Failed to initialize heap 3!\n Size: %u KB\n", configuredKb(id));
    if (id == 4) LOG_errorInt(0, "Failed to initialize heap 4!\n Size: %u KB\n", configuredKb(id));
    if (id <= 2) hooks.fatalExit(-1);
    return;
  }
  resetPosition(id);
  if (id == 2) {
    state.outOfMemoryBits.store(0);
  } else {
    state.outOfMemoryBits.fetch_and(~bitOf(id));
  }
  if (id == 1) hooks.onHeap1Cleared();
  if (id == 2) hooks.onHeap2Cleared();
}

void reportOutOfMemory(int id, uint64_t size) {
  uint32_t shown = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  switch (id) {
    case 1: LOG_errorInt(0, "Out of memory in heap 1 (size: %u bytes)\n", shown); break;
    case 2: LOG_error(0, "Out of memory in heap 2\n"); break;
    case 3: LOG_error(0, "Out of memory in heap 3\n"); break;
    case 4: LOG_print(0, "Out of memory in heap 4\n"); break;
    default: LOG_error(0, "Out of memory in util heap\n"); break;
  }
}

// Reports an exhaustion unless this heap's report is already out.
void exhausted(int id, uint64_t size) {
  uint32_t bit = bitOf(id);
  if (state.outOfMemoryBits.fetch_or(bit) & bit) return;
  reportOutOfMemory(id, size);
}

void* allocFrom(int id, size_t size) {
  HeapSlot& slot = slotOf(id);
  if (!slot.block) {
    clearHeap(id);
    if (!slot.block) return nullptr;
  }
  MuHeap& h = slot.heap;
  uint64_t bytes = roundUp(size);
  if (!fits(h, bytes)) {
    exhausted(id, bytes);
    return nullptr;
  }
  // Zero already: the heap's block starts zeroed and clears zero what was used.
  uint32_t* p = h.base + h.usedWords;
  countAllocation(h, bytes);
  std::memset(p, 0, bytes);
  return p;
}

// Zeroes a block of whole 8-byte units; small ones with plain stores, since most
// blocks are a few words and a library call costs more than the stores.
void zero(uint32_t* p, uint32_t words) {
  auto* q = reinterpret_cast<uint64_t*>(p);
  switch (words / 2) {
    case 16: q[15] = 0; [[fallthrough]];
    case 15: q[14] = 0; [[fallthrough]];
    case 14: q[13] = 0; [[fallthrough]];
    case 13: q[12] = 0; [[fallthrough]];
    case 12: q[11] = 0; [[fallthrough]];
    case 11: q[10] = 0; [[fallthrough]];
    case 10: q[9] = 0; [[fallthrough]];
    case 9: q[8] = 0; [[fallthrough]];
    case 8: q[7] = 0; [[fallthrough]];
    case 7: q[6] = 0; [[fallthrough]];
    case 6: q[5] = 0; [[fallthrough]];
    case 5: q[4] = 0; [[fallthrough]];
    case 4: q[3] = 0; [[fallthrough]];
    case 3: q[2] = 0; [[fallthrough]];
    case 2: q[1] = 0; [[fallthrough]];
    case 1: q[0] = 0; [[fallthrough]];
    case 0: break;
    default: std::memset(p, 0, static_cast<size_t>(words) * WORD); break;
  }
}

// Finds a tracked util block by its start: the latest first, then by bisection.
int findUtilBlock(const void* pointer) {
  int count = state.utilBlockCount;
  if (count == 0) return -1;
  if (state.utilTable[count - 1].start == pointer) return count - 1;
  std::less<const void*> before;
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const void* start = state.utilTable[mid].start;
    if (start == pointer) return mid;
    if (before(start, pointer))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

}  // namespace

HeapHooks& MU_hooks() { return hooks; }

void* MU_allocHeap1(size_t size) {
  // The page reader allocates a dozen small records per object: those take
  // the short path, first use and exhaustion the general one.
  MuHeap& h = state.heaps[1].heap;
  if (h.base != nullptr && size <= MU_ALIGN * 4096) {
    const uint32_t words = static_cast<uint32_t>((size + MU_ALIGN - 1) / MU_ALIGN) * (MU_ALIGN / WORD);
    if (words <= h.capacityWords - h.usedWords) {
      uint32_t* p = h.base + h.usedWords;
      countAllocation(h, uint64_t{words} * WORD);
      zero(p, words);
      return p;
    }
  }
  return allocFrom(1, size);
}
void* MU_allocHeap2(size_t size) {
  std::lock_guard lock(heap2Mutex);
  return allocFrom(2, size);
}
void* MU_allocHeap3(size_t size) { return allocFrom(3, size); }
void* MU_allocHeap4(size_t size) { return allocFrom(4, size); }

void MU_clearHeap1() { clearHeap(1); }
void MU_clearHeap2() {
  std::lock_guard lock(heap2Mutex);
  clearHeap(2);
}
void MU_clearHeap3() { clearHeap(3); }
void MU_clearHeap4() { clearHeap(4); }

uint32_t MU_getHeapPosition() { return state.heaps[1].heap.usedWords; }

void MU_setHeapPosition(uint32_t position) {
  if (cfg.debug_level > 1) LOG_printFormatted(0, "-- MU_setHeapPosition(%u) --\n", position);
  MuHeap& h = state.heaps[1].heap;
  if (position >= h.usedWords) return;
  std::memset(h.base + position, 0, static_cast<size_t>(h.usedWords - position) * WORD);
  h.usedWords = position;
}

void MU_keepHeap1() {
  MuHeap& h = state.heaps[1].heap;
  if (h.base == nullptr) return;
  h.base += h.usedWords;
  h.capacityWords -= h.usedWords;
  h.usedWords = 0;
  h.allocatedBytes = 0;
}

void MU_releaseKeptHeap1() {
  HeapSlot& slot = state.heaps[1];
  if (slot.block && slot.heap.base != slot.block.get()) {
    slot.heap.capacityWords += static_cast<uint32_t>(slot.heap.base - slot.block.get());
    slot.heap.base = slot.block.get();
  }
  clearHeap(1);
}

void MU_clearUtilHeap() {
  if (!takeBlock(UTIL_ID)) {
    LOG_errorInt(0, "Failed to initialize util heap!\n Size: %u KB\n", configuredKb(UTIL_ID));
    return;
  }
  MuHeap& h = slotOf(UTIL_ID).heap;
  // Only the table's used entries and the blocks handed out behind it can be
  // other than zero.
  if (state.utilTable != nullptr)
    std::memset(state.utilTable, 0, sizeof(UtilBlock) * static_cast<size_t>(state.utilBlockCount));
  const uint32_t dirty = std::min(state.utilDirtyWords, h.capacityWords);
  auto zero = [&](uint32_t from, uint32_t to) {
    if (to > from) std::memset(h.base + from, 0, static_cast<size_t>(to - from) * WORD);
  };
  // The gaps between the ranges left zero, in address order.
  HeapState::ZeroRange* ranges = state.utilZero;
  const int32_t count = state.utilZeroCount;
  for (int32_t i = 1; i < count; ++i)
    for (int32_t k = i; k > 0 && ranges[k].from < ranges[k - 1].from; --k) std::swap(ranges[k], ranges[k - 1]);
  uint32_t at = state.utilTableWords;
  for (int32_t i = 0; i < count; ++i) {
    if (ranges[i].to > dirty) continue;  // not handed out since the clear before
    zero(at, std::min(ranges[i].from, dirty));
    at = std::max(at, ranges[i].to);
  }
  zero(at, dirty);
  state.utilZeroCount = 0;
  state.utilDirtyWords = 0;
  ++state.utilClears;
  resetPosition(UTIL_ID);
  state.utilLastBlockStart = 0;
  state.utilBlockCount = 0;
  state.outOfMemoryBits.fetch_and(~bitOf(UTIL_ID));
  // The block table is the heap's first part and is not tracked in itself.
  uint64_t tableBytes = roundUp(sizeof(UtilBlock) * MU_UTIL_MAX_BLOCKS);
  if (!fits(h, tableBytes)) {
    state.utilTable = nullptr;
    state.utilTableWords = h.capacityWords;
    h.usedWords = h.capacityWords;
    return;
  }
  state.utilTable = reinterpret_cast<UtilBlock*>(h.base);
  state.utilTableWords = static_cast<uint32_t>(tableBytes / WORD);
  h.usedWords = state.utilTableWords;
}

void* MU_allocUtil(size_t size) {
  HeapSlot& slot = slotOf(UTIL_ID);
  MuHeap& heap = slot.heap;
  const uint64_t rounded = roundUp(size);
  // The usual block, first: it fits, is tracked, and follows one that moved the
  // position (the table exists only while the heap's block does).
  if (state.utilTable != nullptr && heap.usedWords != state.utilLastBlockStart &&
      state.utilBlockCount < MU_UTIL_MAX_BLOCKS && fits(heap, rounded)) {
    uint32_t* start = heap.base + heap.usedWords;
    state.utilTable[state.utilBlockCount++] = UtilBlock{start, static_cast<uint32_t>(rounded)};
    state.utilLastBlockStart = heap.usedWords;
    countAllocation(heap, rounded);
    if (heap.usedWords > state.utilDirtyWords) state.utilDirtyWords = heap.usedWords;
    return start;
  }
  if (!slot.block) {
    MU_clearUtilHeap();
    if (!slot.block) return nullptr;
  }
  if (state.utilTable == nullptr || !fits(heap, rounded)) {
    exhausted(UTIL_ID, rounded);
    return nullptr;
  }
  uint32_t* start = heap.base + heap.usedWords;
  UtilBlock* last = state.utilBlockCount > 0 ? &state.utilTable[state.utilBlockCount - 1] : nullptr;
  if (heap.usedWords == state.utilLastBlockStart) {
    // Only a zero-size block leaves the position where it started; it grows in
    // place. An untracked block there must not resize the last tracked one.
    if (last != nullptr && last->start == start) last->size = static_cast<uint32_t>(rounded);
  } else if (state.utilBlockCount < MU_UTIL_MAX_BLOCKS) {
    state.utilTable[state.utilBlockCount++] = UtilBlock{start, static_cast<uint32_t>(rounded)};
  } else {
    // A full table ends the decode as an exhausted heap does: one report, then
    // nulls until the next clear.
    const uint32_t bit = bitOf(UTIL_ID);
    if ((state.outOfMemoryBits.fetch_or(bit) & bit) == 0) {
      ++state.utilTableFullCount;
      LOG_error(0, "Too many pointers allocated in util heap\n");
    }
    return nullptr;
  }
  state.utilLastBlockStart = heap.usedWords;
  countAllocation(heap, rounded);
  state.utilDirtyWords = std::max(state.utilDirtyWords, heap.usedWords);
  return start;
}

MuUtilMark MU_utilMark() {
  const MuHeap& heap = slotOf(UTIL_ID).heap;
  MuUtilMark mark;
  if (state.utilTable == nullptr || heap.base == nullptr) return mark;
  mark.usedWords = heap.usedWords;
  mark.blockCount = state.utilBlockCount;
  mark.lastBlockStart = state.utilLastBlockStart;
  mark.lastBlockSize = state.utilBlockCount > 0 ? state.utilTable[state.utilBlockCount - 1].size : 0;
  mark.allocatedBytes = heap.allocatedBytes;
  mark.clears = state.utilClears;
  mark.valid = true;
  return mark;
}

void MU_utilRelease(const MuUtilMark& mark) {
  MuHeap& heap = slotOf(UTIL_ID).heap;
  if (!mark.valid || mark.clears != state.utilClears || state.utilTable == nullptr || heap.usedWords < mark.usedWords ||
      state.utilBlockCount < mark.blockCount || mark.usedWords < state.utilTableWords)
    return;
  if (mark.blockCount > 0 && state.utilTable[mark.blockCount - 1].size != mark.lastBlockSize) return;
  // Util memory is handed out zero: what goes back is zeroed now, and no range said
  // to be left zero may lie in it any more.
  std::memset(heap.base + mark.usedWords, 0, static_cast<size_t>(heap.usedWords - mark.usedWords) * WORD);
  std::memset(state.utilTable + mark.blockCount, 0,
              sizeof(UtilBlock) * static_cast<size_t>(state.utilBlockCount - mark.blockCount));
  int32_t kept = 0;
  for (int32_t i = 0; i < state.utilZeroCount; ++i)
    if (state.utilZero[i].to <= mark.usedWords) state.utilZero[kept++] = state.utilZero[i];
  state.utilZeroCount = kept;
  state.utilDirtyWords = std::min(state.utilDirtyWords, std::max(mark.usedWords, state.utilTableWords));
  state.utilBlockCount = mark.blockCount;
  state.utilLastBlockStart = mark.lastBlockStart;
  heap.usedWords = mark.usedWords;
  heap.allocatedBytes = mark.allocatedBytes;
}

uint32_t MU_utilTableFullCount() { return state.utilTableFullCount; }

void* MU_callocUtil(size_t size) {
  // Util memory is handed out only once between clears, and each clear zeroes
  // all that was handed out: a block is zero already, even a picture-sized one.
  return MU_allocUtil(size);
}

void MU_utilLeftZero(const void* pointer, size_t size) {
  MuHeap& h = slotOf(UTIL_ID).heap;
  if (pointer == nullptr || h.base == nullptr || state.utilZeroCount == MU_UTIL_ZERO_RANGES) return;
  auto at = reinterpret_cast<uintptr_t>(pointer), base = reinterpret_cast<uintptr_t>(h.base);
  if (at < base || (at - base) % WORD != 0 || size % WORD != 0 || size == 0) return;
  uint64_t from = (at - base) / WORD, to = from + size / WORD;
  // Only a range inside what was handed out since the last clear.
  if (from < state.utilTableWords || to > h.usedWords) return;
  state.utilZero[state.utilZeroCount++] = {static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
}

void* MU_reallocUtil(void* pointer, size_t newSize) {
  if (pointer == nullptr) return MU_allocUtil(newSize);
  if (state.utilBlockCount == 0) return nullptr;
  int index = findUtilBlock(pointer);
  if (index < 0) {
    // An untracked block (the table was full) has no recorded size: keep its
    // contents by copying what lies between it and the heap's end of use.
    // Anything outside the handed-out part of the heap is not ours to read.
    MuHeap& h = slotOf(UTIL_ID).heap;
    auto at = reinterpret_cast<uintptr_t>(pointer);
    auto from = reinterpret_cast<uintptr_t>(h.base + state.utilTableWords);
    auto end = reinterpret_cast<uintptr_t>(h.base + h.usedWords);
    size_t available = at >= from && at < end ? end - at : 0;
    void* fresh = MU_allocUtil(newSize);
    if (fresh != nullptr && available != 0) std::memcpy(fresh, pointer, available < newSize ? available : newSize);
    return fresh;
  }
  uint32_t recorded = state.utilTable[index].size;
  if (recorded > newSize) return pointer;
  void* fresh = MU_allocUtil(newSize);
  if (fresh != nullptr) std::memcpy(fresh, pointer, recorded);
  return fresh;
}

uint32_t MU_getHeapUsed(int id) {
  if (id == 2) {
    std::lock_guard lock(heap2Mutex);
    return slotOf(2).heap.usedWords * WORD;
  }
  if (isHeapId(id)) return slotOf(id).heap.usedWords * WORD;
  if (id == 7) return hooks.languageHeapUsed();
  return 0;
}

uint32_t MU_getHeapSize(int id) {
  if (isHeapId(id)) {
    std::lock_guard lock(heap2Mutex);
    const MuHeap& h = slotOf(id).heap;
    return h.base != nullptr ? h.capacityWords * WORD : configuredKb(id) * 1024;
  }
  if (id == 7) return hooks.languageHeapSize();
  return 0;
}

uint32_t MU_heapClears(int id) { return id >= 1 && id <= 4 ? clearCounts[id].load() : 0; }

uint32_t MU_getHeapMaxUsed(int id) {
  if (id == 2) {
    std::lock_guard lock(heap2Mutex);
    return slotOf(2).heap.maxAllocatedBytes;
  }
  if (isHeapId(id)) return slotOf(id).heap.maxAllocatedBytes;
  if (id == 7) return hooks.languageHeapUsed();
  return 0;
}

static void usageText(int id, char* buffer) {
  std::sprintf(buffer, "%zu/%zu", static_cast<size_t>(MU_getHeapUsed(id)), static_cast<size_t>(MU_getHeapSize(id)));
}
void MU_heap1UsageText(char* buffer) { usageText(1, buffer); }
void MU_heap2UsageText(char* buffer) { usageText(2, buffer); }
void MU_heap3UsageText(char* buffer) { usageText(3, buffer); }
void MU_heap4UsageText(char* buffer) { usageText(4, buffer); }

const MuHeap* MU_heap(int id) { return isHeapId(id) ? &slotOf(id).heap : &noHeap; }
int32_t MU_utilBlockCount() { return state.utilBlockCount; }

void MU_resetAll() {
  std::lock_guard lock(heap2Mutex);
  for (HeapSlot& slot : state.heaps) {
    slot.block.reset();
    slot.heap = MuHeap{};
  }
  state.outOfMemoryBits.store(0);
  state.utilLastBlockStart = 0;
  state.utilDirtyWords = 0;
  state.utilZeroCount = 0;
  state.utilTableWords = 0;
  state.utilBlockCount = 0;
  state.utilTable = nullptr;
}

int32_t os_mut_wait(OsMutex* mutex) {
  if (mutex == nullptr) return -1;
  try {
    mutex->mutex.lock();
  } catch (const std::system_error& e) {
    if (logState.consoleCopy) std::printf("os_mut_wait() failed: %d, err: %d\n", -1, e.code().value());
    return -1;
  }
  mutex->owner.store(std::this_thread::get_id());
  mutex->depth++;
  return 0;
}

int32_t os_mut_release(OsMutex* mutex) {
  if (mutex == nullptr) return -1;
  // Unlocking a mutex this thread does not hold would corrupt it.
  if (mutex->owner.load() != std::this_thread::get_id()) {
    if (logState.consoleCopy) std::printf("os_mut_release() failed: %d\n", EPERM);
    return -1;
  }
  if (--mutex->depth == 0) mutex->owner.store(std::thread::id());
  mutex->mutex.unlock();
  return 0;
}
