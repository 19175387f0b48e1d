// Bytes as what a client sends the CGI interface, in pieces split at the piece
// mark (the first byte chooses this machine or a LAN client): every reply fits its
// buffers, and a LAN client without a login changes nothing: no argument slot, no
// RAM file, no touch lock.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "fuzz_support.h"
#include "remote/web_access.h"
#include "remote/web_cgi.h"
#include "remote/web_connection.h"
#include "remote/web_hooks.h"

namespace {

struct Peer {
  fuzzsupport::Receives receives;
  std::string sent;
};

int receive(WebConnection& c) {
  auto* peer = static_cast<Peer*>(c.stream);
  int error = 0;
  int n = peer->receives(c.input + c.inputFill, WEB_BUFFER_SIZE - 1 - c.inputFill, &error);
  if (n <= 0) {
    if (error != 0) c.error = error;
    return 0;
  }
  c.inputFill += n;
  c.input[c.inputFill] = '\0';
  return n;
}

int send(WebConnection& c, const char* data, int length) {
  static_cast<Peer*>(c.stream)->sent.append(data, static_cast<size_t>(length));
  return 0;
}

bool setUp() {
  fuzzsupport::startProgram(256);
  std::string base = fuzzsupport::tempFolder("lv-cgi-fuzz");
  std::filesystem::create_directories(base + "/hmi");
  OS_setAppFolder((base + "/hmi/").c_str());
  OS_setHmiPath((base + "/hmi/").c_str());
  OS_setAppDataFolder(base.c_str());  // no credential file: LAN clients get 403
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  SYSCO_reset();
  SYSCO_registerHooks();
  CO_initStore();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size == 0) return 0;
  const bool lan = (data[0] & 1) != 0;
  LVLIB_reset();
  RD_reset();
  CO_setValue("LV_DisableTouch", "0");
  Peer peer{fuzzsupport::Receives(fuzzsupport::pieces(data + 1, size - 1, 16), 0, 0), {}};
  static WebConnection c;
  WEB_initConnection(c, -1, lan ? 0xC0A80105 : WEB_LOOPBACK);
  c.receive = receive;
  c.send = send;
  c.stream = &peer;
  WEB_readRequestHeader(c);
  if (c.inputFill >= WEB_BUFFER_SIZE || c.outputFill > WEB_BUFFER_SIZE) std::abort();
  if (std::strlen(c.token) >= WEB_TOKEN_SIZE || std::strlen(c.path) >= WEB_PATH_SIZE) std::abort();
  if (lan) {
    char slot[LVLIB_REPLY_SIZE];
    LVLIB_readVariable("Param_0", slot);
    if (slot[0] != '\0' || LVLIB_slotsInUse() != 0) std::abort();
    if (std::strcmp(CO_getValue("LV_DisableTouch"), "0") != 0) std::abort();
    if (RD_deleteEverything() != 0) std::abort();  // no file left behind
  }
  return 0;
}
