// The built-in web server into the frame's commands, and the names of the
// program's own files that it never serves and no page reaches.
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "app/settings.h"
#include "app/station_list.h"
#include "core/os_page_files.h"
#include "core/profile.h"
#include "core/secret.h"
#include "platform/os_tls_trust.h"
#include "remote/oxa_settings.h"
#include "remote/vnc_viewer.h"
#include "remote/web_access.h"
#include "remote/web_cgi.h"
#include "remote/web_hooks.h"
#include "remote/web_server.h"

namespace {

// The log, the configuration variables and the persistent values, then the files
// of the window shell; no page, controller or client name reaches them.
void ownFiles(std::vector<std::string>& names) {
  for (std::string& name : OS_ownFileNames()) names.push_back(std::move(name));
}

// The private files of the configuration folder, by their own names: they stay
// private where the folder also holds the project (an installed program works
// there). Then the files the tunnel agent's settings name.
void namedFiles(std::vector<std::string>& names) {
  for (std::string path : {SEC_keyFilePath(), TLS_trustFilePath(), PRF_filePath(), VNC_passwordFile(),
                           WEB_credentialsPath()})
    if (!path.empty()) names.push_back(std::move(path));
  OXA_namedFiles(names);
}

}  // namespace

void PROGRAM_wireWebServer() {
  OS_setOwnFileNames({CFG_FILE_NAME, CFG_PROFILE_FILE_NAME, ST_FILE_NAME, OXA_SETTINGS_FILE});
  OS_setOwnFileSource(namedFiles);
  APP_hooks().webServerState = WEB_getState;
  APP_hooks().startWebServerThread = WEB_startServerThread;
  APP_hooks().stopWebServer = WEB_requestStop;
  APP_hooks().stopWebServerAndWait = WEB_stopServerAndWait;
  WEB_hooks().ownFiles = ownFiles;
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
}
