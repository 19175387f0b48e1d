/*
 * The file-level values hold the limits in force; scope objects overwrite them and restore the
 * former ones when destroyed, so scopes must end in reverse order of creation. The functions
 * compute from these values at each call.
 */
#include "net/http_limits.h"

#include <algorithm>

#include "core/ramdisk.h"

namespace {

constexpr int32_t kReceiveTimeoutsPerRequest = 6;
constexpr int32_t kFileDeadlineMs = 60000;

int64_t scopeBytes = 0;  // 0: what the RAM disk can take
bool scopeFile = false;
int32_t scopeMostMs = 0;  // 0: no cap

}  // namespace

int64_t HTTP_maxBodyBytes() {
  int64_t disk = static_cast<int64_t>(RD_getPoolSize());
  if (disk <= 0) disk = RD_DEFAULT_POOL_BYTES;
  // Lengths are int32 in both engines and their replies.
  int64_t limit = scopeBytes > 0 ? scopeBytes : disk;
  return std::min<int64_t>(limit, INT32_MAX - 1);
}

bool HTTP_isFileDownload() { return scopeFile; }

int32_t HTTP_requestDeadlineMs(int32_t connectTimeoutMs, int32_t receiveTimeoutMs) {
  // Summed in 64 bits, since six large time-outs would overflow int32.
  int64_t ms = static_cast<int64_t>(std::max(connectTimeoutMs, 0)) +
               static_cast<int64_t>(std::max(receiveTimeoutMs, 0)) * kReceiveTimeoutsPerRequest;
  if (scopeFile) ms = std::max<int64_t>(ms, kFileDeadlineMs);
  // Applied after the one-minute floor, so the cap wins: a file download capped at 3000 gets 3000
  // ms, not 60000.
  if (scopeMostMs > 0) ms = std::min<int64_t>(ms, scopeMostMs);
  return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

HttpReplyScope::HttpReplyScope(int64_t maxBodyBytes, bool fileDownload) : savedBytes_(scopeBytes), savedFile_(scopeFile) {
  if (maxBodyBytes > 0) scopeBytes = maxBodyBytes;
  // Replaced even by false, so a nested scope can lift an outer download's floor.
  scopeFile = fileDownload;
}

HttpReplyScope::~HttpReplyScope() {
  scopeBytes = savedBytes_;
  scopeFile = savedFile_;
}

HttpDeadlineScope::HttpDeadlineScope(int32_t mostMs) : savedMs_(scopeMostMs) {
  // A cap of 5000 inside one of 3000 leaves 3000.
  if (mostMs > 0 && (scopeMostMs == 0 || mostMs < scopeMostMs)) scopeMostMs = mostMs;
}

HttpDeadlineScope::~HttpDeadlineScope() { scopeMostMs = savedMs_; }
