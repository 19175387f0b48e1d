#pragma once
// Stream transfers that go on across the worker's cycles (inside a StreamStepScope):
// each ask takes a bounded share of time, and the transfer (its connection and the
// bytes so far) is held between asks. A reply that brings no byte for the receive
// time-out fails with a line, one whose head does not come within the request's
// deadline or whose body trickles fails too; a whole one is handed out from memory.
// Bytes that came while nobody asked are read before the peer is judged: a reader
// that asks seldom (a page with a long cycle) never makes a peer look silent.
// Main worker thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "net/srvr_files.h"

// The share of the worker's time one ask takes at most.
constexpr int32_t STRM_SLICE_MS = 40;
// Once its head has come, a transfer is bounded by its silence (the receive time-out)
// and its progress, not by a total time: an honest slow link (100 bytes a second) brings
// a file of any size, a peer that trickles fails. Within each window of this length at
// least STRM_MIN_WINDOW_BYTES must come.
constexpr int64_t STRM_PROGRESS_WINDOW_MS = 30000;
constexpr int64_t STRM_MIN_WINDOW_BYTES = 256;
// Transfers under way at once for each kind of owner, the program's work (a copy of
// the file commander) and the page's (its lists' files), so that a long copy never
// holds up the page; a further request of the same kind waits for its turn. Each holds
// one of the client's connection slots: the others stay for the controller's requests
// and the page's files.
constexpr int32_t STRM_MAX_TRANSFERS = 1;

// The key of a request: the same request asked again goes on.
std::string STRM_requestKey(const StreamRequest& r);
// The own engine's open of a stream inside a StreamStepScope: 0 with r->handle a
// memory stream of the whole body, BIS_PENDING, or the failures BIS_open answers.
int STRM_openOwn(StreamRequest* r);
// Drops the transfers whose owner (see XFER_ownerTag) `keep` does not keep; the log
// line says `why`.
void STRM_dropUnless(const std::function<bool(int64_t owner)>& keep, const char* why = "the view changed");
// Drops every transfer under way (program end, tests).
void STRM_reset();
