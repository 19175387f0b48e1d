#pragma once
// Conditions of page data as read from a page file: small boolean trees whose
// leaves compare two values. Their evaluation belongs to the process data.
#include <cstdint>

#include "page/teq_source.h"

struct ConditionCompare;
struct ConditionNode;

struct ConditionOperand {
  uint32_t kind;  // 0 none (counts as true), 1 comparison, 2 sub-node
  union {
    void* any;
    ConditionCompare* compare;
    ConditionNode* node;
  } target;  // null for kind 0
};

// op: 0 operand a alone, 1 AND, 2 OR, 3 NOT a, 4 always true, 5 XOR, 6 NOR, 7 NAND, 8 XNOR.
// An all-zero node means "no condition".
struct ConditionNode {
  uint32_t op;
  ConditionOperand a;
  ConditionOperand b;
};

constexpr uint32_t COND_OP_ALWAYS = 4;

struct ConditionCompare {
  uint16_t op;  // comparison code 0..17
  uint8_t leftKind;
  uint8_t rightKind;
  char* left;  // stored text: a name or a literal; null for COLOR and FONT values
  char* right;
};

// Sub-nodes nest at most this deep in a page file; deeper nesting fails the read.
constexpr int COND_MAX_DEPTH = 32;

// 1 read, 0 failed (the record is left partly filled). Records come from heap 1.
int COND_loadNode(TeqSource& s, ConditionNode* node);
int COND_loadOperand(TeqSource& s, ConditionOperand* operand);
int COND_loadComparison(TeqSource& s, ConditionCompare* compare);
