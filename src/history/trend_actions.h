#pragma once
// The command words a page writes into a trend's action variables, run on every
// paint of the trend graph: exports, clearing, starting and stopping, reloading
// descriptions and the offline load cycle (one load step per paint).
#include <cstdint>

struct IGraphicP;
struct TrendRecord;

// 1 when the graph should not draw its curves in this pass.
int32_t EM_runAction(IGraphicP* graph);
// Progress 97 and every visible curve's points in time order (stable).
void EM_resetLoadProgress(IGraphicP* graph);
