#include "app/program_wiring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Before the window headers: Qt defines "slots" as a keyword.
#include "page/act_engine.h"
#include "page/keyboard.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_hooks.h"
#include "page/html_page.h"
#include "page/view_state.h"

#include "app/app_main.h"
#include "app/platform_wiring.h"
#include "app/lumaview_view.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/zip.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/data_hooks.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/plcpost.h"
#include "data/sys_wiring.h"
#include "data/sysvar.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "data/val_wiring.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "draw/gfx_color.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/ilr_xml.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/wago_cgi.h"
#include "platform/os_network.h"
#include "platform/os_version.h"
#include "widgets/draw3d.h"

namespace {

const char* sourceText(const ValueSource* source) {
  return source != nullptr ? VAL_getText(source->value.text, source->kind) : nullptr;
}

// Value access, the resolver and the symbol table into the page reader, painters,
// object table and drawing layer.
void wireValueAccess() {
  VAL_registerHooks();
  // The common painter part's values, conditions and actions.
  ACT_registerHooks();
  ACT_hooks().setTransition = DRAW_setTransition;
  OB_hooks().valueText = sourceText;
  DRAW_hooks().valueText = sourceText;
  TEQ_hooks().forEachEmbeddedRef = [](const char* text, const char* prefix, void (*callback)(const char*, int)) {
    VAL_forEachEmbeddedRef(text, prefix, callback);
  };
  TEQ_hooks().symbolAddressLength = [](const char* name) {
    const TcrEntry* entry = TCR_findByName(name);
    return entry != nullptr ? static_cast<int>(std::strlen(entry->address)) : -1;
  };
}

// The CO and PPO stores and the system variables into the modules that wait for them.
void wireProcessData() {
  TEQ_hooks().registerName = [](const char* name) { PPO_registerName(name); };
  // The page reads and writes each variable under the name it was registered as.
  TEQ_hooks().registerPageName = PPO_registerPageNameIn;
  LOG_hooks().clearErrorType = [] { CO_setValue("LV_ERRORTYPE", "0"); };
  DRAW_hooks().initialValueLoad = [] { return CO_isInitialValueLoad() != 0; };
  DRAW_hooks().pollPeriodMs = [] { return static_cast<uint32_t>(SV_pollPeriodSubstitute()); };
  DRAW_hooks().cycleCounter = SV_cycleCounter;
  DRAW_hooks().ppoCount = PPO_count;
  APP_hooks().dumpCoTable = CO_dumpTable;
  APP_hooks().dumpPpoTable = PPO_dumpTable;
  APP_hooks().abortInternetRequest = INET_abort;
  APP_hooks().noteUserActivity = [] {
    SV_noteUserActivity();
    SV_setValue("LV_Backlight", "1");
  };
  OS_networkHooks().installVariable = SV_installCopy;
  OS_hooks().storeCopyrightEntry = [](const char* name, const char* text) { CO_storeValue(name, text); };
  SV_findEntry("LV_OS_VERSION")->getText = OS_getOsVersion;
  SV_findEntry("LV_OS_NAME")->getText = OS_getOsName;
  DATA_hooks().screenSize = [](int32_t* width, int32_t* height) {
    *width = DRAW_ctx().screenWidth;
    *height = DRAW_ctx().screenHeight;
  };
  DATA_hooks().screenBitsPerPixel = [] { return static_cast<uint16_t>(DRAW_ctx().bitsPerPixel); };
  SYSCO_registerHooks();
  wireValueAccess();
}

// Controller type 12 reads with the CorvaLink "plc?" request and POSTs its writes
// to "plcpost", both under the CorvaLink busy flag.
void wirePlcpost() {
  PcvTransport& t = PCV_transport();
  t.acquireBusy = [] {
    // Everything runs on the worker: a flag still held after a while belongs to a
    // request that ended without clearing it, never to one that will.
    for (int waited = 0; clBusy != 0 && waited < 3000; waited += 10) CLK_sleepMs(10);
    clBusy = 1;
  };
  t.releaseBusy = [] { clBusy = 0; };
  t.request = [](int32_t kind, const char* path, std::string* reply) -> int32_t {
    reply->clear();
    const char* argument = std::strncmp(path, "plc?", 4) == 0 ? path + 4 : path;
    // The whole body stays in the CorvaLink reply buffer; the copy CL_request makes
    // is not wanted.
    char none[1] = "";
    const int32_t result = CL_request(PPO_link().currentServer, kind, argument, none, sizeof none);
    if (result > 0) reply->assign(CL_cgiReply(), static_cast<size_t>(CL_cgiReplyLength()));
    return result;
  };
  t.post = [](int32_t, const char* path, const char* body, const char* contentType) -> int32_t {
    char* url = CLHTTP_buildUrl(path);
    if (url == nullptr) return 0;
    int length = 0, error = 0, status = 0;
    char* data = CL_transport().postText(url, body, static_cast<int>(std::strlen(body)), contentType, &length, &error,
                                         &status);
    std::free(data);
    std::free(url);
    return status;
  };
}

// The start banner's facts and the heap-1 clear into the later subsystems.
void wireCoreServices() {
  LOG_hooks().osName = OS_getOsName;
  LOG_hooks().osVersion = OS_getOsVersion;
  LOG_hooks().screenInfo = [](int* width, int* height, int* bitsPerPixel) {
    *width = DRAW_ctx().screenWidth;
    *height = DRAW_ctx().screenHeight;
    *bitsPerPixel = DRAW_ctx().bitsPerPixel;
  };
  LOG_hooks().ramDiskMaxUsed = RD_getMaxUsed;
  // The focus links are heap-1 nodes.
  MU_hooks().onHeap1Cleared = KB_clearFocusLinks;
}

// The HTTP client's own services: the keep-alive client started with the first
// request, the server-type letter of the link, and downloads of listed file types.
void wireHttpClient() {
  NET_hooks().initKeepAliveClient = SRVR_initOnce;
  NET_hooks().serverLetter = [] { return PPO_link().serverLetter; };
  VAL_hooks().download = HTTPS_downloadToFile;
}

}  // namespace

