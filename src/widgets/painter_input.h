#pragma once
// What the painters need of the input side: drag and swipe gestures and the
// collection of files that actions name. The input side fills the table; the
// defaults register nothing and run nothing.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"

struct PainterInputHooks {
  // The drag state of an object's drag and swipe actions; null when it has none.
  void* (*registerGestures)(TeqObject* object, MPainter* painter);
  void (*dragStart)(void* dragState, void* sample);
  void (*dragMove)(void* dragState, void* sample);
  void (*dragRelease)(void* dragState, void* sample);
  void (*dragInertia)(void* dragState, int32_t time);
  // The project preload: adds the pages the painter's actions open (withActions) and
  // the files its repaint records name (withRepaints); how many were new.
  int32_t (*collectActionFiles)(const MPainter* painter, uint8_t withActions, uint8_t withRepaints);
  // Turns a line that describes a focus link (its property 47) into one.
  void (*readFocusLinks)(TeqObject* line);
  // Records a press the object took in the audit trail when it records mouse events.
  void (*auditPress)(int16_t id, void* pressRecord);
};

PainterInputHooks& PAINTER_inputHooks();
void PAINTER_resetInputHooks();
