// The graphs' own drawing outside the trend engine: the synchronised bitmaps and a
// file-open dialog waiting for its graph live beside heap 1 and go with it.
#include "app/program_wiring.h"

#include "core/heap.h"
#include "history/graph_source.h"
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
}
