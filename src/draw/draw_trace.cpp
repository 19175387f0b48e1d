/*
 * Holds the one installed tracer and the shared nesting depth, which restarts at 0 on
 * installation.
 */
#include "draw/draw_trace.h"

namespace {
DrawTracer g_tracer{nullptr, nullptr};
int32_t g_depth = 0;
}  // namespace

void DRAW_setTracer(const DrawTracer& tracer) {
  g_tracer = tracer;
  g_depth = 0;
}
const DrawTracer& DRAW_tracer() { return g_tracer; }
int32_t& DRAW_traceDepth() { return g_depth; }
