#pragma once
// What the painter classes share: their state bits and the steps of loading
// and keeping their painter record.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

constexpr uint8_t PAINTER_STATE_HIDDEN = 0x02;
constexpr uint8_t PAINTER_STATE_BLOCKED = 0x04;
constexpr uint8_t PAINTER_STATE_REPAINT_ACTIONS = 0x08;
constexpr uint8_t PAINTER_STATE_GAINED_FOCUS_ACTIONS = 0x10;
constexpr uint8_t PAINTER_STATE_LOST_FOCUS_ACTIONS = 0x20;

// Header flags and the line style the box painters read from the object header.
constexpr uint8_t FLAG_FILL = 0x01;
constexpr uint8_t FLAG_OUTLINE = 0x02;
constexpr uint8_t LINE_STYLE_NONE = 8;

// Allocates and reads the painter record of object `id` in heap 1. On failure
// the error goes to teq_errno, the object leaves the table and the answer is null.
MPainter* PAINTER_loadRecord(TeqSource& s, TeqObject* object, int16_t id);
// The record's reference box becomes the object's current box.
void PAINTER_copyBox(MPainter* painter, const TeqObject* object);
// Runs the actions of `trigger` when the object's state says it has some.
void PAINTER_runTrigger(TeqObject* object, MPainter* painter, uint8_t stateBit, uint8_t trigger);
