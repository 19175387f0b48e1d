#include "core/ramdisk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"

namespace {

constexpr int32_t kNameMax = RD_NAME_SIZE - 1;
constexpr int32_t kLinkOffset = 253;
constexpr int32_t kCopyPiece = 2048;
constexpr int32_t kCachePiece = 256;
constexpr int32_t kFreeAhead = 8;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct RamDiskState {
  std::unique_ptr<uint8_t[], FreeDeleter> pool;
  uint64_t poolBytes = 0;
  int32_t blockCount = 0;
  int32_t freeBlocks = 0;
  // One bit per block, set while it is free: a write finds runs of neighbouring
  // free blocks a word at a time and fills them front to back. No free block
  // lies in a word below `lowestFreeWord`.
  std::vector<uint64_t> freeBits;
  size_t lowestFreeWord = 0;
  RamDiskDirEntry dir[RD_DIR_ENTRIES];
  // One past the highest entry used since the last reset: look-ups of a name
  // stop there, so that a file outside the RAM disk does not walk 500 entries.
  int32_t dirTop = 0;
  RamDiskHandle handles[RD_HANDLES];
  // Old content that web readers still read after a rewrite or a delete: its blocks
  // stay in use (and off the free count) until the last of them closes or the
  // content is taken back.
  struct Kept {
    int32_t first = -1;
    int32_t readers = 0;  // 0: a free slot
    int32_t blocks = 0;
    uint64_t content = 0;
    uint64_t since = 0;  // order of keeping: the one kept longest goes first
  };
  Kept kept[RD_DETACHED_CHAINS];
  // The clients' share in use: blocks of kept contents, and entries and blocks of
  // files written for clients.
  int32_t keptBlocks = 0;
  int32_t clientBlocks = 0;
  int32_t clientEntries = 0;
  uint64_t keepings = 0;

  RamDiskState();
};

void clearEntry(RamDiskDirEntry& e) {
  e.size = -1;
  e.name[0] = '\0';
  e.firstBlock = 0;
  e.openMode = 0;
  e.writeTime = 0;
  e.readers = 0;
  e.webReaders = 0;
  e.upload = 0;
  e.client = 0;
  e.blocks = 0;
  e.content = 0;
}

// Numbers contents across resets too: a reader never takes a later content for its own.
std::atomic<uint64_t> lastContent{0};

void clearHandle(RamDiskHandle& h) { h = RamDiskHandle{-1, 0, 0, 0, 0}; }

RamDiskState::RamDiskState() : dir{}, handles{} {
  for (RamDiskDirEntry& e : dir) clearEntry(e);
  for (RamDiskHandle& h : handles) clearHandle(h);
}
RamDiskState state;

std::atomic<bool> initialised{false};
std::atomic<bool> diskFull{false};
std::atomic<uint32_t> maxUsed{0};
std::mutex initMutex;
OsMutex diskMutex;

class DiskLock {
 public:
  DiskLock() { os_mut_wait(&diskMutex); }
  ~DiskLock() { os_mut_release(&diskMutex); }
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;
};

uint8_t* blockAt(int32_t block) { return state.pool.get() + static_cast<size_t>(block) * RD_BLOCK_SIZE; }

int32_t linkOf(int32_t block) {
  const uint8_t* p = blockAt(block) + kLinkOffset;
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

void setLink(int32_t block, int32_t next) {
  uint8_t* p = blockAt(block) + kLinkOffset;
  p[0] = static_cast<uint8_t>(next >> 16);
  p[1] = static_cast<uint8_t>(next >> 8);
  p[2] = static_cast<uint8_t>(next);
}

bool validBlock(int32_t block) { return block >= 0 && block < state.blockCount; }

// Every block free (the caller holds the lock).
void resetFreeBits() {
  const size_t blocks = static_cast<size_t>(state.blockCount);
  state.freeBits.assign((blocks + 63) / 64, ~uint64_t{0});
  if (blocks % 64 != 0) state.freeBits.back() = (uint64_t{1} << (blocks % 64)) - 1;
  state.lowestFreeWord = 0;
  state.freeBlocks = state.blockCount;
}

void markFree(int32_t block) {
  const size_t word = static_cast<size_t>(block) / 64;
  state.freeBits[word] |= uint64_t{1} << (block % 64);
  state.lowestFreeWord = std::min(state.lowestFreeWord, word);
  state.freeBlocks++;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A name longer than a stored one can be (259 characters) is no file's: never a cut form.
bool sameName(const char* stored, const char* name) {
  for (int32_t i = 0; i < kNameMax; ++i) {
    if (lowerAscii(stored[i]) != lowerAscii(name[i])) return false;
    if (stored[i] == '\0') return true;
  }
  return name[kNameMax] == '\0';
}

bool endsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text);
  size_t m = std::strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; ++i)
    if (lowerAscii(text[n - m + i]) != lowerAscii(suffix[i])) return false;
  return true;
}


