#include "net/stream_steps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/body_spool.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "net/file_fetch.h"
#include "net/http_limits.h"
#include "net/srvr_client.h"
#include "net/sock.h"
#include "net/transfers.h"
#include "platform/os_socket.h"

namespace {

constexpr int kHeadBufferSize = 1024;
// Reply bytes held while no head has ended (interim heads one after the other).
constexpr size_t kHeadBytesMax = 65536;

struct Transfer {
  std::string key, path;
  bool head = false;  // a HEAD: its reply has no body, whatever length it names
  int slot = 0;
  SocketHandle socket = -1;
  HttpReplyInfo info{};
  HttpByteRange range{-1, -1, 0, 0};
  std::string raw;  // reply bytes while its head has not ended
  bool headDone = false;
  int status = 0;
  BodySpool body;  // a large file goes to a temporary file, not into memory
  int64_t startedAt = 0, lastByteAt = 0;
  // Bytes of the current progress window and where it began.
  int64_t windowAt = 0, windowBytes = 0;
  bool timedOut = false;
  int32_t deadlineMs = 0;
  int32_t headWaitMs = 0;  // silence allowed before the head has come
  int64_t owner = -1;      // the page it was started for, -1 the program
};

std::vector<std::unique_ptr<Transfer>> transfers;

enum class Step { Pending, Done, Failed };

void drop(size_t index) {
  Transfer& t = *transfers[index];
  HttpConnSlot* s = SRVR_slot(t.slot);
  if (s != nullptr && s->inUse != 0 && s->socket == t.socket) SRVR_closeSlot(t.slot);
  transfers.erase(transfers.begin() + static_cast<std::ptrdiff_t>(index));
}

// The reply's head once it has ended: false while it has not. The bytes are read
// again from the start at each look, so interim heads and a head in pieces are
// taken as the blocking read takes them.
bool lookAtHead(Transfer& t, HttpConnSlot* s, Step* outcome) {
  char buffer[kHeadBufferSize + 1];
  size_t offset = 0;
  const SockReceive fromHeld = [&](char* into, int room, int* error) {
    if (offset >= t.raw.size()) {
      *error = wsa::TimedOut;
      return 0;
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(room), t.raw.size() - offset);
    std::memcpy(into, t.raw.data() + offset, n);
    offset += n;
    *error = 0;
    return static_cast<int>(n);
  };
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  const int got = SRVR_readResponseHeadFrom(s, buffer, kHeadBufferSize, &body, &bodyBytes, &status, fromHeld);
  if (body == nullptr) {
    if (got < kHeadBufferSize - 1 && t.raw.size() <= kHeadBytesMax) return false;
    LOG_error(0, "Failed to load %s: no end of the reply head (%d bytes read)\n", t.path.c_str(), got);
    *outcome = Step::Failed;
    return true;
  }
  t.headDone = true;
  t.windowAt = CLK_tickMs();
  t.windowBytes = 0;
  t.status = status;
  if (status <= 0) {
    *outcome = Step::Failed;  // a head no reader takes alike (logged)
    return true;
  }
  if (!(status == 200 || (status == 206 && t.info.range != nullptr))) {
    std::string first = LOG_excerpt(buffer, std::strcspn(buffer, "\r\n"));
    // A range past the end and a busy server are answers the service or the reader
    // handles; a file unchanged since the copy its reader holds is the answer asked for.
    if (status == 416 || XFER_busyWaitS(status, 0) > 0)
      LOG_print(1, "%s\n", first.c_str());
    else if (status != 304)
      LOG_error(0, "%s\n", (first + " " + t.path).c_str());
    *outcome = Step::Failed;
    return true;
  }
  FETCH_noteValidators(std::string(buffer, static_cast<size_t>(body - buffer)), &t.info);
  if (s->hasLength != 0)
    t.info.contentLength = s->contentLength;
  else if (s->chunked != 0)
    t.info.chunked = 1;
  s->bodyReceived = bodyBytes;
  t.body.clear();
  if (!t.body.append(body, static_cast<size_t>(bodyBytes))) {
    *outcome = Step::Failed;
    return true;
  }
  // Bytes behind what the head's read took are body bytes as they came.
  std::string rest = t.raw.substr(offset);
  t.raw.clear();
  t.raw.shrink_to_fit();
  if (!rest.empty()) {
    const int32_t n = SRVR_takeReceived(t.slot, reinterpret_cast<uint8_t*>(rest.data()), static_cast<int32_t>(rest.size()));
    if (n < 0) {
      *outcome = Step::Failed;
      return true;
    }
    if (!t.body.append(rest.data(), static_cast<size_t>(n))) {
      *outcome = Step::Failed;
      return true;
    }
  }
  *outcome = Step::Pending;
  return true;
}

bool bodyWhole(const HttpConnSlot& s) {
  if (s.failed != 0) return false;
  if (s.chunked != 0) return s.decoder.lastChunkSeen != 0;
  if (s.hasLength != 0) return s.bodyReceived >= s.contentLength;
  return s.peerClosed != 0;
}

Step step(Transfer& t, int64_t until) {
  std::vector<uint8_t> block(16384);
  for (bool first = true;; first = false) {
    HttpConnSlot* s = SRVR_slot(t.slot);
    // The client was reset under the transfer (a new start page, a reconnection).
    if (s == nullptr || s->inUse == 0 || s->socket != t.socket) {
      LOG_print(0, " Transfer of %s: the connection was closed\n", LOG_excerpt(t.path).c_str());
      return Step::Failed;
    }
    if (t.headDone && (t.head || bodyWhole(*s))) return Step::Done;
    if (!first && CLK_tickMs() >= until) return Step::Pending;
    // Bytes that came while nobody asked are read before the peer is judged: the time
    // between two asks is the reader's, not the peer's.
    OsSocketReady ready{};
    if (OS_socketWait(t.socket, true, false, 0, false, &ready) == 0) {
      const int64_t now = CLK_tickMs();
      t.timedOut = true;
      if (!t.headDone && now - t.startedAt > t.deadlineMs) {
        LOG_print(1, "No complete reply within %d ms (%d bytes of the body read)\n", t.deadlineMs,
                  static_cast<int32_t>(t.body.size()));
        return Step::Failed;
      }
      if (t.headDone && now - t.windowAt >= STRM_PROGRESS_WINDOW_MS) {
        if (t.windowBytes < STRM_MIN_WINDOW_BYTES) {
          LOG_print(1, "Reply slower than %lld bytes in %lld s, transfer given up (%d bytes of the body read): %s\n",
                    static_cast<long long>(STRM_MIN_WINDOW_BYTES), static_cast<long long>(STRM_PROGRESS_WINDOW_MS / 1000),
                    static_cast<int32_t>(t.body.size()), LOG_excerpt(t.path).c_str());
          return Step::Failed;
        }
        t.windowAt = now;
        t.windowBytes = 0;
      }
      // A server may take its time to begin the reply, as a request's head read allows;
      // once the body comes, a receive time-out of silence ends it.
      const int32_t silence = t.headDone ? SOCK_recvTimeoutMs() : t.headWaitMs;
      if (now - t.lastByteAt > silence) {
        LOG_print(1, "No reply byte within %d ms, transfer given up (%d bytes of the body read): %s\n", silence,
                  static_cast<int32_t>(t.body.size()), LOG_excerpt(t.path).c_str());
        return Step::Failed;
      }
      t.timedOut = false;
      const auto wait = static_cast<int32_t>(std::clamp<int64_t>(until - now, 0, STRM_SLICE_MS));
      if (OS_socketWait(t.socket, true, false, wait, false, &ready) == 0) {
        if (CLK_tickMs() >= until) return Step::Pending;
        continue;
      }
    }
    if (!t.headDone) {
      int error = 0;
      const int n = SOCK_recvWithin(t.socket, block.data(), static_cast<int>(block.size()), 1, &error);
      if (n <= 0) {
        if (n == 0 && error == wsa::TimedOut) continue;
        LOG_print(1, "Failed to load %s: the connection ended before the reply head\n", LOG_excerpt(t.path).c_str());
        return Step::Failed;
      }
      t.lastByteAt = CLK_tickMs();
      t.windowBytes += n;
      t.raw.append(reinterpret_cast<char*>(block.data()), static_cast<size_t>(n));
      Step outcome = Step::Pending;
      if (lookAtHead(t, s, &outcome) && outcome != Step::Pending) return outcome;
      continue;
    }
    // The wait is done: the read takes what is there.
    const int32_t saved = s->receiveWaitMs;
    s->receiveWaitMs = 1;
    const int32_t before = s->bodyReceived;
    const int32_t n = SRVR_recv(t.slot, block.data(), static_cast<int32_t>(block.size()));
    s->receiveWaitMs = saved;
    if (n < 0) return Step::Failed;
    if (n == 0) {
      if (s->bodyReceived != before) {
        t.lastByteAt = CLK_tickMs();
        t.windowBytes += s->bodyReceived - before;
      }
      // The end of the stream: whole only by the body's own framing.
      if (s->peerClosed != 0 || s->failed != 0 || bodyWhole(*s)) return bodyWhole(*s) ? Step::Done : Step::Failed;
      continue;
    }
    t.lastByteAt = CLK_tickMs();
    t.windowBytes += n;
    if (t.body.size() + n > SPOOL_MOST_BYTES) {
      LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(SPOOL_MOST_BYTES),
                LOG_excerpt(t.path).c_str());
      return Step::Failed;
    }
    if (!t.body.append(reinterpret_cast<char*>(block.data()), static_cast<size_t>(n))) return Step::Failed;
  }
}

