#pragma once
// The left-to-right gradient painter without actions: fill colour to line colour.
#include <cstdint>

#include "page/object_table.h"
#include "page/teq_source.h"

struct IDegradeHPObject {
  TeqObject header;
};

// Loader of "IDegradeHP".
int IDegradeHP_load(TeqSource& s, TeqAttrs* attrs, int variant);
// Draws on full paints only.
int16_t IDegradeHP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);

void IDEGRADEHP_register();