// The program's file of that name, or with `upload` a web client's: the two live
// side by side, and the program's openers never see an upload.
int32_t findEntry(const char* name, bool upload = false) {
  for (int32_t i = 0; i < state.dirTop; ++i)
    if (state.dir[i].size != -1 && (state.dir[i].upload != 0) == upload && sameName(state.dir[i].name, name))
      return i;
  return -1;
}

int32_t freeHandleIndex() {
  for (int32_t i = 0; i < RD_HANDLES; ++i)
    if (state.handles[i].size == -1) return i;
  return -1;
}

RamDiskHandle* handleAt(int32_t handle) {
  if (handle < 0 || handle >= RD_HANDLES) return nullptr;
  RamDiskHandle& h = state.handles[handle];
  return h.size == -1 ? nullptr : &h;
}

// A handle of the 16 writes or reads the entry. Web readers aside: they never
// hold up a rewrite, an append or a delete.
bool heldByHandles(const RamDiskDirEntry& e) { return e.openMode == 'w' || e.readers > e.webReaders; }

// The clients' share: half the blocks, half the directory.
int32_t shareBlocks() { return state.blockCount / 2; }
constexpr int32_t kShareEntries = RD_DIR_ENTRIES / 2;

// Who a file is written for (a directory entry's `client`).
enum : uint8_t { kWorker = 0, kClientFile = 1, kClientSpool = 2 };
// Of the share, what files clients leave behind (uploads, ordered lists) may not
// take: a reply's spool always finds an entry and some blocks, however many of those
// other clients keep.
constexpr int32_t kSpoolEntries = 8;
int32_t spoolBlocks() { return shareBlocks() / 8; }
int32_t shareBlocksFor(uint8_t kind) { return kind == kClientSpool ? shareBlocks() : shareBlocks() - spoolBlocks(); }
int32_t shareEntriesFor(uint8_t kind) { return kind == kClientSpool ? kShareEntries : kShareEntries - kSpoolEntries; }

// Gives a kept content's blocks back (the caller holds the lock); its readers then
// find it gone and end.
void dropKept(RamDiskState::Kept& k) {
  RD_freeChain(k.first);
  state.keptBlocks -= k.blocks;
  k = {};
}

// Takes back the content kept longest: false when none is kept.
bool takeBackOldest() {
  RamDiskState::Kept* oldest = nullptr;
  for (RamDiskState::Kept& k : state.kept)
    if (k.readers > 0 && (oldest == nullptr || k.since < oldest->since)) oldest = &k;
  if (oldest == nullptr) return false;
  dropKept(*oldest);
  return true;
}

// Makes `need` blocks free, and for a client's file room in the clients' share, by
// taking back kept contents: false when even that is not enough.
bool makeRoom(int32_t need, uint8_t kind) {
  for (;;) {
    const bool free = need <= state.freeBlocks;
    const bool shared = kind == kWorker || state.clientBlocks + state.keptBlocks + need <= shareBlocksFor(kind);
    if (free && shared) return true;
    if (!takeBackOldest()) return false;
  }
}

// Counts blocks taken by the entry's chain.
void addBlocks(RamDiskDirEntry& e, int32_t blocks) {
  e.blocks += blocks;
  if (e.client != 0) state.clientBlocks += blocks;
}

// Lets go of the entry's blocks (the caller holds the lock, and no handle reads
// them): freed, or kept for the web readers still reading them while the clients'
// share has room for them (older kept contents are taken back first). Otherwise
// they are freed at once and those readers end.
void releaseChain(RamDiskDirEntry& e) {
  if (e.client != 0) state.clientBlocks -= e.blocks;
  RamDiskState::Kept* slot = nullptr;
  if (e.webReaders > 0) {
    while (e.blocks <= shareBlocks()) {
      for (RamDiskState::Kept& k : state.kept)
        if (k.readers == 0) slot = &k;
      if (slot != nullptr && state.clientBlocks + state.keptBlocks + e.blocks <= shareBlocks()) break;
      slot = nullptr;
      if (!takeBackOldest()) break;
    }
  }
  if (slot != nullptr) {
    *slot = {e.firstBlock, e.webReaders, e.blocks, e.content, ++state.keepings};
    state.keptBlocks += e.blocks;
  } else {
    RD_freeChain(e.firstBlock);
  }
  e.blocks = 0;
  e.readers = 0;
  e.webReaders = 0;
  if (e.openMode == 'r') e.openMode = 0;
}

// Frees the entry whose blocks were let go (the caller holds the lock).
void forgetEntry(RamDiskDirEntry& e) {
  if (e.client != 0) state.clientEntries--;
  clearEntry(e);
}

// Frees the entry and lets go of its blocks (the caller holds the lock).
void deleteEntry(RamDiskDirEntry& e) {
  releaseChain(e);
  forgetEntry(e);
}

void resetShare() {
  for (RamDiskState::Kept& k : state.kept) k = {};
  state.keptBlocks = 0;
  state.clientBlocks = 0;
  state.clientEntries = 0;
}

