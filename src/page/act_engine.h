#pragma once
// The action engine: executes the actions of page objects (one action with every
// action code, the condition wrappers, the painter list runner with its counted
// loops), tells whether an object is blocked for input, and writes the action
// trace of the log.
#include <cstdint>

#include "page/mpainter.h"

// Bit of the settings' option word set while an object action runs.
constexpr uint32_t ACT_OPTION_ACTION_RUNNING = 0x1000;
// Highest action code.
constexpr uint16_t ACT_MAX_CODE = 55;
constexpr int ACT_RESULT_BUFFER_SIZE = 256;

// Services of later subsystems; each default logs what it was asked and does nothing.
struct ActHooks {
  // Keypad opened by the keypad actions 3 and 4 of a text field.
  void (*openKeypad)(TeqObject* object, int trigger);
  // True for an object whose class is the text field.
  bool (*isTextField)(const TeqObject* object);
  // True for an object whose class is the event area.
  bool (*isEventArea)(const TeqObject* object);
  // Kind of the open dialog, 0 when none.
  int32_t (*dialogKind)();
  // Simulated press and release with a pointer slot at page coordinates.
  void (*mouseDown)(int slot, int16_t x, int16_t y);
  void (*mouseUp)(int slot, int16_t x, int16_t y);
  // Focus to the object at page coordinates.
  void (*focusAt)(int16_t x, int16_t y);
  // The open-file dialog and the folder browser: 1 and the path in out (size bytes).
  int (*chooseFile)(char* out, int size);
  int (*chooseFolder)(char* out, int size, const char* startFolder);
  // Asks the operator for a local file and uploads it to target (null: no target).
  void (*uploadChosenFile)(const char* target);
  // Transition of the next page change ("U", "D", "L" or "R" ...).
  void (*setTransition)(const char* text);
  // Adds ms to the delay of the next controller write; false when the connection
  // has no delayed writes (the worker then sleeps).
  bool (*delayNextWrite)(int32_t ms);
};
ActHooks& ACT_hooks();
void ACT_resetHooks();

// Fills the common painter part's slots (values, conditions, actions), the
// formats' result buffer, the value access's running flag and the conditions'
// pointer test with this engine and the process data.
void ACT_registerHooks();

// The module's result buffer (ACT_RESULT_BUFFER_SIZE bytes).
char* ACT_resultBuffer();

// Executes one action; answers the change counter after it. An action that would
// compute or write from a variable with the failed-read mark does nothing (it still
// counts), with a line once per outage of the variable.

int32_t ACT_execute(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes,
                    int32_t eventArgument);
// The line of an action not run because the variable `name` has the failed-read
// mark: once until the mark is cleared.
void ACT_refuseFailedValue(const ActionRecord* action, const char* name);
// 0 when the condition does not hold or reads a variable with the failed-read mark,
// else ACT_execute's answer.
// Lives while an action list runs. The simulated presses (action 43) that the
// outermost list run leads to, however its lists and loops nest, are counted together.
class ActListRun {
 public:
  ActListRun();
  ~ActListRun();
  ActListRun(const ActListRun&) = delete;
  ActListRun& operator=(const ActListRun&) = delete;
};
int32_t ACT_runObjectAction(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes);
int32_t ACT_runListAction(TeqObject* object, MPainter* painter, ActionRecord* action, int32_t* changes,
                          int32_t eventArgument, int32_t loopFlag);
// The changes of this one action; an action of trigger NO_EVENT never runs.
int32_t ACT_runPainterAction(TeqObject* object, MPainter* painter, ActionRecord* action, int trigger,
                             int32_t loopFlag);
// Records consumed up to and not including a loop end (or count).
uint16_t ACT_runPainterActionList(TeqObject* object, MPainter* painter, uint8_t trigger, ActionRecord* actions,
                                  uint16_t count, int runFlag, const ActionRecord* loopRecord);
// 0 nothing ran (values not current, no painter part), 1 blocked, else the list runner's answer.
int32_t ACT_runPainterActions(TeqObject* object, MPainter* painter, uint8_t trigger);
int ACT_isObjectBlocked(TeqObject* object, MPainter* painter);
int ACT_hasTrueDisableProperty(const MPainter* painter);
void ACT_traceAction(const ActionRecord* action, int32_t eventArgument);
// Name of a trigger; a number above 9 printed into a static buffer.
const char* ACT_eventName(int trigger);
