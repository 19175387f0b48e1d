#pragma once
// A watcher of the drawing layer: when one is installed, every drawing call of
// the GW_ and DRAW_ families reports its name and arguments before it draws,
// with its nesting depth (0 for a call made from outside the drawing code).
// Used to see what a painter asked for; costs one test per call otherwise.
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "draw/draw_context.h"

struct DrawTracer {
  // name: the function's name; args: its arguments as text ("10, 20, 0x0000ff");
  // depth: how many traced calls enclose this one.
  void (*call)(void* context, const char* name, const std::string& args, int32_t depth);
  void* context;
};

// Installs the watcher (null call: none). Worker thread only.
void DRAW_setTracer(const DrawTracer& tracer);
const DrawTracer& DRAW_tracer();
int32_t& DRAW_traceDepth();

// A point list as a traced argument: "[(x,y) ...]" with the offsets not applied.
struct DrawTracePoints {
  const int16_t* xs;
  const int16_t* ys;
  int32_t count;
};

namespace drawtrace {

inline void put(std::string& s, const char* text) {
  if (text == nullptr) {
    s += "null";
    return;
  }
  s += '"';
  s += text;
  s += '"';
}
inline void put(std::string& s, const DrawRect& r) {
  char b[64];
  std::snprintf(b, sizeof b, "{%d, %d, %d, %d}", r.x, r.y, r.w, r.h);
  s += b;
}
inline void put(std::string& s, const DrawTracePoints& p) {
  s += '[';
  for (int32_t i = 0; p.xs != nullptr && p.ys != nullptr && i < p.count; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, i == 0 ? "(%d,%d)" : " (%d,%d)", p.xs[i], p.ys[i]);
    s += b;
  }
  s += ']';
}
template <typename T>
void put(std::string& s, T value) {
  char b[40];
  if constexpr (std::is_floating_point_v<T>) {
    std::snprintf(b, sizeof b, "%g", static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    // Unsigned 32-bit arguments are colours (0x00BBGGRR) or flag words.
    std::snprintf(b, sizeof b, "0x%06x", value);
  } else if constexpr (std::is_pointer_v<T>) {
    std::snprintf(b, sizeof b, "%s", value == nullptr ? "null" : "ptr");
  } else {
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(value));
  }
  s += b;
}

template <typename... Args>
std::string format(const Args&... args) {
  std::string s;
  bool first = true;
  ((s += first ? "" : ", ", first = false, put(s, args)), ...);
  return s;
}

// Reports the call when a watcher is installed and counts the nesting.
class Scope {
 public:
  template <typename... Args>
  Scope(const char* name, const Args&... args) {
    const DrawTracer& t = DRAW_tracer();
    if (t.call == nullptr) return;
    t.call(t.context, name, format(args...), DRAW_traceDepth());
    ++DRAW_traceDepth();
    counted_ = true;
  }
  ~Scope() {
    if (counted_) --DRAW_traceDepth();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool counted_ = false;
};

}  // namespace drawtrace

#define DRAW_TRACE(...) const drawtrace::Scope drawTraceScope_(__func__ __VA_OPT__(, ) __VA_ARGS__)
