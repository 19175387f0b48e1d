/*
 * Loads painter records (actions, repaints and FKey texts) from a TEQ stream into heap1 arrays,
 * and builds the same kind of record from values in memory. MP_loadMPainter reads a header and
 * then the three counted lists in fixed order, with the version in TEQ_reader() choosing each
 * layout, so that version must be set beforehand. Each loaded action passes through
 * MP_fixSpecialTargets, which rewrites special targets and then registers its value texts.
 * Failures travel up as return values, while some reads report only through teq_errno, which the
 * loader tests itself. The hooks and flags are state shared by the whole module and start with
 * harmless defaults.
 */
#include "page/mpainter.h"

#include <cstring>
#include <iterator>

#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"

namespace {

int notBlocked(TeqObject*, MPainter*) { return 0; }
int noExecutor(TeqObject*, MPainter*, ActionRecord*, int32_t*) { return 0; }
// Without the process data only the structure of a condition can be judged.
int structuralCondition(const ConditionNode* node, int32_t*, int32_t) {
  // A node with op 0 and operand kind 0 holds no comparison and counts as true. A single
  // comparison, which readCondition stores as op 0 with operand kind 1, gives 0 because its values
  // cannot be fetched here.
  if (node == nullptr) return 0;
  return node->op == COND_OP_ALWAYS || (node->op == 0 && node->a.kind == 0) ? 1 : 0;
}
// Kinds whose stored text can be handed out as the value itself; for other kinds, such as VK_PPO,
// constantText returns null.
bool isConstantKind(int kind) {
  return kind == VK_UNDEFINED || kind == VK_STRING || kind == VK_URL || kind == VK_TEQINDEX || kind == VK_CGI;
}
const char* constantText(const ValueSource* v) {
  return v != nullptr && isConstantKind(v->kind) ? v->value.text : nullptr;
}
// Returns 0 and leaves the buffer untouched when the value has no constant text, so the caller
// must test the result before using the buffer.
int constantTextCopy(const ValueSource* v, char* buffer, int size) {
  const char* t = constantText(v);
  if (t == nullptr) return 0;
  STR_copy(buffer, t, size);
  return 1;
}
int noCo(const char*, const char*) { return 0; }
int32_t noSelect(int16_t, ActionRecord*, uint8_t, void*) { return 0; }
const char* sameName(const char* text, int) { return text; }
const char* noPpo(const char*) { return nullptr; }
void noTooltip(const char*, int16_t, int16_t) {}

// Initialised by position: the order here must follow the field order of MpHooks.
constexpr MpHooks defaultHooks{notBlocked, noExecutor, structuralCondition, constantText, constantTextCopy,
                               noCo,       noSelect,   sameName,            noPpo,        noTooltip};
MpHooks hooks = defaultHooks;
MpFlags flags{};

// Indexed by trigger number, so the order is fixed: 0 gives "MOUSE_DOWN", 9 gives
// "LEAVE_EDIT_MODE".
constexpr const char* triggerNames[] = {"MOUSE_DOWN", "MOUSE_UP",       "REPAINT",          "NO_EVENT",
                                        "GAINED_FOCUS", "LOST_FOCUS",   "INIT_EVENT",       "SWIPE_UP_EVENT",
                                        "SWIPE_VERT_EVENT", "LEAVE_EDIT_MODE"};

// Counts are uint16 in memory and each record takes at least a byte of the
// stream; bytes at hand in the window need no question to the source.
inline bool countFits(TeqSource& s, int32_t n) {
  // The upper bound keeps the later casts to uint16_t lossless. A negative n, as a failed byte
  // read gives, is refused here too.
  if (n < 0 || n > 0xFFFF) return false;
  if (static_cast<size_t>(n) <= s.windowSize()) return true;
  int64_t left = s.remaining();
  // A negative remaining() sets no limit, so the count is accepted; otherwise a count larger than
  // the bytes left is refused before an array is allocated for it.
  return left < 0 || n <= left;
}

// A record count of the stream: byte before version 105, varint from 105.
inline bool readCount(TeqSource& s, int* count) {
  int32_t n;
  if (TEQ_reader().version < 105) {
    n = TeqIF_readByte(s);
    if (n < 0) return false;
  } else if (!TeqIF_varint(s, &n)) {
    return false;
  }
  if (!countFits(s, n)) return false;
  *count = n;
  return true;
}

// flags below 5 put a byte before each count.
bool readSeparator(TeqSource& s, int32_t flags) { return flags >= 5 || TeqIF_readByte(s) >= 0; }

// Gives null when heap1 is exhausted; each caller tests for that before touching the records.
template <typename T>
T* allocRecords(int count) {
  return static_cast<T*>(MU_allocHeap1(static_cast<size_t>(count) * sizeof(T)));
}

// Version 99: a byte (ignored), a utf text, a kind byte.
bool readOldValue(TeqSource& s, ValueSource* value) {
  if (TeqIF_readByte(s) < 0) return false;
  if (TeqIF_readUtfAlloc(s, &value->value.text, 0) == nullptr) return false;
  int kind = TeqIF_readByte(s);
  if (kind < 0) return false;
  value->kind = static_cast<uint8_t>(kind);
  return true;
}

bool readValue(TeqSource& s, ValueSource* value) {
  if (TEQ_reader().version < 100) return readOldValue(s, value);
  return TEQ_readValueSource(s, value) == 1;
}

// The condition chosen by a record's whole flags value: 0 none, 1 one comparison, else a node.
bool readCondition(TeqSource& s, int32_t recordFlags, ConditionNode* node) {
  // Nothing is read and the node stays as the caller left it.
  if (recordFlags == 0) return true;
  if (recordFlags == 1) {
    auto* compare = static_cast<ConditionCompare*>(MU_allocHeap1(sizeof(ConditionCompare)));
    if (compare == nullptr) return false;
    node->op = 0;
    node->a.kind = 1;
    // Attached before loading, so the block stays reachable from the node even if the comparison
    // fails to load.
    node->a.target.compare = compare;
    return COND_loadComparison(s, compare) == 1;
  }
  // Since the whole value is compared, flags of 0x40 or 0x41 also lead here: the extension bit
  // alone rules out both short forms.
  return COND_loadNode(s, node) == 1;
}

// Besides a failed read, a value of -1 is refused: with all bits set it would otherwise pass for a
// record with an extension and a condition node.
bool readRecordFlags(TeqSource& s, int32_t* recordFlags) {
  return TeqIF_varint(s, recordFlags) && *recordFlags != -1;
}

// The order of reads is the stream layout: flags, optional extension, trigger, code, destination,
// source, parameters, condition. The flags are read first but also decide the form of the
// condition at the very end.
bool readAction(TeqSource& s, ActionRecord* a) {
  const int version = TEQ_reader().version;
  int32_t recordFlags, trigger, code;
  if (!readRecordFlags(s, &recordFlags)) return false;
  if ((recordFlags & 0x40) && TeqIF_skipExtension(s) != 0) return false;
  if (!TeqIF_varint(s, &trigger) || !TeqIF_varint(s, &code)) return false;
  a->trigger = static_cast<uint16_t>(trigger);
  a->code = static_cast<uint16_t>(code);
  if (!readValue(s, &a->destination) || !readValue(s, &a->source)) return false;
  int32_t n;
  if (version >= 105) {
    if (!TeqIF_varint(s, &n)) return false;
  } else {
    // Before version 105 a byte precedes the parameter count and is dropped. A failed read of the
    // count itself leaves n negative, which countFits refuses.
    if (TeqIF_readByte(s) < 0) return false;
    n = TeqIF_readByte(s);
  }
  if (!countFits(s, n)) return false;
  a->nParams = static_cast<uint16_t>(n);
  if (n > 0) {
    a->params = allocRecords<ValueSource>(n);
    if (a->params == nullptr) return false;
    for (int i = 0; i < n; ++i) {
      if (TEQ_readValueSource(s, &a->params[i]) != 1) return false;
    }
  }
  return readCondition(s, recordFlags, &a->condition);
}

bool readRepaint(TeqSource& s, MpRepaint* r) {
  int32_t recordFlags, property;
  if (!readRecordFlags(s, &recordFlags)) return false;
  // In a repaint the 0x40 block is parsed into the record's extras, whereas an action skips its
  // extension.
  if ((recordFlags & 0x40) && MP_readPainterExtras(s, r) != 0) return false;
  if (!TeqIF_varint(s, &property)) return false;
  r->property = static_cast<uint16_t>(property);
  if (!readValue(s, &r->value)) return false;
  if (!readCondition(s, recordFlags, &r->condition)) return false;
  TEQ_registerValuePpos(1, r->value.kind, r->value.value.text);
  return true;
}

// A PPO name gets the room its controller address takes when it is registered.
char* copyToHeap1(const char* text, int kind) {
  // Null is stored as an empty string, so a null result from here means only that heap1 ran out.
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  const size_t room = kind == VK_PPO || kind == VK_PWPPO ? TeqIF_ppoNameRoom(text) : n;
  auto* copy = static_cast<char*>(MU_allocHeap1(room + 1));
  // Copies n + 1 bytes to include the terminator; the extra room reserved for a PPO name stays
  // behind it.
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

void setAlways(ConditionNode* node) {
  std::memset(node, 0, sizeof *node);
  node->op = COND_OP_ALWAYS;
}

bool isMessageBoxPage() { return STR_equalNoCase(TEQ_reader().pageName, TEQ_hooks().messageBoxPage()) != 0; }

// The comparison is case-sensitive, and a value without text matches nothing.
bool textIs(const ValueSource& v, const char* text) { return v.value.text != nullptr && std::strcmp(v.value.text, text) == 0; }

}  // namespace

const char* MP_triggerName(int trigger) {
  // Numbers outside the table, such as -1 or 10, give "?" instead of an out-of-range read.
  return trigger >= 0 && trigger < static_cast<int>(std::size(triggerNames)) ? triggerNames[trigger] : "?";
}

MpFlags& MP_flags() { return flags; }
MpHooks& MP_hooks() { return hooks; }
void MP_resetHooks() { hooks = defaultHooks; }

// Goes further than MP_resetHooks, which leaves the flags as they are.
void MP_reset() {
  hooks = defaultHooks;
  flags = MpFlags{};
}

// Returns 0 on success, -1 when reading fails and -2 when one of the three arrays cannot be
// allocated. An allocation that fails deeper, for instance for an action's parameters, comes back
// as -1. The object may be null; then no header value or state bits are recorded.
int MP_loadMPainter(TeqSource& s, TeqObject* object, MPainter* painter) {
  const int version = TEQ_reader().version;
  int32_t mpFlags;
  if (!TeqIF_varint(s, &mpFlags) || mpFlags == -1) return -1;
  // Drops the extension bit 0x40 and anything above: flags of 0x45 store 5.
  if (object != nullptr) object->headerValue = static_cast<uint8_t>(mpFlags & 0x3F);
  if (version <= 103) TeqIF_skipUtf(s);
  if (version <= 104) {
    TeqIF_readU32(s);
  } else {
    TeqIF_readVarint(s);
  }
  // The results of the header reads above are ignored, so teq_errno is what reveals a failure
  // among them.
  if (teq_errno != 0) return -1;
  if (version >= 105 && (mpFlags & 0x40) && TeqIF_skipExtension(s) != 0) return -1;

  int count;
  if (!readSeparator(s, mpFlags) || !readCount(s, &count)) return -1;
  painter->nActions = static_cast<uint16_t>(count);
  if (count > 0) {
    painter->actions = allocRecords<ActionRecord>(count);
    if (painter->actions == nullptr) {
      LOG_errorInt(0, "MP_loadMPainter(), out of memory in heap1!\n Nr of actions: %u\n", count);
      return -2;
    }
    if (MP_readActions(s, painter->actions, count) != 1) return -1;
    if (object != nullptr) {
      for (int i = 0; i < count; ++i) {
        const ActionRecord& a = painter->actions[i];
        // The object's state sums up what its action list contains; bits are only added, so those
        // already set survive.
        if (a.trigger == TRIG_REPAINT) object->state |= 0x08;
        if (a.trigger == TRIG_GAINED_FOCUS) object->state |= 0x10;
        if (a.trigger == TRIG_LOST_FOCUS) object->state |= 0x20;
        if (version >= 105 && a.code == 52) object->state |= 0x40;
      }
    }
  }

  if (!readSeparator(s, mpFlags) || !readCount(s, &count)) return -1;
  painter->nRepaints = static_cast<uint16_t>(count);
  if (count > 0) {
    painter->repaints = allocRecords<MpRepaint>(count);
    if (painter->repaints == nullptr) {
      LOG_errorInt(0, "MP_loadMPainter(), out of memory in heap1!\n Nr of repaints: %u\n", count);
      return -2;
    }
    if (MP_readRepaints(s, painter->repaints, count) != 1) return -1;
  }

  if (!readSeparator(s, mpFlags) || !readCount(s, &count)) return -1;
  painter->nFKeys = static_cast<uint16_t>(count);
  if (count > 0) {
    painter->fkeys = allocRecords<char*>(count);
    if (painter->fkeys == nullptr) {
      LOG_errorInt(0, "MP_loadMPainter(), out of memory in heap1!\n Nr of FKey: %u\n", count);
      return -2;
    }
    MP_readFKeys(s, painter->fkeys, count);
  }
  painter->reserved = 0;
  // MP_readFKeys returns 1 even after a failed read, so an error in the last list is caught here.
  return teq_errno == 0 ? 0 : -1;
}

int MP_readActions(TeqSource& s, ActionRecord* records, int count) {
  for (int i = 0; i < count; ++i) {
    if (!readAction(s, &records[i])) return 0;
    // Runs only on a completely read action, because it inspects the kinds and texts of its
    // values.
    MP_fixSpecialTargets(&records[i]);
  }
  return 1;
}

int MP_readRepaints(TeqSource& s, MpRepaint* records, int count) {
  for (int i = 0; i < count; ++i) {
    if (!readRepaint(s, &records[i])) return 0;
  }
  return 1;
}

// Stops at the first stream error but still returns 1; the caller has to look at teq_errno.
int MP_readFKeys(TeqSource& s, char** records, int count) {
  for (int i = 0; i < count && teq_errno == 0; ++i) {
    int32_t keyFlags = TeqIF_readVarint(s);
    // A failed read gives -1, which has bit 0x40 set; without the second test it would be taken
    // for an extension.
    if ((keyFlags & 0x40) && keyFlags != -1) TeqIF_skipExtension(s);
    TeqIF_readUtfAlloc(s, &records[i], 0);
  }
  return 1;
}

// Reads a list of tag, length and data entries and packs tags 8 to 12 into the 32 bits of extras.
// Returns 0 on success, -1 on a read failure or a negative tag or length.
int MP_readPainterExtras(TeqSource& s, MpRepaint* record) {
  int32_t count;
  if (!TeqIF_varint(s, &count)) return -1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t tag, length;
    if (!TeqIF_varint(s, &tag) || tag < 0) return -1;
    if (!TeqIF_varint(s, &length) || length < 0) return -1;
    // Unknown tags, and entries too short for a 32-bit value, are passed over by their length so
    // that the next entry starts at the right byte.
    if (tag < 8 || tag > 12 || length < 4) {
      if (!TeqIF_skipBytes(s, length)) return -1;
      continue;
    }
    uint32_t value = TeqIF_readU32(s);
    if (teq_errno != 0) return -1;
    uint32_t limit, shift, width;
    // The fields lie side by side without overlap: bits 0-2, 3-9, 10-13, 14-22 and 23-31. The
    // limit may be tighter than the width, as for tag 8, where three bits accept only 0 to 2.
    switch (tag) {
      case 8: limit = 2, shift = 0, width = 3; break;
      case 9: limit = 100, shift = 3, width = 7; break;
      case 10: limit = 15, shift = 10, width = 4; break;
      case 11: limit = 511, shift = 14, width = 9; break;
      default: limit = 511, shift = 23, width = 9; break;
    }
    // Scaling comes before the limit test, so it is the scaled number that must fit. A negative
    // result turns into a large unsigned value and is refused.
    if ((tag == 11 || tag == 12) && TEQ_isScaled(0)) {
      int32_t scaled = static_cast<int32_t>(value);
      TEQ_scaleInt(&scaled, tag == 11 ? 0 : 1);
      value = static_cast<uint32_t>(scaled);
    }
    // An excessive value leaves the field unchanged. For tag 9 with value 50, the mask is 0x3F8
    // and 50 << 3 = 0x190 is stored.
    if (value <= limit) {
      uint32_t mask = ((1u << width) - 1) << shift;
      record->extras = (record->extras & ~mask) | (value << shift);
    }
    // Four bytes were consumed as the value; skipping the rest keeps longer entries in step with
    // the stream.
    if (!TeqIF_skipBytes(s, length - 4)) return -1;
  }
  return 0;
}

