#pragma once
// Helpers of the page tests: a clean page state, the log as text, byte strings,
// a test painter registered through the factory's table, and an in-memory store
// of page files for the layer loading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/teq_writer.h"
#include "support/test_support.h"

namespace pagetest {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A test object: the header, its common part, and what the tests look at.
struct TestObject {
  TeqObject header;
  MPainter mp;
  int variant;
};

inline int32_t repaintInt(const TestObject* o, uint16_t property, int32_t fallback) {
  for (int i = 0; i < o->mp.nRepaints; ++i) {
    const MpRepaint& r = o->mp.repaints[i];
    if (r.property == property && r.value.value.text != nullptr) return std::atoi(r.value.value.text);
  }
  return fallback;
}

// Property 77 holds the tab index; objects with one take the focus. Every
// event is recorded.
inline std::vector<std::pair<int16_t, int16_t>>& notifications() {
  static std::vector<std::pair<int16_t, int16_t>> list;
  return list;
}

inline int16_t testNotify(int16_t id, int16_t event, int32_t, void* pointer) {
  notifications().emplace_back(id, event);
  auto* o = reinterpret_cast<TestObject*>(OB_get(id));
  switch (event) {
    case NE_TAB_INDEX: return static_cast<int16_t>(repaintInt(o, 77, -1));
    case NE_FOCUSABLE: return repaintInt(o, 77, -1) >= 0 ? 1 : 0;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

inline int testLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  int16_t id;
  auto* o = reinterpret_cast<TestObject*>(OB_LoadObj(sizeof(TestObject), &id));
  if (o == nullptr) {
    teq_errno = -2;
    return -2;
  }
  TEQ_applyAttributes(&o->header, attrs);
  o->header.notify = testNotify;
  o->variant = variant;
  int result = MP_loadMPainter(s, &o->header, &o->mp);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
  }
  return result;
}

// An action record built in code; parameters are STRING values on heap 1.
inline ActionRecord builtAction(uint16_t trigger, uint16_t code, uint8_t destKind, const char* dest, uint8_t srcKind,
                                const char* src, const std::vector<const char*>& params = {}) {
  ActionRecord a{};
  EXPECT_EQ(MP_setAction(&a, code, destKind, dest, srcKind, src), 1);
  a.trigger = trigger;
  if (!params.empty()) {
    a.params = static_cast<ValueSource*>(MU_allocHeap1(params.size() * sizeof(ValueSource)));
    a.nParams = static_cast<uint16_t>(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      a.params[i] = ValueSource{};
      a.params[i].kind = VK_STRING;
      a.params[i].value.text = const_cast<char*>(params[i]);
    }
  }
  return a;
}

inline TestObject* object(int id) { return reinterpret_cast<TestObject*>(OB_get(id)); }

// Page files by name for the layer loading.
inline std::map<std::string, Bytes>& pageStore() {
  static std::map<std::string, Bytes> store;
  return store;
}

inline int loadFromStore(const char* name) {
  auto it = pageStore().find(name);
  if (it == pageStore().end()) return 404;
  TeqReader& r = TEQ_reader();
  char saved[TEQ_NAME_SIZE];
  std::memcpy(saved, r.pageName, sizeof saved);
  std::snprintf(r.pageName, sizeof r.pageName, "%s", name);
  TeqMemorySource s(it->second);
  int result = teqFileReader(s);
  std::memcpy(r.pageName, saved, sizeof saved);
  return result;
}

// Logging into a file of a temporary folder, page modules at program start,
// natural page size, test painters for every class.
class PageEnv {
 public:
  PageEnv() {
    lvtest::resetCoreState();
    OS_setAppFolder(dir_.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "page_log.txt");
    LOG_enable(true);
    cfg.scaleMode = 1.0f;
    TEQ_resetReader();
    TEQ_resetScale();
    TEQ_resetHooks();
    TEQ_resetPainterLoaders();
    TEQ_resetLayers();
    OB_reset();
    OB_resetHooks();
    MP_reset();
    CODESYSTEQWRITER_reset();
    notifications().clear();
    pageStore().clear();
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), testLoader);
    TEQ_hooks().loadTeqFile = loadFromStore;
  }
  ~PageEnv() { LOG_reset(); }
  PageEnv(const PageEnv&) = delete;
  PageEnv& operator=(const PageEnv&) = delete;

  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir_.file("page_log.txt"));
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  lvtest::TempDir dir_;
};

// Reads bytes as a page file of that name.
inline int readPage(const Bytes& bytes, const char* name = "test.teq") {
  std::snprintf(TEQ_reader().pageName, TEQ_NAME_SIZE, "%s", name);
  TeqMemorySource s(bytes);
  return teqFileReader(s);
}

// A page written with the writer: version header, then what body() writes.
template <typename F>
Bytes page(int version, F body) {
  TeqVectorSink sink;
  TeqWriter w(sink, version);
  w.header();
  body(w);
  return sink.bytes;
}

}  // namespace pagetest
