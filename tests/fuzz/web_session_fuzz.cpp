// Bytes as what a client sends the built-in web server over one connection: a
// WebSession on one end of a socket pair, turned as the server loop turns it, and
// a client on the other end that sends the input in the pieces it is split into at
// the piece mark, each piece when the connection has settled after the one before.
// A piece that is one of the client's moves does that instead:
//   <shut>   the client ends its sending (it still reads)
//   <close>  the client drops the connection
//   <stall>  the client stops reading replies, <read> reads again
//   <wait>   time passes to the connection's deadlines, one after another
// Inside a piece, "<pad>" stands for 16384 filler bytes (large bodies).
// The first byte chooses keep-alive (bit 0), a LAN client without a login rather
// than this machine (bit 1), socket buffers that hold a large upload whole rather
// than small ones that split every transfer (bit 2), and a client that falls
// silent, until the deadlines have passed, before it ends its sending (bit 3).
// What must hold: the connection settles after each piece; the client gets whole
// replies one after another, none after one that says the connection closes (a
// reply is cut only when the connection was dropped while it went out); after a
// wait the connection is idle or gone, and once the client has ended its sending
// and the deadlines have passed it is gone; nothing outside the document folder is
// served; no descriptor outlives the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "fuzz_support.h"
#include "platform/os_listen.h"
#include "platform/os_socket.h"
#include "remote/web_cgi.h"
#include "remote/web_connection.h"
#include "remote/web_files.h"
#include "remote/web_hooks.h"
#include "remote/web_session.h"

namespace {

constexpr const char* kOutside = "OUTSIDE-THE-FOLDER";
// Small socket buffers split replies and requests into many pieces; large ones
// hold a large upload whole (its handler reads it while the client waits).
constexpr int kSmallSocketBuffer = 4096;
constexpr int kLargeSocketBuffer = 200000;
constexpr size_t kPad = 16384;
constexpr int kMostPads = 12;
// A file larger than what the session sends at once.
constexpr size_t kBigFile = 150000;
// Turns after which a connection that still moves counts as spinning.
constexpr int kMostTurns = 20000;

void fail(const char* what) {
  std::fprintf(stderr, "web_session_fuzz: %s\n", what);
  std::abort();
}

// The server's side: one connection slot as the server loop runs it (its wait,
// transfer, answers and deadlines; the idle close aside).
class ServerSlot {
 public:
  ServerSlot(int socket, uint32_t peer) : socket_(socket), session_(std::make_unique<WebSession>(socket, peer)) {}
  ~ServerSlot() { close(); }
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;

  bool open() const { return session_ != nullptr; }
  bool idle() const { return session_ != nullptr && session_->idle(); }
  int64_t deadline() const { return session_ != nullptr ? session_->deadline() : 0; }
  // The connection was dropped with a reply still going out.
  bool droppedReply() const { return droppedReply_; }

  // One turn without waiting: true when it did something.
  bool turn() {
    if (!session_) return false;
    OsPollEntry entry{.fd = socket_, .read = session_->wantsRead(), .write = session_->wantsWrite()};
    OS_pollSockets(&entry, 1, 0);
    if (entry.failed || (entry.hungUp && !session_->wantsRead())) {
      close();
      return true;
    }
    bool did = entry.readable || entry.writable || entry.hungUp;
    if (session_->transfer(entry.readable || entry.hungUp, entry.writable || entry.hungUp) != 0) {
      close();
      return true;
    }
    while (session_->hasRequest()) {
      did = true;
      serve();
    }
    if (!session_->settle()) {
      close();
      return true;
    }
    return did;
  }

 private:
  void serve() {
    int result = session_->answer();
    // Finished later, when what it waits for (an upload's body) is done.
    if (result == 0 && session_->parked()) return;
    if (result == 0 && cfg.keep_alive == 0) {
      session_->endAfterReply();
    } else if (result != 0 || OS_socketPendingError(socket_) != 0) {
      session_->closeAfterReply();
    }
  }
  void close() {
    if (!session_) return;
    droppedReply_ = session_->wantsWrite();
    session_.reset();
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
  }

