#pragma once
// The static text of old pages: named by class name only, drawn from its header.
#include <cstdint>

#include "page/object_table.h"
#include "page/teq_source.h"

struct DefaultTextObject {
  TeqObject header;
  int16_t textX, textY;  // read and scaled, not used when drawing
  char* text;
};

int DefaultTextP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t DefaultTextP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void DefaultTextP_draw(DefaultTextObject* object);
void DEFAULTTEXT_register();
