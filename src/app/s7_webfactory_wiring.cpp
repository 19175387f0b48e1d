// The Siemens S7 clients (JSON-RPC session and form login with block access), the
// WEBfactory client and the station search: their protocol tables, and the seams
// of the page loader, the system variables, the main cycle and the shutdown.
#include "page/html_page.h"
#include "page/dialog.h"
#include "page/start_page.h"
#include "page/view_state.h"

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "app/station_list.h"
#include "core/heap.h"
#include "data/sys_co.h"
#include "net/net_hooks.h"
#include "net/s7_blocks.h"
#include "net/s7_jsonrpc.h"
#include "net/s7_login.h"
#include "net/srvr_client.h"
#include "net/udp_discovery.h"
#include "net/webfactory.h"

namespace {

void (*previousHeap2Cleared)() = nullptr;

// The discovery's records live in heap 2 and go with it.
void heap2Cleared() {
  if (previousHeap2Cleared != nullptr) previousHeap2Cleared();
  udp_init();
}

const char* udpText(const char* item) {
  static char text[UDP_FIELD_SIZE];
  return udp_getVar(item, text) != 0 ? text : nullptr;
}

}  // namespace

void PROGRAM_wireS7WebfactoryDiscovery() {
  S7_registerJsonProtocol();
  S7_registerBlockProtocol();
  WF_registerProtocol();
  NET_hooks().s7SessionToken = S7_sessionTokenFor;

  HtmlHooks& html = HTML_hooks();
  html.s7FormLoginState = [] { return s7LoginState; };
  html.s7FormLogin = S7_formLogin;
  html.s7StartUser = S7_holdStartUser;
  html.s7OpenSession = [] { return static_cast<int32_t>(S7_openSession()); };
  S7Hooks& s7 = S7_hooks();
  s7.reloadCurrentUrl = [] { VM_reloadCurrentUrl(1, 1); };
  s7.openAuthPage = [] { VM_openLoginDialog(DLG_KIND_HTTP_AUTH); };
  s7.closeLoginDialog = [] {
    if (VM_isLoginDialog() == 0) return false;
    VM_closeDialogView();
    return true;
  };
  s7.rest = VM_restServing;
  SYSCO_hooks().takeAuthHandler = S7_takeAuthAction;
  VM_hooks().formLogout = [] { S7_formLogout(); };
  // Shutdown: the kept connections, then the controller's web login, once.
  APP_hooks().closeConnections = [] {
    SRVR_closeAll();
    S7_formLogout();
  };

  // Device messages reach the worker with the text of the other program.
  APP_hooks().webfactoryDeviceMessage = WF_handleDeviceMessage;

  SYSCO_hooks().udpGetVar = udpText;
  SYSCO_hooks().udpSetVar = udp_setVar;
  UDP_hooks().findStationByUid = ST_findByUid;
  VM_hooks().stationSearch = udp_cycle;
  if (MU_hooks().onHeap2Cleared != heap2Cleared) {
    previousHeap2Cleared = MU_hooks().onHeap2Cleared;
    MU_hooks().onHeap2Cleared = heap2Cleared;
  }
}
