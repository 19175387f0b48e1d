// The view manager into the spine, the window, the drawing layer and the stores.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "page/act_engine.h"
#include "page/dialog.h"
#include "page/frame_page.h"
#include "page/html_page.h"
#include "page/gestures.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/start_page.h"
#include "page/pointer_input.h"
#include "page/mpainter.h"
#include "page/teq_hooks.h"
#include "page/view_state.h"

#include "app/about_dlg.h"
#include "app/app_main.h"
#include "app/config_vars.h"
#include "app/station_list.h"
#include "app/edit_controls.h"
#include "app/view_input.h"
#include "app/lumaview_view.h"
#include "app/program_wiring.h"
#include "app/view_print.h"
#include "app/settings.h"
#include "core/config_record.h"
#include "core/profile.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/sysvar.h"
#include "core/log.h"
#include "core/os_kept_records.h"
#include "core/os_page_files.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/data_hooks.h"
#include "data/lang_text.h"
#include "data/perco.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "draw/draw_capture.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_shape_list.h"
#include "draw/draw_tooltip.h"
#include "draw/gfx_font_cache.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/file_fetch.h"
#include "net/transfers.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/oxa_portal.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_detect.h"
#include "platform/gfx_qt.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "platform/full_screen.h"
#include "platform/os_network.h"
#include "platform/os_process.h"
#include "platform/window_requests.h"
#include "widgets/default_text.h"
#include "widgets/drop_down_list.h"
#include "widgets/drop_shadow.h"
#include "widgets/event_area.h"
#include "widgets/file_viewer.h"
#include "history/igraphic.h"
#include "widgets/ibar_graph.h"
#include "widgets/ibutton.h"
#include "widgets/painter_input.h"
#include "widgets/idegrade_hp.h"
#include "widgets/msgbox_button.h"
#include "widgets/painter_services.h"
#include "widgets/keypad.h"
#include "widgets/text_field.h"
#include "widgets/xdegrade_vp.h"
#include "widgets/xline.h"
#include "widgets/xoval.h"
#include "widgets/xpolygon.h"
#include "widgets/xrectangle.h"

#include <QApplication>
#include <atomic>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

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

// The error page: a red first line and a black second line, centred near the top
// of a white page at least 640 x 480 wide.
void drawErrorPage(const char* text, const char* secondLine) {
  DrawContext& c = DRAW_ctx();
  // Without a page the error page takes the window's size.
  if (c.pageWidth <= 0 || c.pageHeight <= 0) {
    int w = 0, h = 0;
    if (!TEQ_hooks().clientSize(&w, &h)) TEQ_hooks().screenSize(&w, &h);
    DRAW_setPageSize(w, h);
  }
  if (c.pageWidth < 640 || c.pageHeight < 480) DRAW_setPageSize(std::max(c.pageWidth.load(), 640), std::max(c.pageHeight.load(), 480));
  GW_BeginFrame();
  DRAW_setBackgroundColor(0xFFFFFF);
  DRAW_clearPage();
  DRAW_setFont(nullptr);
  int32_t lineHeight = (c.font != nullptr ? c.font->size : 10) + 3;
  int32_t width = std::max(c.pageWidth.load(), 640);
  constexpr uint32_t centred = 0x1 | 0x4 | 0x20;  // centre, vertical centre, single line
  GW_SetTextColor(0x0000CC);
  GW_DrawTextRect(text, 0, lineHeight, width, lineHeight, centred);
  GW_SetTextColor(0x000000);
  GW_DrawTextRect(secondLine, 0, 3 * lineHeight, width, lineHeight, centred);
  GW_PresentFrame();
}

