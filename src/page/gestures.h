#pragma once
// Gestures of the worker: drags with scale, limits and inertia, swipes with a
// distance threshold, and selection areas. The painters register their actions
// when they are loaded; the pointer input starts, feeds and ends the gestures.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"

constexpr uint16_t GESTURE_ACTION_SELECT = 38;
constexpr uint16_t GESTURE_ACTION_DRAG = 46;
constexpr uint16_t GESTURE_ACTION_SWIPE = 50;

// A point of a pointer at a time (the sample of 240, 244 and 245).
struct GestureSample {
  int16_t x, y;
  uint32_t time;
};

struct DragAxis {
  float start;  // the variable's value when the drag began
  float minimum, maximum;
  float scale;         // variable units per pixel
  float deceleration;  // pixels per second squared
  uint8_t flags;
  uint8_t kind;
  const char* name;
};

// One per painter, shared by its drag actions; lives on heap 1 with the page.
struct DragState {
  int16_t xValue, yValue;
  float xVelocity, yVelocity;  // pixels per second
  uint32_t xInertiaTime, yInertiaTime;  // ms
  int32_t xDistance, yDistance;
  int32_t slot;
  uint32_t axes;  // bit 0 x active, bit 1 y active
  uint32_t releaseTime;
  GestureSample last;
  GestureSample start;
  DragAxis x, y;
  uint32_t state;  // 0 idle, 1 dragging, 2 inertia
};

struct SwipeState {
  int32_t axis;  // 0 not armed, 1 horizontal, 2 vertical
  float threshold;
  int32_t slot;
};

// Services of later modules; each has a safe default (nothing).
struct GestureHooks {
  // A dragged process variable changed: the page is drawn again in full.
  void (*requestFullRedraw)();
  // Something on the page changed.
  void (*markChanged)();
};
GestureHooks& MH_gestureHooks();
void MH_resetGestureHooks();

void MH_initGestures();
DragState* MH_registerGestures(TeqObject* object, MPainter* painter);
void MH_registerHitAreas(TeqObject* object, MPainter* painter);

// Painter side of a drag (240, 244, 245, 246).
void MH_dragStart(DragState* drag, const GestureSample* sample);
void MH_dragMove(DragState* drag, const GestureSample* sample);
void MH_dragRelease(DragState* drag, const GestureSample* sample);
void MH_dragInertia(DragState* drag, uint32_t now);
float MH_dragApply(DragAxis* axis, float value);

// Pointer side.
bool MH_isSwipe(int32_t dx, int32_t dy, int32_t dt);
// The selection area at the point, -1 none.
int16_t MH_selectionAreaAt(int16_t x, int16_t y);
// Whether a drag (either axis) or an armed-able swipe is a gesture target at the point.
bool MH_gestureTargetAt(int16_t x, int16_t y);
void MH_stopDragsAt(int16_t x, int16_t y);
// True when a drag under the point is moving (dragging or coasting).
bool MH_movingDragAt(int16_t x, int16_t y);
void MH_gestureBegin(int16_t x, int16_t y, uint32_t time, uint32_t slot, uint32_t axes);
void MH_gestureTick(uint32_t now);
void MH_gestureEnd(const GestureSample* point, uint32_t slot);
void MH_checkSwipeThreshold(uint32_t slot, int32_t dx, int32_t dy);
// A gesture (drag or armed swipe) runs on the slot.
bool MH_gestureRunning(uint32_t slot);
