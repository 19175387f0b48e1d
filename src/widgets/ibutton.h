#pragma once
// The button and value-text painter: a framed, filled box that shows value
// texts, fixed texts and images, runs its actions when pressed, released or
// activated by ENTER, and can be the knob of a slider that writes a value as it
// is dragged.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

// Header flags of a button besides fill and outline.
constexpr uint8_t BUTTON_FLAG_STATIC_TEXT = 0x08;
constexpr uint8_t BUTTON_FLAG_PRESSED = 0x10;
constexpr uint8_t BUTTON_FLAG_RAISED = 0x20;

// Slider mask bits.
constexpr uint32_t BUTTON_SLIDER_HORIZONTAL = 0x1;
constexpr uint32_t BUTTON_SLIDER_VERTICAL = 0x2;

struct ButtonObject {
  TeqObject header;
  MPainter mpainter;
  char* text;             // 256 bytes: the last text drawn; the text itself when static
  int16_t pressedIndex;   // record shown while pressed, -1 none
  int16_t currentIndex;   // element being formatted, -1 none
  uint8_t holdCounter;    // draws a released knob keeps its place
  uint8_t oldFormat;      // read from a page without painter records of its own kind
  int32_t reloadPeriod;   // image reload period in draws, 0 off
  uint32_t drawCounter;
  int16_t knobX, knobY;   // slider offsets of the knob
  int16_t dragStartX, dragStartY;
  uint32_t sliderMask;
  ActionRecord* sliderH;
  ActionRecord* sliderV;
  void* dragState;
  bool sliderNotAvailable;  // the last drawing showed the slider's value as not available
};

// Loader of class 3, "IButtonP".
int IButtonP_load(TeqSource& s, TeqAttrs* attrs, int variant);
// A button made in code: one MOUSE_UP action of `actionCode` (when nActions > 0)
// and nRepaints records of which the first holds the given property. Null when
// memory is short.
ButtonObject* IButtonP_create(int16_t x, int16_t y, int16_t w, int16_t h, int outline, int nActions,
                              uint16_t actionCode, uint8_t destKind, const char* destText, uint8_t srcKind,
                              const char* srcText, int nRepaints, uint16_t repaintProperty, uint8_t repaintKind,
                              const char* repaintText);
int16_t IButtonP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void IButtonP_draw(ButtonObject* object, int fullPaint);

// Builds the text of repaint record `record` in the shared work buffer and
// answers it. format, formatName, unit, scale, offset: record indexes, -1 none.
char* IButtonP_valueText(ButtonObject* object, int record, int format, int formatName, int unit, int scale,
                         int offset);
// ENTER on the focused button: MOUSE_DOWN, then MOUSE_UP actions.
void IButtonP_pressByKey(int16_t id);

// Sliders.
bool IButtonP_sliderUsable(const ActionRecord* action);
uint32_t IButtonP_initSliders(ButtonObject* object);
// Clamps the offset to the action's pixel range and writes the value; 1 when written.
int IButtonP_applySlider(ActionRecord* action, int16_t* offset);
// Knob offsets from a pointer move (x, y, dx, dy as handed with event 230).
void IButtonP_dragSlider(ButtonObject* object, const int16_t* sample);
// The pixel offset that shows the destination's value.
int16_t IButtonP_sliderPosition(const ActionRecord* action, int16_t current);
void IButtonP_placeSliders(ButtonObject* object);

// Puts the loader into the painter factory.
void IBUTTON_register();
