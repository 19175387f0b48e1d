#include "net/file_fetch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "net/http_types.h"
#include "net/net_hooks.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "net/stream_steps.h"
#include "net/transfers.h"
#include "platform/os_inet.h"

namespace {

enum class State {
  Coming,  // its transfer goes on
  Whole,   // came, not yet taken by the file layer
  Failed,  // ended without the file, not yet told to the file layer
  Kept,    // taken; its bytes stay for the next visit
};

struct Fetch {
  std::string server, base, path;
  State state = State::Coming;
  bool keep = false;
  std::string bytes;  // whole (or kept) bytes
  std::string etag, lastModified;
  std::string extraHeaders;  // the validators asked with
  int32_t status = 0;
  int64_t owner = -1;  // the view generation it is fetched for
  int64_t usedAt = 0;
  int64_t endedAt = 0;  // when it became whole or failed
};

struct FetchState {
  std::vector<Fetch> files;
  int64_t generation = -1;
  size_t next = 0;  // the file FETCH_cycle steps first
};
FetchState fetches;

// The request as the file layer's load makes it: a name from the root is the
// server's, any other lies in the page's folder.
void requestOf(const char* name, std::string* base, std::string* path) {
  *path = name;
  *base = NET_hooks().pageFolder();
  if (!path->empty() && (*path)[0] == '/') {
    path->erase(0, path->find_first_not_of('/'));
    base->clear();
  }
}

Fetch* find(const std::string& base, const std::string& path) {
  const std::string server = SRVR_currentHostText();
  auto it = std::find_if(fetches.files.begin(), fetches.files.end(), [&](const Fetch& f) {
    return f.path == path && f.base == base && f.server == server;
  });
  return it == fetches.files.end() ? nullptr : &*it;
}

bool canStep() {
  // The engines whose streams go on across cycles: the library's, and the own one
  // where it may speak plainly.
  if ((cfg.mfc_http_en & 3) == 3) return true;
  return cfg.mfc_http_en == 0 && (cfg.optionBits & server_flags::Https) == 0;
}

int64_t keptBytes() {
  int64_t n = 0;
  for (const Fetch& f : fetches.files)
    if (f.state == State::Kept) n += static_cast<int64_t>(f.bytes.size());
  return n;
}

// The kept bytes within FETCH_KEPT_MOST_BYTES, those used longest ago leaving first.
void keepBound() {
  for (int64_t total = keptBytes(); total > FETCH_KEPT_MOST_BYTES;) {
    auto oldest = fetches.files.end();
    for (auto it = fetches.files.begin(); it != fetches.files.end(); ++it)
      if (it->state == State::Kept && (oldest == fetches.files.end() || it->usedAt < oldest->usedAt)) oldest = it;
    if (oldest == fetches.files.end()) return;
    total -= static_cast<int64_t>(oldest->bytes.size());
    fetches.files.erase(oldest);
  }
}

// A file nobody takes any more: false when it goes, true when its bytes stay kept
// (a picture that had come, whole or kept and being asked again).
bool keepOnly(Fetch& f) {
  const bool haveBytes = f.state == State::Whole || (f.state == State::Coming && !f.extraHeaders.empty());
  if (!haveBytes || !f.keep || (f.etag.empty() && f.lastModified.empty()) || f.bytes.empty()) return false;
  f.state = State::Kept;
  return true;
}

// After a view change the transfers of the pages before end, and a file not taken
// within FETCH_UNTAKEN_MS is nobody's; kept bytes stay.
void dropLeftPages() {
  const int64_t generation = SRVR_pageHooks().viewGeneration();
  const int64_t now = CLK_tickMs();
  const bool changed = generation != fetches.generation;
  fetches.generation = generation;
  std::erase_if(fetches.files, [&](Fetch& f) {
    if (f.state == State::Kept) return false;
    const bool untaken = (f.state == State::Whole || f.state == State::Failed) && now - f.endedAt > FETCH_UNTAKEN_MS;
    if (!untaken && !(changed && f.owner != generation)) return false;
    return !keepOnly(f);
  });
  keepBound();
}

// One step of the file's transfer; true when it ended.
bool step(Fetch& f) {
  HttpReplyInfo info{};
  StreamRequest r{};
  r.server = f.server.c_str();
  r.path = f.path.c_str();
  r.base = f.base.c_str();
  r.replyInfo = &info;
  r.extraHeaders = f.extraHeaders.empty() ? nullptr : f.extraHeaders.c_str();
  int result;
  {
    StreamStepScope stepping;
    std::optional<NextPageScope> nextPage;
    if (!f.keep) nextPage.emplace();
    // The library engine's own cache answers none of these: the validators are ours.
    const int32_t cache = cfg.mfc_http_cache;
    cfg.mfc_http_cache = 0;
    result = BIS_openStream(&r);
    cfg.mfc_http_cache = cache;
  }
  if (result == BIS_PENDING) return false;
  f.usedAt = f.endedAt = CLK_tickMs();
  if (result == 0 && r.handle != 0) {
    std::string bytes;
    char block[16384];
    for (int32_t n; (n = FS_read(block, sizeof block, r.handle)) > 0;) bytes.append(block, static_cast<size_t>(n));
    BIS_close(&r);
    f.bytes = std::move(bytes);
    f.etag = info.etag;
    f.lastModified = info.lastModified;
    f.status = 200;
    f.state = State::Whole;
    return true;
  }
  BIS_close(&r);
  if (info.status == 304 && !f.extraHeaders.empty()) {
    f.status = 200;
    f.state = State::Whole;  // the kept bytes are the file
    return true;
  }
  f.bytes.clear();
  f.status = info.status;
  f.state = State::Failed;
  return true;
}

}  // namespace

