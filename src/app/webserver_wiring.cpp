// The built-in web server into the frame's commands, and the names of the
// program's own files that it never serves.
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "app/settings.h"
#include "app/station_list.h"
#include "remote/web_cgi.h"
#include "remote/web_hooks.h"
#include "remote/web_server.h"

namespace {

WebHooks defaults;

void ownFiles(std::vector<std::string>& names) {
  // The log, the configuration variables and the persistent values first.
  defaults.ownFiles(names);
  names.emplace_back(CFG_FILE_NAME);
  names.emplace_back(CFG_PROFILE_FILE_NAME);
  names.emplace_back(ST_FILE_NAME);
}

}  // namespace

void PROGRAM_wireWebServer() {
  static const bool saved = (defaults = WEB_hooks(), true);
  (void)saved;
  APP_hooks().webServerState = WEB_getState;
  APP_hooks().startWebServerThread = WEB_startServerThread;
  APP_hooks().stopWebServer = WEB_requestStop;
  APP_hooks().stopWebServerAndWait = WEB_stopServerAndWait;
  WEB_hooks().ownFiles = ownFiles;
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
}