bool isSparedPage(const char* name) {
  for (const char* spared : {"alphapad.teq", "keypad.teq", "MsgBox.teq"})
    if (sameName(spared, name) && std::strlen(name) == std::strlen(spared)) return true;
  return false;
}

void setupPool() {
  uint32_t kb = cfg.mem_ramdisk_kb;
  uint64_t bytes = kb == 0 ? RD_DEFAULT_POOL_BYTES : static_cast<uint64_t>(kb) * 1024;
  if (kb > RD_MAX_POOL_KB) {
    LOG_print(0, "Error found in configuration file: mem_ramdisk_kb [%u] is greater than the max size!\n", kb);
    cfg.mem_ramdisk_kb = RD_MAX_POOL_KB;
    bytes = 0;  // no blocks this run: every write finds the disk full
  }
  state.pool.reset();
  if (bytes > 0) {
    // calloc: the pool starts zeroed (all blocks free) without touching every page.
    state.pool.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!state.pool) {
      LOG_error(0, "Failed to initialize Ramdisk!\n");
      LOG_close();
      MU_hooks().fatalExit(-1);
      bytes = 0;
    }
  }
  state.poolBytes = bytes;
  state.blockCount = static_cast<int32_t>(bytes / RD_BLOCK_SIZE);
  resetFreeBits();
  for (RamDiskDirEntry& e : state.dir) clearEntry(e);
  state.dirTop = 0;
  for (RamDiskHandle& h : state.handles) clearHandle(h);
  resetShare();
  maxUsed.store(0);
  diskFull.store(false);
  LOG_hooks().ramDiskMaxUsed = RD_getMaxUsed;
}

// Takes the lowest free block and the free blocks right behind it, at most `most`
// of them (the caller holds the lock): answers the first and sets *taken, or -1.
int32_t takeRun(int32_t most, int32_t* taken) {
  *taken = 0;
  const size_t words = state.freeBits.size();
  size_t word = state.lowestFreeWord;
  while (word < words && state.freeBits[word] == 0) ++word;
  state.lowestFreeWord = word;
  if (word == words || most <= 0) return -1;
  int bit = std::countr_zero(state.freeBits[word]);
  const int32_t first = static_cast<int32_t>(word * 64) + bit;
  int32_t count = 0;
  while (count < most && word < words) {
    const uint64_t ahead = ~(state.freeBits[word] >> bit);  // 0 bits: free blocks from `bit` on
    int run = ahead == 0 ? 64 - bit : std::countr_zero(ahead);
    run = std::min<int32_t>(run, most - count);
    if (run == 0) break;
    const uint64_t mask = run == 64 ? ~uint64_t{0} : ((uint64_t{1} << run) - 1) << bit;
    state.freeBits[word] &= ~mask;
    count += run;
    if (bit + run < 64) break;
    ++word;
    bit = 0;
  }
  state.freeBlocks -= count;
  *taken = count;
  return first;
}

// Takes one free block, marked in use with an empty chain of its own (the caller
// holds the lock): -1 when there is none.
int32_t takeFreeBlock() {
  int32_t taken = 0;
  int32_t block = takeRun(1, &taken);
  if (block < 0) return -1;
  uint8_t* p = blockAt(block);
  p[0] = 1;
  setLink(block, block);
  return block;
}

void reportDiskFull() {
  LOG_error(0, "Error: Out of memory in Ramdisk\n");
  diskFull.store(true);
}

// One block for a file of the worker or, with `client`, of a client (the caller
// holds the lock): kept contents are taken back for it. The worker's failure is the
// full disk; a client's is quiet (its caller answers the client).
int32_t allocFor(uint8_t kind) {
  if (makeRoom(1, kind)) return takeFreeBlock();
  if (kind == kWorker) reportDiskFull();
  return -1;
}

// Marks the handle's block full and links a new one to it (the caller holds the lock).
bool extendLocked(RamDiskHandle& h) {
  RamDiskDirEntry& e = state.dir[h.dirIndex];
  blockAt(h.currentBlock)[0] = RD_MARK_FULL;
  const int32_t block = allocFor(e.client);
  if (block < 0) {
    if (e.client == 0) LOG_error(0, "Out of memory in Ramdisk!\n");
    return false;
  }
  addBlocks(e, 1);
  setLink(h.currentBlock, block);
  h.currentBlock = block;
  h.offsetInBlock = 0;
  return true;
}

