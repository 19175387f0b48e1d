/*
 * Keeps data pointers in order in doubly linked nodes. Insertions get a node from newNode and hook
 * it in through linkAfter; removals go through unlink and then release, while the two move calls
 * unlink and relink the same node. The count decides whether head and tail mean anything, so they
 * are read only when it is not 0 or under a loop bounded by it. Both sorts rearrange the data
 * pointers and leave the nodes where they are. Nothing here locks, so callers must keep a list to
 * one thread at a time.
 */
#include "core/linked_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

void* systemAllocate(size_t size) { return std::malloc(size); }
void systemRelease(void* node) { std::free(node); }

// Answers null for a null list, a list without an allocator or an allocator that fails; the
// inserting calls rely on this as their own null check. All fields are set because malloc does not
// zero memory.
ListNode* newNode(LinkedList* list, void* data) {
  if (list == nullptr || list->allocator == nullptr) return nullptr;
  auto* node = static_cast<ListNode*>(list->allocator(sizeof(ListNode)));
  if (node == nullptr) return nullptr;
  node->data = data;
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

// Links `node` behind `before`, or at the front when `before` is null.
ListNode* linkAfter(LinkedList* list, ListNode* before, ListNode* node) {
  // `node` must arrive with both links null, as newNode and unlink leave it: this branch sets
  // neither, and the front branch does not touch prev. Old head and tail values are simply
  // overwritten.
  if (list->count == 0) {
    list->head = list->tail = node;
  } else if (before == nullptr) {
    node->next = list->head;
    list->head->prev = node;
    list->head = node;
  } else {
    node->prev = before;
    // The old successor must be taken over before before->next is pointed at the new node.
    node->next = before->next;
    if (before->next != nullptr)
      before->next->prev = node;
    else
      list->tail = node;
    before->next = node;
  }
  list->count++;
  return node;
}

// The node must belong to this list, or the wrong count and ends change. Removing the last node
// leaves head and tail null.
void unlink(LinkedList* list, ListNode* node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  // Cleared so that the node can be handed to linkAfter again.
  node->next = node->prev = nullptr;
  list->count--;
}

// The node may be gone afterwards, so callers take its data and next pointer first. Without a
// releaser its memory stays with the heap it came from.
void release(LinkedList* list, ListNode* node) {
  if (list->releaser != nullptr) list->releaser(node);
}

ListNode* nodeAt(const LinkedList* list, int32_t position) {
  if (list == nullptr || position < 0 || position >= list->count) return nullptr;
  ListNode* node = list->head;
  while (position-- > 0) node = node->next;
  return node;
}

// Compares the pointers themselves, not what they point to, and finds the first match from the
// head.
ListNode* nodeHolding(const LinkedList* list, const void* data) {
  if (list == nullptr) return nullptr;
  ListNode* node = list->head;
  for (int32_t i = 0; i < list->count; ++i, node = node->next)
    if (node->data == data) return node;
  return nullptr;
}

}  // namespace

// Meant for a record without nodes: any it still holds are forgotten, not released. A different
// allocator or releaser is set after this call.
void LL_init(LinkedList* list) {
  if (list == nullptr) return;
  std::memset(list, 0, sizeof *list);
  list->allocator = systemAllocate;
  list->releaser = systemRelease;
}

ListNode* LL_append(LinkedList* list, void* data) {
  ListNode* node = newNode(list, data);
  return node != nullptr ? linkAfter(list, list->count != 0 ? list->tail : nullptr, node) : nullptr;
}

ListNode* LL_insertAt(LinkedList* list, void* data, int32_t position) {
  ListNode* node = newNode(list, data);
  if (node == nullptr) return nullptr;
  // Tested before the front case, so position 0 in an empty list comes here and passes null
  // instead of reading the tail.
  if (position >= list->count) return linkAfter(list, list->count != 0 ? list->tail : nullptr, node);
  if (position <= 0) return linkAfter(list, nullptr, node);
  // The position is now between 1 and count - 1, so both the node and its predecessor exist.
  // Position 2 links the new node behind node 1.
  return linkAfter(list, nodeAt(list, position)->prev, node);
}

// The cursor is read but not moved on; repeated calls with the same one put later items in front
// of earlier ones.
ListNode* LL_insertAfter(LinkedList* list, ListNode** cursor, void* data) {
  ListNode* node = newNode(list, data);
  if (node == nullptr) return nullptr;
  return linkAfter(list, cursor != nullptr ? *cursor : nullptr, node);
}

int32_t LL_count(const LinkedList* list) { return list != nullptr ? list->count : 0; }

void* LL_getAt(const LinkedList* list, int32_t position) {
  ListNode* node = nodeAt(list, position);
  return node != nullptr ? node->data : nullptr;
}

// Null means a position out of range, but also a removed node whose data was null.
void* LL_removeAt(LinkedList* list, int32_t position) {
  ListNode* node = nodeAt(list, position);
  if (node == nullptr) return nullptr;
  void* data = node->data;
  unlink(list, node);
  release(list, node);
  return data;
}

// With null data the answer is null whether or not a node was removed.
void* LL_remove(LinkedList* list, void* data) {
  ListNode* node = nodeHolding(list, data);
  if (node == nullptr) return nullptr;
  unlink(list, node);
  release(list, node);
  return data;
}