// Window modes 5 and 6, not full screen: the main window's client area (the view)
// takes the page's size, or the size the window profile gives.
void resizeMainWindow(int32_t width, int32_t height) {
  if ((cfg.kiosk != 5 && cfg.kiosk != 6) || PLAT_fullScreenState().fullScreen.load() != 0) return;
  if (windowProfile.width > 0 && windowProfile.height > 0) {
    width = windowProfile.width;
    height = windowProfile.height;
  }
  // A page may declare 32767 x 32767 or be scaled a hundredfold: the view takes no
  // more than a back buffer may have (its picture is as large as the view).
  if (width > DRAW_MAX_BUFFER_SIDE || height > DRAW_MAX_BUFFER_SIDE) {
    LOG_print(1, "Window of %d x %d pixels for the page cut to at most %d x %d\n", width, height, DRAW_MAX_BUFFER_SIDE,
              DRAW_MAX_BUFFER_SIDE);
    width = std::min(width, DRAW_MAX_BUFFER_SIDE);
    height = std::min(height, DRAW_MAX_BUFFER_SIDE);
  }
  OS_callOnWindowThread([width, height] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* view = top->findChild<CLumaviewView*>();
      if (view == nullptr || !top->isVisible()) continue;
      top->resize(top->size() + QSize(width - view->width(), height - view->height()));
    }
  });
}

// The back buffer as the worker last drew it, printed while the worker does not paint.
void printBackBuffer(QPrinter* printer) {
  ViewState& s = VM_state();
  VIEW_holdWorkerPainting(s.paintAllowed, s.workerIdle);
  const pgfx::Surface& buffer = DRAW_ctx().bitmap;
  QImage picture = buffer ? pgfx::toQImage(buffer).copy() : QImage();
  VIEW_printPicture(picture, printer);
  s.paintAllowed = 1;
}

// The drop shadow of a painter's shadow value; the value travels as its stored text and kind.
void drawShadow(int32_t flags, const ValueSource* value, int32_t x, int32_t y, int32_t w, int32_t h) {
  DS_drawForValue(static_cast<uint8_t>(flags), value != nullptr ? value->value.text : nullptr,
                  value != nullptr ? value->kind : static_cast<uint8_t>(VK_UNDEFINED), DS_pack(x, y), DS_pack(w, h));
}

// Painter services the drawing layer and the input side provide.
void wirePainterServices() {
  PainterServiceHooks& services = PAINTER_services();
  services.drawShadow = drawShadow;
  services.cornerDiameter = Draw_cornerDiameter;
  // Selection areas are the button's; drags and swipes come with registerGestures.
  services.registerHitAreas = MH_registerHitAreas;
  services.callDrawProcedures = [](TeqObject* object, MPainter* painter, uint8_t alpha, int32_t x, int32_t y,
                                   int32_t w, int32_t h) {
    Draw_callFromObject(object, painter, alpha, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(w), static_cast<int16_t>(h));
  };
  TfHooks& tf = TF_hooks();
  tf.cornerDiameter = Draw_cornerDiameter;
  tf.drawShadow = [](uint32_t flags, const ValueSource* value, int32_t x, int32_t y, int32_t w, int32_t h) {
    drawShadow(static_cast<int32_t>(flags), value, x, y, w, h);
  };
  tf.drawProcedures = [](TeqObject* object, MPainter* painter, uint8_t alpha, const MpBox* box) {
    Draw_callFromObject(object, painter, alpha, box->x, box->y, box->w, box->h);
  };
  // Only lines ask, with their header: their end points are the link's ends.
  PAINTER_inputHooks().readFocusLinks = [](TeqObject* line) {
    auto* object = reinterpret_cast<XLineObject*>(line);
    KB_readFocusLinks(line, &object->mpainter, ObPoint{object->x1, object->y1}, ObPoint{object->x2, object->y2});
  };
}

// A store started afresh ends the modal layer and an edit its page left open.
void resetModalAndEdit() {
  if (OB_table().modal != 0) OB_setModal(0);
  TfState& tf = TF_state();
  for (int16_t* mark : {&tf.editOwner, &tf.keypadObject}) {
    const int16_t id = *mark;
    *mark = -1;
    TeqObject* object = id >= 0 && id < OB_MAX_OBJECTS ? OB_get(id) : nullptr;
    if (object == nullptr || object->notify != TextFieldP_notify) continue;
    auto* field = reinterpret_cast<TextFieldObject*>(object);
    MP_runInputEndActions(object, &field->mpainter);
  }
}

