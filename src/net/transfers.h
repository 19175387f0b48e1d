#pragma once
// The one way the worker exchanges with a peer: across its cycles, never waiting
// for it. Every stream opened inside a StreamStepScope (the controller's files, the
// file commander's copies and listings, the audit trail's posts) comes here, on
// either HTTP engine: an ask takes at most STRM_SLICE_MS, and a reply not whole by
// then answers BIS_PENDING and goes on at the next ask of the same request.
//
// A busy answer (429, 503) is waited for here, by its Retry-After or five seconds, and
// the request is asked again after the wait: its reader sees a file still coming
// (BIS_PENDING, the wait left in the reply info's retryAfter), never one that is
// missing, whichever reader it is. Only a server busy for half an hour without a break,
// whatever its Retry-After says, has its answer handed on. A 500 is the server's own
// error and goes to the reader at once.
//
// A transfer ends when it is whole, when its peer falls silent or sends too slowly, or
// when its owner ends it: never because the one who asks for it asks seldom (a page
// with a long cycle). It belongs to the page it was started for, or to a job of the
// program (below). At a view change the page's transfers, and their busy waits, end at
// once: nobody asks for them any more, and they would keep the connection the next
// page's files need. A job's end ends what it left under way. Main worker thread only.
#include <cstdint>
#include <functional>
#include <string>

struct StreamRequest;

// The seconds a busy answer asks to be waited for before the same request is asked
// again (its Retry-After, five without one, at most ten minutes); 0 for any other.
int32_t XFER_busyWaitS(int32_t status, int32_t retryAfter);

// The owner a transfer starts for now: the view generation of the page, inside a
// job's step that job's own tag (-1 or below XFER_NEXT_PAGE: the program's work), or
// XFER_NEXT_PAGE inside a NextPageScope.
int64_t XFER_ownerTag();
// The owner of the next page's file while the page shown runs: not the page's (its
// view change does not end it, and it goes before the page's own lists and pictures),
// nor the program's (a long copy must not hold a page change).
constexpr int64_t XFER_NEXT_PAGE = -2;
constexpr bool XFER_isProgramOwner(int64_t owner) { return owner == -1 || owner < XFER_NEXT_PAGE; }
class NextPageScope {
 public:
  NextPageScope();
  ~NextPageScope();
  NextPageScope(const NextPageScope&) = delete;
  NextPageScope& operator=(const NextPageScope&) = delete;
};

// A stream open in step mode: busy waits, owners and the engine's step. BIS_openStream
// calls it inside a StreamStepScope with the engine's open.
int XFER_openStream(StreamRequest* r, int (*engineOpen)(StreamRequest*));

// One request to a server other than the controller (the audit trail's), in step
// mode: false while its reply is still coming (the same request asked again goes
// on), true with the reply (status, body; 0 or below when none came). It goes through
// the library engine on either setting: the own engine's stream client speaks for the
// controller, with its cookies and logins.
struct XferRequest {
  std::string url;  // absolute http(s) URL
  int32_t method;   // HttpMethod
  std::string body;
  const char* contentType = nullptr;
};
struct HttpReply;
bool XFER_request(const XferRequest& request, HttpReply* reply);

// The page's reader gives up what it asked for (an HD-Log load stopped by the
// operator): the page's transfers under way and its busy waits end now, not at the
// view change. A reader of the page that still asks begins its transfer anew.
void XFER_endPageTransfers();

// Once a cycle on the worker (the page run's cycle): ends the page's transfers after a
// view change, then gives each job its step.
void XFER_cycle();

// Work of the program that exchanges with peers across cycles (a copy of the file
// commander, a batch of the audit trail). Its step runs once a cycle, inside a
// StreamStepScope, as the program's (a view change does not end it), until it answers
// true; the first step runs at once. What it left under way then ends with it. A step opens its streams as readers do and answers
// false while one is pending.
void XFER_startJob(const std::string& name, std::function<bool()> step);
// Jobs not yet ended.
int32_t XFER_jobCount();
// Steps the jobs until they end or `mostMs` have passed (the program's end, tests);
// true when none is left.
bool XFER_finishJobs(int32_t mostMs);

// Forgets busy waits and jobs (tests; program end).
void XFER_reset();
