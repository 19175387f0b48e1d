#include "core/config_record.h"

#include <cstring>

ConfigRecord cfg{};

void CFG_ensureInitialised() {
  if (cfg.initMark == CFG_INIT_MARK) return;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.initMark = CFG_INIT_MARK;
}
