#pragma once
// The common painter part: the actions, repaint records and function keys that
// every page object can carry besides drawing itself; its stream form inside a
// painter record, records built in code, the action-list runner with its counted
// loops, and the evaluations painters call.
#include <cstdint>

#include "page/cond_load.h"
#include "page/object_table.h"
#include "page/teq_source.h"
#include "page/teq_values.h"

// When an action runs; the numbers are stored in page files.
enum ActionTrigger : uint16_t {
  TRIG_MOUSE_DOWN = 0,
  TRIG_MOUSE_UP = 1,
  TRIG_REPAINT = 2,
  TRIG_NO_EVENT = 3,
  TRIG_GAINED_FOCUS = 4,
  TRIG_LOST_FOCUS = 5,
  TRIG_INIT_EVENT = 6,
  TRIG_SWIPE_UP_EVENT = 7,
  TRIG_SWIPE_VERT_EVENT = 8,
  TRIG_LEAVE_EDIT_MODE = 9,
};
// The printed name of a trigger ("?" outside the table).
const char* MP_triggerName(int trigger);

struct ActionRecord {
  uint16_t trigger;  // ActionTrigger
  uint16_t code;     // 53 and 54 open and close a counted loop
  uint16_t nParams;
  uint16_t reserved;
  ValueSource destination;
  ValueSource source;
  ValueSource* params;
  ConditionNode condition;  // all zero: no condition
};

struct MpRepaint {
  uint16_t property;
  ValueSource value;
  ConditionNode condition;
  uint32_t extras;  // bit fields from the record's extension block
};

struct MPainter {
  uint16_t nActions;
  uint16_t nRepaints;
  uint16_t nFKeys;
  uint16_t reserved;
  ActionRecord* actions;
  MpRepaint* repaints;
  char** fkeys;
  int16_t x, y, w, h;  // reference box, set by the painter's loader
};

struct MpBox {
  int16_t x, y, w, h;
};

// Values of an action or a repaint record built in code.
struct MpActionValues {
  uint16_t code;
  uint8_t destinationKind;
  const char* destination;
  uint8_t sourceKind;
  const char* source;
};
struct MpRepaintValues {
  uint16_t property;
  uint8_t kind;
  const char* text;
};

// Program-wide flags that other modules read and clear.
struct MpFlags {
  int32_t actionsRan;
  int32_t longPressPending;
};
MpFlags& MP_flags();

// A counted loop stops after this many rounds, and nests at most this deep.
constexpr int32_t MP_MAX_LOOP_ROUNDS = 65536;
constexpr int MP_MAX_LOOP_NESTING = 32;
// Rounds of all loops nested in one outermost loop (about a second of work): each
// level's own bound multiplies with the nesting.
constexpr int32_t MP_MAX_LOOP_ROUNDS_IN_ALL = 1 << 20;

// Services of the process data; each slot has a safe default.
struct MpHooks {
  // 1 when the object takes no input now (modal layer, disabling property, passive action).
  int (*isObjectBlocked)(TeqObject* object, MPainter* painter);
  // Executes one action whose condition it checks itself; the answer is the executor's.
  int (*runObjectAction)(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* result);
  // 1 when the condition holds; sets *stale when a not yet refreshed variable took part.
  int (*evaluateCondition)(const ConditionNode* node, int32_t* stale, int32_t loopFlag);
  // Text of a value; null when it cannot be read.
  const char* (*valueText)(const ValueSource* value);
  // Copy of a value's text into buffer; 0 when it cannot be read.
  int (*valueTextCopy)(const ValueSource* value, char* buffer, int size);
  // Writes text into the CO of that name; 0 when it failed.
  int (*writeCo)(const char* name, const char* text);
  // Sends a selection action to an object (Notify 231) with the press's selection
  // record (a SelectionRecord, null without a press); its answer.
  int32_t (*notifySelect)(int16_t id, ActionRecord* action, uint8_t select, void* record);
  // A name with references resolved.
  const char* (*resolveName)(const char* text, int kind);
  // The registered variable of that name, as its stored name; null when none.
  const char* (*ppoFind)(const char* name);
  // Hands a tooltip text and its position to the tooltip tracker.
  void (*trackTooltipHover)(const char* text, int16_t x, int16_t y);
};
MpHooks& MP_hooks();
void MP_resetHooks();
// Flags and hooks back to program start (tests).
void MP_reset();

