#include "app/settings.h"

#include <cstring>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"

WindowProfile windowProfile{};

void CFG_setDefaults() {
  CFG_ensureInitialised();
  STR_copy(cfg.start_page, "http://localhost/", sizeof cfg.start_page);
  cfg.proxy_port = 80;
  cfg.prompt_url = 0;
  cfg.full_redraw = 1;
  cfg.debug_level = 1;
  cfg.kiosk = 6;
  cfg.keep_alive = 1;
  cfg.http_port = 8085;
  cfg.sip = 1;
  STR_copy(cfg.config_page, "lv_config/lv_config.html", sizeof cfg.config_page);
  STR_copy(cfg.config_file, "lv_config.ini", sizeof cfg.config_file);
  cfg.mfc_http_en = 3;
  cfg.scale_factor = 1.0f;
  cfg.soc_contimeo_ms = 3000;
  cfg.return_to_config_page_sec = 10;
}

int32_t CFG_load() {
  STR_copy(cfg.log_file, "LumaviewTor_log.txt", sizeof cfg.log_file);
  CFG_setDefaults();
  return 0;
}

int32_t CFG_save() { return 1; }

void CFG_dumpToLog() {
  LOG_print(0, "\nConfiguration File: \"%s\"\n\n", "LumaviewTor.xml");
  LOG_print(0, "\n");
}

void CFG_reopenLog() {
  if (!LOG_isOpen() && cfg.log_file[0] != '\0') LOG_truncateWithBom();
  LOG_open(true);
}

XdDocument* CFG_loadProfile() { return nullptr; }

void CFG_applyWindowProfile(XdDocument*) {}
