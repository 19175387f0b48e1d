#pragma once
// The object table: every page object under its id, which is also its drawing
// order, and the Notify events that drive the objects.
#include <cstdint>

#include "page/teq_values.h"

// A class's Notify handler: (id, event, argument, pointer) -> answer.
using NotifyHandler = int16_t (*)(int16_t id, int16_t event, int32_t argument, void* pointer);

// The header every page object starts with; the class's own fields follow it.
struct TeqObject {
  uint8_t headerValue;  // optional value of the painter record, 0 when absent
  int16_t id;
  int16_t x, y, w, h;  // page pixels, already scaled and offset
  NotifyHandler notify;
  ColorRef fillColor;
  ColorRef lineColor;
  FontEntry* font;
  uint8_t painterType;  // "PLC-ID" of the painter record
  uint8_t flags;        // bit 0 fill on, bit 1 outline on, bit 2 default, bit 7 move-to-top mark
  uint8_t lineStyle;
  uint8_t lineWidth;
  uint32_t reserved;
  ValueSource* tooltip;
  uint8_t state;         // bit 0 focus, bit 1 invisible, bits 3-5 actions of triggers 2, 4, 5
  uint8_t paintCounter;  // increments after every paint event, wrapping
};

// The page's current drawing attributes while a file is read.
using TeqAttrs = TeqObject;

constexpr int OB_MAX_OBJECTS = 10000;
constexpr uint8_t OB_FLAG_MOVE_TO_TOP = 0x80;
constexpr uint8_t OB_STATE_FOCUS = 0x01;
constexpr uint8_t OB_STATE_INVISIBLE = 0x02;

// Notify event codes.
enum NotifyEvent : int16_t {
  NE_PAINT = 200,
  NE_RESERVED201 = 201,
  NE_FOCUS_LOST = 202,
  NE_DELETE = 203,
  NE_RESERVED204 = 204,
  NE_FOCUS_GAINED = 205,
  NE_FOCUS_NEXT = 206,
  NE_FOCUS_PREVIOUS = 207,
  NE_TAB_INDEX = 208,
  NE_ACTIVATE = 209,
  NE_KEY_EVENT_210 = 210,
  NE_KEY_EVENT_211 = 211,
  NE_EDIT_COMMIT = 214,
  NE_KEY = 215,
  NE_PRESS = 216,
  NE_RELEASE = 217,
  NE_REPAINT_CHANGED = 218,
  NE_WINDOW_GAIN_FOCUS = 219,
  NE_WINDOW_LOST_FOCUS = 220,
  NE_FOCUSABLE = 223,
  NE_OWNS_KEY = 224,
  NE_CLASS = 225,
  NE_KEY_EVENT_226 = 226,
  NE_KEY_EVENT_229 = 229,
  NE_MOVE = 230,
  NE_SELECT = 231,
  NE_SLOT_RELEASED = 232,
  NE_RESCALED = 234,
  NE_PRELOAD = 235,
  NE_GESTURE_CANCEL = 237,
  NE_RESERVED238 = 238,
  NE_CAPTURE_HIT = 239,
  NE_GESTURE_BEGIN = 240,
  NE_GESTURE_CLAIM = 241,
  NE_DRAW_LABEL = 242,
  NE_SHOW_TOOLTIP = 243,
  NE_GESTURE_UPDATE = 244,
  NE_GESTURE_END = 245,
  NE_GESTURE_INERTIA = 246,
  NE_HIT_TEST = 247,
  NE_END_INPUT = 255,
};

// A point handed with press, release and hit-test events.
struct ObPoint {
  int16_t x, y;
};

// Module state; tests and the view manager read it.
struct ObjectTable {
  TeqObject* slots[OB_MAX_OBJECTS];
  int16_t count;            // registered objects, also the next id
  int16_t firstOfPage;      // ids below it belong to a frame page
  int16_t foregroundCount;  // the last that many ids form the foreground layer
  int32_t modal;
  int16_t focusId;
  int16_t savedFocusId;
  int16_t notifyTarget;  // -1 outside a handler
  int16_t capturingId;
  int32_t overflowCount;
  uint32_t heapPositionBeforeLoad;
  int16_t backgroundCount;
  int32_t critical;  // a page file is being read
};

ObjectTable& OB_table();
// Everything back to program start (tests).
void OB_reset();

// Services of later subsystems; each has a safe default.
struct ObHooks {
  // Text of a value source (tooltip labels); null when it cannot be read.
  const char* (*valueText)(const ValueSource* source);
  void (*drawTooltip)(const char* text, int16_t x, int16_t y);
  // Inverting rectangle outline, in the back buffer or on the window.
  void (*invertRectFrame)(int onWindow, int x, int y, int w, int h);
  // Latest mouse position in page coordinates.
  void (*mousePosition)(int16_t* x, int16_t* y);
  // Origin of the content frame, (0, 0) when none.
  void (*contentFrameOrigin)(int16_t* x, int16_t* y);
  // Position given with a dialog request (kind 105) or computed for the system
  // message box (kind 104).
  void (*dialogPosition)(int32_t kind, int16_t* x, int16_t* y);
  // First object id of the open dialog.
  int16_t (*dialogFirstId)();
};
ObHooks& OB_hooks();
void OB_resetHooks();

int OB_IsCritical();
void OB_setCritical(int on);

TeqObject* OB_LoadObj(uint32_t size, int16_t* id);
void OB_register(TeqObject* object);
void OB_unregister(int32_t id);
TeqObject* OB_get(int32_t id);
int16_t OB_notify(int32_t id, int16_t event, int32_t argument, void* pointer);
int16_t OB_defaultNotify(int16_t id, int16_t event, void* pointer);
void OB_deletePageObjects();
// Deletes the objects from id `first` on (a file read into the page that failed).
void OB_deleteObjectsFrom(int16_t first);
int16_t OB_firstOfLayer();
int OB_isPointerOverCurrent();
int OB_pointInObject(const TeqObject* object, const ObPoint* point);
int16_t OB_objectAt(int16_t x, int16_t y);
int OB_isFocusable(int32_t id);
void OB_focusFirst();
void OB_focusLast();
void OB_focusNext();
void OB_focusPrevious();
void OB_doGainFocusEventActionFromPosition(int16_t first);
void OB_doLostFocusEventActionFromPosition(int16_t first);
void OB_windowGainFocus();
void OB_windowLostFocus();
void OB_drawSelectionFrame(int onWindow, int32_t id);
void OB_drawLabel(const TeqObject* object);
void OB_drawAllLabels();
void OB_setModal(int on);
void OB_moveObjects(int32_t target, int32_t first, int32_t count);
void OB_raiseMarkedObjects();
void OB_fitDialogToView();
void OB_applyDialogOffset(int16_t* x, int16_t* y);
