#pragma once
// The recording drawing layer of the tests: while a DrawRecorder lives, every
// GW_ and DRAW_ drawing call is logged as "NAME(arguments)" with its nesting
// depth, and still draws. Tests usually compare the calls made from outside
// the drawing code (top()), or the calls of one name (named()).
#include <string>
#include <vector>

#include "draw/draw_trace.h"

namespace lvtest {

struct DrawCall {
  std::string name;
  std::string args;
  int depth;
  std::string text() const { return name + "(" + args + ")"; }
};

class DrawRecorder {
 public:
  DrawRecorder() { DRAW_setTracer(DrawTracer{&DrawRecorder::record, this}); }
  ~DrawRecorder() { DRAW_setTracer(DrawTracer{nullptr, nullptr}); }
  DrawRecorder(const DrawRecorder&) = delete;
  DrawRecorder& operator=(const DrawRecorder&) = delete;

  const std::vector<DrawCall>& calls() const { return calls_; }
  void clear() { calls_.clear(); }
  // The outermost calls, as "NAME(arguments)".
  std::vector<std::string> top() const {
    std::vector<std::string> out;
    for (const DrawCall& c : calls_)
      if (c.depth == 0) out.push_back(c.text());
    return out;
  }
  // Every call of that name at any depth.
  std::vector<std::string> named(const std::string& name) const {
    std::vector<std::string> out;
    for (const DrawCall& c : calls_)
      if (c.name == name) out.push_back(c.text());
    return out;
  }
  // The outermost calls on one line each (for failure messages).
  std::string dump() const {
    std::string s;
    for (const std::string& line : top()) s += line + "\n";
    return s;
  }

 private:
  static void record(void* self, const char* name, const std::string& args, int32_t depth) {
    static_cast<DrawRecorder*>(self)->calls_.push_back(DrawCall{name, args, depth});
  }
  std::vector<DrawCall> calls_;
};

}  // namespace lvtest
