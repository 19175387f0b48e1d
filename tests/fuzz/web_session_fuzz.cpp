// Bytes as what clients send the built-in web server: WebSessions on one end of
// socket pairs, turned as the server loop turns its connections, and a client on
// the other end of each that sends the input in the pieces it is split into at the
// piece mark, each piece when the connections have settled after the one before.
// A piece that is one of the client's moves does that instead:
//   <shut>   the client ends its sending (it still reads)
//   <close>  the client drops the connection
//   <stall>  the client stops reading replies, <read> reads again
//   <wait>   time passes to the connections' deadlines, one after another
//   <other>  the pieces and moves that follow are those of a second client on a
//            connection of its own (opened at its first piece), up to the next <other>
// Inside a piece, "<pad>" stands for 16384 filler bytes (large bodies).
// The first byte chooses keep-alive (bit 0), LAN clients without a login rather
// than this machine (bit 1), socket buffers that hold a large upload whole rather
// than small ones that split every transfer (bit 2), and clients that fall silent,
// until the deadlines have passed, before they end their sending (bit 3). The RAM
// disk holds 160 KB: two large uploads at once fill it.
// A body over 64 KB is an upload's, read as it comes while its request is parked;
// no worker thread is marked, so variable accesses run at once and never park.
// What must hold: the connections settle after each piece; each client gets whole
// replies one after another, none after one that says the connection closes (a
// reply is cut only when the connection was dropped while it went out); a busy
// connection has a deadline still to come, and after a wait each is idle or gone;
// once the clients have ended their sending and the deadlines have passed every
// connection is gone; nothing outside the document folder is served; no descriptor,
// RAM-disk handle or reader outlives its connection, and an upload's file is whole
// (as long as a Content-Length its client sent) or absent.
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "core/str.h"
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
// hold a large upload's body whole, so that it comes in one piece.
constexpr int kSmallSocketBuffer = 4096;
constexpr int kLargeSocketBuffer = 200000;
constexpr size_t kPad = 16384;
constexpr int kMostPads = 12;
// A file larger than what the session sends at once.
constexpr size_t kBigFile = 150000;
// Turns after which a connection that still moves counts as spinning.
constexpr int kMostTurns = 20000;
constexpr int kClients = 2;
// A RAM disk that two large uploads at once can fill.
constexpr uint32_t kRamDiskKb = 160;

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
    // 1: the reply ends the connection (a form page, a client that did not ask to
    // keep it, keep_alive off).
    if (result == 1) {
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
  // Everything it was given to send, as one stream.
  std::string sent;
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

// One client's connection to the server.
struct Connection {
  std::unique_ptr<ServerSlot> server;
  Client client;
  bool dropped = false;

  bool open() const { return server && server->open(); }
  bool busy() const { return open() && !server->idle(); }
};

using Connections = std::array<Connection, kClients>;

// Every side takes turns until none moves.
void settle(Connections& all) {
  for (int turns = 0; turns < kMostTurns; ++turns) {
    bool moved = false;
    for (Connection& c : all) {
      if (!c.server) continue;
      moved = c.client.send() || moved;
      moved = c.server->turn() || moved;
      moved = c.client.receive() || moved;
    }
    if (!moved) return;
  }
  fail("the connections never settle");
}

// Time passes to the nearest deadline of a connection, as often as a new one
// starts (a drain after the reply, a parked upload's body): the connections end
// up idle or gone. A connection that is busy has a deadline still to come, or the
// server would wait on it for ever or spin.
void waitOut(Connections& all) {
  for (int round = 0; round < 8 * kClients; ++round) {
    int64_t due = 0;
    for (const Connection& c : all) {
      if (!c.busy()) continue;
      const int64_t mine = c.server->deadline();
      if (mine == 0) fail("a busy connection without a deadline");
      if (mine <= CLK_tickMs()) fail("a deadline that passed unheeded");
      due = due == 0 ? mine : std::min(due, mine);
    }
    if (due == 0) return;
    CLK_advanceMs(due - CLK_tickMs());
    settle(all);
  }
  for (const Connection& c : all)
    if (c.busy()) fail("a connection neither idle nor gone after its deadlines");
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

bool startsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  return strncasecmp(text.c_str() + at, prefix, std::strlen(prefix)) == 0;
}

// Every Content-Length a client sent: the sizes an upload's file may have.
void namedLengths(const std::string& input, std::vector<uint64_t>& lengths) {
  for (size_t at = 0; at < input.size(); ++at) {
    if ((at > 0 && input[at - 1] != '\n') || !startsWithNoCase(input, at, "content-length:")) continue;
    size_t digits = input.find_first_not_of(" \t", at + 15);
    if (digits < input.size() && input[digits] >= '0' && input[digits] <= '9')
      lengths.push_back(std::strtoull(input.c_str() + digits, nullptr, 10));
  }
}

// The RAM-disk names a client's POST request lines upload to, as the server
// names them (files of the controller requests' kind aside: OrderValues writes
// those too).
void uploadNames(const std::string& input, std::vector<std::string>& names) {
  for (size_t at = input.find("POST "); at != std::string::npos; at = input.find("POST ", at + 5)) {
    size_t from = input.find_first_not_of(" \t", at + 5);
    if (from == std::string::npos) break;
    std::string target = input.substr(from, input.find_first_of(" \t\r\n?", from) - from);
    if (target.find("cgi-bin/") != std::string::npos) continue;
    if (!target.empty() && target[0] == '/') target.erase(0, 1);
    STR_urlDecode(target.data());
    target.resize(std::strlen(target.c_str()));
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string name;
    if (!WEB_normalisePath(target, &name) || name.empty()) continue;
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".req") == 0) continue;
    names.push_back(name);
  }
}

