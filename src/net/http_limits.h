#pragma once
// What one reply may cost, the same for both HTTP engines: the most body bytes it
// may bring (packed bodies counted as they inflate) and the time the whole request
// may take. A caller narrows them for its requests with a scope, for example the
// CorvaLink requests to their reply buffer. Main worker thread only.
#include <cstdint>

// The most body bytes of the current request: the scope's limit, else what the RAM
// disk can take (files and pages land there; the own engine also keeps in-memory
// bodies there first).
int64_t HTTP_maxBodyBytes();
// True inside a file download's scope: its deadline is at least a minute.
bool HTTP_isFileDownload();
// The time a request may take from connect to its last body byte: the connect
// time-out plus six receive time-outs (at least a minute for file downloads). A
// reply that trickles in slower fails like a time-out.
int32_t HTTP_requestDeadlineMs(int32_t connectTimeoutMs, int32_t receiveTimeoutMs);

// The limits of the requests made while it lives (0 bytes keeps the current limit).
class HttpReplyScope {
 public:
  HttpReplyScope(int64_t maxBodyBytes, bool fileDownload);
  ~HttpReplyScope();
  HttpReplyScope(const HttpReplyScope&) = delete;
  HttpReplyScope& operator=(const HttpReplyScope&) = delete;

 private:
  int64_t savedBytes_;
  bool savedFile_;
};

// Requests made while it lives take at most `mostMs` from connect to their last
// body byte, whatever the time-outs allow (for a request that must end within a
// given time, as at the program's end). Scopes nest; the shortest wins.
class HttpDeadlineScope {
 public:
  explicit HttpDeadlineScope(int32_t mostMs);
  ~HttpDeadlineScope();
  HttpDeadlineScope(const HttpDeadlineScope&) = delete;
  HttpDeadlineScope& operator=(const HttpDeadlineScope&) = delete;

 private:
  int32_t savedMs_;
};
