#include "remote/web_hooks.h"

#include "core/config_record.h"
#include "core/log.h"
#include "remote/web_connection.h"

namespace {

void noCgi(WebConnection& c, const char*) { c.status = 501; }

void noPost(WebConnection& c) {
  c.status = 501;
  // The body is still in the stream: the connection cannot carry another request.
  if (c.error == 0) c.error = web_error::NotImplemented;
}

void recordFiles(std::vector<std::string>& names) {
  for (const char* name : {cfg.log_file, cfg.config_file, cfg.perco_file})
    if (name[0] != '\0') names.emplace_back(name);
  // The log's older generations.
  if (cfg.log_file[0] != '\0') LOG_addGenerationNames(cfg.log_file, names);
}

}  // namespace

WebHooks& WEB_hooks() {
  static WebHooks hooks{.cgiGet = noCgi, .post = noPost, .ownFiles = recordFiles};
  return hooks;
}
