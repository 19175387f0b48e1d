#pragma once
// The draw procedures painters carry in their action lists, and the corner
// size of rounded boxes that painters share with them.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"

// Corner diameter of a rounding value for a box whose smaller side is `size`:
// no value or an empty one gives size / 4, "Npx" twice N, a number p the
// fraction size * p / 50 rounded half away from zero; never more than size.
int32_t Draw_cornerDiameter(const ValueSource* value, int32_t size);

// Draws the painter's draw procedures over its box. The shape interpreter is
// not built yet: nothing is drawn and no record is consumed (0).
int32_t Draw_callFromObject(TeqObject* object, MPainter* painter, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                            int16_t h);
