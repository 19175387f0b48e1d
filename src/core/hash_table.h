#pragma once
// String-keyed hash table with chained buckets. Its memory comes from the owner's
// allocator (normally a bump heap), so a table lives and dies with that heap:
// there is no removal and no resizing. Keys are copied and compared byte-wise.
#include <cstdint>

#include "core/heap.h"

struct HashEntry {
  char* key;  // private copy; null = empty slot
  void* value;
  HashEntry* next;
};

struct HashTable {
  uint32_t bucketCount;
  int32_t count;
  MuAllocator allocator;
  int32_t reserved;
  HashEntry* buckets;  // the first entry of each chain lives in the array
};

// Answers non-zero for the entry looked for; the argument is always null.
using HtPredicate = int (*)(HashEntry* entry, void* argument);

// Fills `table` with `bucketCount` zeroed buckets from `allocator`. Answers the
// table, or null (record zeroed) for a null table or allocator, no buckets, or a
// failed allocation.
HashTable* HT_create(HashTable* table, uint32_t bucketCount, MuAllocator allocator);
// A present key gets the new value and the previous one is answered; a new key is
// copied and `value` is answered. Null when the table is unusable or memory runs out.
void* HT_put(HashTable* table, const char* key, void* value);
void* HT_get(const HashTable* table, const char* key);
// First entry (buckets in index order, chains front to back) the predicate accepts.
HashEntry* HT_findFirst(HashTable* table, HtPredicate predicate);
// Bucket index of `key`.
uint32_t HT_hash(const HashTable* table, const char* key);