// Writes under the lock, the whole run in one go. The blocks it needs are counted
// first, so a write that does not fit changes nothing; the rest fills runs of
// neighbouring free blocks front to back, each block with one copy.
int32_t writeBytes(int32_t handle, const uint8_t* data, int32_t count) {
  if (count <= 0) return 0;
  if (data == nullptr) return -1;
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr || !h->writing || !validBlock(h->currentBlock)) return -1;
  uint8_t* current = blockAt(h->currentBlock);
  const int32_t inCurrent = std::min<int32_t>(RD_MARK_FULL - current[0], count);
  const int32_t need = (count - inCurrent + RD_BLOCK_DATA - 1) / RD_BLOCK_DATA;
  RamDiskDirEntry& entry = state.dir[h->dirIndex];
  if (!makeRoom(need, entry.client)) {
    if (entry.client != 0) return -1;
    reportDiskFull();
    LOG_error(0, "Out of memory in Ramdisk!\n");
    return -1;
  }
  std::memcpy(current + current[0], data, static_cast<size_t>(inCurrent));
  current[0] = static_cast<uint8_t>(current[0] + inCurrent);
  int32_t done = inCurrent;
  int32_t last = h->currentBlock;
  for (int32_t left = need; left > 0;) {
    int32_t run = 0;
    const int32_t first = takeRun(left, &run);
    if (first < 0) break;  // cannot happen while the free count is right
    addBlocks(entry, run);
    setLink(last, first);
    for (int32_t b = first; b < first + run; ++b) {
      uint8_t* p = blockAt(b);
      if (count - done >= RD_BLOCK_DATA) {
        std::memcpy(p + 1, data + done, RD_BLOCK_DATA);
        p[0] = RD_MARK_FULL;
        done += RD_BLOCK_DATA;
      } else {
        std::memcpy(p + 1, data + done, static_cast<size_t>(count - done));
        p[0] = static_cast<uint8_t>(1 + count - done);
        done = count;
      }
      setLink(b, b + 1);
    }
    last = first + run - 1;
    setLink(last, last);
    left -= run;
  }
  if (last != h->currentBlock) {
    h->currentBlock = last;
    h->offsetInBlock = 0;
  }
  h->size += done;
  entry.size += done;
  return done == count ? count : -1;
}

int32_t readFrom(RamDiskHandle* h, void* buffer, int32_t count) {
  if (h == nullptr || count <= 0 || !validBlock(h->currentBlock)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count) {
    const uint8_t* block = blockAt(h->currentBlock);
    int32_t lastData = block[0] >= RD_MARK_FULL ? RD_BLOCK_DATA : block[0] - 1;
    if (h->offsetInBlock >= lastData) {
      if (block[0] < RD_MARK_FULL) break;
      int32_t next = linkOf(h->currentBlock);
      if (next == h->currentBlock || !validBlock(next)) break;
      h->currentBlock = next;
      h->offsetInBlock = 0;
      continue;
    }
    int32_t n = std::min(lastData - h->offsetInBlock, count - got);
    if (out != nullptr) std::memcpy(out + got, block + h->offsetInBlock + 1, static_cast<size_t>(n));
    h->offsetInBlock += n;
    got += n;
  }
  return got;
}

// A reader's claim on its entry, and its end (the caller holds the lock).
bool claimForRead(int32_t index, RamDiskHandle* h) {
  RamDiskDirEntry& e = state.dir[index];
  if (e.openMode == 'w') return false;
  e.openMode = 'r';
  e.readers++;
  *h = RamDiskHandle{e.size, e.firstBlock, 0, index, 0};
  return true;
}

void releaseRead(const RamDiskHandle& h) {
  RamDiskDirEntry& e = state.dir[h.dirIndex];
  if (e.readers > 0) e.readers--;
  if (e.readers == 0 && e.openMode == 'r') e.openMode = 0;
}

void rewindTo(RamDiskHandle& h) {
  const RamDiskDirEntry& e = state.dir[h.dirIndex];
  h.size = e.size;
  h.currentBlock = e.firstBlock;
  h.offsetInBlock = 0;
}

}  // namespace

void RD_init() {
  if (initialised.load(std::memory_order_acquire)) return;
  std::lock_guard guard(initMutex);
  if (initialised.load(std::memory_order_relaxed)) return;
  {
    DiskLock lock;
    setupPool();
  }
  initialised.store(true, std::memory_order_release);
}

void RD_reset() {
  std::lock_guard guard(initMutex);
  DiskLock lock;
  state.pool.reset();
  state.poolBytes = 0;
  state.blockCount = 0;
  resetFreeBits();
  for (RamDiskDirEntry& e : state.dir) clearEntry(e);
  state.dirTop = 0;
  for (RamDiskHandle& h : state.handles) clearHandle(h);
  resetShare();
  maxUsed.store(0);
  diskFull.store(false);
  initialised.store(false);
}

int32_t RD_allocBlock() {
  RD_init();
  DiskLock lock;
  return allocFor(kWorker);
}

int32_t RD_nextBlock(int32_t block) {
  RD_init();
  DiskLock lock;
  return validBlock(block) ? linkOf(block) : 0;
}

int32_t RD_extendChain(int32_t handle) {
  RD_init();
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr || !validBlock(h->currentBlock)) return 0;
  return extendLocked(*h) ? 1 : 0;
}

void RD_freeChain(int32_t firstBlock) {
  DiskLock lock;
  int32_t block = firstBlock;
  // A damaged link can neither run outside the pool nor loop for ever.
  for (int32_t steps = 0; validBlock(block) && steps < state.blockCount; ++steps) {
    uint8_t* p = blockAt(block);
    // Chains are mostly runs of neighbouring blocks: fetch the ones ahead early,
    // since each step waits for the link read in the step before.
    if (block + kFreeAhead < state.blockCount) {
      __builtin_prefetch(blockAt(block + kFreeAhead), 1);
      __builtin_prefetch(blockAt(block + kFreeAhead) + kLinkOffset, 0);
    }
    if (p[0] == 0) break;
    int32_t next = linkOf(block);
    p[0] = 0;
    markFree(block);
    if (next == block) break;
    block = next;
  }
}

