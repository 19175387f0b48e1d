/*
 * Maps strings to pointers through a fixed array of buckets, each of which is itself the first
 * entry of its chain. HT_create takes the array from the caller's allocator and the table keeps
 * that allocator, so HT_put draws further entries and key copies from it. Storing and looking up
 * both pick the chain with HT_hash and then compare keys in full. An entry without a key counts as
 * empty, which is why new memory must be zero before it is used.
 */
#include "core/hash_table.h"

#include <cstring>

namespace {

// The program's heaps hand out zeroed memory; other allocators need not.
bool zeroes(MuAllocator allocator) {
  return allocator == MU_callocUtil || allocator == MU_allocHeap1 || allocator == MU_allocHeap2 ||
         allocator == MU_allocHeap3 || allocator == MU_allocHeap4;
}

// A record that HT_create failed to fill is all zero and is refused here.
bool usable(const HashTable* table) {
  return table != nullptr && table->buckets != nullptr && table->bucketCount != 0 && table->allocator != nullptr;
}

// Scrambles one word of up to four key bytes. The shifts right are arithmetic on
// a signed word; the sums wrap on 32 bits.
uint32_t mix(uint32_t w) {
  auto sar = [](uint32_t v, int n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); };
  uint32_t x = (w << 15) + ~w;
  x ^= sar(x, 12);
  x *= 5;
  x ^= sar(x, 4);
  x ^= sar(x, 16);
  return x;
}

HashEntry* find(const HashTable* table, const char* key) {
  for (HashEntry* e = &table->buckets[HT_hash(table, key)]; e != nullptr; e = e->next)
    if (e->key != nullptr && std::strcmp(e->key, key) == 0) return e;
  return nullptr;
}

}  // namespace

HashTable* HT_create(HashTable* table, uint32_t bucketCount, MuAllocator allocator) {
  if (table == nullptr) return nullptr;
  // Cleared before the checks, so a failed call leaves a record that the other functions reject.
  std::memset(table, 0, sizeof *table);
  if (allocator == nullptr || bucketCount == 0) return nullptr;
  size_t bytes = static_cast<size_t>(bucketCount) * sizeof(HashEntry);
  auto* buckets = static_cast<HashEntry*>(allocator(bytes));
  if (buckets == nullptr) return nullptr;
  // Leftover bytes would pass for keys and chain links.
  if (!zeroes(allocator)) std::memset(buckets, 0, bytes);
  table->bucketCount = bucketCount;
  table->allocator = allocator;
  table->buckets = buckets;
  return table;
}

uint32_t HT_hash(const HashTable* table, const char* key) {
  if (table == nullptr || table->bucketCount == 0 || key == nullptr) return 0;
  uint32_t w = 0, sum = 0, n = 0;
  for (const char* p = key; *p != '\0'; ++p) {
    // The word is not reset between groups: "abcde" mixes 0x61626364, then 0x62636465 for the lone
    // "e". The cast keeps bytes above 0x7F from spreading their sign over the earlier ones.
    w = (w << 8) | static_cast<unsigned char>(*p);
    if (++n % 4 == 0) sum += mix(w);
  }
  // An incomplete last group is mixed with the bytes before it still in the word.
  if (n % 4 != 0) sum += mix(w);
  return sum % table->bucketCount;
}

void* HT_put(HashTable* table, const char* key, void* value) {
  if (!usable(table) || key == nullptr) return nullptr;
  HashEntry* slot = nullptr;
  HashEntry* last = nullptr;
  for (HashEntry* e = &table->buckets[HT_hash(table, key)]; e != nullptr; e = e->next) {
    if (e->key == nullptr) {
      // An empty slot: the bucket itself, or an entry whose key copy failed earlier.
      if (slot == nullptr) slot = e;
    } else if (std::strcmp(e->key, key) == 0) {
      void* previous = e->value;
      e->value = value;
      return previous;
    }
    last = e;
  }
  if (slot == nullptr) {
    auto* entry = static_cast<HashEntry*>(table->allocator(sizeof(HashEntry)));
    if (entry == nullptr) return nullptr;
    // A null key marks the entry empty. If the key copy below fails, it stays linked and the next
    // new key in this chain takes it.
    std::memset(entry, 0, sizeof *entry);
    // `last` is set here: the loop visits at least the bucket itself and ends on the chain's tail.
    last->next = entry;
    slot = entry;
  }
  size_t length = std::strlen(key);
  auto* copy = static_cast<char*>(table->allocator(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, key, length + 1);
  table->count++;
  // Set only once the copy exists, so searches never meet a half-filled entry.
  slot->key = copy;
  slot->value = value;
  return value;
}

// Null means either a missing key or a stored null value.
void* HT_get(const HashTable* table, const char* key) {
  if (!usable(table) || key == nullptr) return nullptr;
  HashEntry* e = find(table, key);
  return e != nullptr ? e->value : nullptr;
}

HashEntry* HT_findFirst(HashTable* table, HtPredicate predicate) {
  if (!usable(table) || predicate == nullptr) return nullptr;
  for (uint32_t i = 0; i < table->bucketCount; ++i)
    for (HashEntry* e = &table->buckets[i]; e != nullptr; e = e->next)
      if (e->key != nullptr && predicate(e, nullptr) != 0) return e;
  return nullptr;
}
