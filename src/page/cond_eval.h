#pragma once
// Evaluation of page conditions: the boolean tree of a ConditionNode over leaves
// that compare two values (the leaves are the process data's, data/cond_compare.h).
#include <cstdint>

#include "page/cond_load.h"

// 1 true, 0 false. Both operands are always evaluated, so each can set *stale
// (may be null). With loopFlag 1 the names of the leaves are bound again to the
// variables the loop counter makes them refer to.
int COND_evaluate(const ConditionNode* node, int32_t* stale, int32_t loopFlag);
// COND_evaluate with a private stale flag and outside loops.
int COND_isTrue(const ConditionNode* node);
// An absent operand yields 0, kind 0 yields 1.
int COND_evalOperand(const ConditionOperand* operand, int32_t* stale, int32_t loopFlag);