  int socket_;
  std::unique_ptr<WebSession> session_;
  bool droppedReply_ = false;
};

// The client's side: what it still has to send and what it got.
struct Client {
  int socket = -1;
  std::string pending;
  std::string got;
  bool reading = true;
  bool shut = false;

  // What is pending, as far as the socket takes it; the end of the sending behind it.
  bool send() {
    if (socket < 0) return false;
    bool did = false;
    if (!pending.empty()) {
      ssize_t n = ::send(socket, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        did = true;
      }
    }
    if (shut && pending.empty()) ::shutdown(socket, SHUT_WR);
    return did;
  }
  bool receive() {
    if (socket < 0 || !reading) return false;
    bool did = false;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
      did = true;
    }
    return did;
  }
  void shutSending() { shut = true; }
  void drop() {
    if (socket >= 0) ::close(socket);
    socket = -1;
  }
};

// Both sides take turns until neither moves.
void settle(ServerSlot& server, Client& client) {
  for (int turns = 0; turns < kMostTurns; ++turns) {
    bool moved = client.send();
    moved = server.turn() || moved;
    moved = client.receive() || moved;
    if (!moved) return;
  }
  fail("the connection never settles");
}

// Time passes to the connection's next deadline, as often as a new one starts (a
// drain after the reply): the connection ends up idle or gone. A connection that
// is busy has a deadline still to come, or the server would wait on it for ever
// or spin.
void waitOut(ServerSlot& server, Client& client) {
  for (int round = 0; round < 8 && server.open() && !server.idle(); ++round) {
    const int64_t due = server.deadline();
    if (due == 0) fail("a busy connection without a deadline");
    if (due <= CLK_tickMs()) fail("a deadline that passed unheeded");
    CLK_advanceMs(due - CLK_tickMs());
    settle(server, client);
  }
  if (server.open() && !server.idle()) fail("a connection neither idle nor gone after its deadlines");
}

