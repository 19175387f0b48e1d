#pragma once
// A fixed ring of input entries between the window thread (push) and the
// worker (pop) under the OS mutex: a full ring refuses the entry.
//
// Every entry taken gets the next number of one count shared by all rings (its
// `order`): the worker takes the oldest head of all rings first, so inputs of
// different kinds (a tap and the key typed after it) reach their targets in the
// order they were made.
#include <atomic>
#include <cstdint>

#include "core/heap.h"
#include "core/log.h"

// The count of inputs taken into any ring; the next one gets the number after it.
inline std::atomic<uint64_t>& IN_inputOrderCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}
// The number the next input taken gets; 0 is never given.
inline uint64_t IN_takeInputOrder() { return ++IN_inputOrderCount(); }

template <class Entry, int Size>
class InputRing {
 public:
  // False when the ring is full, or holds `limit` entries or more.
  bool push(const Entry& entry, int limit = Size) {
    lock();
    const bool ok = count_ < Size && count_ < limit;
    if (ok) {
      entries_[writeIndex_] = entry;
      entries_[writeIndex_].order = IN_takeInputOrder();
      writeIndex_ = (writeIndex_ + 1) % Size;
      ++count_;
    }
    unlock();
    return ok;
  }
  // As push, but an entry that `same` takes for the newest one's kind replaces it
  // (a move after a move: only where the pointer went last counts), unless any input
  // was taken after that one (a key typed after the move lands where the pointer was
  // then). The replacement takes its place in the order as a new entry.
  template <class Same>
  bool pushOrReplaceNewest(const Entry& entry, int limit, Same same) {
    lock();
    bool ok = false;
    const int newest = (writeIndex_ + Size - 1) % Size;
    if (count_ > 0 && same(entries_[newest]) && entries_[newest].order == IN_inputOrderCount().load()) {
      entries_[newest] = entry;
      entries_[newest].order = IN_takeInputOrder();
      ok = true;
    } else if (count_ < Size && count_ < limit) {
      entries_[writeIndex_] = entry;
      entries_[writeIndex_].order = IN_takeInputOrder();
      writeIndex_ = (writeIndex_ + 1) % Size;
      ++count_;
      ok = true;
    }
    unlock();
    return ok;
  }
  // False when the ring is empty.
  bool pop(Entry* out) {
    return popIf(out, [](const Entry&) { return true; });
  }
  // Pops the oldest entry when `take` accepts it; false otherwise or when empty.
  template <class Take>
  bool popIf(Entry* out, Take take) {
    lock();
    const bool ok = count_ > 0 && take(entries_[readIndex_]);
    if (ok) {
      *out = entries_[readIndex_];
      readIndex_ = (readIndex_ + 1) % Size;
      --count_;
    }
    unlock();
    return ok;
  }
  // The order of the oldest entry `match` accepts, 0 when there is none.
  template <class Match>
  uint64_t firstOrderWhere(Match match) {
    lock();
    uint64_t order = 0;
    for (int i = 0; i < count_ && order == 0; ++i)
      if (const Entry& e = entries_[(readIndex_ + i) % Size]; match(e)) order = e.order;
    unlock();
    return order;
  }
  // The order of the oldest entry, 0 when the ring is empty.
  uint64_t headOrder() {
    lock();
    const uint64_t order = count_ > 0 ? entries_[readIndex_].order : 0;
    unlock();
    return order;
  }
  bool pending() {
    lock();
    const bool any = count_ > 0;
    unlock();
    return any;
  }
  void clear() {
    lock();
    count_ = readIndex_ = writeIndex_ = 0;
    unlock();
  }

 private:
  void lock() { os_mut_wait(&mutex_); }
  void unlock() {
    if (os_mut_release(&mutex_) != 0) LOG_print(0, "os_mut_release() failed: %d\n", -1);
  }

  OsMutex mutex_;
  Entry entries_[Size];
  int count_ = 0;
  int writeIndex_ = 0;
  int readIndex_ = 0;
};
