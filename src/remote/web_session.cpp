#include "remote/web_session.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/clock.h"
#include "net/sock.h"
#include "remote/web_files.h"
#include "remote/web_reply.h"

namespace {

// A head must fit the context's input.
constexpr size_t kHeadMax = WEB_BUFFER_SIZE - 1;
constexpr size_t kReadPiece = WEB_GATHERED_BODY + 1;
constexpr int64_t kFilePiece = 65536;
constexpr size_t kCompactBytes = 65536;
// A connection that ends after its reply reads what the client still sends, but not for long.
constexpr int64_t kDrainMs = 500;
constexpr int kDrainBytes = 65536;

int64_t now() { return CLK_tickMs(); }

// One server thread at a time: the receive buffer can be shared.
char piece[kReadPiece];

}  // namespace

WebSession::WebSession(int socket, uint32_t peerAddress) : c_(std::make_unique<WebConnection>()) {
  WEB_initConnection(*c_, socket, peerAddress);
  c_->receive = receiveHook;
  c_->send = sendHook;
  c_->stream = this;
  c_->defers = true;
}

WebSession::~WebSession() { WEB_endFileBody(*c_); }

int WebSession::receiveHook(WebConnection& c) { return static_cast<WebSession*>(c.stream)->feed(c); }

int WebSession::sendHook(WebConnection& c, const char* data, int length) {
  return static_cast<WebSession*>(c.stream)->queue(c, data, length);
}

// The answered request's bytes as the context asks for them; nothing past them
// (a larger body is taken as it comes while the request is parked).
int WebSession::feed(WebConnection& c) {
  int room = WEB_BUFFER_SIZE - 1 - c.inputFill;
  if (room <= 0) return 0;
  if (fed_ < extent_) {
    size_t n = std::min(static_cast<size_t>(room), extent_ - fed_);
    std::memcpy(c.input + c.inputFill, in_.data() + fed_, n);
    fed_ += n;
    c.inputFill += static_cast<int>(n);
    c.input[c.inputFill] = '\0';
    return static_cast<int>(n);
  }
  if (bodyCut_) c.error = wsa::TimedOut;
  return 0;
}

int WebSession::queue(WebConnection& c, const char* data, int length) {
  if (length <= 0) return 0;
  // The reply's deadline runs from its first byte.
  if (sendDeadline_ == 0) sendDeadline_ = now() + SOCK_sendTimeoutMs();
  out_.append(data, static_cast<size_t>(length));
  int32_t error = sendQueued();
  if (error == 0) return 0;
  c.error = error;
  c.sendFailed = true;
  return error;
}

// Sends queued bytes until the socket takes no more.
int32_t WebSession::sendQueued() {
  while (outSent_ < out_.size()) {
    size_t piece = std::min<size_t>(out_.size() - outSent_, INT_MAX);
    int n = OS_socketSend(c_->socket, out_.data() + outSent_, static_cast<int>(piece));
    if (n > 0) {
      outSent_ += static_cast<size_t>(n);
      continue;
    }
    int32_t error = OS_socketLastError();
    if (error == wsa::Interrupted) continue;
    if (error == wsa::WouldBlock) break;
    return error != 0 ? error : web_error::Socket;
  }
  if (outSent_ == out_.size()) {
    out_.clear();
    outSent_ = 0;
  } else if (outSent_ >= kCompactBytes) {
    out_.erase(0, outSent_);
    outSent_ = 0;
  }
  return 0;
}

// The queued bytes, then the served file piece by piece, as far as the socket
// takes them.
int32_t WebSession::pump() {
  WebConnection& c = *c_;
  for (;;) {
    int32_t error = sendQueued();
    if (error != 0) return error;
    if (!out_.empty() || c.bodyFileLeft <= 0) break;
    out_.resize(static_cast<size_t>(kFilePiece));
    int64_t n = WEB_nextFileBytes(c, out_.data(), kFilePiece);
    if (n < 0) {
      // A file that shrank under us: the promised length cannot be kept.
      out_.clear();
      return web_error::Socket;
    }
    out_.resize(static_cast<size_t>(n));
  }
  if (out_.empty() && c.bodyFileLeft <= 0) {
    WEB_endFileBody(c);
    sendDeadline_ = 0;
  }
  return 0;
}

bool WebSession::parked() const { return c_->deferred != nullptr; }

bool WebSession::replyPending() const { return outSent_ < out_.size() || c_->bodyFileLeft > 0; }

bool WebSession::timedOut() const { return receiveDeadline_ != 0 && now() >= receiveDeadline_; }

size_t WebSession::readLimit() const {
  if (headLength_ == 0) return kHeadMax;
  if (bodyFromSocket_) return 0;
  return headLength_ + bodyWant_;
}

