#pragma once
// What the painter classes share: their state bits and the steps of loading
// and keeping their painter record.
#include <concepts>
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_source.h"

constexpr uint8_t PAINTER_STATE_HIDDEN = 0x02;
constexpr uint8_t PAINTER_STATE_BLOCKED = 0x04;
constexpr uint8_t PAINTER_STATE_REPAINT_ACTIONS = 0x08;
constexpr uint8_t PAINTER_STATE_GAINED_FOCUS_ACTIONS = 0x10;
constexpr uint8_t PAINTER_STATE_LOST_FOCUS_ACTIONS = 0x20;
constexpr uint8_t PAINTER_STATE_DRAW_PROCEDURE = 0x40;

// Header flags and the line style the box painters read from the object header.
constexpr uint8_t FLAG_FILL = 0x01;
constexpr uint8_t FLAG_OUTLINE = 0x02;
constexpr uint8_t LINE_STYLE_NONE = 8;

// Allocates and reads the painter record of object `id` in heap 1. On failure
// the error goes to teq_errno, the object leaves the table and the answer is null.
MPainter* PAINTER_loadRecord(TeqSource& s, TeqObject* object, int16_t id);
// Reads the painter record of object `id` into `painter`, which the object holds.
// On failure as PAINTER_loadRecord, answering false.
bool PAINTER_readRecord(TeqSource& s, TeqObject* object, MPainter* painter, int16_t id);
// The record's reference box becomes the object's current box.
void PAINTER_copyBox(MPainter* painter, const TeqObject* object);
// A point coordinate times a rescale factor, computed wide and held at the 16-bit
// range (0 for a factor that is no number).
int16_t PAINTER_scaledCoordinate(int16_t value, double factor);

// The opening of every painter class's loader: the object of type `Object` in the
// table with the header's attributes and, with `withRecord`, its painter record read
// and given the object's box. The record goes into heap 1 for a class that points to
// it (`MPainter* mpainter`), into the object for one that holds it (`MPainter
// mpainter`); a class without a record leaves it out. Null when the table is full or
// the record was not read (teq_errno says why and the object has left the table).
template <class Object>
Object* PAINTER_openObject(TeqSource& s, TeqAttrs* attrs, bool withRecord) {
  int16_t id = -1;
  auto* object = reinterpret_cast<Object*>(OB_LoadObj(sizeof(Object), &id));
  if (object == nullptr) return nullptr;
  TEQ_applyAttributes(&object->header, attrs);
  if constexpr (requires { { object->mpainter } -> std::same_as<MPainter*&>; }) {
    object->mpainter = nullptr;
    if (!withRecord) return object;
    MPainter* painter = PAINTER_loadRecord(s, &object->header, id);
    if (painter == nullptr) return nullptr;
    object->mpainter = painter;
    PAINTER_copyBox(painter, &object->header);
  } else if constexpr (requires { { object->mpainter } -> std::same_as<MPainter&>; }) {
    if (!withRecord) {
      object->mpainter = MPainter{};
      return object;
    }
    if (!PAINTER_readRecord(s, &object->header, &object->mpainter, id)) return nullptr;
    PAINTER_copyBox(&object->mpainter, &object->header);
  }
  return object;
}
// Whether a value source is a controller variable no reply carried a value for
// (the failed-read mark): a painter then draws no value but the look of
// PAINTER_drawNotAvailable, which no value has.
bool PAINTER_valueNotAvailable(const ValueSource& value);
// Kept in a painter object's header (TeqObject::reserved): its last drawing
// showed the not-available look.
constexpr uint32_t PAINTER_DRAWN_NOT_AVAILABLE = 1;
// The next frame draws the whole page again (a look that changed its area).
void PAINTER_requestPageRedraw();
// The look of a value that is not available over a box: greyed and hatched.
// Only the part the back buffer shows is drawn, whatever the box's size.
void PAINTER_drawNotAvailable(int32_t x, int32_t y, int32_t w, int32_t h);
// The same over the ellipse of the box, greyed (a dial).
void PAINTER_drawNotAvailableDial(int32_t x, int32_t y, int32_t w, int32_t h);
// The value text of an element into `out` (256 bytes): "" when it cannot be read or
// carries no text (a colour, a font); a language text without an entry shows its name.
void PAINTER_valueTextCopy(const ValueSource& value, char* out);
// The leading decimal integer of a record's value text (0 when it has none).
int32_t PAINTER_valueInt(const ValueSource* value);
// An alpha record's value: "0x.." hexadecimal, else decimal; 255 without a text.
int32_t PAINTER_valueAlpha(const ValueSource* value);
// The look of a blocked painter: with any of the records 106 to 109 (`blocked`,
// null where absent) and the object blocked, sets the state bit and takes the
// blocked fill, line colour and font. True when blocked.
struct BlockedLook {
  ColorRef* fill;
  uint8_t* fillAlpha;
  ColorRef* line;
  uint8_t* lineAlpha;
  FontEntry** font;
};
bool PAINTER_applyBlockedLook(TeqObject* object, MPainter* painter, const ValueSource* const blocked[4],
                              const BlockedLook& look);
