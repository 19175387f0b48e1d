// Local time and wall milliseconds from the program's one clock.
#include <ctime>

#include "core/clock.h"
#include "core/os_files.h"

const std::tm* OS_localTimeNow() {
  thread_local std::tm result;
  std::time_t now = static_cast<std::time_t>(CLK_now());
  localtime_r(&now, &result);
  return &result;
}

int64_t OS_timeMs() { return CLK_wallMs(); }
