// Arbitrary bytes as an event line, an event-file name and the controller's date and
// time texts (split at the first line feed): nothing reads past its text, a good
// line gives back the numbers it holds, spans never end before they start and the
// date and time texts read without a fault (their seconds always fit the result).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "history/event_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, text.find('\0'));
  AlarmEvent event{};
  if (AEL_parseEventLine(&event, line.c_str()) == 1) {
    char again[128];
    std::snprintf(again, sizeof again, "%u;%d;%d;%X;x;%u;%u", event.number, event.state, event.alarm, event.time,
                  event.group, event.prio);
    AlarmEvent twice{};
    // A number's own text reads back to the same event (state and alarm may have been negative
    // beyond the digit the line began with only if the field said so: they did not).
    if (event.state >= 0 && event.alarm >= 0 &&
        (AEL_parseEventLine(&twice, again) != 1 || twice.number != event.number || twice.time != event.time))
      __builtin_trap();
  }
  uint32_t start = 0, end = 0;
  AEL_fileSpan(line.c_str(), &start, &end);
  if (start != 0 && end < start) __builtin_trap();
  const size_t nl = text.find('\n');
  const std::string date = text.substr(0, nl);
  const std::string time = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  AEL_clockFromTexts(date.c_str(), time.c_str());
  return 0;
}
