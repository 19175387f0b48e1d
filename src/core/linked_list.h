#pragma once
// Doubly linked list of data pointers. Nodes come from the list's allocator and go
// back through its releaser; lists on a bump heap set a heap allocator and no
// releaser. The data is never owned by the list.
#include <cstdint>

#include "core/heap.h"

struct ListNode {
  void* data;
  ListNode* next;
  ListNode* prev;
};

using LlReleaser = void (*)(void* node);
using LlDestructor = void (*)(void* data);
// Answers non-zero when `a` belongs behind `b`.
using LlComparator = int (*)(void* userArgument, void* a, void* b);

struct LinkedList {
  int32_t count;
  MuAllocator allocator;
  LlReleaser releaser;
  ListNode* head;  // not consulted while count is 0
  ListNode* tail;
};

// Zeroes the record and sets the system allocator and release.
void LL_init(LinkedList* list);
ListNode* LL_append(LinkedList* list, void* data);
// Before the node at `position`; 0 or less inserts at the front, at or past the end appends.
ListNode* LL_insertAt(LinkedList* list, void* data, int32_t position);
// `cursor` holds a node of the list: after it, at the front for null, appended for the tail.
ListNode* LL_insertAfter(LinkedList* list, ListNode** cursor, void* data);
int32_t LL_count(const LinkedList* list);
void* LL_getAt(const LinkedList* list, int32_t position);
void* LL_removeAt(LinkedList* list, int32_t position);
// Removes the first node holding exactly `data`; answers `data`, or null when none does.
void* LL_remove(LinkedList* list, void* data);
// Removes, in one walk, every node whose data `drop` answers true for (it releases
// that data itself when it must); answers how many went.
int32_t LL_removeIf(LinkedList* list, bool (*drop)(void* data, void* context), void* context);
// Moves the node holding `data` to the tail; answers `data`, or null when none does.
void* LL_moveToEnd(LinkedList* list, void* data);
// Moves the node holding `data` from `from` to the tail of `to`, neither making nor
// releasing a node (lists on a bump heap keep their nodes so); answers `data`, or
// null when `from` holds none.
void* LL_moveToList(LinkedList* from, LinkedList* to, void* data);
// Calls `destructor` (when given) on every non-null data and releases every node.
void LL_clear(LinkedList* list, LlDestructor destructor);
// Swaps neighbouring data until the comparator objects to no pair; 1 when anything moved.
int32_t LL_bubbleSort(LinkedList* list, LlComparator comparator, void* userArgument);
// The same order as LL_bubbleSort for a comparator that never answers "behind" for
// equal data, in O(n log n): a stable merge sort (equal data keep their order).
// 1 when anything moved; 0 also when the scratch memory could not be had.
int32_t LL_mergeSort(LinkedList* list, LlComparator comparator, void* userArgument);
