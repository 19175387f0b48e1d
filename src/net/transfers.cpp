#include "net/transfers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "net/http_limits.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/stream_steps.h"
#include "platform/os_inet.h"

namespace {

constexpr int32_t kBusyWaitS = 5;
constexpr int32_t kLongestBusyWaitS = 600;
// A server busy for so long without a break has its answer handed to the reader,
// whatever its Retry-After said.
constexpr int64_t kLongestBusyMs = 30 * 60 * 1000;

// A request a busy server asked to be waited for: asked again from `until` on. It is
// kept while the request is asked again, so that its start holds across the waits.
struct BusyWait {
  std::string key;
  int64_t until = 0;
  int64_t owner = -1;
  int64_t since = 0;  // the first busy answer of the run
};

struct Job {
  std::string name;
  std::function<bool()> step;
  int64_t owner = -1;  // its transfers' owner tag
};

struct State {
  std::vector<BusyWait> busy;
  std::list<Job> jobs;
  int64_t generation = -1;
  // Inside a job's step: what it starts is that job's, the program's.
  int32_t programDepth = 0;
  int64_t programOwner = -1;
  // Jobs' tags go down from below the next page's.
  int64_t nextJobOwner = XFER_NEXT_PAGE - 1;
  // Inside a NextPageScope: what it starts is the next page's.
  int32_t nextPageDepth = 0;
};
State state;

class ProgramWork {
 public:
  explicit ProgramWork(int64_t owner) : saved_(state.programOwner) {
    ++state.programDepth;
    state.programOwner = owner;
  }
  ~ProgramWork() {
    --state.programDepth;
    state.programOwner = saved_;
  }
  ProgramWork(const ProgramWork&) = delete;
  ProgramWork& operator=(const ProgramWork&) = delete;

 private:
  int64_t saved_;
};

// A job has ended (whole, failed or ended by its owner): what it left under way, and
// its busy waits, end with it.
void endJobTransfers(int64_t owner) {
  STRM_dropUnless([owner](int64_t o) { return o != owner; }, "its work ended");
  OS_inetDropHeld([owner](int64_t o) { return o == owner; }, "its work ended");
  std::erase_if(state.busy, [owner](const BusyWait& w) { return w.owner == owner; });
}

// Runs a job's step as the program's work; true when the job has ended.
bool stepJob(Job& job) {
  bool ended = false;
  {
    StreamStepScope stepping;
    ProgramWork program(job.owner);
    ended = job.step();
  }
  if (ended) endJobTransfers(job.owner);
  return ended;
}

bool isPageOf(int64_t owner, int64_t generation) { return owner < 0 || owner == generation; }

// After a view change the transfers and waits of the pages before end: nobody asks
// for them any more.
void dropLeftPages() {
  const int64_t generation = SRVR_pageHooks().viewGeneration();
  if (generation == state.generation) return;
  state.generation = generation;
  STRM_dropUnless([generation](int64_t owner) { return isPageOf(owner, generation); });
  OS_inetDropHeld([generation](int64_t owner) { return !isPageOf(owner, generation); });
  std::erase_if(state.busy, [generation](const BusyWait& w) { return !isPageOf(w.owner, generation); });
}

void setPending(HttpReplyInfo* info, int32_t retryAfterS) {
  HttpByteRange* range = info->range;
  *info = HttpReplyInfo{};
  info->range = range;
  info->status = HTTP_STATUS_PENDING;
  info->retryAfter = retryAfterS;
}

}  // namespace

int32_t XFER_busyWaitS(int32_t status, int32_t retryAfter) {
  // A 500 is the server's own error (a file it cannot open), told to the reader.
  if (status != 429 && status != 503) return 0;
  return std::clamp(retryAfter >= 1 ? retryAfter : kBusyWaitS, 1, kLongestBusyWaitS);
}

int64_t XFER_ownerTag() {
  if (state.programDepth > 0) return state.programOwner;
  return state.nextPageDepth > 0 ? XFER_NEXT_PAGE : SRVR_pageHooks().viewGeneration();
}

NextPageScope::NextPageScope() { ++state.nextPageDepth; }
NextPageScope::~NextPageScope() { --state.nextPageDepth; }