namespace {

int32_t openForRead(const char* name, bool upload) {
  if (name == nullptr) return -1;
  RD_init();
  DiskLock lock;
  int32_t index = findEntry(name, upload);
  if (index < 0) return -1;
  if (state.dir[index].openMode == 'w') return RD_BUSY;
  int32_t handle = freeHandleIndex();
  if (handle < 0) return -1;
  claimForRead(index, &state.handles[handle]);
  return handle;
}

// Creates or rewrites a file of the program or, with `upload`, a client's upload;
// `kind` counts it in the clients' share (an upload always is, and so is every
// file the web server's thread makes: whatever it writes, it writes for a client).
int32_t createForWrite(const char* name, bool upload, uint8_t kind) {
  if (name == nullptr || name[0] == '\0') return -1;
  // Cut, the name would be another file's, which the write would replace.
  if (strnlen(name, kNameMax + 1) > static_cast<size_t>(kNameMax)) {
    LOG_print(1, "RA: a name of more than %d characters is refused: %s\n", kNameMax, LOG_excerpt(name).c_str());
    return -1;
  }
  RD_init();
  DiskLock lock;
  if (kind == kWorker && (upload || OS_isWebServerThread() != 0)) kind = kClientFile;
  const bool client = kind != kWorker;
  int32_t index = findEntry(name, upload);
  int32_t handle;
  int32_t block;
  if (index >= 0) {
    RamDiskDirEntry& e = state.dir[index];
    if (heldByHandles(e)) return RD_BUSY;
    if (client && e.client == kWorker && state.clientEntries >= shareEntriesFor(kind)) return -1;
    handle = freeHandleIndex();
    if (handle < 0) return -1;
    releaseChain(e);
    // The file is a client's from now on, or the program's.
    if ((e.client != kWorker) != client) state.clientEntries += client ? 1 : -1;
    e.client = kind;
    block = allocFor(kind);
    if (block < 0) {
      // The old content is gone; an entry pointing at freed blocks would read
      // whatever file takes them next.
      forgetEntry(e);
      return -1;
    }
    e.size = 0;
  } else {
    if (client && state.clientEntries >= shareEntriesFor(kind)) return -1;
    for (index = 0; index < RD_DIR_ENTRIES && state.dir[index].size != -1; ++index) {
    }
    if (index == RD_DIR_ENTRIES) return -1;
    handle = freeHandleIndex();
    if (handle < 0) return -1;
    block = allocFor(kind);
    if (block < 0) return -1;
    RamDiskDirEntry& e = state.dir[index];
    state.dirTop = std::max(state.dirTop, index + 1);
    std::memcpy(e.name, name, std::strlen(name) + 1);
    e.size = 0;
    e.writeTime = 0;
    e.upload = upload ? 1 : 0;
    e.client = kind;
    if (client) state.clientEntries++;
  }
  RamDiskDirEntry& e = state.dir[index];
  e.firstBlock = block;
  e.blocks = 0;
  addBlocks(e, 1);
  e.content = ++lastContent;
  e.openMode = 'w';
  state.handles[handle] = RamDiskHandle{0, block, 0, index, 1};
  return handle;
}

}  // namespace

int32_t RD_openForRead(const char* name) { return openForRead(name, false); }

int32_t RD_createForWrite(const char* name) { return createForWrite(name, false, kWorker); }

int32_t RD_createForClient(const char* name) { return createForWrite(name, false, kClientFile); }

int32_t RD_createClientSpool(const char* name) { return createForWrite(name, false, kClientSpool); }

int32_t RD_clientRoom(bool spool) {
  RD_init();
  DiskLock lock;
  const int32_t shared = std::max(shareBlocksFor(spool ? kClientSpool : kClientFile) - state.clientBlocks, 0);
  const int64_t blocks = std::min(state.freeBlocks + state.keptBlocks, shared);
  return static_cast<int32_t>(std::min<int64_t>(blocks * RD_BLOCK_SIZE, INT32_MAX));
}

int32_t RD_createUpload(const char* name) {
  if (name == nullptr) return -1;
  RD_init();
  DiskLock lock;
  // The program's file keeps its name: an upload would never be served in its place.
  if (findEntry(name) >= 0) return -1;
  return createForWrite(name, true, kClientFile);
}

int32_t RD_openUpload(const char* name) {
  int32_t handle = openForRead(name, true);
  return handle < 0 ? handle : handle + RD_FILE_HANDLE_BASE;
}

int32_t RD_deleteUpload(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  RD_init();
  DiskLock lock;
  int32_t index = findEntry(name, true);
  if (index < 0 || heldByHandles(state.dir[index])) return -1;
  deleteEntry(state.dir[index]);
  return index;
}

