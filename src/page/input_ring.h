#pragma once
// A fixed ring of input entries between the window thread (push) and the
// worker (pop) under the OS mutex: a full ring refuses the entry.
#include "core/heap.h"
#include "core/log.h"

template <class Entry, int Size>
class InputRing {
 public:
  // False when the ring is full, or holds `limit` entries or more.
  bool push(const Entry& entry, int limit = Size) {
    lock();
    const bool ok = count_ < Size && count_ < limit;
    if (ok) {
      entries_[writeIndex_] = entry;
      writeIndex_ = (writeIndex_ + 1) % Size;
      ++count_;
    }
    unlock();
    return ok;
  }
  // As push, but an entry that `same` takes for the newest one's kind replaces it
  // (a move after a move: only where the pointer went last counts).
  template <class Same>
  bool pushOrReplaceNewest(const Entry& entry, int limit, Same same) {
    lock();
    bool ok = false;
    const int newest = (writeIndex_ + Size - 1) % Size;
    if (count_ > 0 && same(entries_[newest])) {
      entries_[newest] = entry;
      ok = true;
    } else if (count_ < Size && count_ < limit) {
      entries_[writeIndex_] = entry;
      writeIndex_ = (writeIndex_ + 1) % Size;
      ++count_;
      ok = true;
    }
    unlock();
    return ok;
  }
  // False when the ring is empty.
  bool pop(Entry* out) {
    lock();
    const bool ok = count_ > 0;
    if (ok) {
      *out = entries_[readIndex_];
      readIndex_ = (readIndex_ + 1) % Size;
      --count_;
    }
    unlock();
    return ok;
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