int XFER_openStream(StreamRequest* r, int (*engineOpen)(StreamRequest*)) {
  HttpReplyInfo* info = r->replyInfo != nullptr ? r->replyInfo : &lastReplyInfo;
  dropLeftPages();
  const int64_t now = CLK_tickMs();
  const std::string key = STRM_requestKey(*r);
  const auto waitOf = [&key] {
    return std::find_if(state.busy.begin(), state.busy.end(), [&](const BusyWait& w) { return w.key == key; });
  };
  if (auto waiting = waitOf(); waiting != state.busy.end() && now < waiting->until) {
    setPending(info, static_cast<int32_t>((waiting->until - now + 999) / 1000));
    return BIS_PENDING;
  }
  const int result = engineOpen(r);
  if (result == BIS_PENDING) return result;
  const int32_t waitS = XFER_busyWaitS(info->status, info->retryAfter);
  auto waiting = waitOf();
  if (waitS == 0) {
    if (waiting != state.busy.end()) state.busy.erase(waiting);
    return result;
  }
  const int64_t since = waiting != state.busy.end() ? waiting->since : now;
  if (now - since >= kLongestBusyMs) {
    state.busy.erase(waiting);
    LOG_print(1, " HTTP %d: %s busy for %lld min, given up\n", info->status,
              LOG_excerpt(r->path != nullptr ? r->path : "").c_str(), static_cast<long long>((now - since) / 60000));
    return result;
  }
  if (r->handle != 0) {
    BIS_close(r);
  }
  // The last wait ends with the bound: the answer then is the reader's.
  const int64_t until = std::min(now + int64_t{waitS} * 1000, since + kLongestBusyMs);
  LOG_print(0, " HTTP %d (Retry-After %d): %s asked again in %d s\n", info->status, info->retryAfter,
            LOG_excerpt(r->path != nullptr ? r->path : "").c_str(), waitS);
  if (waiting != state.busy.end())
    waiting->until = until;
  else
    state.busy.push_back(BusyWait{key, until, XFER_ownerTag(), since});
  setPending(info, static_cast<int32_t>((until - now + 999) / 1000));
  return BIS_PENDING;
}

bool XFER_request(const XferRequest& q, HttpReply* reply) {
  dropLeftPages();
  *reply = HttpReply{};
  InetRequest r{};
  r.url = q.url.c_str();
  r.method = q.method;
  r.body = q.body.empty() ? nullptr : q.body.data();
  r.bodyLength = static_cast<int32_t>(q.body.size());
  r.contentType = q.contentType;
  const std::string key = q.url + "\n" + std::to_string(q.method) + "\n" + std::to_string(q.body.size());
  r.resumeKey = key.c_str();
  r.holdOwner = XFER_ownerTag();
  r.sinkContext = reply;
  r.sink = [](void* context, const char* data, int32_t count) {
    return INET_appendBody(static_cast<HttpReply*>(context), data, count);
  };
  INET_request(&r);
  if (r.status == HTTP_STATUS_PENDING) {
    std::free(reply->data);
    *reply = HttpReply{};
    return false;
  }
  reply->status = r.status;
  // A body as the server meant it, as the engine's other callers have it.
  if (r.gzip != 0 && reply->data != nullptr && !INET_gunzipInPlace(reply, HTTP_maxBodyBytes())) {
    LOG_print(1, "gzip body of %s cannot be inflated\n", LOG_excerpt(q.url).c_str());
    std::free(reply->data);
    *reply = HttpReply{.status = -1, .length = 0, .data = nullptr};
  }
  return true;
}

void XFER_endPageTransfers() {
  STRM_dropUnless([](int64_t owner) { return owner < 0; }, "its reader gave it up");
  OS_inetDropHeld([](int64_t owner) { return owner >= 0; }, "its reader gave it up");
  std::erase_if(state.busy, [](const BusyWait& w) { return w.owner >= 0; });
}

void XFER_cycle() {
  dropLeftPages();
  for (auto it = state.jobs.begin(); it != state.jobs.end();) {
    if (stepJob(*it))
      it = state.jobs.erase(it);
    else
      ++it;
  }
}

void XFER_startJob(const std::string& name, std::function<bool()> step) {
  Job job{name, std::move(step), state.nextJobOwner--};
  // Its first step at once: a prompt peer's work ends here, as it always did.
  if (stepJob(job)) return;
  state.jobs.push_back(std::move(job));
}

int32_t XFER_jobCount() { return static_cast<int32_t>(state.jobs.size()); }

bool XFER_finishJobs(int32_t mostMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mostMs);
  while (!state.jobs.empty() && std::chrono::steady_clock::now() < end) {
    XFER_cycle();
    if (!state.jobs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return state.jobs.empty();
}

void XFER_reset() {
  state.busy.clear();
  state.jobs.clear();
  state.generation = -1;
}