int32_t RD_renameUpload(const char* written, const char* name) {
  if (written == nullptr || name == nullptr || name[0] == '\0' || strnlen(name, kNameMax + 1) > kNameMax) return -1;
  RD_init();
  DiskLock lock;
  const int32_t index = findEntry(written, true);
  if (index < 0 || state.dir[index].openMode != 0 || state.dir[index].readers > 0) return -1;
  // The program's file keeps its name: an upload would never be served in its place.
  if (findEntry(name) >= 0) return -1;
  const int32_t earlier = findEntry(name, true);
  if (earlier >= 0 && earlier != index) {
    if (heldByHandles(state.dir[earlier])) return RD_BUSY;
    deleteEntry(state.dir[earlier]);
  }
  std::memcpy(state.dir[index].name, name, std::strlen(name) + 1);
  return index;
}

int32_t RD_openForAppend(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  RD_init();
  DiskLock lock;
  int32_t index = findEntry(name);
  if (index < 0) return RD_createForWrite(name);
  RamDiskDirEntry& e = state.dir[index];
  // Appending under a reading handle would change the end it reads to. A web
  // reader stops at the size its open found, and an append changes no byte
  // before that (the last block's fill marker and link, which it reads no more,
  // and the bytes behind).
  if (heldByHandles(e)) return RD_BUSY;
  int32_t handle = freeHandleIndex();
  if (handle < 0) return -1;
  int32_t block = e.firstBlock;
  for (int32_t steps = 0; steps < state.blockCount && validBlock(block); ++steps) {
    int32_t next = linkOf(block);
    if (next == block) break;
    block = next;
  }
  e.openMode = 'w';
  state.handles[handle] = RamDiskHandle{e.size, block, 0, index, 1};
  return handle;
}

int32_t RD_open(const char* name, const char* mode, int32_t ramOnly) {
  if (name == nullptr || name[0] == '\0') return -1;
  RD_init();
  const char* modeText = mode != nullptr ? mode : "";
  if (cfg.debug_level > 2) {
    LOG_print(1, "RA: Open File: %s", name);
    LOG_print(0, " (%s)\n", modeText);
  }
  switch (modeText[0]) {
    case 'r': {
      int32_t handle;
      bool inRam;
      {
        DiskLock lock;
        handle = RD_openForRead(name);
        inRam = handle < 0 && findEntry(name) >= 0;
      }
      if (handle >= 0) return handle + RD_FILE_HANDLE_BASE;
      // Busy, or no handle free: a local file of that name is another file, and
      // caching it would overwrite the one in the RAM disk.
      if (inRam || ramOnly) return -1;
      if (FS_isRemoteMode() && endsWithNoCase(name, ".html")) return -1;
      int32_t slot = FS_openLocal(name);
      uint8_t loadMode = FS_pageHooks().pageLoadMode();
      bool layerOrDialog = loadMode == 1 || loadMode == 2 || loadMode == 255;
      if (slot > 0 && layerOrDialog && endsWithNoCase(name, ".teq")) RD_cacheLocalFile(name, modeText, &slot);
      return slot;
    }
    case 'w':
    case 'a': {
      int32_t handle = modeText[0] == 'w' ? RD_createForWrite(name) : RD_openForAppend(name);
      return handle < 0 ? handle : handle + RD_FILE_HANDLE_BASE;
    }
    default:
      LOG_print(0, "Error: Failed to open file in Ramdisk, due to invalid mode %s\n", modeText);
      return -1;
  }
}

int32_t RD_getc(int32_t handle) {
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr || !validBlock(h->currentBlock)) return -1;
  const uint8_t* block = blockAt(h->currentBlock);
  int32_t offset = h->offsetInBlock;
  if (offset < block[0]) ++offset;
  if (offset >= RD_MARK_FULL) {
    int32_t next = linkOf(h->currentBlock);
    if (next == h->currentBlock || !validBlock(next)) {
      h->offsetInBlock = RD_MARK_FULL;
      return -1;
    }
    h->currentBlock = next;
    block = blockAt(next);
    offset = 1;
  }
  h->offsetInBlock = offset;
  if (offset >= block[0]) return -1;
  return block[offset];
}

int32_t RD_read(int32_t handle, void* buffer, int32_t count) { return readFrom(handleAt(handle), buffer, count); }

int32_t RD_putc(int32_t handle, int32_t byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  return writeBytes(handle, &b, 1) == 1 ? b : -1;
}

int32_t RD_write(int32_t handle, const void* data, int32_t count) {
  return writeBytes(handle, static_cast<const uint8_t*>(data), count);
}

