#pragma once
// What the fuzz targets of replies on a keep-alive client slot share: a slot whose
// socket is one end of a socket pair, the peer at the other end sending what the
// input holds for each request just before its reply is read. After its last reply
// the peer closes, or falls silent until the receive time-out (kept short).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config_record.h"
#include "net/srvr_client.h"
#include "net/srvr_response.h"

namespace fuzzslot {

// Small enough that all the input fits the socket pair's buffer unread.
inline constexpr size_t kMostBytes = 100000;

class ServedSlot {
 public:
  ServedSlot() {
    SRVR_initOnce();
    cfg.rcvTimeoutMs = 5;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    peer_ = pair[1];
    // The program's sockets do not block.
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    slot_ = SRVR_allocSlot();
    if (slot_ == 0) {
      ::close(pair[0]);
      return;
    }
    SRVR_slot(slot_)->socket = pair[0];
  }
  ~ServedSlot() {
    // The code under test may have closed the slot already.
    if (slot_ != 0) SRVR_closeSlot(slot_);
    if (peer_ >= 0) ::close(peer_);
  }
  ServedSlot(const ServedSlot&) = delete;
  ServedSlot& operator=(const ServedSlot&) = delete;

  // 0 when no slot could be had.
  int32_t slot() const { return slot_; }
  void send(const std::string& bytes) {
    if (peer_ < 0 || sent_ + bytes.size() > kMostBytes) return;
    sent_ += bytes.size();
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(peer_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  void close() {
    if (peer_ >= 0) ::shutdown(peer_, SHUT_WR);
  }

 private:
  int32_t slot_ = 0;
  int peer_ = -1;
  size_t sent_ = 0;
};

}  // namespace fuzzslot
