#pragma once
// One client connection of the built-in web server between the server's waits:
// the request bytes gathered as they come, the reply bytes still to send and the
// deadlines of both. The server thread never waits on one client or on the
// worker: a request is answered once it is whole (its head, and a body of up to
// WEB_GATHERED_BODY bytes), a reply goes out as fast as the client takes it, and a
// request whose answer waits (a hand-over to the worker, a larger upload's body)
// is parked and finished when that is done.
//
// Threads: the web-server thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "remote/web_connection.h"

// Bodies up to this size are gathered before the request is answered. A larger
// one is taken by its handler as it comes, which only an upload of a client that
// may change things does; others are refused unread.
constexpr int WEB_GATHERED_BODY = 65536;

class WebSession {
 public:
  WebSession(int socket, uint32_t peerAddress);
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // What the next wait is to watch for.
  bool wantsRead() const;
  bool wantsWrite() const;
  // The tick by which settle() must run again, 0 when no deadline runs.
  int64_t deadline() const;
  // Nothing under way: no request bytes, no reply, not closing (the idle close applies).
  bool idle() const;

  // After a wait: takes what came and sends what the client takes. Answers the
  // error that ends the connection (a Winsock code), 0 when it goes on.
  int32_t transfer(bool readable, bool writable);
  // True when answer() has something to answer: a whole request, or the end of
  // one that cannot come whole (the client closed, the head outgrew the buffer,
  // the deadline passed), or a parked request whose wait is over. Never while a
  // reply is still going out.
  bool hasRequest() const;
  // Answers it: 0 the connection may go on, 1 the reply ends it (a form page, a
  // request that did not ask to keep the connection), else the
  // error (negative or a Winsock code); the reply is queued and sent as it can be.
  // A request that waits is parked (0): answer() finishes it once hasRequest()
  // says so again.
  int answer();
  // A request is parked: its answer is still to come.
  bool parked() const;

  // The connection ends once the reply is out: at once (closeAfterReply) or, with
  // the send side shut first, after what the client still sends was read for a
  // moment (endAfterReply).
  void closeAfterReply();
  void endAfterReply();
  // Applies the deadlines and the end of the connection: false when it is to be
  // closed now.
  bool settle();

 private:
  enum class State { Open, CloseAfterReply, EndAfterReply, Draining, Done };

  static int receiveHook(WebConnection& c);
  static int sendHook(WebConnection& c, const char* data, int length);
  int feed(WebConnection& c);
  int queue(WebConnection& c, const char* data, int length);
  int32_t sendQueued();
  int32_t pump();
  int conclude();
  int32_t receivePiece(size_t room, size_t* got);
  int32_t receiveBody();
  void examineHead();
  void sendContinue();
  void endRequest();
  size_t readLimit() const;
  bool replyPending() const;
  bool timedOut() const;

  std::unique_ptr<WebConnection> c_;
  State state_ = State::Open;
  // Request bytes not answered yet (the first request, then any that follow).
  std::string in_;
  bool eof_ = false;
  int64_t receiveDeadline_ = 0;  // 0 while no request is under way
  // The first request: its head length (0 while incomplete), the body bytes to
  // gather, whether its handler takes the body as it comes (a larger upload), and
  // whether "100 Continue" is still owed to it or went out.
  size_t headLength_ = 0;
  size_t bodyWant_ = 0;
  bool bodyFromSocket_ = false;
  bool continueDue_ = false;
  bool continueSent_ = false;
  // The part of `in_` given to the context while it is answered.
  size_t extent_ = 0;
  size_t fed_ = 0;
  bool bodyCut_ = false;
  // Reply bytes not sent yet; the file that follows them is in the context.
  std::string out_;
  size_t outSent_ = 0;
  int64_t sendDeadline_ = 0;  // 0 while nothing is to send
  // The read-and-drop after the send side was shut.
  int64_t drainEnd_ = 0;
  int drained_ = 0;
};