// Starts the request: false when it could not be sent (logged as BIS_open logs it).
bool start(Transfer& t, StreamRequest* r) {
  SRVR_closeAll();
  t.slot = SRVR_connect(r->server, &t.info);
  if (t.slot == 0) return false;
  HttpConnSlot* s = SRVR_slot(t.slot);
  t.socket = s->socket;
  char buffer[kHeadBufferSize + 1];
  const char* extra = r->extraHeaders;
  SRVR_WriteGetHeader(t.slot, r->method != nullptr ? r->method : "GET", r->base, r->path != nullptr ? r->path : "",
                      extra, extra != nullptr ? static_cast<int>(std::strlen(extra)) : 0, buffer, kHeadBufferSize);
  if (!SRVR_isSlotOpen(t.slot)) return false;
  t.startedAt = t.lastByteAt = t.windowAt = CLK_tickMs();
  t.headWaitMs = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  // A file's transfer has the time a file download has.
  HttpReplyScope file(0, true);
  t.deadlineMs = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  return true;
}

// Hands the finished transfer to the caller: 0 with the body as a memory stream.
int finish(Transfer& t, StreamRequest* r, HttpReplyInfo* info, Step outcome) {
  HttpByteRange* range = info->range;
  *info = t.info;
  info->range = range;
  if (range != nullptr) *range = t.range;
  if (info->status == 0) info->status = t.status;
  // A body that broke off is no reply, as the library engine has it: no status that
  // would have it asked again at once, or taken for a file that is not there.
  if (outcome != Step::Done && ((t.headDone && t.status > 0 && t.raw.empty() &&
                                  (t.status == 200 || (t.status == 206 && t.info.range != nullptr))) ||
                                 t.timedOut))
    info->status = -1;
  if (outcome != Step::Done) return -1;
  if (t.info.gzip != 0) {
    // A packed body is inflated in memory: no more of it than a reply may bring.
    std::string packed;
    if (t.body.size() > HTTP_maxBodyBytes()) {
      LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(HTTP_maxBodyBytes()),
                LOG_excerpt(t.path).c_str());
      return -1;
    }
    t.body.forEach([&packed](const char* data, size_t n) {
      packed.append(data, n);
      return true;
    });
    const int result = SRVR_openInflatedBody(r, packed);
    if (result != 0) LOG_error(0, " Failed to download file:\n %s\n", t.path.c_str());
    return result;
  }
  if (cfg.export_en != 0) {
    SRVR_writeExportCopy(t.path.c_str(), [&t](FILE* copy) {
      return t.body.forEach([copy](const char* data, size_t n) { return std::fwrite(data, 1, n, copy) == n; });
    });
  }
  if (t.body.spooled()) {
    const FileHandle stream = t.body.openFileStream();
    if (stream == 0) {
      LOG_error(-5, "%s", "Failed to open BIS, BIS_open()!\n");
      return -5;
    }
    r->handle = stream;
    return 0;
  }
  const std::string& held = t.body.memory();
  FileHandle stream = FS_openMemoryStream(nullptr);
  if (stream == 0 || (!held.empty() && FS_chainAppend(stream, held.data(), static_cast<int32_t>(held.size())) == nullptr)) {
    if (stream != 0) FS_close(stream);
    LOG_error(-5, "%s", "Failed to open BIS, BIS_open()!\n");
    return -5;
  }
  BIS_rewindMemoryStream(stream);
  r->handle = stream;
  return 0;
}

}  // namespace

