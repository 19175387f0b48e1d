/*
 * Decides what is drawn inside a graph's box from its source kind and text. Drawing runs in two
 * steps: the source step binds a trend, loads curve data, runs a curve file or plots one live
 * value, and the overlay step later adds stream curves or the bound trend's curves and labels.
 * Trend work waits until the page start is over. Live values go from text to number pair to a
 * segment on a sweeping trace, whose position lives in the graph's xOffset, lastLiveX and
 * lastLiveY between calls.
 */
#include "history/graph_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/val_resolve.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "draw/draw_text.h"
#include "history/curve_commands.h"
#include "history/ig_stream.h"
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

constexpr const char* kStreamPrefix = "@IG_LOCALSTREAM_INDCO.";

struct SyncImage {
  IGraphicP* graph;
  std::unique_ptr<ImageEntry> entry;
};
// Owns the images. A graph holds just a raw pointer in syncImage, which stays valid when this
// vector grows because the entries themselves do not move.
std::vector<SyncImage> syncImages;

// Fills whole columns x1..x2 of the box with the graph's fill colour.
void eraseColumns(const IGraphicP* g, int32_t x1, int32_t x2) {
  // Both ends are inclusive: a box at x 10 with width 100 spans columns 10 to 109. A range wholly
  // outside the box ends up inverted and paints nothing.
  x1 = std::max<int32_t>(x1, g->header.x);
  x2 = std::min<int32_t>(x2, g->header.x + g->header.w - 1);
  if (x1 <= x2) GW_FillRect(x1, g->header.y, x2 - x1 + 1, g->header.h, IG_curveState().fillColor);
}

int32_t columnOf(double v) {
  // Limiting comes before the cast, since converting a double that does not fit an int32_t is
  // undefined.
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -double{IG_PIXEL_LIMIT}, double{IG_PIXEL_LIMIT}));
}

// "BO_<kind>_INDCO.<suffix>" for the suffix of the source name.
std::string boName(const char* kind, const char* suffix) { return std::string("BO_") + kind + "_INDCO." + suffix; }

void syncBitmap(IGraphicP* g, const char* name, const char* fileName) {
  const char* marker = std::strstr(name, "_INDCO.");
  if (marker == nullptr) return;
  // The marker is 7 characters long, so "BO_A_INDCO.pump" gives "pump", and the companion
  // containers are looked up as "BO_DBLBUFFERF_INDCO.pump" and so on.
  const char* suffix = marker + 7;
  IgCurveState& st = IG_curveState();
  char value[256];
  // A value other than 1 does not clear a mode that is already set. Past the next test, each way
  // out resets the mode to 0, so it does not leak into the next graph.
  if (CO_getValueCopy(boName("DBLBUFFERF", suffix).c_str(), value) != 0 && WNUM_atol(value) == 1) st.bitmapMode = 1;
  if (st.bitmapMode == 0) return;
  char ppo[256] = {};
  if (CO_getValueCopy(boName("SYNCPPONAME", suffix).c_str(), ppo) == 0 || ppo[0] == '\0') {
    st.bitmapMode = 0;
    return;
  }
  if (VM_state().pageStartPending != 0) PPO_registerName(ppo);
  const char* sync = PPO_getValue(ppo);
  if (sync == nullptr) {
    st.bitmapMode = 0;
    return;
  }
  if (g->syncImage == nullptr) {
    auto entry = GW_NewImage(name, g->header.x, g->header.y, g->header.w, g->header.h);
    if (entry == nullptr) {
      st.bitmapMode = 0;
      return;
    }
    g->syncImage = entry.get();
    syncImages.push_back({g, std::move(entry)});
  }
  auto* image = static_cast<ImageEntry*>(g->syncImage);
  image->x = g->header.x, image->y = g->header.y;
  const bool redirected = GW_BeginImageDraw(image);
  int32_t number = 0;
  // The signal is a change of number, not a particular value: an unchanged number leaves the
  // bitmap's content as it is.
  if (WNUM_scanIntAuto(sync, &number) != 0 && number != g->lastSyncNumber) {
    g->lastSyncNumber = number;
    const int16_t x = g->header.x, y = g->header.y;
    // Inside the bitmap the graph's corner is the origin, so the header moves to 0,0 while the
    // file is drawn and must be put back afterwards.
    g->header.x = 0, g->header.y = 0;
    IG_openCurveFile(g, fileName);
    g->header.x = x, g->header.y = y;
    char echo[24];
    WNUM_printInt32(echo, sizeof echo, number);
    // The number is echoed only after the file has been processed. The ppo buffer is reused here
    // for the name of the return variable.
    if (CO_getValueCopy(boName("SYNCRETURNPPONAME", suffix).c_str(), ppo) != 0 && ppo[0] != '\0')
      PPO_setValue(ppo, echo, 20);
  }
  if (redirected) GW_EndImageDraw(image, 1);
  st.bitmapMode = 0;
}

// A value that is no command text: a live value, or the file of a synchronised bitmap.
void liveValue(IGraphicP* g, int kind, const char* name, const char* value) {
  if (value == nullptr) return;
  if (kind == VK_CO && startsWith(name, "BO_")) return syncBitmap(g, name, value);
  IG_appendLiveText(g, value);
}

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