bool WebSession::wantsRead() const {
  if (state_ == State::Draining) return true;
  if (parked()) return !eof_ && c_->deferred->bodyWanted() > 0;
  return state_ == State::Open && !eof_ && in_.size() < readLimit();
}

bool WebSession::wantsWrite() const { return replyPending(); }

int64_t WebSession::deadline() const {
  if (state_ == State::Draining) return drainEnd_;
  if (parked()) {
    // The body's receive time-out, or when the worker can no longer take the call.
    const WebDeferred& d = *c_->deferred;
    int64_t due = d.bodyWanted() > 0 ? receiveDeadline_ : d.deadline();
    if (replyPending() && sendDeadline_ != 0) due = due == 0 ? sendDeadline_ : std::min(due, sendDeadline_);
    return due;
  }
  // While a reply goes out, a request that is late waits for it.
  if (replyPending()) return sendDeadline_;
  return state_ == State::Open ? receiveDeadline_ : 0;
}

bool WebSession::idle() const {
  return state_ == State::Open && in_.empty() && !eof_ && !replyPending() && !parked();
}

// Once the head of the first request is whole: how much of its body to gather
// before it is answered, and "100 Continue" for a client that waits for it. The
// context is used for the look, so only while no reply is going out.
void WebSession::examineHead() {
  if (headLength_ != 0 || state_ != State::Open || replyPending() || parked()) return;
  // Empty lines in front of a request (a CR LF after a POST body) are no request.
  in_.erase(0, WEB_emptyLinesBefore(in_.data(), in_.size()));
  int end = WEB_headerEnd(in_.data(), static_cast<int>(std::min(in_.size(), kHeadMax)));
  if (end == 0) return;
  headLength_ = static_cast<size_t>(end);
  // Only a POST has a body (the request line's method as the parse tells it).
  if (in_.compare(0, 5, "POST ") != 0) return;
  WebConnection& c = *c_;
  WEB_beginRequest(c);
  std::memcpy(c.input, in_.data(), headLength_);
  c.inputFill = end;
  c.input[end] = '\0';
  c.headerLength = end;
  WEB_parseRequestLine(c);
  // Answering the request finds what its head is worth.
  c.error = 0;
  if (c.method != web_method::Post || c.badHead) return;
  if (c.contentLength > WEB_GATHERED_BODY) {
    bodyFromSocket_ = true;
    return;
  }
  // Without a length the body runs to the client's close. One framed otherwise
  // (chunked) or held back for "100 Continue" is not understood: the request is
  // answered at once with what came.
  if (c.contentLength < 0 && (c.expect == 100 || c.transferCoded)) return;
  // A body without a length runs to the client's close; one byte more than the
  // gathered size shows that it is too long.
  bodyWant_ = static_cast<size_t>(c.contentLength >= 0 ? c.contentLength : WEB_GATHERED_BODY + 1);
  // The body has a receive time-out of its own after the head's.
  receiveDeadline_ = now() + SOCK_recvTimeoutMs();
  continueDue_ = c.expect == 100;
}

// "100 Continue" promises an answer: it goes out only while the connection goes
// on, so not from answer(), before the server has chosen whether it ends.
void WebSession::sendContinue() {
  if (!continueDue_ || state_ != State::Open || replyPending()) return;
  continueDue_ = false;
  if (in_.size() - headLength_ >= bodyWant_) return;
  WEB_sendContinue(*c_);
  continueSent_ = true;
}

// Up to `room` bytes into the shared piece (their count in *got); the client's
// end sets eof_. Answers an error that ends the connection, else 0.
int32_t WebSession::receivePiece(size_t room, size_t* got) {
  *got = 0;
  int n = OS_socketRecv(c_->socket, piece, static_cast<int>(std::min(room, sizeof piece)));
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return 0;
  }
  if (n == 0) {
    eof_ = true;
    return 0;
  }
  int32_t error = OS_socketLastError();
  return error == wsa::WouldBlock || error == wsa::Interrupted ? 0 : error;
}

// A parked upload's body as it comes, never past its end: what follows is the
// next request.
int32_t WebSession::receiveBody() {
  WebDeferred& d = *c_->deferred;
  size_t got = 0;
  int32_t error = receivePiece(d.bodyWanted(), &got);
  if (got > 0) d.takeBody(piece, got);
  return error;
}

