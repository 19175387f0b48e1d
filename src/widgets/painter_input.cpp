#include "widgets/painter_input.h"

namespace {

void* noGestures(TeqObject*, MPainter*) { return nullptr; }
void noSample(void*, void*) {}
void noInertia(void*, int32_t) {}
void noFiles(MPainter*) {}
void noFocusLinks(TeqObject*) {}
void noAudit(int16_t, void*) {}

constexpr PainterInputHooks kDefaults{noGestures, noSample, noSample,     noSample, noInertia,
                                      noFiles,    noFocusLinks, noAudit};
PainterInputHooks hooks = kDefaults;

}  // namespace

PainterInputHooks& PAINTER_inputHooks() { return hooks; }
void PAINTER_resetInputHooks() { hooks = kDefaults; }
