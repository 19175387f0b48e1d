/*
 * Holds the trace word, zero until the environment text gives a number in decimal, octal or 0x
 * form to store.
 */
#include "core/trace.h"

#include <cstdlib>

std::atomic<uint32_t> traceFlags{0};

uint32_t TRACE_initFromEnvironment() {
  const char* text = std::getenv("LUMAVIEW_TRACE");
  if (text == nullptr || *text == '\0') return traceFlags.load();
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 0);
  if (end != text) traceFlags.store(static_cast<uint32_t>(value));
  return traceFlags.load();
}