std::string STRM_requestKey(const StreamRequest& r) {
  std::string key;
  for (const char* part : {r.server, r.base, r.path, r.method, r.extraHeaders}) {
    key += part != nullptr ? part : "";
    key += '\n';
  }
  const HttpByteRange* range = r.replyInfo != nullptr ? r.replyInfo->range : nullptr;
  if (range != nullptr) key += std::to_string(range->start) + "-" + std::to_string(range->end);
  return key;
}

int STRM_openOwn(StreamRequest* r) {
  HttpReplyInfo* info = r->replyInfo != nullptr ? r->replyInfo : &lastReplyInfo;
  const int64_t now = CLK_tickMs();
  const std::string key = STRM_requestKey(*r);
  auto found = std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) { return t->key == key; });
  if (found == transfers.end()) {
    const int64_t owner = XFER_ownerTag();
    // The page's leaving: the next page's file goes before the lists and pictures of
    // the page shown, which are asked for again once it has come.
    if (owner == XFER_NEXT_PAGE) STRM_dropUnless([](int64_t other) { return other < 0; });
    // The program's work and the page's (the next page's too) have turns of their own.
    const bool program = XFER_isProgramOwner(owner);
    const auto underWay = std::count_if(transfers.begin(), transfers.end(), [program](const auto& t) {
      return XFER_isProgramOwner(t->owner) == program;
    });
    if (underWay >= STRM_MAX_TRANSFERS) {
      // Its turn comes when one under way has ended.
      HttpByteRange* range = info->range;
      *info = HttpReplyInfo{};
      info->range = range;
      info->status = HTTP_STATUS_PENDING;
      return BIS_PENDING;
    }
    auto t = std::make_unique<Transfer>();
    t->key = key;
    t->owner = XFER_ownerTag();
    t->path = r->path != nullptr ? r->path : "";
    t->head = r->method != nullptr && std::strcmp(r->method, "HEAD") == 0;
    if (info->range != nullptr) {
      t->range = *info->range;
      t->info.range = &t->range;
    }
    const bool started = start(*t, r);
    transfers.push_back(std::move(t));
    if (!started) {
      Transfer& failed = *transfers.back();
      failed.status = failed.info.status;
      const int result = finish(failed, r, info, Step::Failed);
      drop(transfers.size() - 1);
      return result;
    }
    found = transfers.end() - 1;
  }
  Transfer& t = **found;
  const Step outcome = step(t, now + STRM_SLICE_MS);
  if (outcome == Step::Pending) {
    HttpByteRange* range = info->range;
    *info = HttpReplyInfo{};
    info->range = range;
    info->status = HTTP_STATUS_PENDING;
    return BIS_PENDING;
  }
  const int result = finish(t, r, info, outcome);
  drop(static_cast<size_t>(found - transfers.begin()));
  return result;
}

void STRM_dropUnless(const std::function<bool(int64_t owner)>& keep, const char* why) {
  for (size_t i = transfers.size(); i-- > 0;) {
    if (keep(transfers[i]->owner)) continue;
    LOG_print(0, " Transfer of %s no longer asked for (%s), dropped\n", LOG_excerpt(transfers[i]->path).c_str(), why);
    drop(i);
  }
}

void STRM_reset() {
  while (!transfers.empty()) drop(transfers.size() - 1);
}