void requestFullRedraw() {
  ViewState& vs = VM_state();
  vs.fullRedrawRequest = 1;
  vs.redrawRequest = 1;
}

// Refresh (a window command) leaves its work on the page to the worker's step.
// Part of the worker's refresh: the configuration page shows the station list as the
// file now holds it.
void refreshStationList() {
  if (CFG_isFirstPage() != 0) {
    ST_clear();
    ST_register();
  }
}

// The probe's GET through the chosen HTTP back end.
int32_t probeGet(const char* url, char* body, int32_t size) {
  int length = 0, error = 0, status = 0;
  char* data = HTTP_requestText(url, &length, &error, &status);
  int32_t n = data != nullptr ? std::min(length, size - 1) : 0;
  if (n > 0) std::memcpy(body, data, static_cast<size_t>(n));
  body[n > 0 ? n : 0] = '\0';
  std::free(data);
  return status != 0 ? status : (error != 0 ? -1 : 200);
}

// The start-page analysis and loader into the HTTP client and the stores.
void wireStartPage() {
  HtmlHooks& html = HTML_hooks();
  html.replyStatus = [] { return lastReplyInfo.status; };
  html.replyLocation = [] { return lastReplyInfo.location; };
  html.replyRetryAfter = [] { return lastReplyInfo.retryAfter; };
  html.replyServer = [] { return static_cast<const char*>(serverName); };
  html.serverUnresolved = [] { return sockLastError.load() == -10; };
  html.dropAuthorization = SRVR_clearAuthorization;
  html.probeGet = probeGet;
  html.detectServerType = [](const char* name) { SRVR_detectServerType(name); };
  html.applyServerSettings = SRVR_applyServerSettings;
  html.openLoginDialog = VM_openLoginDialog;
  html.showConnectingScreen = GW_ShowConnectingScreen;
  html.resizeMainWindow = resizeMainWindow;
  html.languageText = LANG_getText;
  // An https start page takes the request engine that speaks TLS.
  html.selectTlsEngine = [] {
    https_en = 1;
    async_en = 1;
  };
  // A PWPPO is replaced by its symbol address on the family's own pages.
  TEQ_hooks().targetIsOwnController = [] { return VM_state().targetKind == 0; };
  // "$$ImageMapping.csv" of the start page: GIF names to their SVG pictures.
  TEQ_hooks().imageMapping = [](const char* name) -> const char* {
    return VM_state().imageMapping != 0 ? HTML_tagText(name) : nullptr;
  };

  SRVR_pageHooks().pageParameter = HTML_findText;
  SRVR_pageHooks().pageFolder = [] { return static_cast<const char*>(VM_state().pageFolder); };
  NET_hooks().setServerBase = VM_setServerBase;
  NET_hooks().pageFolder = [] { return static_cast<const char*>(VM_state().pageFolder); };
  INET_hooks().setServerBase = VM_setServerBase;
  // The start page's fetch keeps its server's name (the WAGO check reads it); the
  // page's server base goes with every request as the Referer.
  NET_hooks().startPageLoading = [] { return VM_state().startPageLoading != 0; };
  NET_hooks().refererText = [] { return static_cast<const char*>(VM_state().serverBase); };
  // Redirects the back end does not follow itself (start page, POST) start the target
  // as the next page, counted with the analysis's own redirects.
  INET_hooks().jumpToUrl = [](const char* url) { HTML_startRedirect(url); };

  VAL_hooks().probePageType = HTML_probePageType;
  VAL_hooks().isHtmlUrl = [](const char* url) { return HTML_isHtmlUrl(url) != 0; };
  VAL_hooks().htmlGetText = HTML_getText;
  VAL_hooks().setConfigError = VM_setConfigError;
  VAL_resolveHooks().htmlLookupRef = HTML_lookupRef;
}

