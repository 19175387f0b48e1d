// The view manager into the spine, the window, the drawing layer and the stores.
#include <cstdio>
#include <string>

#include "page/object_table.h"
#include "page/mpainter.h"
#include "page/teq_hooks.h"
#include "page/view_state.h"

#include "app/app_main.h"
#include "app/lumaview_view.h"
#include "app/program_wiring.h"
#include "app/settings.h"
#include "core/config_record.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/val_access.h"
#include "draw/draw_capture.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_tooltip.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "platform/full_screen.h"
#include "platform/os_network.h"
#include "platform/os_process.h"
#include "platform/window_requests.h"
#include "widgets/event_area.h"
#include "widgets/idegrade_hp.h"
#include "widgets/xdegrade_vp.h"
#include "widgets/xrectangle.h"

#include <QApplication>

namespace {

// The chosen monitor's size and depth, so that the view aligns to it.
void initScreen() {
  FullScreenState& screen = PLAT_fullScreenState();
  DrawContext& c = DRAW_ctx();
  c.screenSizeFixed = screen.fullScreen ? screen.screenSizeFixed.load() : 0;
  if (c.screenSizeFixed && screen.width > 0 && screen.height > 0) {
    c.screenWidth = screen.width.load();
    c.screenHeight = screen.height.load();
    c.bitsPerPixel = screen.colorDepth.load();
    c.bytesPerPixel = screen.bytesPerPixel.load();
  }
  DRAW_initScreen();
}

// Two centred lines on white.
void drawErrorPage(const char* text, const char* secondLine) {
  // Without a page the error page takes the window's size.
  if (DRAW_ctx().pageWidth <= 0 || DRAW_ctx().pageHeight <= 0) {
    int w = 0, h = 0;
    if (!TEQ_hooks().clientSize(&w, &h)) TEQ_hooks().screenSize(&w, &h);
    DRAW_setPageSize(w, h);
  }
  GW_BeginFrame();
  DRAW_clearPage();
  DRAW_setFont(nullptr);
  GW_SetTextColor(0x0000C0);
  DrawContext& c = DRAW_ctx();
  int32_t w = c.width > 0 ? c.width : 640;
  int32_t h = c.height > 0 ? c.height : 480;
  constexpr uint32_t centred = 0x1 | 0x4 | 0x20;  // centre, vertical centre, single line
  GW_DrawTextRect(text, 0, h / 2 - 40, w, 30, centred);
  GW_SetTextColor(0x000000);
  GW_DrawTextRect(secondLine, 0, h / 2, w, 30, centred);
  GW_PresentFrame();
}

// Window mode 6: the main window takes the page's size (its client area, the view).
void resizeMainWindow(int32_t width, int32_t height) {
  OS_callOnWindowThread([width, height] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* view = top->findChild<CLumaviewView*>();
      if (view == nullptr || !top->isVisible()) continue;
      top->resize(top->size() + QSize(width - view->width(), height - view->height()));
    }
  });
}

void requestFullRedraw() {
  ViewState& vs = VM_state();
  vs.fullRedraw = 1;
  vs.redrawRequest = 1;
}

const char* currentPageFolder() { return VM_state().pageFolder; }

// The server a start URL names becomes the controller link of the page run.
void wireControllerLink() {
  VmHooks& vm = VM_hooks();
  vm.setServer = [](const char* host) -> int32_t {
    if (SRVR_setServer(host) == 1) return 1;
    return host != nullptr && host[0] != '\0' && sockLastError == -10 ? -10 : 0;
  };
  vm.setLinkMode = SRVR_setLinkMode;
  vm.detectServerType = [](const char* appletName) { SRVR_detectServerType(appletName); };
  vm.applyServerSettings = [] {
    char buffer[256];
    SRVR_applyServerSettings(buffer);
  };
  vm.closeConnections = SRVR_closeAll;
  APP_hooks().setLinkMode = SRVR_setLinkMode;
  ServerPageHooks& page = SRVR_pageHooks();
  page.pageParameter = VM_startPageParameter;
  page.pageFolder = currentPageFolder;
  page.requestFullRedraw = requestFullRedraw;
  page.viewGeneration = [] { return VM_state().viewGeneration; };
  NET_hooks().pageFolder = currentPageFolder;
}

}  // namespace

