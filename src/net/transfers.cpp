#include "net/transfers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
// A server busy for so long without a break has its answer handed to the reader.
constexpr int64_t kLongestBusyMs = 30 * 60 * 1000;

// A request a busy server asked to be waited for: asked again from `until` on.
struct BusyWait {
  std::string key;
  int64_t until = 0;
  int64_t owner = -1;
  int64_t askedAt = 0;
  int64_t since = 0;  // the first busy answer of the run
};

// A file, not a program's answer (a CGI with a query), for whose server a 500 is busy.
bool namesAFile(const StreamRequest& r) { return r.path == nullptr || std::strchr(r.path, '?') == nullptr; }

struct Job {
  std::string name;
  std::function<bool()> step;
};

struct State {
  std::vector<BusyWait> busy;
  std::list<Job> jobs;
  int64_t generation = -1;
  // Inside a job's step: what it starts is the program's.
  int32_t programDepth = 0;
  // Inside a NextPageScope: what it starts is the next page's.
  int32_t nextPageDepth = 0;
};
State state;

class ProgramWork {
 public:
  ProgramWork() { ++state.programDepth; }
  ~ProgramWork() { --state.programDepth; }
  ProgramWork(const ProgramWork&) = delete;
  ProgramWork& operator=(const ProgramWork&) = delete;
};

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
  // A server error is taken as a busy one: the file is there, the server could not
  // give it now (a controller's web server restarting answers so for a moment).
  if (status != 429 && status != 503 && status != 500) return 0;
  return std::clamp(retryAfter >= 1 ? retryAfter : kBusyWaitS, 1, kLongestBusyWaitS);
}

int64_t XFER_ownerTag() {
  if (state.programDepth > 0) return -1;
  return state.nextPageDepth > 0 ? XFER_NEXT_PAGE : SRVR_pageHooks().viewGeneration();
}

NextPageScope::NextPageScope() { ++state.nextPageDepth; }
NextPageScope::~NextPageScope() { --state.nextPageDepth; }

int XFER_openStream(StreamRequest* r, int (*engineOpen)(StreamRequest*)) {
  HttpReplyInfo* info = r->replyInfo != nullptr ? r->replyInfo : &lastReplyInfo;
  dropLeftPages();
  const int64_t now = CLK_tickMs();
  const std::string key = STRM_requestKey(*r);
  // A wait nobody asks for again (its reader gave up) goes.
  std::erase_if(state.busy, [now](const BusyWait& w) { return now - w.askedAt > STRM_ABANDON_MS && now >= w.until; });
  auto waiting = std::find_if(state.busy.begin(), state.busy.end(), [&](const BusyWait& w) { return w.key == key; });
  int64_t since = now;
  if (waiting != state.busy.end()) {
    if (now < waiting->until) {
      waiting->askedAt = now;
      setPending(info, static_cast<int32_t>((waiting->until - now + 999) / 1000));
      return BIS_PENDING;
    }
    since = waiting->since;
    state.busy.erase(waiting);
  }
  const int result = engineOpen(r);
  if (result == BIS_PENDING) return result;
  const bool busyFile = info->status != 500 || namesAFile(*r);
  const int32_t waitS = busyFile ? XFER_busyWaitS(info->status, info->retryAfter) : 0;
  if (waitS == 0) return result;
  if (now - since > kLongestBusyMs) {
    LOG_print(1, " HTTP %d: %s busy for %lld min, given up\n", info->status,
              LOG_excerpt(r->path != nullptr ? r->path : "").c_str(), static_cast<long long>((now - since) / 60000));
    return result;
  }
  if (r->handle != 0) {
    BIS_close(r);
  }
  LOG_print(0, " HTTP %d (Retry-After %d): %s asked again in %d s\n", info->status, info->retryAfter,
            LOG_excerpt(r->path != nullptr ? r->path : "").c_str(), waitS);
  state.busy.push_back(BusyWait{key, now + int64_t{waitS} * 1000, XFER_ownerTag(), now, since});
  setPending(info, waitS);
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

void XFER_cycle() {
  dropLeftPages();
  StreamStepScope stepping;
  ProgramWork program;
  for (auto it = state.jobs.begin(); it != state.jobs.end();) {
    if (it->step())
      it = state.jobs.erase(it);
    else
      ++it;
  }
}

void XFER_startJob(const std::string& name, std::function<bool()> step) {
  {
    // Its first step at once: a prompt peer's work ends here, as it always did.
    StreamStepScope stepping;
    ProgramWork program;
    if (step()) return;
  }
  state.jobs.push_back(Job{name, std::move(step)});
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