// Once every connection is gone: no RAM-disk handle is open, and each upload's
// file is whole or absent.
void checkRamDisk(const Connections& all) {
  for (int32_t handle = 0; handle < RD_HANDLES; ++handle)
    if (RD_handleSize(handle) >= 0) fail("a RAM-disk handle outlived its connection");
  std::vector<uint64_t> lengths;
  std::vector<std::string> names;
  for (const Connection& c : all) {
    namedLengths(c.client.sent, lengths);
    uploadNames(c.client.sent, names);
  }
  for (const std::string& name : names) {
    const int32_t handle = RD_openUpload(name.c_str());
    if (handle == RD_FAILED) continue;
    if (handle < RD_FILE_HANDLE_BASE) fail("an upload's file still being written after its connection");
    const int64_t size = RD_handleSize(handle - RD_FILE_HANDLE_BASE);
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
    if (std::find(lengths.begin(), lengths.end(), static_cast<uint64_t>(size)) == lengths.end())
      fail("an upload's file kept with a part of its body");
    // A download's reader takes no handle, but holds its file as one would.
    if (RD_deleteUpload(name.c_str()) < 0) fail("an upload's file still held after its connection");
  }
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
  cfg.mem_ramdisk_kb = kRamDiskKb;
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

// A new connection of the client's kind to the server.
void connect(Connection& c, Mode mode) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) fail("no socket pair");
  const int buffer = mode.largeBuffers ? kLargeSocketBuffer : kSmallSocketBuffer;
  for (int fd : pair) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  c.server = std::make_unique<ServerSlot>(pair[0], mode.lan ? 0xC0A80105 : WEB_LOOPBACK);
  c.client.socket = pair[1];
}

void exchange(const std::string& input, Mode mode) {
  CLK_useManual(1700000000000, 1000000);
  cfg.keep_alive = mode.keepAlive ? 1 : 0;
  LVLIB_reset();
  RD_reset();
  CO_setValue("LV_DisableTouch", "0");

  Connections all;
  int current = 0;
  int pads = 0;
  for (const std::string& piece : fuzzsupport::pieces(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 64)) {
    if (piece == "<other>") {
      current = (current + 1) % kClients;
      continue;
    }
    if (piece == "<wait>") {
      settle(all);
      waitOut(all);
      continue;
    }
    Connection& c = all[current];
    if (!c.server) connect(c, mode);
    Client& client = c.client;
    if (piece == "<shut>") {
      client.shutSending();
    } else if (piece == "<close>") {
      client.drop();
      c.dropped = true;
    } else if (piece == "<stall>") {
      client.reading = false;
    } else if (piece == "<read>") {
      client.reading = true;
    } else if (!client.shut && !c.dropped) {
      const std::string bytes = withPads(piece, pads);
      client.pending += bytes;
      client.sent += bytes;
    }
    settle(all);
  }
  if (!all[0].server) connect(all[0], mode);
  if (mode.silentEnd) waitOut(all);
  // The clients end their sending; once the deadlines have passed the connections are gone.
  for (Connection& c : all) c.client.shutSending();
  settle(all);
  waitOut(all);
  for (Connection& c : all) {
    if (c.open()) fail("a connection outlives its client");
    c.client.reading = true;
    c.client.receive();
    c.client.drop();
  }

  const bool askedHead = input.find("HEAD") != std::string::npos;
  for (Connection& c : all) {
    if (!c.server) continue;
    checkReplies(c.client.got, c.dropped || c.server->droppedReply(), askedHead);
    if (c.client.got.find(kOutside) != std::string::npos && input.find(kOutside) == std::string::npos)
      fail("a file outside the document folder was served");
  }
  checkRamDisk(all);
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
