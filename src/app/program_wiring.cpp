#include "app/program_wiring.h"

#include "app/app_main.h"
#include "app/lumaview_view.h"
#include "app/settings.h"
#include "core/zip.h"
#include "draw/draw_context.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_pixel.h"
#include "draw/gfx_color.h"
#include "net/sock.h"
#include "widgets/draw3d.h"

void PROGRAM_wireSubsystems() {
  ZIP_registerHooks();
  DRAW3D_registerHooks();
  DRAW_registerPageHooks();
  CFG_hooks().parseColor = GFX_parseColor;
  VIEW_hooks().setDeviceContext = SetDeviceContext;
  APP_hooks().probeScreen = GW_ProbeScreen;
  APP_hooks().cancelConnectAttempt = SOCK_abortConnect;
}