// Changes code 2 into 42, 43 or 44 for the special names, then registers the value texts. The
// rewrite has to come first because the destination's flag depends on the final code.
void MP_fixSpecialTargets(ActionRecord* action) {
  if (action->code == 2 && action->destination.kind == VK_CO) {
    if (textIs(action->destination, "@FOCUS")) action->code = 42;
    else if (textIs(action->destination, "@POINTS_OBJECT")) action->code = 43;
  }
  if (action->code == 2 && action->destination.kind == VK_TEQINDEX && action->source.kind == VK_CO &&
      textIs(action->source, "@LAST_PAGE") && isMessageBoxPage()) {
    action->code = 44;
  }
  TEQ_registerValuePpos(1, action->source.kind, action->source.value.text);
  const uint16_t c = action->code;
  // The destination is registered with 1 for these four codes and 0 otherwise, while the source
  // and the parameters get 1 whatever the code.
  const int destinationFlag = (c == 14 || c == 16 || c == 17 || c == 18) ? 1 : 0;
  TEQ_registerValuePpos(destinationFlag, action->destination.kind, action->destination.value.text);
  for (int i = 0; i < action->nParams; ++i) {
    TEQ_registerValuePpos(1, action->params[i].kind, action->params[i].value.text);
  }
}

// Builds a MOUSE_UP action with an always-true condition and its own copies of both texts. Returns
// 0 if either copy fails. No names are registered here; MP_fixSpecialTargets does that for an
// action.
int MP_setAction(ActionRecord* action, uint16_t code, uint8_t destinationKind, const char* destination,
                 uint8_t sourceKind, const char* source) {
  // Clears the record without releasing anything, so pointers it already held would be lost.
  std::memset(action, 0, sizeof *action);
  action->trigger = TRIG_MOUSE_UP;
  action->code = code;
  action->destination.kind = destinationKind;
  action->source.kind = sourceKind;
  setAlways(&action->condition);
  action->destination.value.text = copyToHeap1(destination, destinationKind);
  action->source.value.text = copyToHeap1(source, sourceKind);
  return action->destination.value.text != nullptr && action->source.value.text != nullptr ? 1 : 0;
}