// The server a start URL names becomes the controller link of the page run.
void wireControllerLink() {
  VmHooks& vm = VM_hooks();
  vm.setServer = [](const char* host) -> int32_t {
    if (SRVR_setServer(host) == 1) return 1;
    return host != nullptr && host[0] != '\0' && sockLastError == -10 ? -10 : 0;
  };
  vm.setLinkMode = SRVR_setLinkMode;
  vm.loginIfRemote = [](const char* url) { return static_cast<int32_t>(OXA_loginIfRemote(0, url)); };
  vm.closeConnections = SRVR_closeAll;
  vm.serviceTransfers = [] {
    XFER_cycle();
    // A picture that has come is drawn by the next frame.
    if (FETCH_cycle()) requestFullRedraw();
  };
  vm.stepFileFetches = [] {
    if (FETCH_cycle()) requestFullRedraw();
  };
  vm.pageFileComing = [](const char* name) { return FETCH_coming(name, FetchFor::NextPage); };
  APP_hooks().setLinkMode = SRVR_setLinkMode;
  ServerPageHooks& page = SRVR_pageHooks();
  page.requestFullRedraw = requestFullRedraw;
  page.viewGeneration = [] { return VM_state().viewGeneration; };
  // Every request URL on the controller is built by the view manager: the start
  // page's scheme and host, the page folder, the name encoded unless it has a query.
  page.makeServerUrl = [](const char* folder, const char* path, int hasQuery, char* buffer, size_t size) -> int {
    return VM_makeServerUrl(buffer, static_cast<uint32_t>(size), folder, path, hasQuery);
  };
  page.openLoginDialog = [] { VM_openLoginDialog(DLG_KIND_HTTP_AUTH); };
  page.pageFile = [] {
    // The start URL's file name without its query.
    static char name[VM_FILE_SIZE];
    const char* file = VM_state().pageFile;
    size_t length = std::strcspn(file, "?");
    std::memcpy(name, file, length);
    name[length] = '\0';
    return static_cast<const char*>(name);
  };
  HtmlHooks& html = HTML_hooks();
  html.setPpoPrefix = [](const char* prefix) { STR_copy(targetPpoPrefix, prefix, CL_PREFIX_SIZE); };
  // A CoDeSys V2 page names the OPC endpoint and the PLC that prefixes its items.
  html.opcKeepServicePath = OPC_keepItemPrefix;
  html.opcSetEndpointUrl = OPC_setEndpointUrl;
  VAL_hooks().makeServerUrl = [](const char* url) -> const char* {
    static char built[VAL_PATH_SIZE * 2];
    if (VM_makeRequestUrl(built, sizeof built, nullptr, url) == 0) built[0] = '\0';
    return built;
  };
}

// The window profile's frame page around the pages.
void wireFramePage() {
  FramePageHooks& frame = VM_frameHooks();
  frame.profile = [] {
    const WindowProfile& p = windowProfile;
    return FrameProfile{p.background_teq, p.wnd_x, p.wnd_y, p.wnd_w, p.wnd_h};
  };
  frame.setProfileSize = [](int32_t width, int32_t height) {
    windowProfile.width = width;
    windowProfile.height = height;
  };
  frame.resizeMainWindow = resizeMainWindow;
  frame.showConnectingScreen = GW_ShowConnectingScreen;
  DRAW_hooks().framePageLoaded = VM_framePageLoaded;
  DRAW_hooks().framePageConfigured = VM_framePageConfigured;
  OB_hooks().contentFrameOrigin = VM_contentFrameOrigin;
  // Inside a frame the text fields edit in place.
  TF_hooks().hasContentFrame = VM_hasContentFrame;
}

}  // namespace

