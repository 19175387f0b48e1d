#pragma once
// A name with its text, and the singly linked list that keeps such records in
// creation order (start-page parameters, configuration variables, CoDeSys lists).
// Records and nodes come from their owner's allocator and are never freed one by one.
#include <cstdint>

struct NameValue {
  char* name;
  char* value;  // value length + 1 bytes, or a capacity fixed by the creator
};

struct NameValueNode {
  void* data;
  NameValueNode* next;
};
struct NameValueList {
  int32_t count;
  NameValueNode* first;
  NameValueNode* last;
};
