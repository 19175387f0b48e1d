#pragma once
// What the V3 client's fuzz targets share: default settings, a session as the
// connect makes it, and a small 32-bit screen buffer with the V3 back buffer.
#include <QGuiApplication>
#include <cstdint>

#include "codesys/cds3_paint.h"
#include "codesys/cds3_session.h"
#include "core/config_record.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_image.h"
#include "draw/draw_pixel.h"

namespace fuzzcds3 {

inline void startSession() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  // Texts are measured and drawn with the system's fonts: headless.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "cds3_fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  CFG_ensureInitialised();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 160;
  c.height = 120;
  GW_CreateVirtualHDC();
  DRAW_setPageSize(160, 120);
  CO_initStore();
  CDS3_init();
  CDS3_resetDrawingState();
  CDS3_installPaintInterpreter();
}

// Every redirection of drawing was ended.
inline void checkBalanced() {
  if (GW_ImageDrawDepth() != 0 || DRAW_ctx().clipList != nullptr) __builtin_trap();
}

}  // namespace fuzzcds3

// The font library keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
