#include "draw/draw_shape_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "draw/draw_trace.h"

int32_t Draw_cornerDiameter(const ValueSource* value, int32_t size) {
  const char* text = value == nullptr ? nullptr : DRAW_hooks().valueText(value);
  if (text == nullptr || text[0] == '\0') return size >> 2;
  int32_t diameter;
  if (std::strstr(text, "px") != nullptr) {
    diameter = 2 * std::atoi(text);
  } else {
    float fraction = static_cast<float>(size) * static_cast<float>(std::atof(text)) / 50.0f;
    diameter = static_cast<int32_t>(std::lround(fraction));
  }
  return diameter > size ? size : diameter;
}

int32_t Draw_callFromObject(TeqObject* object, MPainter* painter, uint8_t alpha, int16_t x, int16_t y, int16_t w,
                            int16_t h) {
  DRAW_TRACE(object == nullptr ? -1 : object->id, painter == nullptr ? 0 : painter->nActions, alpha, x, y, w, h);
  return 0;
}