int32_t WebSession::transfer(bool readable, bool writable) {
  if (readable && parked() && wantsRead()) {
    int32_t error = receiveBody();
    if (error != 0) return error;
    readable = false;
  }
  if (readable && state_ == State::Draining) {
    char scratch[4096];
    int n = OS_socketRecv(c_->socket, scratch, sizeof scratch);
    if (n > 0) {
      drained_ += n;
      if (drained_ >= kDrainBytes) state_ = State::Done;
    } else if (n == 0 || OS_socketLastError() != wsa::WouldBlock) {
      state_ = State::Done;
    }
    return 0;
  }
  if (readable && wantsRead()) {
    size_t got = 0;
    int32_t error = receivePiece(readLimit() - in_.size(), &got);
    if (error != 0) return error;
    if (got > 0) {
      // A request's deadline runs from its first byte.
      if (in_.empty()) receiveDeadline_ = now() + SOCK_recvTimeoutMs();
      in_.append(piece, got);
    }
  }
  if (writable && replyPending()) {
    int32_t error = pump();
    if (error != 0) return error;
  }
  examineHead();
  sendContinue();
  return 0;
}

bool WebSession::hasRequest() const {
  if (parked()) {
    const WebDeferred& d = *c_->deferred;
    return d.ready() || (d.bodyWanted() > 0 && (eof_ || timedOut()));
  }
  if (state_ != State::Open || replyPending()) return false;
  if (headLength_ != 0) return bodyFromSocket_ || in_.size() - headLength_ >= bodyWant_ || eof_ || timedOut();
  // A client that ends its side with nothing sent has no request: it just ends.
  return in_.size() >= kHeadMax || (!in_.empty() && (eof_ || timedOut()));
}

int WebSession::answer() {
  WebConnection& c = *c_;
  if (parked()) {
    if (!WEB_finishDeferred(c)) return 0;
    return conclude();
  }
  const bool late = timedOut();
  WEB_beginRequest(c);
  c.inputFill = 0;
  c.input[0] = '\0';
  c.writesAllowed = true;
  if (headLength_ == 0) {
    if (in_.size() >= kHeadMax) {
      // Larger than the buffer: refused, and the connection closes.
      in_.clear();
      c.path[0] = '\0';
      c.status = 500;
      c.error = web_error::BadRequest;
      WEB_sendError(c);
      WEB_flush(c);
      pump();
      return c.error;
    }
    if (!eof_) return wsa::TimedOut;
    if (std::memchr(in_.data(), '\n', in_.size()) == nullptr) return web_error::NoLineEnd;
    // The client closed: what came is the request.
    headLength_ = in_.size();
  }
  const size_t body = in_.size() - headLength_;
  extent_ = headLength_ + (bodyFromSocket_ ? body : std::min(body, bodyWant_));
  bodyCut_ = late && !eof_ && !bodyFromSocket_ && body < bodyWant_;
  fed_ = 0;
  feed(c);
  c.headerLength = static_cast<int>(headLength_);
  c.continueSent = continueSent_;
  WEB_answerRequest(c);
  if (parked()) {
    // What was written so far goes out; the rest follows when the request is finished.
    WEB_flush(c);
    int32_t error = pump();
    // A body still to come has its own receive time-out.
    if (c.deferred->bodyWanted() > 0) receiveDeadline_ = now() + SOCK_recvTimeoutMs();
    return error;
  }
  return conclude();
}

// The reply of the request just answered goes out, and the next request starts.
int WebSession::conclude() {
  WebConnection& c = *c_;
  // A small file goes out with its head in one send.
  if (c.bodyFileLeft > 0 && !c.sendFailed) WEB_fillFromFile(c);
  WEB_flush(c);
  int result = c.error != 0 ? c.error : c.status == 1 || !c.keepAlive ? 1 : 0;
  endRequest();
  int32_t error = pump();
  if (result == 0) result = error;
  examineHead();
  return result;
}

void WebSession::endRequest() {
  in_.erase(0, std::min(extent_, in_.size()));
  headLength_ = 0;
  bodyWant_ = 0;
  bodyFromSocket_ = false;
  continueDue_ = false;
  continueSent_ = false;
  extent_ = 0;
  fed_ = 0;
  bodyCut_ = false;
  receiveDeadline_ = in_.empty() ? 0 : now() + SOCK_recvTimeoutMs();
}

void WebSession::closeAfterReply() { state_ = State::CloseAfterReply; }

void WebSession::endAfterReply() { state_ = State::EndAfterReply; }

bool WebSession::settle() {
  if (state_ == State::Done) return false;
  sendContinue();
  if (state_ == State::Draining) return now() < drainEnd_;
  // A client that does not take its reply in time loses the connection.
  if (replyPending()) return sendDeadline_ == 0 || now() < sendDeadline_;
  if (state_ == State::CloseAfterReply) return false;
  if (parked()) return true;
  // The client ended its side and everything it sent was answered: a normal end.
  if (state_ == State::Open && eof_ && in_.empty()) return false;
  if (state_ == State::EndAfterReply) {
    // The client is told by the end of the stream and may still send.
    OS_socketShutdownSend(c_->socket);
    state_ = State::Draining;
    drainEnd_ = now() + kDrainMs;
    drained_ = 0;
  }
  return true;
}
