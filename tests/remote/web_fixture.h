/*
 * Runs the web server's request code inside a test, with strings in place of a socket. An exchange
 * hands the client's text to a memory peer, hangs the peer and two replacement functions on a
 * fresh connection, calls WEB_readRequestHeader once and returns its result with the bytes it
 * sent, which can then be split into replies. The test class sets up the process-wide state
 * (folders, settings, log, RAM disk, hooks) before each test, and afterwards puts the hooks back
 * and resets files, RAM disk and log. Connections are not shared between exchanges, so one can
 * affect the next only through that state.
 */
#pragma once
// The web server's tests: a temporary folder as application and HMI folder, the
// log in it, and a request exchange over memory in place of a socket.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "net/sock.h"
#include "remote/web_connection.h"
#include "remote/web_files.h"
#include "remote/web_hooks.h"
#include "support/test_support.h"

namespace webtest {

// What the client sends, piece by piece (one piece per receive), and what it got.
struct MemoryPeer {
  std::vector<std::string> pieces;
  size_t next = 0;
  std::string sent;
};

// Answers the number of bytes added to the connection's input, or 0 when nothing is left. One call
// takes from one piece only, so a test decides where the request is split; a used-up piece is
// empty and gets skipped by the next call.
inline int memoryReceive(WebConnection& c) {
  auto* peer = static_cast<MemoryPeer*>(c.stream);
  while (peer->next < peer->pieces.size() && peer->pieces[peer->next].empty()) ++peer->next;
  if (peer->next >= peer->pieces.size()) return 0;  // the client closed
  std::string& piece = peer->pieces[peer->next];
  // One byte is kept back for the terminator. With room for 10 and a piece of 25, 10 bytes are
  // copied and 15 wait for the next call. A full buffer gives 0 just as a closed client does.
  int room = WEB_BUFFER_SIZE - 1 - c.inputFill;
  int n = std::min<int>(room, static_cast<int>(piece.size()));
  std::memcpy(c.input + c.inputFill, piece.data(), static_cast<size_t>(n));
  c.inputFill += n;
  c.input[c.inputFill] = '\0';
  piece.erase(0, static_cast<size_t>(n));
  return n;
}

inline int memorySend(WebConnection& c, const char* data, int length) {
  // An empty send marks the test as failed but does not stop it.
  if (length <= 0) ADD_FAILURE() << "an empty send";
  static_cast<MemoryPeer*>(c.stream)->sent.append(data, static_cast<size_t>(length));
  return 0;
}

// A context over a memory peer.
inline void connectMemory(WebConnection& c, MemoryPeer& peer, uint32_t peerAddress = WEB_LOOPBACK) {
  WEB_initConnection(c, -1, peerAddress);
  c.receive = memoryReceive;
  c.send = memorySend;
  // Only the address is stored, so the peer has to live as long as the connection is used. The
  // members are set after the init call, so that its own values for them cannot win.
  c.stream = &peer;
}

struct Exchange {
  int result;
  std::string reply;
};

// One reply parsed: status line, headers (name: value lines) and body.
struct Reply {
  std::string statusLine;
  std::vector<std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (const std::string& h : headers)
      if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 && h[name.size()] == ':')
        return h.substr(name.size() + 2);
    return std::string("(none)");
  }
  // Shows repeated headers, which header() hides by stopping at the first.
  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& h : headers)
      if (strncasecmp(h.c_str(), (name + ":").c_str(), name.size() + 1) == 0) ++n;
    return n;
  }
};

// Splits a stream of replies; each body is as long as its Content-Length.
inline std::vector<Reply> parseReplies(const std::string& stream) {
  std::vector<Reply> replies;
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t end = stream.find("\r\n\r\n", pos);
    // A head without its blank line ends the split, and the bytes left over are dropped without a
    // failure; tests that care compare the number of replies.
    if (end == std::string::npos) break;
    Reply r;
    std::string head = stream.substr(pos, end - pos);
    size_t line = 0;
    while (line <= head.size()) {
      size_t next = head.find("\r\n", line);
      if (next == std::string::npos) next = head.size();
      std::string text = head.substr(line, next - line);
      if (r.statusLine.empty())
        r.statusLine = text;
      else
        r.headers.push_back(text);
      line = next + 2;
    }
    pos = end + 4;
    std::string length = r.header("Content-Length");
    // Without a Content-Length the body counts as empty and its bytes would be taken for the next
    // head, so a page that ends with the connection has to be checked on the raw text.
    size_t n = length == "(none)" ? 0 : std::stoul(length);
    r.body = stream.substr(pos, n);
    pos += n;
    replies.push_back(r);
  }
  return replies;
}

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_resetFiles();
    RD_reset();
    WEB_resetFiles();
    // Copied before the test can change a hook; TearDown writes this copy back.
    hooks = WEB_hooks();
    dir = std::make_unique<lvtest::TempDir>();
    // The served folder lies one level below the temporary one, which leaves a place for
    // outside.txt that exists but must not be served.
    root = dir->path() + "/hmi";
    lvtest::writeFile(dir->file("outside.txt"), "outside the folder");
    std::filesystem::create_directory(root);
    OS_setAppFolder((root + "/").c_str());
    OS_setHmiPath((root + "/").c_str());
    OS_setAppDataFolder(dir->path().c_str());
    cfg.debug_level = 1;
    cfg.httpd_debug_level = 2;
    cfg.keep_alive = 1;
    cfg.rcvTimeoutMs = 2000;
    cfg.sndTimeoutMs = 2000;
    std::strcpy(cfg.log_file, "web_log.txt");
    LOG_enable(true);
    OS_setWebServerThread(1);
  }
  void TearDown() override {
    OS_setWebServerThread(0);
    WEB_hooks() = hooks;
    WEB_resetFiles();
    RD_reset();
    LOG_reset();
  }
  std::string logText() {
    // Lines still held by the log would be missing from the file without the flush.
    LOG_flush();
    return lvtest::readFile(root + "/web_log.txt");
  }
  void file(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
    lvtest::writeFile(root + "/" + name, content);
  }
  // The client's pieces through one context, as one call of the server would.
  Exchange exchange(std::vector<std::string> pieces, uint32_t peerAddress = WEB_LOOPBACK) {
    MemoryPeer peer{std::move(pieces)};
    auto c = std::make_unique<WebConnection>();
    connectMemory(*c, peer, peerAddress);
    int result = WEB_readRequestHeader(*c);
    return {result, peer.sent};
  }
  Reply get(const std::string& target) {
    std::vector<Reply> replies = parseReplies(exchange({"GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"}).reply);
    // With no reply at all the answer is a blank Reply, so the caller's comparison fails instead
    // of reading past an empty list.
    return replies.empty() ? Reply{} : replies[0];
  }

  std::unique_ptr<lvtest::TempDir> dir;
  std::string root;
  WebHooks hooks{};
};

}  // namespace webtest