void PROGRAM_wireSubsystems() {
  wireCoreServices();
  ZIP_registerHooks();
  DRAW3D_registerHooks();
  DRAW_registerPageHooks();
  CFG_hooks().parseColor = GFX_parseColor;
  VIEW_hooks().setDeviceContext = SetDeviceContext;
  APP_hooks().probeScreen = GW_ProbeScreen;
  APP_hooks().cancelConnectAttempt = SOCK_abortConnect;
  // Server files through the RAM-disk cache; kept connections closed at shutdown.
  SRVR_registerFileHooks();
  APP_hooks().closeConnections = SRVR_closeAll;
  wireProcessData();
  CL_registerProtocols();
  ILR_registerProtocols();
  WAGO_registerProtocol();
  OPC_registerProtocol();
  // DO_SLEEP delays the next ILR write instead of blocking where the server takes delays.
  ACT_hooks().delayNextWrite = ILR_delayNextWrite;
  wirePlcpost();
  wireHttpClient();
  PROGRAM_wireViewManager();
  PROGRAM_wireSystemCos();
  PROGRAM_wireImages();
  PROGRAM_wirePlatform();
  PROGRAM_wireConfigVariables();
  PROGRAM_wirePreload();
  PROGRAM_wireHistory();
  PROGRAM_wireWebServer();
  PROGRAM_wireVnc();
  PROGRAM_wireAlarms();
  PROGRAM_wireCodesys();
  PROGRAM_wireCodesysV2();
  PROGRAM_wireCodesysSideFiles();
  PROGRAM_wireTrends();
  PROGRAM_wireS7WebfactoryDiscovery();
  PROGRAM_wireTunnelAgent();
  PROGRAM_wireCurves();
}
