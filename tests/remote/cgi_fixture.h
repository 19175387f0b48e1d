#pragma once
// The CGI tests: the web fixture with the CGI handlers in place, the stores of the
// remote-call variables, a credential file when asked, and a Digest client.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/digest.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "remote/web_access.h"
#include "remote/web_cgi.h"
#include "web_fixture.h"

namespace webtest {

constexpr uint32_t kLanPeer = 0xC0A80105;  // 192.168.1.5
inline const LvlibConnection kLocalConnection{LVLIB_LOOPBACK};

inline std::string md5Hex(const std::string& text) {
  Md5Context ctx{};
  MD5_append(&ctx, text.data(), text.size());
  uint8_t digest[16];
  MD5_finish(&ctx, digest);
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return out;
}

// A parameter of a WWW-Authenticate value ("" when absent).
inline std::string challengeParam(const std::string& header, const std::string& name) {
  size_t at = header.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  if (header[at] == '"') {
    size_t end = header.find('"', at + 1);
    return header.substr(at + 1, end - at - 1);
  }
  size_t end = header.find_first_of(", ", at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The Authorization value a Digest client (RFC 7616, MD5, qop=auth) sends.
inline std::string digestAuthorization(const std::string& user, const std::string& password, const std::string& realm,
                                       const std::string& nonce, const std::string& method, const std::string& uri,
                                       unsigned count, const std::string& cnonce = "0a4f113b") {
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", count);
  const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = md5Hex(method + ":" + uri);
  const std::string response = md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", algorithm=MD5, response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
}

// The CGI handlers in place and the stores of the remote-call variables fresh;
// and their end.
inline void startCgi() {
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  WEB_resetAccess();
  WEB_resetClientLists();
  DATA_resetHandover();
  LVLIB_reset();
  SYSCO_reset();
  SYSCO_registerHooks();
  CO_initStore();
}
inline void endCgi() {
  CO_resetStore();
  SYSCO_reset();
  LVLIB_reset();
  DATA_resetHandover();
}

class CgiTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    startCgi();
  }
  void TearDown() override {
    endCgi();
    WebTest::TearDown();
  }

 public:
  // A credential file as htdigest writes it, mode 0600 unless said.
  void credentials(const std::string& lines, unsigned mode = 0600) {
    std::string path = WEB_credentialsPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    lvtest::writeFile(path, lines);
    ::chmod(path.c_str(), mode);
  }
  static std::string userLine(const std::string& user, const std::string& realm, const std::string& password) {
    return user + ":" + realm + ":" + md5Hex(user + ":" + realm + ":" + password) + "\n";
  }
  std::string slot(int i) {
    char out[LVLIB_REPLY_SIZE];
    LVLIB_readVariable(("Param_" + std::to_string(i)).c_str(), out);
    return out;
  }
  // The RAM-disk file as the program sees it, and a client's upload of the name;
  // "(none)" when there is none (a file being written included).
  static std::string ramFile(const std::string& name) { return ramText(RD_open(name.c_str(), "r", 1)); }
  static std::string uploadFile(const std::string& name) { return ramText(RD_openUpload(name.c_str())); }
  static std::string ramText(int handle) {
    if (handle < RD_FILE_HANDLE_BASE) return "(none)";
    std::string text;
    char buffer[512];
    for (int n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
    return text;
  }
  void putRamFile(const std::string& name, const std::string& text) {
    int handle = RD_open(name.c_str(), "w");
    ASSERT_GE(handle, RD_FILE_HANDLE_BASE);
    if (!text.empty()) RD_write(handle - RD_FILE_HANDLE_BASE, text.data(), static_cast<int>(text.size()));
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  }
  // One request (a whole text) from a peer; the first reply.
  Reply request(const std::string& text, uint32_t peer = WEB_LOOPBACK) {
    std::vector<Reply> replies = parseReplies(exchange({text}, peer).reply);
    return replies.empty() ? Reply{} : replies.back();
  }
  Reply getFrom(const std::string& target, uint32_t peer, const std::string& extra = "") {
    return request("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n", peer);
  }
  Reply post(const std::string& target, const std::string& body, uint32_t peer = WEB_LOOPBACK,
             const std::string& extra = "") {
    return request("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n" + extra + "\r\n" + body,
                   peer);
  }
};

}  // namespace webtest
