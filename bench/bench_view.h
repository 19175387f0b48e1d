#pragma once
// The set-up the page benchmarks share: a Qt application on the offscreen
// platform, a 32-bit back buffer of the given size attached to a window that
// presents nowhere, empty heap 1 and object table, and the view manager drawing
// through the drawing layer. Painters and stores are each benchmark's own.
#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "page/object_table.h"
#include "page/view_state.h"

// After the page headers: Qt takes "slots" as a keyword.
#include <QGuiApplication>

namespace benchview {

inline void freshView(const char* programName, int32_t width, int32_t height) {
  if (QCoreApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[64];
    std::strncpy(name, programName, sizeof name - 1);
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  cfg.scaleMode = 1.0f;
  cfg.scale_factor = 1.0f;
  DRAW_reset();
  DRAW_registerPageHooks();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  DRAW_setPageSize(width, height);
  GW_AttachWindow(width, height, [](const pgfx::Rect&) {});
  MU_clearHeap1();
  OB_reset();
  VM_resetState();
  VM_resetHooks();
  VM_hooks().beginFrame = GW_BeginFrame;
  VM_hooks().presentFrame = GW_PresentFrame;
  VM_hooks().clearPage = DRAW_clearPage;
}

}  // namespace benchview