bool FETCH_coming(const char* name, FetchFor what) {
  if (name == nullptr || name[0] == '\0' || FS_isRemoteMode() == 0 || !canStep()) return false;
  // Names of plain characters only: the load encodes the others as the server
  // expects them, the stream would not.
  for (const char* p = name; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) == 0 && std::strchr("._-/~", *p) == nullptr) return false;
  std::string base, path;
  requestOf(name, &base, &path);
  if (path.empty()) return false;
  // A file the load finds held (as it looks: the RAM disk, else a local file but for
  // pages) is read from there.
  const size_t n = path.size();
  const bool ramOnly = n >= 5 && STR_equalNoCase(path.c_str() + n - 5, ".html");
  if (const FileHandle held = RD_open(path.c_str(), "r", ramOnly ? 1 : 0); held >= 0) {
    FS_fileClose(held);
    return false;
  }
  dropLeftPages();
  Fetch* f = find(base, path);
  if (f != nullptr && f->state != State::Kept) return f->state == State::Coming;
  if (f == nullptr) {
    fetches.files.push_back(Fetch{});
    f = &fetches.files.back();
    f->server = SRVR_currentHostText();
    f->base = base;
    f->path = path;
  }
  // A kept file is asked for with its validators: unchanged, its server answers 304.
  f->extraHeaders.clear();
  if (f->state == State::Kept) {
    if (!f->etag.empty()) f->extraHeaders += "If-None-Match: " + f->etag + "\r\n";
    if (!f->lastModified.empty()) f->extraHeaders += "If-Modified-Since: " + f->lastModified + "\r\n";
    if (f->extraHeaders.empty()) f->bytes.clear();
  }
  f->keep = f->keep || what == FetchFor::Picture;
  f->state = State::Coming;
  f->owner = SRVR_pageHooks().viewGeneration();
  f->usedAt = CLK_tickMs();
  // Its first step at once, unless others are under way: from a prompt server the
  // pictures of a page come one after the other in its first frame, from a slow one
  // the frame waits for none of them.
  const bool others = std::any_of(fetches.files.begin(), fetches.files.end(),
                                  [f](const Fetch& g) { return &g != f && g.state == State::Coming; });
  return others || !step(*f);
}

bool FETCH_cycle() {
  dropLeftPages();
  // A slice of the worker's time in all, each file in turn from where the last call
  // stopped: however many come at once, the page's cycle goes on.
  const int64_t until = CLK_tickMs() + STRM_SLICE_MS;
  bool ended = false;
  const size_t n = fetches.files.size();
  for (size_t k = 0; k < n && (k == 0 || CLK_tickMs() < until); ++k) {
    Fetch& f = fetches.files[(fetches.next + k) % n];
    if (f.state != State::Coming) continue;
    fetches.next = (fetches.next + k + 1) % n;
    if (step(f)) ended = true;
  }
  return ended;
}

int FETCH_take(const char* base, const char* path, const char* ramName) {
  if (path == nullptr || ramName == nullptr) return 0;
  Fetch* f = find(base != nullptr ? base : "", path);
  if (f == nullptr || (f->state != State::Whole && f->state != State::Failed)) return 0;
  if (f->state == State::Failed) {
    const int32_t status = f->status;
    std::erase_if(fetches.files, [f](const Fetch& g) { return &g == f; });
    // A redirect or a login the load follows itself, asking as it always did.
    if ((status >= 300 && status < 400) || status == 401 || status == 407) return 0;
    lastReplyInfo.status = status;
    return -1;
  }
  lastReplyInfo.status = 200;
  const int handle = RD_open(ramName, "wb", 1);
  const bool opened = handle >= RD_FILE_HANDLE_BASE;
  const bool stored = opened && !f->bytes.empty() &&
                      RD_write(handle - RD_FILE_HANDLE_BASE, f->bytes.data(), static_cast<int32_t>(f->bytes.size())) ==
                          static_cast<int32_t>(f->bytes.size());
  if (opened) RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  if (opened && !stored) RD_deleteFile(ramName);
  if (opened && !f->bytes.empty() && !stored) LOG_error(0, "RAM disk full: %s not stored\n", ramName);
  if (stored && f->keep && (!f->etag.empty() || !f->lastModified.empty())) {
    f->state = State::Kept;
    f->usedAt = CLK_tickMs();
    keepBound();
  } else {
    std::erase_if(fetches.files, [f](const Fetch& g) { return &g == f; });
  }
  return stored ? 1 : -1;
}

void FETCH_noteValidators(const std::string& head, HttpReplyInfo* info) {
  const auto note = [&head](const char* name, char* into) {
    const std::string value = OS_inetHeaderValue(head, name);
    into[0] = '\0';
    // It goes back in a header line of ours: nothing that would end the line.
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (plain && value.size() < static_cast<size_t>(HTTP_VALIDATOR_SIZE))
      std::memcpy(into, value.c_str(), value.size() + 1);
  };
  note("ETag", info->etag);
  note("Last-Modified", info->lastModified);
}

int64_t FETCH_keptBytes() { return keptBytes(); }
int32_t FETCH_count() { return static_cast<int32_t>(fetches.files.size()); }

void FETCH_reset() { fetches = FetchState{}; }
