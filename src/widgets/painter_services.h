#pragma once
// Services the painters call in modules that come later: images by name, the
// draw procedures of a painter's actions, drop shadows, rounded-corner sizes,
// the pointer slots and hit areas of the input side, the CoDeSys name rules and
// the audit trail's mouse records. Each slot has a safe default; the owners fill
// them at start-up.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"

struct PainterServiceHooks {
  // ---- images
  // Draws the image `name` into the box, rotated by `angle` degrees about
  // (cx, cy) when the angle is not 0; mode 0 plain, 1 stretched. Default: nothing.
  void (*drawImage)(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode, int32_t cx,
                    int32_t cy, double angle);
  // Forces a transparent colour on the images drawn until it is set back to -1.
  void (*setImageTransparentColor)(int32_t colour);
  // 1 with the image's natural size; default 0 (unknown).
  int (*imageSize)(const char* name, int32_t* width, int32_t* height);
  void (*uncacheImage)(const char* name);

  // ---- drawing services of the painters
  // Draws the painter's draw procedures (action code 52) over the box.
  void (*callDrawProcedures)(TeqObject* object, MPainter* painter, uint8_t alpha, int32_t x, int32_t y, int32_t w,
                             int32_t h);
  // The drop shadow of a property value under the box (flags: bit 0 fill, bit 1 outline).
  void (*drawShadow)(int32_t flags, const ValueSource* value, int32_t x, int32_t y, int32_t w, int32_t h);
  // Corner size of a rounding value for a box whose smaller side is `size`.
  int32_t (*cornerDiameter)(const ValueSource* value, int32_t size);

  // ---- input side
  // 1 when one of the pointer slots holds the object.
  int (*isHeldByPointer)(int16_t id);
  // Registers the painter's selection actions (code 38) as pointer hit areas.
  void (*registerHitAreas)(TeqObject* object, MPainter* painter);

  // ---- CoDeSys pages
  // Lower-cases a variable name in place for CoDeSys V2 servers.
  void (*lowerVariableName)(char* name);

  // ---- audit trail
  // True while the audit trail records mouse events; default false.
  bool (*auditMouseEnabled)();
  void (*auditMouse)(int16_t id, const ObPoint* point);

  // ---- images drawn in part
  // Draws the image `name` at drawnW x drawnH from the box's corner, of which only the
  // part inside the box w x h shows (turned with it by `angle` about (cx, cy)): an
  // unstretched image on a scaled page. Default: nothing.
  void (*drawImagePart)(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t drawnW, int32_t drawnH,
                        int32_t cx, int32_t cy, double angle);
};

PainterServiceHooks& PAINTER_services();
void PAINTER_resetServices();
