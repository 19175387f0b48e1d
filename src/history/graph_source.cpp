#include "history/graph_source.h"

#include <cstring>

#include "draw/draw_text.h"
#include "history/igraphic.h"
#include "history/trend_actions.h"
#include "history/trend_online.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "page/cond_eval.h"
#include "page/view_state.h"

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool pageStarted() { return VM_state().pageStartPending == 0; }

}  // namespace

bool IG_isTrendSource(int kind, const char* text) {
  if (kind != VK_CO || text == nullptr) return false;
  return startsWith(text, "@MACROActiveTrends.") || startsWith(text, "@MACROOFTActiveTrends.") ||
         startsWith(text, "@MACROOFSTActiveTrends.") || startsWith(text, "ROFST_Edit_INDCO.");
}

bool IGraphicP_drawsOnlineCurves(const IGraphicP* graph, int kind, const char* text) {
  return IG_isTrendSource(kind, text) && pageStarted() && graph->trend != nullptr &&
         graph->trend->kind == TREND_ONLINE;
}

void IGraphicP_drawSource(IGraphicP* graph, int kind, const char* text, int) {
  if (kind == VK_CO) {
    if (IG_isTrendSource(kind, text)) {
      if (pageStarted()) EM_bindTrend(graph, text);
    }
    return;
  }
  if (kind == VK_FILE || kind == VK_PPO) return;
  const TeqObject& h = graph->header;
  DRAW_text(text, h.x + 2, h.y + 2, h.w - 4, h.h - 4, DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER,
            IG_drawState().curveColor);
}

void IGraphicP_drawOverlay(IGraphicP* graph, const char* text, int kind, int full) {
  if (!IG_isTrendSource(kind, text) || !pageStarted() || graph->trend == nullptr) return;
  if (EM_runAction(graph) != 0) return;
  if (full != 0 || graph->trend->kind == TREND_ONLINE) EM_drawCurves(graph);
  EM_drawTimeLabels(graph);
}

void IGraphicP_rebindTrend(IGraphicP* graph) {
  const MPainter& mp = graph->mpainter;
  const ValueSource* source = nullptr;
  for (int i = 0; i < mp.nRepaints; ++i)
    if (mp.repaints[i].property == 5 && COND_evaluate(&mp.repaints[i].condition, nullptr, 0) == 1)
      source = &mp.repaints[i].value;
  if (source == nullptr) return;
  const char* text = TEQ_sourceText(*source);
  if (IG_isTrendSource(source->kind, text) && pageStarted()) EM_bindTrend(graph, text);
}
