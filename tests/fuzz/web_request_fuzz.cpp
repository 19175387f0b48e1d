// Bytes as what a client sends the built-in web server, in pieces split at the
// piece mark (one per receive): the request loop, the token readers and the path
// handling answer within their buffers, every reply is whole, no Location line
// carries a line break, and nothing outside the document folder is served.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "fuzz_support.h"
#include "remote/web_connection.h"
#include "remote/web_files.h"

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

// A folder with a page, a sub folder and, beside it, a file no request may reach.
std::string makeFolder() {
  std::string base = fuzzsupport::tempFolder("lv-web-fuzz");
  std::filesystem::create_directories(base + "/hmi/sub");
  std::ofstream(base + "/hmi/index.html") << "<html>index</html>";
  std::ofstream(base + "/hmi/sub/page.htm") << "\xEF\xBB\xBFpage";
  std::ofstream(base + "/outside.txt") << "OUTSIDE-THE-FOLDER";
  return base + "/hmi/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = fuzzsupport::startProgram();
  static const std::string folder = makeFolder();
  (void)started;
  OS_setAppFolder(folder.c_str());
  OS_setHmiPath(folder.c_str());
  OS_setWebServerThread(1);
  cfg.keep_alive = 1;

  Peer peer{fuzzsupport::Receives(fuzzsupport::pieces(data, size, 16), 0, 0), {}};
  static WebConnection c;
  WEB_initConnection(c, -1, WEB_LOOPBACK);
  c.receive = receive;
  c.send = send;
  c.stream = &peer;
  WEB_readRequestHeader(c);
  if (c.inputFill >= WEB_BUFFER_SIZE || c.outputFill > WEB_BUFFER_SIZE) std::abort();
  if (std::strlen(c.token) >= WEB_TOKEN_SIZE || std::strlen(c.path) >= WEB_PATH_SIZE) std::abort();

  const std::string& out = peer.sent;
  // The outside file's text can come back only when the request brought it itself
  // (a redirect names what it was given).
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (out.find("OUTSIDE-THE-FOLDER") != std::string::npos && text.find("OUTSIDE-THE-FOLDER") == std::string::npos)
    std::abort();
  for (size_t at = out.find("Location: "); at != std::string::npos; at = out.find("Location: ", at + 1)) {
    size_t end = out.find("\r\n", at);
    if (end == std::string::npos) std::abort();
    std::string value = out.substr(at + 10, end - at - 10);
    if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos ||
        value.find("//") != std::string::npos || value.find(':') != std::string::npos)
      std::abort();
  }
  // Every reply is a whole status line and header.
  if (!out.empty() && (out.rfind("HTTP/1.0 ", 0) != 0 || out.find("\r\n\r\n") == std::string::npos)) std::abort();

  std::string normalised;
  if (WEB_normalisePath(text, &normalised) && (normalised.rfind("../", 0) == 0 || normalised == ".."))
    std::abort();
  WEB_isSafeRedirect(text.c_str());
  return 0;
}
