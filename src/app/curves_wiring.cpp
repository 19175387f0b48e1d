// The graphs' own drawing outside the trend engine: the synchronised bitmaps and a
// file-open dialog waiting for its graph live beside heap 1 and go with it. The trend
// actions' exports and saved-file loads go to the trend files.
#include "app/program_wiring.h"

#include "core/heap.h"
#include "history/graph_source.h"
#include "history/trend_actions.h"
#include "history/trend_files.h"

namespace {

void (*previousHeap1Cleared)() = nullptr;

void heap1Cleared() {
  IG_releaseSyncImages();
  EM_dropSavedFileDialog();
  if (previousHeap1Cleared != nullptr) previousHeap1Cleared();
}

}  // namespace

void PROGRAM_wireCurves() {
  HeapHooks& heaps = MU_hooks();
  if (heaps.onHeap1Cleared != heap1Cleared) {
    previousHeap1Cleared = heaps.onHeap1Cleared;
    heaps.onHeap1Cleared = heap1Cleared;
  }
  TrendFileHooks& files = EM_fileHooks();
  files.exportTrends = [](IGraphicP* graph) { EM_exportTrends(graph); };
  files.exportTrendsFrom = [](IGraphicP* graph, int64_t from) { EM_exportTrendsFrom(graph, from); };
  files.loadRemoteSavedFile = EM_loadRemoteSavedFile;
}