void RD_closeHandle(int32_t handle) {
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr) return;
  RamDiskDirEntry& e = state.dir[h->dirIndex];
  if (h->writing) {
    if (cfg.debug_level > 1) {
      uint64_t used = state.poolBytes - static_cast<uint64_t>(state.freeBlocks) * RD_BLOCK_SIZE;
      uint32_t clamped = static_cast<uint32_t>(std::min<uint64_t>(used, UINT32_MAX));
      if (clamped > maxUsed.load()) maxUsed.store(clamped);
    }
    e.writeTime = CLK_now();
    e.openMode = e.readers > 0 ? 'r' : 0;  // web readers from before an append
  } else {
    releaseRead(*h);
  }
  clearHandle(*h);
}

void RD_closeAndDelete(int32_t handle) {
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr) return;
  RamDiskDirEntry& e = state.dir[h->dirIndex];
  RD_closeHandle(handle);
  // Other handles still read it: only closed.
  if (!heldByHandles(e)) deleteEntry(e);
}

int32_t RD_deleteFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  RD_init();
  DiskLock lock;
  int32_t index = findEntry(name);
  if (index < 0) return -1;
  if (cfg.debug_level > 2) LOG_print(1, "RA: Del. File: %s\n", name);
  if (heldByHandles(state.dir[index])) return -1;
  deleteEntry(state.dir[index]);
  return index;
}

int32_t RD_deleteAll(const char* suffix) {
  RD_init();
  DiskLock lock;
  int32_t count = 0;
  for (RamDiskDirEntry& e : state.dir) {
    if (e.size == -1) continue;
    if (suffix != nullptr && !endsWithNoCase(e.name, suffix)) continue;
    if (e.upload == 0 && isSparedPage(e.name)) continue;
    if (cfg.debug_level > 2) LOG_print(0, "RA: Del. File: %s\n", e.name);
    if (heldByHandles(e)) continue;
    deleteEntry(e);
    ++count;
  }
  return count;
}

int32_t RD_deleteEverything() {
  RD_init();
  DiskLock lock;
  int32_t count = 0;
  for (RamDiskDirEntry& e : state.dir) {
    if (e.size == -1 || heldByHandles(e)) continue;
    deleteEntry(e);
    ++count;
  }
  diskFull.store(false);
  return count;
}

int32_t RD_exists(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  RD_init();
  DiskLock lock;
  return findEntry(name) >= 0 ? 1 : 0;
}

int32_t RD_getFreeSpace() {
  RD_init();
  DiskLock lock;
  int64_t bytes = static_cast<int64_t>(state.freeBlocks) * RD_BLOCK_SIZE;
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

const RamDiskDirEntry* RD_getDirEntry(int32_t fileHandle) {
  RD_init();
  DiskLock lock;
  RamDiskHandle* h = handleAt(fileHandle - RD_FILE_HANDLE_BASE);
  return h == nullptr ? nullptr : &state.dir[h->dirIndex];
}

int32_t RD_handleSize(int32_t handle) {
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  return h == nullptr ? -1 : h->size;
}

int32_t RD_tell(int32_t handle) {
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr) return -1;
  int32_t passed = 0;
  int32_t block = state.dir[h->dirIndex].firstBlock;
  while (block != h->currentBlock && validBlock(block) && passed < state.blockCount) {
    int32_t next = linkOf(block);
    if (next == block) break;
    block = next;
    ++passed;
  }
  // A read that met the end leaves the offset one past the last byte of the block.
  const uint8_t marker = validBlock(h->currentBlock) ? blockAt(h->currentBlock)[0] : 1;
  const int32_t inBlock = marker >= RD_MARK_FULL ? RD_BLOCK_DATA : std::max(marker - 1, 0);
  return passed * RD_BLOCK_DATA + std::min(h->offsetInBlock, inBlock);
}

void RD_rewind(int32_t handle) {
  DiskLock lock;
  RamDiskHandle* h = handleAt(handle);
  if (h == nullptr || h->writing) return;
  rewindTo(*h);
}

bool RD_openReader(const char* name, RamDiskReader* reader, bool upload) {
  reader->at = RamDiskHandle{-1, 0, 0, 0, 0};
  if (name == nullptr || name[0] == '\0') return false;
  RD_init();
  DiskLock lock;
  int32_t index = findEntry(name, upload);
  if (index < 0 || !claimForRead(index, &reader->at)) return false;
  state.dir[index].webReaders++;
  reader->first = reader->at.currentBlock;
  reader->left = reader->at.size;
  reader->content = state.dir[index].content;
  return true;
}

namespace {

// Where the reader's content is now (the caller holds the lock): its file's entry
// (`*current` set), a kept slot, or nowhere when it was taken back.
RamDiskState::Kept* keptOf(const RamDiskReader& reader, bool* current) {
  *current = state.dir[reader.at.dirIndex].content == reader.content;
  if (*current) return nullptr;
  for (RamDiskState::Kept& k : state.kept)
    if (k.readers > 0 && k.content == reader.content) return &k;
  return nullptr;
}

}  // namespace

