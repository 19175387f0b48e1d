/*
 * Reads a condition tree from the page stream, depth first, into records taken from heap 1. A node
 * holds up to two operands, and an operand leads to a comparison or back to a node one level
 * deeper. Each record has its own header, and a failure at any depth ends the whole read with 0.
 */
#include "page/cond_load.h"

#include "core/heap.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"

namespace {

int loadNode(TeqSource& s, ConditionNode* node, int depth);

// Every record opens with a header varint: -1 fails, bit 6 announces an extension block.
inline bool readHeader(TeqSource& s, int32_t* header) {
  if (!TeqIF_varint(s, header) || *header == -1) return false;
  return (*header & 0x40) == 0 || TeqIF_skipExtension(s) == 0;
}

bool readValue(TeqSource& s, uint8_t* kind, char** text) {
  *text = nullptr;
  const int version = TEQ_reader().version;
  if (version < 100) {
    if (TeqIF_readByte(s) < 0) return false;
    if (TeqIF_readUtfAlloc(s, text, 0) == nullptr) return false;
    int k = TeqIF_readByte(s);
    if (k < 0) return false;
    *kind = static_cast<uint8_t>(k);
  } else {
    int32_t header;
    if (!readHeader(s, &header)) return false;
    int k = TeqIF_readByte(s);
    if (k < 0) return false;
    *kind = static_cast<uint8_t>(k & 0x7F);
    // COLOR and FONT contents are read past, since only the kind is kept and the text stays null.
    if (*kind == VK_COLOR) {
      if (!TeqIF_skipBytes(s, 3)) return false;
    } else if (*kind == VK_FONT) {
      TeqIF_skipFont(s);
    } else if (TeqIF_readUtfAlloc(s, text, *kind) == nullptr) {
      return false;
    }
    // The top bit of the kind byte announces one more number, which must be consumed to keep the
    // stream in step: a fixed U32 in version 104, a varint in the others from 100 on.
    if (k & 0x80) {
      if (version == 104) {
        TeqIF_readU32(s);
      } else {
        TeqIF_readVarint(s);
      }
    }
    if (teq_errno != 0) return false;
  }
  TEQ_registerValuePpos(1, *kind, *text);
  return true;
}

int loadOperand(TeqSource& s, ConditionOperand* operand, int depth) {
  int32_t header, kind;
  if (!readHeader(s, &header) || !TeqIF_varint(s, &kind)) return 0;
  operand->kind = 0;
  operand->target.any = nullptr;
  if (kind == 1) {
    auto* compare = static_cast<ConditionCompare*>(MU_allocHeap1(sizeof(ConditionCompare)));
    if (compare == nullptr) return 0;
    operand->kind = 1;
    operand->target.compare = compare;
    return COND_loadComparison(s, compare);
  }
  if (kind == 2) {
    // The root has depth 0, so sub-nodes load at depths 1 to 32 and an operand of a node at 32
    // cannot open another.
    if (depth >= COND_MAX_DEPTH) return 0;
    auto* node = static_cast<ConditionNode*>(MU_allocHeap1(sizeof(ConditionNode)));
    if (node == nullptr) return 0;
    operand->kind = 2;
    operand->target.node = node;
    return loadNode(s, node, depth + 1);
  }
  return 1;
}

int loadNode(TeqSource& s, ConditionNode* node, int depth) {
  int32_t header, op;
  if (!readHeader(s, &header) || !TeqIF_varint(s, &op)) return 0;
  node->op = static_cast<uint32_t>(op);
  bool withA = true, withB = true;
  // From header 3 on, operands the op does not use are absent from the file; below that both are
  // read, whatever the op.
  if (header >= 3) {
    if (op == 4) withA = withB = false;
    if (op == 0 || op == 3) withB = false;
  }
  if (withA && !loadOperand(s, &node->a, depth)) return 0;
  if (withB && !loadOperand(s, &node->b, depth)) return 0;
  return 1;
}

}  // namespace

int COND_loadNode(TeqSource& s, ConditionNode* node) { return loadNode(s, node, 0); }

int COND_loadOperand(TeqSource& s, ConditionOperand* operand) { return loadOperand(s, operand, 0); }

int COND_loadComparison(TeqSource& s, ConditionCompare* compare) {
  int32_t header, op;
  if (!readHeader(s, &header) || !TeqIF_varint(s, &op)) return 0;
  compare->op = static_cast<uint16_t>(op);
  if (!readValue(s, &compare->leftKind, &compare->left)) return 0;
  return readValue(s, &compare->rightKind, &compare->right) ? 1 : 0;
}
