#pragma once
// Set-up of the converter's tests: core state at program start, logging into a
// temporary folder that is also the local file folder, the converter and the
// page writer reset, and the converter's hooks at their defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/ppo_store.h"
#include "page/codesys_teq_writer.h"
#include "page/view_state.h"
#include "support/test_support.h"

namespace cdstest {

// The texts of a token list as "kind:text" items.
inline std::vector<std::string> tokens(const CdsTokenList& list) {
  std::vector<std::string> out;
  int32_t i = 0;
  for (const CdsTokenNode* n = list.head; n != nullptr && i < list.count; n = n->next, ++i)
    out.push_back(std::to_string(n->token.kind) + ":" + n->token.text);
  return out;
}

inline CdsTokenList list(std::initializer_list<std::pair<int32_t, const char*>> items) {
  CdsTokenList l{};
  for (const auto& [kind, text] : items) EXPECT_EQ(CDSCONV_appendToken(&l, text, kind), 0);
  return l;
}

class CdsEnv {
 public:
  CdsEnv() {
    lvtest::resetCoreState();
    OS_setAppFolder(dir_.path().c_str());
    OS_setHmiPath(dir_.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "cds_log.txt");
    LOG_enable(true);
    RD_reset();
    CDSCONV_reset();
    CODESYSTEQWRITER_reset();
    VM_state().targetKind = 0;
    PPO_link().serverLetter = 'd';
  }
  ~CdsEnv() {
    CDSCONV_reset();
    CODESYSTEQWRITER_reset();
    RD_reset();
    LOG_reset();
  }
  CdsEnv(const CdsEnv&) = delete;
  CdsEnv& operator=(const CdsEnv&) = delete;

  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir_.file("cds_log.txt"));
  }
  const std::string& dir() const { return dir_.path(); }
  std::string file(const char* name) const { return dir_.file(name); }
  void write(const char* name, const std::string& content) const { lvtest::writeFile(dir_.file(name), content); }

 private:
  lvtest::TempDir dir_;
};

}  // namespace cdstest
