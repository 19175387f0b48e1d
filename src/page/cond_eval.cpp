/*
 * Reduces a condition tree to 1 or 0 by mutual recursion: a node asks for its operands, and an
 * operand is a constant, a comparison or a further node. The stale pointer and the loop flag
 * travel unchanged down to the leaves, where COND_evalComparison does the comparing.
 */
#include "page/cond_eval.h"

#include "core/str.h"
#include "data/cond_compare.h"
#include "page/mpainter.h"

namespace {

int evalLeaf(const ConditionCompare* c, int32_t* stale, int32_t loopFlag) {
  if (!loopFlag) return COND_evalComparison(c->op, c->leftKind, c->left, c->rightKind, c->right, stale);
  // Inside a counted loop the names may depend on the counter: bind copies again.
  char left[256], right[256];
  const char* l = nullptr;
  const char* r = nullptr;
  // A null text stays null and is not bound; working on a copy keeps the stored name as loaded for
  // the next pass.
  if (c->left != nullptr) {
    STR_copy(left, c->left, sizeof left);
    const char* bound = MP_addPpoName(left, c->leftKind);
    l = bound != nullptr ? bound : left;
  }
  if (c->right != nullptr) {
    STR_copy(right, c->right, sizeof right);
    const char* bound = MP_addPpoName(right, c->rightKind);
    r = bound != nullptr ? bound : right;
  }
  return COND_evalComparison(c->op, c->leftKind, l, c->rightKind, r, stale);
}

}  // namespace

int COND_evalOperand(const ConditionOperand* operand, int32_t* stale, int32_t loopFlag) {
  if (operand == nullptr) return 0;
  if (operand->target.any == nullptr) return operand->kind == 0 ? 1 : 0;
  switch (operand->kind) {
    case 0: return 1;
    case 1: return evalLeaf(operand->target.compare, stale, loopFlag);
    case 2: return COND_evaluate(operand->target.node, stale, loopFlag);
    default: return 0;
  }
}

int COND_evaluate(const ConditionNode* node, int32_t* stale, int32_t loopFlag) {
  if (node == nullptr) return 0;
  if (node->op == COND_OP_ALWAYS) return 1;
  // No short cut: every operand gets the chance to report a stale value.
  const int a = COND_evalOperand(&node->a, stale, loopFlag);
  // Ops 0 and 3 use a alone, so b is not evaluated there and cannot set the stale flag.
  const bool single = node->op == 0 || node->op == 3;
  const int b = single ? 0 : COND_evalOperand(&node->b, stale, loopFlag);
  switch (node->op) {
    case 0: return a;
    case 1: return a & b;
    case 2: return a | b;
    // The ^ 1 inverts correctly because operands are 0 or 1: NOR of 1 and 0 gives (1 | 0) ^ 1 = 0.
    case 3: return a ^ 1;
    case 5: return a ^ b;
    case 6: return (a | b) ^ 1;
    case 7: return (a & b) ^ 1;
    case 8: return (a ^ b) ^ 1;
    default: return 0;
  }
}

int COND_isTrue(const ConditionNode* node) {
  int32_t stale = 0;
  return COND_evaluate(node, &stale, 0);
}