int32_t LL_removeIf(LinkedList* list, bool (*drop)(void* data, void* context), void* context) {
  if (list == nullptr || drop == nullptr) return 0;
  int32_t removed = 0;
  ListNode* node = list->head;
  // The count is copied at the start because unlink lowers it during the walk.
  for (int32_t i = list->count; i > 0 && node != nullptr; --i) {
    // Fetched before `drop` and the release, which may free the node. `drop` must not remove nodes
    // itself, or this pointer may no longer hold.
    ListNode* next = node->next;
    if (drop(node->data, context)) {
      unlink(list, node);
      release(list, node);
      ++removed;
    }
    node = next;
  }
  return removed;
}

void* LL_moveToEnd(LinkedList* list, void* data) {
  if (list == nullptr || list->count == 0) return nullptr;
  // Data already at the tail stays there, even if an earlier node holds the same pointer.
  if (list->tail->data == data) return data;
  ListNode* node = nodeHolding(list, data);
  if (node == nullptr) return nullptr;
  unlink(list, node);
  // The node was not the tail, so at least one other node remains and the tail is valid.
  linkAfter(list, list->tail, node);
  return data;
}

void* LL_moveToList(LinkedList* from, LinkedList* to, void* data) {
  if (from == nullptr || to == nullptr || from->count == 0) return nullptr;
  ListNode* node = nodeHolding(from, data);
  if (node == nullptr) return nullptr;
  // The node is later released by the releaser of `to`, so that must suit the allocator it came
  // from.
  unlink(from, node);
  // The count and tail of `to` are read after the unlink, so this also works when both lists are
  // the same.
  linkAfter(to, to->count != 0 ? to->tail : nullptr, node);
  return data;
}

// The allocator and releaser stay set, so the list can be filled again. The destructor must not
// change the list, whose count bounds the walk.
void LL_clear(LinkedList* list, LlDestructor destructor) {
  if (list == nullptr) return;
  ListNode* node = list->head;
  for (int32_t i = 0; i < list->count && node != nullptr; ++i) {
    ListNode* next = node->next;
    if (node->data != nullptr && destructor != nullptr) destructor(node->data);
    release(list, node);
    node = next;
  }
  list->count = 0;
  list->head = list->tail = nullptr;
}

int32_t LL_bubbleSort(LinkedList* list, LlComparator comparator, void* userArgument) {
  if (list == nullptr || comparator == nullptr || list->count < 2) return 0;
  int32_t moved = 0;
  // Each pass settles the last pair it reaches, so the passes shrink; this also
  // ends the sort for a comparator that answers "behind" for equal data.
  for (int32_t pairs = list->count - 1; pairs > 0; --pairs) {
    bool swapped = false;
    ListNode* a = list->head;
    for (int32_t i = 0; i < pairs; ++i, a = a->next) {
      ListNode* b = a->next;
      // Data changes places, not nodes: a node pointer kept by a caller may hold other data after
      // the sort. 3, 1, 2 becomes 1, 2, 3 in the first pass.
      if (comparator(userArgument, a->data, b->data) != 0) {
        void* data = a->data;
        a->data = b->data;
        b->data = data;
        swapped = true;
      }
    }
    // A pass without a swap proves the order and saves the remaining passes.
    if (!swapped) break;
    moved = 1;
  }
  return moved;
}

int32_t LL_mergeSort(LinkedList* list, LlComparator comparator, void* userArgument) {
  if (list == nullptr || comparator == nullptr || list->count < 2) return 0;
  const size_t n = static_cast<size_t>(list->count);
  std::unique_ptr<void*[]> data(new (std::nothrow) void*[n]);
  std::unique_ptr<void*[]> scratch(new (std::nothrow) void*[n]);
  // The list has not been touched yet, so its order stands.
  if (data == nullptr || scratch == nullptr) return 0;
  size_t i = 0;
  for (ListNode* node = list->head; i < n; node = node->next) data[i++] = node->data;
  // Short runs sorted by insertion, then merged bottom-up; the right item goes first
  // only when the left one belongs behind it, so equal items keep their order.
  constexpr size_t kRun = 12;
  void** from = data.get();
  void** to = scratch.get();
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(lo + kRun, n);
    for (size_t k = lo + 1; k < hi; ++k) {
      void* item = from[k];
      size_t j = k;
      // Stops at the first item that does not belong behind this one, so equal items are not
      // passed.
      for (; j > lo && comparator(userArgument, from[j - 1], item) != 0; --j) from[j] = from[j - 1];
      from[j] = item;
    }
  }
  // With 30 items the runs are 12, 12 and 6: width 12 merges the first two and carries the third
  // over, width 24 merges 24 with 6.
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The bounds test comes first: without a right run, from[mid] would lie past the end.
      if (mid >= hi || comparator(userArgument, from[mid - 1], from[mid]) == 0) {
        // Already in order: the run moves across whole.
        std::copy(from + lo, from + hi, to + lo);
        continue;
      }
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) to[out++] = comparator(userArgument, from[a], from[b]) != 0 ? from[b++] : from[a++];
      while (a < mid) to[out++] = from[a++];
      while (b < hi) to[out++] = from[b++];
    }
    // After the swap `from` holds the newest order; with 12 items or fewer no pass runs and it is
    // still the first array.
    std::swap(from, to);
  }
  int32_t moved = 0;
  i = 0;
  for (ListNode* node = list->head; i < n; node = node->next, ++i) {
    // Compared with the list's old order, so a list already sorted answers 0.
    if (node->data != from[i]) moved = 1;
    node->data = from[i];
  }
  return moved;
}
