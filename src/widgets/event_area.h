#pragma once
// The event area: an invisible page object that runs actions on repaints, focus
// changes and drags, and never takes a press.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

struct EventObject {
  TeqObject header;
  MPainter mpainter;
  void* dragState;  // from the gesture registration; null without drag or swipe actions
};

// Loader of class 6, "EventP".
int EventP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t EventP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);

// Puts the loader into the painter factory.
void EVENTP_register();