// Overwrites the record at index in the same way, and also registers its text once the copy has
// succeeded.
int MP_setRepaintSource(int index, MpRepaint* records, uint16_t property, uint8_t kind, const char* text) {
  MpRepaint& r = records[index];
  std::memset(&r, 0, sizeof r);
  r.property = property;
  r.value.kind = kind;
  setAlways(&r.condition);
  r.value.value.text = copyToHeap1(text, kind);
  if (r.value.value.text == nullptr) return 0;
  TEQ_registerValuePpos(1, kind, r.value.value.text);
  return 1;
}

// Allocates both arrays but fills only the first record of each, and only when its values are
// given; further records stay as allocated. With a count of 0 the matching values are ignored.
// Returns 0 on the first failure, with whatever was built so far still attached to the painter.
int MP_buildRecord(int actionCount, MPainter* painter, const MpActionValues* action, int repaintCount,
                   const MpRepaintValues* repaint) {
  std::memset(painter, 0, sizeof *painter);
  if (actionCount > 0) {
    painter->actions = allocRecords<ActionRecord>(actionCount);
    if (painter->actions == nullptr) return 0;
    // Set after the allocation succeeded, so a failed allocation leaves the count at 0 beside the
    // null pointer.
    painter->nActions = static_cast<uint16_t>(actionCount);
    if (action != nullptr &&
        !MP_setAction(&painter->actions[0], action->code, action->destinationKind, action->destination,
                      action->sourceKind, action->source)) {
      return 0;
    }
  }
  if (repaintCount > 0) {
    painter->repaints = allocRecords<MpRepaint>(repaintCount);
    if (painter->repaints == nullptr) return 0;
    painter->nRepaints = static_cast<uint16_t>(repaintCount);
    if (repaint != nullptr &&
        !MP_setRepaintSource(0, painter->repaints, repaint->property, repaint->kind, repaint->text)) {
      return 0;
    }
  }
  return 1;
}