std::string headerValue(const std::string& head, const char* name) {
  std::string key = std::string("\r\n") + name + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

// The replies one after another. A reply to HEAD names the length of a body it
// does not carry; without a Content-Length the body runs to the close.
void checkReplies(const std::string& got, bool mayBeCut, bool askedHead) {
  static const std::string kStatus = "HTTP/1.0 ";
  size_t at = 0;
  bool closing = false;
  while (at < got.size()) {
    if (closing) fail("a reply after one that closes the connection");
    if (got.compare(at, kStatus.size(), kStatus) != 0) {
      if (mayBeCut && kStatus.compare(0, got.size() - at, got, at) == 0) return;
      fail("bytes that start no reply");
    }
    size_t end = got.find("\r\n\r\n", at);
    if (end == std::string::npos) {
      if (mayBeCut) return;
      fail("a reply head that never ends");
    }
    const std::string head = got.substr(at, end + 2 - at);
    at = end + 4;
    if (head.compare(kStatus.size(), 4, "100 ") == 0) continue;
    closing = headerValue(head, "Connection") == "close";
    const std::string length = headerValue(head, "Content-Length");
    if (length.empty()) return;
    const size_t size = std::strtoull(length.c_str(), nullptr, 10);
    if (askedHead && (at == got.size() || got.compare(at, kStatus.size(), kStatus) == 0)) continue;
    if (got.size() - at < size) {
      if (mayBeCut) return;
      fail("a reply shorter than its Content-Length");
    }
    at += size;
  }
}

std::string withPads(const std::string& piece, int& pads) {
  static const std::string kMark = "<pad>";
  std::string out;
  size_t from = 0;
  for (size_t at = piece.find(kMark); at != std::string::npos && pads < kMostPads; at = piece.find(kMark, from)) {
    out.append(piece, from, at - from).append(kPad, 'p');
    from = at + kMark.size();
    ++pads;
  }
  return out.append(piece, from, std::string::npos);
}

// The lowest free descriptor: the same before and after a connection.
int lowestFreeDescriptor() {
  int fd = ::dup(0);
  ::close(fd);
  return fd;
}

struct Mode {
  bool keepAlive;
  bool lan;
  bool largeBuffers;
  bool silentEnd;
};

void exchange(const std::string& input, Mode mode);

bool setUp() {
  fuzzsupport::startProgram(2048);
  std::string base = fuzzsupport::tempFolder("lv-session-fuzz");
  std::filesystem::create_directories(base + "/hmi/sub");
  std::ofstream(base + "/hmi/index.html") << "<html>index</html>";
  std::ofstream(base + "/hmi/sub/page.htm") << "\xEF\xBB\xBFpage";
  std::ofstream(base + "/hmi/form.html") << "<form><input name=\"x\" value=\"<%x%>\"></form>";
  std::ofstream(base + "/hmi/big.bin") << std::string(kBigFile, 'b');
  std::ofstream(base + "/outside.txt") << kOutside;
  OS_setAppFolder((base + "/hmi/").c_str());
  OS_setHmiPath((base + "/hmi/").c_str());
  OS_setAppDataFolder(base.c_str());  // no credential file: LAN clients change nothing
  OS_setWebServerThread(1);
  WEB_setDefaultDocument("index.html");
  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  SYSCO_reset();
  SYSCO_registerHooks();
  CO_initStore();
  // Short receive time-outs: the client's waits pass them on the manual clock.
  cfg.rcvTimeoutMs = 5;
  cfg.sndTimeoutMs = 1000;
  // What opens once and stays open is opened before descriptors are counted.
  exchange("GET /big.bin HTTP/1.0\r\n\r\nPOST /up.txt HTTP/1.0\r\nContent-Length: 2\r\n\r\nok", Mode{true, false, false, false});
  return true;
}

void exchange(const std::string& input, Mode mode) {
  CLK_useManual(1700000000000, 1000000);
  cfg.keep_alive = mode.keepAlive ? 1 : 0;
  LVLIB_reset();
  RD_reset();
  CO_setValue("LV_DisableTouch", "0");

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) fail("no socket pair");
  const int buffer = mode.largeBuffers ? kLargeSocketBuffer : kSmallSocketBuffer;
  for (int fd : pair) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ServerSlot server(pair[0], mode.lan ? 0xC0A80105 : WEB_LOOPBACK);
  Client client;
  client.socket = pair[1];

  bool dropped = false;
  int pads = 0;
  for (const std::string& piece : fuzzsupport::pieces(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 64)) {
    if (piece == "<shut>") {
      client.shutSending();
    } else if (piece == "<close>") {
      client.drop();
      dropped = true;
    } else if (piece == "<stall>") {
      client.reading = false;
    } else if (piece == "<read>") {
      client.reading = true;
    } else if (piece == "<wait>") {
      settle(server, client);
      waitOut(server, client);
      continue;
    } else if (!client.shut && !dropped) {
      client.pending += withPads(piece, pads);
    }
    settle(server, client);
  }
  if (mode.silentEnd) waitOut(server, client);
  // The client ends its sending; once the deadlines have passed the connection is gone.
  client.shutSending();
  settle(server, client);
  waitOut(server, client);
  if (server.open()) fail("a connection outlives its client");
  client.reading = true;
  client.receive();
  client.drop();

  checkReplies(client.got, dropped || server.droppedReply(), input.find("HEAD") != std::string::npos);
  if (client.got.find(kOutside) != std::string::npos && input.find(kOutside) == std::string::npos)
    fail("a file outside the document folder was served");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size == 0) return 0;
  const int before = lowestFreeDescriptor();
  const Mode mode{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0, (data[0] & 8) != 0};
  exchange(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), mode);
  if (lowestFreeDescriptor() != before) fail("a descriptor outlived its connection");
  return 0;
}