void PROGRAM_wireViewManager() {
  XRECT_register();
  EVENTP_register();
  IDEGRADEHP_register();
  XDEGRADEVP_register();
  ViewState& vs = VM_state();

  APP_hooks().pageRun = [] { DefaultStart(); };
  APP_hooks().clearServer = VM_clearServer;
  APP_hooks().startUrl = VM_startUrl;

  VmHooks& vm = VM_hooks();
  vm.programRunning = [] { return appState.running.load() != 0; };
  vm.commandLineUrl = [] { return appState.commandLineUrl[0] != '\0'; };
  vm.beginFrame = GW_BeginFrame;
  vm.presentFrame = GW_PresentFrame;
  vm.initScreen = initScreen;
  vm.showLoadingScreen = GW_ShowLoadingScreen;
  vm.clearPage = DRAW_clearPage;
  vm.clearAllFrames = GDW_ClearAll;
  vm.invalidateWindow = GW_InvalidateWindow;
  vm.drawErrorPage = drawErrorPage;
  vm.clearImageCache = [] { DRAW_hooks().clearImageCache(); };
  vm.refreshNetworkInfo = OS_refreshNetworkInfo;
  vm.startProcess = OS_startProcess;
  vm.captureScreen = [] { GW_SaveScreenshot(nullptr); };
  vm.hoverTooltip = [](const char* text, int16_t x, int16_t y) { GW_TrackTooltipHover(text, x, y); };

  DrawHooks& draw = DRAW_hooks();
  draw.requestFullRepaint = requestFullRedraw;
  draw.dialogOpen = [] { return VM_state().dialogKind != 0; };
  draw.pageChangeInProgress = [] { return VM_state().changeInProgress != 0; };
  draw.currentPageName = [] {
    const char* name = CO_getValue("@CURRENT_PAGE");
    return name != nullptr ? static_cast<const char*>(name) : "";
  };
  draw.markChanged = [] { VM_state().changed = 1; };
  draw.drawSelectionFrame = [] {
    int16_t focus = OB_table().focusId;
    if (focus >= 0 && OB_isFocusable(focus)) OB_drawSelectionFrame(0, focus);
  };
  draw.drawAllLabels = OB_drawAllLabels;
  draw.fullScreen = [] { return PLAT_fullScreenState().fullScreen.load() != 0; };
  draw.saveFileDialog = OS_saveFileDialog;
  draw.resizeMainWindow = resizeMainWindow;
  draw.pagePeriodMs = [] { return static_cast<uint32_t>(VM_state().period); };
  draw.cycleTimes = [](uint32_t* cycle, uint32_t* drawMs, uint32_t* comm) {
    const ViewState& s = VM_state();
    *cycle = static_cast<uint32_t>(s.cycleTime);
    *drawMs = static_cast<uint32_t>(s.drawTime);
    *comm = static_cast<uint32_t>(s.commTime);
  };

  OB_hooks().drawTooltip = [](const char* text, int16_t x, int16_t y) { GW_DrawTooltip(text, x, y); };
  OB_hooks().invertRectFrame = [](int onWindow, int x, int y, int w, int h) {
    GW_InvertRectFrameOnScreen(onWindow, x, y, w, h);
  };
  MP_hooks().trackTooltipHover = [](const char* text, int16_t x, int16_t y) { GW_TrackTooltipHover(text, x, y); };

  TEQ_hooks().loadTeqFile = [](const char* name) { return static_cast<int>(VM_loadTeqFile(name, 0, 0)); };
  TEQ_hooks().messageBoxPage = [] { return static_cast<const char*>(VM_state().messageBoxName); };
  TEQ_hooks().isFullScreen = [] { return PLAT_fullScreenState().fullScreen.load() != 0; };
  TEQ_hooks().screenSize = [](int* w, int* h) {
    *w = DRAW_ctx().screenWidth;
    *h = DRAW_ctx().screenHeight;
  };
  TEQ_hooks().clientSize = [](int* w, int* h) {
    pgfx::Dc* dc = DRAW_ctx().windowDc.get();
    if (dc == nullptr || dc->surface().width() <= 0) return false;
    *w = dc->surface().width();
    *h = dc->surface().height();
    return true;
  };

  CFG_hooks().resetPageSettings = VM_resetPageSettings;
  CFG_hooks().requestFullRedraw = requestFullRedraw;
  CFG_hooks().enableStatsBox = [] { DRAW_ctx().statsBox = 1; };

  DataHooks& data = DATA_hooks();
  data.VM_requestRedraw = [] { VM_state().redrawRequest = 1; };
  data.VM_setRedrawNeeded = [] { VM_state().changed = 1; };
  data.VM_viewState = [] { return VM_state().state; };
  data.VM_pageType = [] { return VM_state().targetKind; };
  data.VM_pagePeriodMs = [] { return static_cast<uint32_t>(VM_state().period); };
  VAL_hooks().pageCommand = VM_pageCommand;
  VAL_hooks().startUrl = VM_startUrl;

  // Window commands: flags the worker polls.
  VIEW_hooks().refresh = requestFullRedraw;
  VIEW_hooks().home = [] { VM_state().leaveRequested = 1; };
  VIEW_hooks().homeEnabled = [] { return cfg.config_page[0] != '\0' || cfg.prompt_url != 0; };
  VIEW_hooks().captureScreen = [] { VM_state().captureRequested = 1; };
  VIEW_hooks().captureEnabled = [] { return VM_state().state >= VS_DRAWN; };
  wireControllerLink();
  (void)vs;
}