// Reads by the size the open found, never by fill markers: an append may be
// writing the last block's marker, link and free bytes meanwhile, and blocks
// before it are full. Under the lock, since the worker may take the blocks back.
int32_t RD_readerRead(RamDiskReader& reader, void* buffer, int32_t count) {
  if (!reader.open()) return 0;
  DiskLock lock;
  bool current = false;
  if (keptOf(reader, &current) == nullptr && !current) return -1;
  RamDiskHandle& h = reader.at;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count && reader.left > 0 && validBlock(h.currentBlock)) {
    if (h.offsetInBlock >= RD_BLOCK_DATA) {
      const int32_t next = linkOf(h.currentBlock);
      if (next == h.currentBlock || !validBlock(next)) break;
      h.currentBlock = next;
      h.offsetInBlock = 0;
    }
    const int32_t n = std::min({RD_BLOCK_DATA - h.offsetInBlock, count - got, reader.left});
    if (out != nullptr) std::memcpy(out + got, blockAt(h.currentBlock) + h.offsetInBlock + 1, static_cast<size_t>(n));
    h.offsetInBlock += n;
    reader.left -= n;
    got += n;
  }
  return got;
}

void RD_readerRewind(RamDiskReader& reader) {
  if (!reader.open()) return;
  reader.at.currentBlock = reader.first;
  reader.at.offsetInBlock = 0;
  reader.left = reader.at.size;
}

void RD_closeReader(RamDiskReader& reader) {
  if (!reader.open()) return;
  DiskLock lock;
  bool current = false;
  if (RamDiskState::Kept* k = keptOf(reader, &current)) {
    if (--k->readers == 0) dropKept(*k);
  } else if (current) {
    RamDiskDirEntry& e = state.dir[reader.at.dirIndex];
    if (e.webReaders > 0) e.webReaders--;
    releaseRead(reader.at);
  }
  clearHandle(reader.at);
  reader.first = -1;
  reader.left = 0;
  reader.content = 0;
}

bool RD_isFull() { return diskFull.load(); }
void RD_clearFull() { diskFull.store(false); }
uint32_t RD_getMaxUsed() { return maxUsed.load(); }

uint64_t RD_getPoolSize() {
  RD_init();
  DiskLock lock;
  return state.poolBytes;
}

int32_t RD_cacheLocalFile(const char* name, const char* mode, int32_t* slot) {
  if (name == nullptr || slot == nullptr || *slot <= 0 || *slot >= RD_FILE_HANDLE_BASE) return 0;
  const int32_t local = *slot;
  const int32_t size = FS_fileSize(local);
  if (size <= 0) return 0;
  int32_t handle = RD_createForWrite(name);
  int32_t copied = 0;
  if (handle >= 0) {
    uint8_t piece[kCachePiece];
    while (copied < size) {
      int32_t n = FS_localRead(local, piece, std::min(kCachePiece, size - copied));
      if (n <= 0 || RD_write(handle, piece, n) != n) break;
      copied += n;
    }
  }
  FS_fileClose(local);
  if (handle >= 0) {
    if (copied == size) {
      RD_closeHandle(handle);
      int32_t reopened = RD_open(name, mode, 1);
      if (reopened >= RD_FILE_HANDLE_BASE) {
        *slot = reopened;
        return 1;
      }
    } else {
      RD_closeAndDelete(handle);
    }
  }
  *slot = FS_openLocal(name);
  return 0;
}

int32_t RD_copyLocalFileToRamdisk(const char* ramName, const char* localName) {
  if (ramName == nullptr || ramName[0] == '\0' || localName == nullptr) return 0;
  // Only a file in the RAM disk counts: the local fall-back of RD_open would find
  // a same-named page file and claim a copy that was never made.
  int32_t existing = RD_open(ramName, "r", 1);
  if (existing >= RD_FILE_HANDLE_BASE) {
    int32_t size = RD_handleSize(existing - RD_FILE_HANDLE_BASE);
    RD_closeHandle(existing - RD_FILE_HANDLE_BASE);
    if (size > 0) return 1;
    LOG_print(0, "Empty file in cache (%s)!!!\n", ramName);
  }
  FILE* source = OS_fopenAppRelative(localName, "rb");
  if (source == nullptr) return 0;
  if (cfg.debug_level >= 1) LOG_print(0, "Copy local file [%s] onto ramdisk\n", localName);
  int32_t target = RD_open(ramName, "w", 1);
  if (target < RD_FILE_HANDLE_BASE) {
    if (target == -1) {
      std::fputs(LOG_formatLine("Failed to open RA file [%s] in write mode!\n", ramName).c_str(), stdout);
      std::fflush(stdout);
    }
    // Busy: someone else is writing that file; nothing was copied.
    std::fclose(source);
    return 0;
  }
  const int32_t handle = target - RD_FILE_HANDLE_BASE;
  uint8_t piece[kCopyPiece];
  bool complete = true;
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, source)) > 0) {
    if (RD_write(handle, piece, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
      complete = false;
      break;
    }
  }
  if (std::ferror(source)) complete = false;
  std::fclose(source);
  if (!complete) {
    RD_closeAndDelete(handle);
    return 0;
  }
  RD_closeHandle(handle);
  if (cfg.debug_level >= 2) LOG_print(0, "Load file into [%s] done\n", ramName);
  return 1;
}