void PROGRAM_wireViewManager() {
  XRECT_register();
  EVENTP_register();
  IDEGRADEHP_register();
  XDEGRADEVP_register();
  XLINE_register();
  XOVAL_register();
  XPOLYGON_register();
  IBUTTON_register();
  IBARGRAPH_register();
  IGRAPHIC_register();
  DROPDOWN_register();
  PAINTER_services().isHeldByPointer = [](int16_t id) { return MH_isHeldByPointer(id); };
  TEXTFIELD_register();
  wirePainterServices();
  DEFAULTTEXT_register();
  FILEVIEWER_register();
  DATA_hooks().KP_cutToMaxLength = KP_cutToMaxLength;
  KB_hooks().inputTarget = TF_editOwner;
  EditControlHooks& edit = EDIT_controlHooks();
  edit.postObjectEvent = [](int16_t id, int16_t event, int32_t argument, uint32_t record) {
    IN_postPointerEvent(id, event, argument, 0, record);
  };
  edit.pushNamedKey = [](const char* name, int32_t kind) { KB_pushNamedKey(name, kind); };
  edit.pushChar = [](int32_t character) { KB_pushChar(KB_windowModifiers(), character); };
  edit.modifierDown = LV_OnKeyDown;
  edit.modifierUp = LV_OnKeyUp;
  edit.requestFullRedraw = requestFullRedraw;
  edit.clearViewKey = KB_clearKeyDown;
  edit.takeWaitingKey = KB_takeKeyForEditControl;
  edit.inputWaiting = KB_inputWaiting;
  edit.viewCharacter = LV_OnChar;
  edit.viewHeldKey = KB_heldKey;
  VIEW_inputHooks().commitEditField = TF_commitEditField;
  ViewState& vs = VM_state();

  APP_hooks().pageRun = [] { DefaultStart(); };
  APP_hooks().clearServer = VM_clearServer;
  // The objects belong to the worker: it drops the focus, another thread only waits (bounded).
  APP_hooks().dropPageFocus = [] { DATA_runOnWorker([] { OB_dropFocus(); }); };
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
  vm.captureScreen = [] { GW_SaveScreenshot(nullptr); };
  vm.configDialog = CFG_runConfigDialogAndSave;
  vm.createMessageBoxButton = IButtonP_createMsgBox;
  vm.hoverTooltip = [](const char* text, int16_t x, int16_t y) { GW_TrackTooltipHover(text, x, y); };
  vm.inputPump = [] { return IN_pump() != 0; };
  vm.inputPumps = [] {
    while (IN_pump() != 0) {
    }
  };
  vm.pointerHeld = [] {
    for (uint32_t s = 0; s < IN_SLOT_COUNT; ++s)
      if (MH_slot(s).holder >= 0) return true;
    return false;
  };
  vm.pointerPressed = [] {
    for (uint32_t s = 0; s < IN_SLOT_COUNT; ++s)
      if (MH_slot(s).pressed != 0) return true;
    return false;
  };
  vm.longPressStart = IN_longPressStart;
  vm.clearLongPress = IN_clearLongPress;
  vm.takeMouseMove = IN_takeMouseMove;
  OB_hooks().mousePosition = IN_mousePosition;
  ACT_hooks().mouseDown = [](int slot, int16_t x, int16_t y) { MH_mouseDown(x, y, static_cast<uint32_t>(slot)); };
  ACT_hooks().mouseUp = [](int slot, int16_t x, int16_t y) { MH_mouseUp(x, y, static_cast<uint32_t>(slot)); };
  ACT_hooks().focusAt = OB_focusAt;
  KbHooks& kb = KB_hooks();
  kb.pageSize = [](int32_t* w, int32_t* h) {
    *w = DRAW_ctx().pageWidth;
    *h = DRAW_ctx().pageHeight;
  };
  kb.toggleSip = [] { cfg.sip = cfg.sip != 0 ? 0 : 1; };
  kb.saveConfig = [] { CFG_save(); };
  kb.back = [] { VM_back(); };
  kb.typeIntoEditControl = [] {
    const int16_t owner = TF_editOwner();
    auto* field = owner >= 0 ? reinterpret_cast<TextFieldObject*>(OB_get(owner)) : nullptr;
    if (field == nullptr || field->editing == 0) return 0;
    int typed = 0;
    OS_callOnWindowThread([&typed] { typed = TF_typeWaitingKeysIntoControl(); });
    if (typed != 0) TF_takeHandedOverText(field);
    return typed;
  };
  kb.requestRedraw = [] { VM_state().redrawRequest = 1; };

  ViewInputHooks& vi = VIEW_inputHooks();
  vi.postPointerEvent = [](int16_t id, int16_t event, int32_t x, int32_t y, uint32_t slot) {
    IN_postPointerEvent(id, event, x, y, slot);
  };
  vi.postPointerMove = IN_postPointerMove;
  vi.setMousePosition = IN_setMousePosition;
  vi.keyHeld = KB_keyHeld;
  vi.keyDown = LV_OnKeyDown;
  vi.keyUp = LV_OnKeyUp;
  vi.character = LV_OnChar;
  vi.shiftOnly = [] { return (KB_windowModifiers() & (KB_SHIFT | KB_CTRL)) == KB_SHIFT; };
  vi.forgetKey = KB_forgetKey;
  vi.closeLog = LOG_close;
  vi.toggleDebugLevel = CFG_toggleDebugLevel;
  // The switch and the redraw request it makes are the worker's.
  vi.toggleFullRedraw = [] { DATA_runOnWorker(CFG_toggleFullRedraw); };
  vi.showAbout = [] {
    APP_hooks().dropPageFocus();
    CAboutDlg about(QApplication::activeWindow());
    about.exec();
  };
  vi.configDialog = [] { CFG_runConfigDialogAndSave(); };
  vi.saveConfig = [] { CFG_saveConfig(); };
  vi.requestExit = APP_requestExit;
  IN_hooks().longPressFired = VM_longPressFired;
  MH_gestureHooks().requestFullRedraw = requestFullRedraw;
  MH_gestureHooks().markChanged = [] { VM_state().changed = 1; };
  PainterInputHooks& painterInput = PAINTER_inputHooks();
  painterInput.registerGestures = [](TeqObject* object, MPainter* painter) -> void* {
    return MH_registerGestures(object, painter);
  };
  painterInput.dragStart = [](void* drag, void* sample) {
    MH_dragStart(static_cast<DragState*>(drag), static_cast<const GestureSample*>(sample));
  };
  painterInput.dragMove = [](void* drag, void* sample) {
    MH_dragMove(static_cast<DragState*>(drag), static_cast<const GestureSample*>(sample));
  };
  painterInput.dragRelease = [](void* drag, void* sample) {
    MH_dragRelease(static_cast<DragState*>(drag), static_cast<const GestureSample*>(sample));
  };
  painterInput.dragInertia = [](void* drag, int32_t time) {
    MH_dragInertia(static_cast<DragState*>(drag), static_cast<uint32_t>(time));
  };
  IN_hooks().traceOn = [] { return TRACE_on(trace::SkippedPress); };
  IN_hooks().wakeDisplay = [] {
    char value[64] = "";
    if (SV_getValue("LV_WakeUp", value) == nullptr || std::strcmp(value, "0") != 0) return false;
    SV_setValue("LV_WakeUp", "1");
    return true;
  };
  IN_hooks().pageChangePending = [] { return VM_state().changeInProgress != 0; };
  IN_hooks().holdInput = [] {
    const ViewState& vs = VM_state();
    // A switch waits while a dialog is open: the inputs that close it go on. A dialog
    // just opened takes input once drawn (its repaint actions set what its keys read).
    return (vs.changeKind != 0 && vs.dialogKind == 0) || vs.changeInProgress != 0 || vs.dialogRequest != 0 ||
           vs.messageBoxPending != 0 || (vs.dialogKind != 0 && vs.dialogRedrawPending != 0);
  };
  // `LV_DisableTouch` also stops the view's presses, releases and other buttons.
  VIEW_inputHooks().inputDisabled = [] { return IN_switches().disableTouch.load() != 0; };
  // Tooltips: on touch, for every object, or under the mouse.
  IN_hooks().clearTooltip = [] { GW_TrackTooltipHover(nullptr, 0, 0); };
  IN_hooks().requestFullRedraw = requestFullRedraw;
  vm.tooltipCheck = IN_tooltipCheck;
  DRAW_hooks().showTooltips = [] { return IN_switches().showTooltips.load(); };
  DRAW_hooks().tooltipOnTouch = [] { return IN_switches().tooltipOnTouch.load(); };
  DRAW_hooks().pointerPosition = [](int32_t* x, int32_t* y) {
    int16_t px = 0, py = 0;
    IN_mousePosition(&px, &py);
    *x = px;
    *y = py;
    return true;
  };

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
  // Window work is queued to the window thread; the worker never waits for it.
  draw.invalidateWindow = VIEW_invalidateWindow;
  draw.fullScreen = [] { return PLAT_fullScreenState().fullScreen.load() != 0; };
  draw.resizeMainWindow = resizeMainWindow;
  draw.pagePeriodMs = [] { return static_cast<uint32_t>(VM_state().period); };
  draw.cycleTimes = [](uint32_t* cycle, uint32_t* drawMs, uint32_t* comm) {
    const ViewState& s = VM_state();
    *cycle = static_cast<uint32_t>(s.cycleTime);
    *drawMs = static_cast<uint32_t>(s.drawTime);
    *comm = static_cast<uint32_t>(s.commTime);
  };

  // Dialogs and the built-in pages.
  DLG_setBuiltinPages(DLG_builtinPageTable());
  DLG_registerHooks();
  vm.applyBasicAuth = [](int32_t proxy, const char* user, const char* password) {
    char value[SRVR_AUTH_VALUE_SIZE];
    SRVR_basicAuthHeader(user, password, value);
    SRVR_setAuthorization(proxy, value, SRVR_challengeHost(proxy));
    std::fill(value, value + sizeof value, '\0');
  };
  vm.backgroundColor = [] { return static_cast<uint32_t>(DRAW_ctx().backgroundColor); };
  vm.setBackgroundColor = [](uint32_t colour) { DRAW_setBackgroundColor(colour); };
  vm.viewScrollPosition = GW_viewOffset;
  VAL_hooks().showMessageBox = [](const char* text, int style) { OS_showMessageBox(style, text); };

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
  data.VM_requestFullRedraw = [] { VM_state().fullRedraw = 1; };
  vm.savePersistent = [] {
    PCO_saveIfRequested();
    OS_surveyProject();
    OS_writeKeptRecords();
    CFG_saveIfKept();
    // The start ran on the defaults: the page the file names (not the configuration page) once it is read.
    if (CFG_heldSettingsFreeAgain()) VM_state().restartRequested = 1;
  };
  vm.tellUnsavedAtExit = [] {
    OS_tellKeptRecords();
    PCO_tellUnsaved();
    CFG_tellUnsavedConfigFile();
    CFG_tellKeptSettings();
  };
  vm.setCookie = [](const char* name, const char* value) { SRVR_setCookie(name, value); };
  vm.clearFontCache = GFX_emptyFontCache;
  kb.traceKeys = [] { return TRACE_on(trace::KeyEvents); };
  // Event areas below an open dialog stay free for input.
  ACT_hooks().dialogKind = [] { return VM_state().dialogKind; };
  NET_hooks().dialogKindShown = [] { return VM_state().dialogKind; };
  NET_hooks().zipArchivesUnpacked = [] { return VM_state().zipCount > 0; };
  ACT_hooks().isEventArea = [](const TeqObject* object) { return object->notify == EventP_notify; };
  ValAccessHooks& val = VAL_hooks();
  val.openWithDesktop = [](const char* url) { OS_openWithDesktop(url); };
  val.ctrlHeld = [] { return (KB_windowModifiers() & KB_CTRL) != 0; };
  val.clearCtrl = KB_clearCtrl;
  data.VM_viewState = [] { return VM_state().state; };
  data.VM_pageType = [] { return VM_state().targetKind; };
  data.VM_pagePeriodMs = [] { return static_cast<uint32_t>(VM_state().period); };
  data.VM_failuresUntilWarn = [] { return static_cast<int32_t>(VM_state().cgiFailUntilWarn); };
  data.NET_readTimeoutMs = SOCK_recvTimeoutMs;
  data.VM_pageKey = [] { return static_cast<const char*>(VM_state().pageBaseName); };
  data.OB_focusedRank = [] { return static_cast<int32_t>(OB_notify(OB_table().focusId, NE_TAB_INDEX, 0, nullptr)); };
  data.OB_isModal = [] { return OB_table().modal; };
  data.OB_setModal = [](int32_t on) { OB_setModal(on); };
  data.VM_resetModalAndEdit = resetModalAndEdit;
  data.VM_startUrl = VM_startUrl;
  VAL_hooks().pageCommand = VM_pageCommand;
  VAL_hooks().startUrl = VM_startUrl;

  // Window commands: flags the worker polls.
  // The worker empties the caches, reloads the station list on the configuration page
  // and reads the page again (VM_refreshView).
  VIEW_hooks().refresh = [] { VM_state().refreshRequested = 1; };
  vm.refreshStationList = refreshStationList;
  vm.serviceConfigVariables = CFG_serviceConfigRequests;
  // The configuration page is already there.
  VIEW_hooks().home = [] {
    if (CFG_isFirstPage() == 0) VM_state().leaveRequested = 1;
  };
  VIEW_hooks().homeEnabled = [] {
    return (cfg.config_page[0] != '\0' || cfg.prompt_url != 0) && CFG_isFirstPage() == 0;
  };
  VIEW_hooks().captureScreen = [] { VM_state().captureRequested = 1; };
  VIEW_hooks().captureEnabled = [] { return VM_state().captureAllowed.load() != 0; };
  wireStartPage();
  // Fit to Window and the zoom keys change the page scale and the window mode the
  // worker reads pages with: the window only counts the click, the worker turns the
  // fit over at its next cycle and publishes the menu's check.
  VIEW_hooks().fitToWindow = [] { VM_state().windowFitToggles.fetch_add(1); };
  vm.toggleWindowFit = [] {
    ViewState& s = VM_state();
    const int32_t request = VIEW_fitToWindow(s.windowFitRequest);
    s.windowFitRequest = request;
    s.changed = 1;
    GW_InvalidateWindow();
    VM_rescalePage(cfg.scaleMode);
    if (request == 1 && cfg.displayWidth > 0 && cfg.displayHeight > 0)
      resizeMainWindow(cfg.displayWidth, cfg.displayHeight);
    PRF_setInt("Settings", "view_mode", request);
  };
  // A click not taken yet shows as taken.
  VIEW_hooks().fitToWindowChecked = [] {
    const ViewState& s = VM_state();
    return (s.windowFitted != 0) != (s.windowFitToggles % 2 != 0);
  };
  VIEW_inputHooks().rescale = [](float zoom) { VM_state().zoomRequest = zoom; };
  VIEW_hooks().cursorHidden = [] {
    char value[64] = "";
    return SV_getValue("LV_CursorHide", value) != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
  };
  VIEW_hooks().loadingScreenShown = [] { return VM_state().loadingScreenShown != 0; };
  VIEW_hooks().setWindowFitRequest = [](int32_t request) { VM_state().windowFitRequest = request; };
  // Scrolling: frames are shown at the scroll position; a new position is drawn anew.
  VIEW_hooks().setViewOffset = GW_SetViewOffset;
  VIEW_hooks().alignToScreen = GW_AlignToScreen;
  VIEW_hooks().requestRedraw = [] { VM_state().redrawRequest = 1; };
  VIEW_hooks().clientResized = [] { VM_state().clientResized = 1; };
  draw.requestLayoutRefresh = [] { VIEW_requestLayoutRefresh(DRAW_ctx().width, DRAW_ctx().height); };
  VIEW_hooks().print = [] {
    QPrinter printer;
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    dialog.setMinMax(1, 1);
    if (dialog.exec() == QDialog::Accepted) printBackBuffer(&printer);
  };
  VIEW_hooks().printDirect = [] {
    QPrinter printer;
    printBackBuffer(&printer);
  };
  VIEW_hooks().printPreview = [] {
    QPrinter printer;
    QPrintPreviewDialog preview(&printer, QApplication::activeWindow());
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, printBackBuffer);
    preview.exec();
  };
  VIEW_hooks().printSetup = [] {
    QPrinter printer;
    QPageSetupDialog(&printer, QApplication::activeWindow()).exec();
  };
  wireControllerLink();
  wireFramePage();
  (void)vs;
}