// ---- reading ----

// Reads the common part; 0, -1 for a stream error, -2 when heap 1 is exhausted.
int MP_loadMPainter(TeqSource& s, TeqObject* object, MPainter* painter);
// 1 read, 0 failed.
int MP_readActions(TeqSource& s, ActionRecord* records, int count);
int MP_readRepaints(TeqSource& s, MpRepaint* records, int count);
// Always completes (1).
int MP_readFKeys(TeqSource& s, char** records, int count);
// Reads a repaint record's extension block into its extras; 0 or -1.
int MP_readPainterExtras(TeqSource& s, MpRepaint* record);
// Rewrites special targets and registers the action's variables.
void MP_fixSpecialTargets(ActionRecord* action);

// ---- records built in code ----

// Trigger MOUSE_UP, condition always true; 0 when heap 1 is exhausted.
int MP_setAction(ActionRecord* action, uint16_t code, uint8_t destinationKind, const char* destination,
                 uint8_t sourceKind, const char* source);
// Record index of records; condition always true; registers the variables. 0 when the copy failed.
int MP_setRepaintSource(int index, MpRepaint* records, uint16_t property, uint8_t kind, const char* text);
// A whole MPainter with at most the first action and the first repaint record
// filled (null values leave them empty); no function keys. 0 when heap 1 is exhausted.
int MP_buildRecord(int actionCount, MPainter* painter, const MpActionValues* action, int repaintCount,
                   const MpRepaintValues* repaint);

// ---- running and evaluating ----

// For MOUSE_DOWN the event argument is the press's PressRecord (or null).
int32_t MP_runActions(TeqObject* object, MPainter* painter, int trigger, void* eventArgument);
// Answers the number of actions walked.
int32_t MP_runActionList(TeqObject* object, MPainter* painter, int trigger, void* eventArgument,
                         ActionRecord* actions, int32_t count, int runFlag, int32_t* result,
                         const ActionRecord* loopAction);
// Records of a loop body that starts at actions[0], up to its loop end (count
// when there is none); inner loops are stepped over.
int32_t MP_loopBodyLength(const ActionRecord* actions, int32_t count);
// The rounds of a counted loop whose counter has been set to its start below end:
// body() runs while counter() stays below end, and stops with a log line after
// MP_MAX_LOOP_ROUNDS rounds, when a round leaves the counter where it was (or
// lower), when loops nest deeper than MP_MAX_LOOP_NESTING, or when the loops
// nested in one outermost loop have run MP_MAX_LOOP_ROUNDS_IN_ALL rounds (all of
// them stop then). Every counted-loop runner goes through it.
void MP_repeatCountedLoop(const char* counterName, int32_t end, int32_t (*counter)(void* context),
                          void (*body)(void* context), void* context);
void MP_runInputEndActions(TeqObject* object, MPainter* painter);
int MP_isPressable(MPainter* painter, int ignoreLongPress, int* longPress);
int MP_isSuppressed(const MpRepaint* records, int count);
int MP_evalRepaintConditions(const TeqObject* object, const MpRepaint* records, int count);
int MP_trackTooltip(const MPainter* painter, int16_t x, int16_t y);
int MP_applyBoxOffset(const MpRepaint* record, MpBox* box);
int MP_applyVerticalFill(const MpRepaint* records, int valueIndex, int secondIndex, int maxIndex, int factorIndex,
                         MpBox* box);
void MP_referencePoint(int16_t* x, int16_t* y, const MPainter* painter, int absoluteX, int absoluteY, int offsetX,
                       int offsetY, int16_t originX, int16_t originY);
char* MP_staticText(int* isStatic, const MPainter* painter);
const char* MP_addPpo(const char* name);
const char* MP_addPpoName(const char* text, int kind);
void MP_bindActionPpos(const ActionRecord* action, ActionRecord* copy);
// Puts the action into the record's select (select set) or deselect slot, clears its
// second word and sends the object 231 with it: the object's answer, 0 without a record.
int32_t MP_notifySelect(int16_t id, ActionRecord* action, uint8_t select, struct SelectionRecord* record);
