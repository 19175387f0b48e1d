#include "widgets/painter_input.h"

namespace {

void* noGestures(TeqObject*, MPainter*) { return nullptr; }
void noSample(void*, void*) {}
void noInertia(void*, int32_t) {}
int32_t noFiles(const MPainter*, uint8_t, uint8_t) { return 0; }
void noFocusLinks(TeqObject*) {}
void noAudit(int16_t, void*) {}

constexpr PainterInputHooks kDefaults{noGestures, noSample, noSample,     noSample, noInertia,
                                      noFiles,    noFocusLinks, noAudit};
PainterInputHooks hooks = kDefaults;

}  // namespace

PainterInputHooks& PAINTER_inputHooks() { return hooks; }
void PAINTER_resetInputHooks() { hooks = kDefaults; }