// The overall alpha of a property text: "0x" hexadecimal, else decimal; its low byte.
int32_t PAINTER_alphaOfText(const char* text);
// A pixel size of a property text (decimal), kept within 16 bits so that no sum overflows.
int32_t PAINTER_pixelsOfText(const char* text);
// Runs the actions of `trigger` when the object's state says it has some.
void PAINTER_runTrigger(TeqObject* object, MPainter* painter, uint8_t stateBit, uint8_t trigger);

// Press (216): -1 when blocked, without actions, outside the box or the shape
// (inShape) or not pressable; otherwise runs the MOUSE_DOWN actions, marks the
// press answer when one ran, and answers the id.
int16_t PAINTER_press(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape);
// Release (217): the id when the point is in the box and the shape and a MOUSE_UP action ran, else -1.
int16_t PAINTER_release(TeqObject* object, MPainter* painter, void* pressRecord, bool inShape);
// Would a press do something (223): 0 when blocked, else whether the actions take presses.
int16_t PAINTER_pressable(TeqObject* object, MPainter* painter);
// Tooltip at a touch point (243): the id when the point is in the box and a tooltip was set, else -1.
int16_t PAINTER_tooltip(TeqObject* object, MPainter* painter, void* point);
// The events the box and shape painters answer alike: focus actions (219, 220),
// would a press do something (223), files to preload (235) and the tooltip at a
// touch point (243). True when the event was one of them, with its answer.
bool PAINTER_commonEvent(TeqObject* object, MPainter* painter, int16_t event, void* pointer, int16_t* answer);
// Drags and swipes (240, 244-246) to the object's gesture state; false without
// one or for other events.
bool PAINTER_routeGesture(void* dragState, int16_t event, int32_t argument, void* pointer);

// What sets one shape painter class (oval, polygon, line) apart in its answers to events.
template <class Object>
struct ShapeClass {
  void (*draw)(Object* object, int fullPaint);  // with a painter record
  void (*drawPlain)(Object* object);            // without one; null when the class always has one
  // Null for a class that takes no presses, hit tests, tooltips, preloads or focus questions.
  bool (*hitTest)(const Object* object, const ObPoint* point);
  bool (*hitForActions)(const Object* object, const ObPoint* point);
  // Scales the class's own points after a rescale (x and y factors); null when it has none.
  void (*rescalePoints)(Object* object, const double* factors);
  // Lines run their repaint actions even while a draw procedure paints them.
  bool repaintActionsAlways;
};

// The event answer of a shape painter: paint, repaint, press and release inside
// the shape, rescale, hit test, then the common painter events and the default.
template <class Object>
int16_t PAINTER_shapeNotify(const ShapeClass<Object>& cls, Object* object, MPainter* mp, int16_t id, int16_t event,
                            void* pointer) {
  TeqObject& o = object->header;
  const auto* point = static_cast<const ObPoint*>(pointer);
  switch (event) {
    case NE_PAINT:
      if (cls.repaintActionsAlways || (o.state & PAINTER_STATE_DRAW_PROCEDURE) == 0)
        PAINTER_runTrigger(&o, mp, PAINTER_STATE_REPAINT_ACTIONS, TRIG_REPAINT);
      if (mp != nullptr)
        cls.draw(object, 1);
      else if (cls.drawPlain != nullptr)
        cls.drawPlain(object);
      return id;
    case NE_REPAINT_CHANGED:
      if (mp != nullptr) cls.draw(object, 0);
      return id;
    case NE_RESCALED:
      if (mp != nullptr) PAINTER_copyBox(mp, &o);
      if (cls.rescalePoints != nullptr && pointer != nullptr)
        cls.rescalePoints(object, static_cast<const double*>(pointer));
      return id;
    default: break;
  }
  if (cls.hitTest == nullptr) {
    // Focus changes still run their actions.
    if (event == NE_WINDOW_GAIN_FOCUS || event == NE_WINDOW_LOST_FOCUS) {
      int16_t answer;
      PAINTER_commonEvent(&o, mp, event, pointer, &answer);
      return id;
    }
    return OB_defaultNotify(id, event, pointer);
  }
  switch (event) {
    case NE_PRESS: return PAINTER_press(&o, mp, pointer, point != nullptr && cls.hitForActions(object, point));
    case NE_RELEASE: return PAINTER_release(&o, mp, pointer, point != nullptr && cls.hitForActions(object, point));
    case NE_HIT_TEST:
      if (point == nullptr || (o.state & PAINTER_STATE_HIDDEN) != 0) return -1;
      return OB_pointInObject(&o, point) && cls.hitTest(object, point) ? id : -1;
    default: break;
  }
  int16_t answer;
  if (PAINTER_commonEvent(&o, mp, event, pointer, &answer)) return answer;
  return OB_defaultNotify(id, event, pointer);
}