void IGraphicP_drawSource(IGraphicP* graph, int kind, const char* text, int full) {
  if (kind == VK_CO) {
    // Returns even before the page has started, so a trend macro is not parsed as curve text.
    if (IG_isTrendSource(kind, text)) {
      if (pageStarted()) EM_bindTrend(graph, text);
      return;
    }
    // A result of 0 falls through, and the text is then tried as an inline curve.
    if (startsWith(text, kStreamPrefix) && IG_loadCurveData(graph, text) != 0) return;
    liveValue(graph, kind, text, IG_parseInlineCurve(graph, kind, text));
    return;
  }
  if (kind == VK_FILE) {
    if (full != 0) {
      const char* name = VAL_resolveFileName(text, true);
      IG_openCurveFile(graph, name != nullptr ? name : text);
    }
    return;
  }
  if (kind == VK_PPO) {
    liveValue(graph, kind, text, IG_parseInlineCurve(graph, kind, text));
    return;
  }
  const TeqObject& h = graph->header;
  DRAW_text(text, h.x + 2, h.y + 2, h.w - 4, h.h - 4, DRAW_TEXT_CENTER | DRAW_TEXT_VCENTER,
            IG_curveState().lineColor);
}

void IGraphicP_drawOverlay(IGraphicP* graph, const char* text, int kind, int full) {
  if (kind == VK_CO && startsWith(text, kStreamPrefix)) {
    if (pageStarted() && IG_streamConfigured(graph)) IG_openCurveFile(graph, IG_streamFileName(graph));
    return;
  }
  if (!IG_isTrendSource(kind, text) || !pageStarted() || graph->trend == nullptr) return;
  // A nonzero result ends the overlay here, without curves or time labels.
  if (EM_runAction(graph) != 0) return;
  if (full != 0 || graph->trend->kind == TREND_ONLINE) EM_drawCurves(graph);
  EM_drawTimeLabels(graph);
}

void IGraphicP_rebindTrend(IGraphicP* graph) {
  const MPainter& mp = graph->mpainter;
  const ValueSource* source = nullptr;
  // The loop runs on after a hit, so the last record whose condition holds wins.
  for (int i = 0; i < mp.nRepaints; ++i)
    if (mp.repaints[i].property == 5 && COND_evaluate(&mp.repaints[i].condition, nullptr, 0) == 1)
      source = &mp.repaints[i].value;
  if (source == nullptr) return;
  const char* text = TEQ_sourceText(*source);
  if (IG_isTrendSource(source->kind, text) && pageStarted()) EM_bindTrend(graph, text);
}

int32_t IG_scanNumber(const char* text, double* value) {
  char digits[24];
  int32_t n = 0;
  // The end test must stay, because strchr also finds the terminating zero. "12.5;17" copies
  // "12.5"; a longer run is cut at 20 characters, which leaves room for the zero.
  while (text[n] != '\0' && n < 20 && std::strchr("0123456789+-.Ee", text[n]) != nullptr) {
    digits[n] = text[n];
    ++n;
  }
  digits[n] = '\0';
  return n > 0 && WNUM_scanDouble(digits, value) != 0 ? 1 : 0;
}

// "21.5;1700" plots y 21.5 at x 1700. In "21.5; 1700" the blank after the separator is no number
// character, so the current time is used.
void IG_appendLiveText(IGraphicP* g, const char* text) {
  double y = 0;
  if (IG_scanNumber(text, &y) == 0) return;
  double x = static_cast<double>(CLK_now());
  // A separator without a number after it keeps the current time.
  if (const char* sep = std::strpbrk(text, "; "); sep != nullptr) {
    double after = 0;
    if (IG_scanNumber(sep + 1, &after) != 0) x = after;
  }
  IG_appendLivePoint(g, x, y);
}

void IG_appendLivePoint(IGraphicP* g, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const double last = g->lastLiveX;
  const int32_t bx = g->header.x, bw = g->header.w;
  if (x == last) return;
  // Time went back: the sweep restarts at x, and no segment is drawn for this point.
  if (x < last) {
    eraseColumns(g, bx + columnOf((last - g->xOffset) * g->xScale) + 1, bx + bw - 1);
    eraseColumns(g, bx, bx);
    g->xOffset = x;
    g->lastLiveX = x;
    return;
  }
  if (x < g->xOffset) {
    g->xOffset = x;
    g->lastLiveX = x;
    return;
  }
  // Past the right edge the sweep wraps, taking the last point as the new left edge so that the
  // trace stays connected. With xOffset 1000, xSpan 60, xScale 5 and xMin 0, going from 1058 to
  // 1062 sets xOffset to 1058, f to 0 and c to 20.
  if (x > g->xOffset + g->xSpan) {
    g->xOffset = last;
    eraseColumns(g, bx, bx);
  }
  const int32_t f = columnOf((last - g->xOffset - g->xMin) * g->xScale);
  const int32_t c = columnOf((x - g->xOffset - g->xMin) * g->xScale);
  // Starts one column after the last point to keep that point, and clears 10 columns beyond the
  // new one as a gap before the older trace.
  eraseColumns(g, bx + f + 1, bx + std::min(c + 10, bw - 1));
  IgDrawState& d = IG_drawState();
  d.curveColor = IG_curveState().lineColor;
  // The flag suppresses just the segment; the erasing and the stored last point go on as usual.
  if ((g->flags & IG_FLAG_NO_LIVE_POINT) == 0) IG_drawSegment(g, last, g->lastLiveY, x, y);
  g->lastLiveX = x;
  g->lastLiveY = y;
}

void IG_releaseSyncImages() { syncImages.clear(); }
