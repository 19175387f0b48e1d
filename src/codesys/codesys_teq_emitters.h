#pragma once
// The page writer's object emitters: each converted element becomes one painter
// object, written with the common painter record (its actions and repaint
// records, each count computed by the code that writes the records after it).
#include <cstdint>

#include "codesys/cdsconv_element.h"

// 1 written, 0 outside the view (nothing written).
int CODESYSTEQWRITER_emitRectangle(CdsElement* e);
int CODESYSTEQWRITER_emitTextfield(CdsElement* e);
int CODESYSTEQWRITER_emitButton(CdsElement* e);
int CODESYSTEQWRITER_emitImage(CdsElement* e);
int CODESYSTEQWRITER_emitOval(CdsElement* e);
int CODESYSTEQWRITER_emitPolygon(CdsElement* e);
int CODESYSTEQWRITER_emitPolyline(CdsElement* e);
int CODESYSTEQWRITER_emitLine(CdsElement* e);
int CODESYSTEQWRITER_emitIGraphic(CdsElement* e);
int CODESYSTEQWRITER_emitDropdown(CdsElement* e);
int CODESYSTEQWRITER_emitFileviewer(CdsElement* e);
void CODESYSTEQWRITER_writeCommonProperties(const CdsElement* e);
// The actions the painter writes for an element's input action list.
int32_t CODESYSTEQWRITER_countInputActions(const CdsActionList* list);

// Further actions and repaint records an emulated element adds to the common
// record of the next element written (then cleared): the counts it announces
// and the writers of exactly that many records.
struct CdsCommonExtras {
  int32_t actions;
  void (*writeActions)(void* context);
  int32_t repaints;
  void (*writeRepaints)(void* context);
  void* context;
  // The extra actions answer the pointer: the element counts as one with input.
  uint8_t input;
};
CdsCommonExtras& CODESYSTEQWRITER_commonExtras();
