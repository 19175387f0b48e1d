// Arbitrary text as AuditTrail.ServerURL taken apart: only http and https URLs
// pass, the host never holds a '/', and host and path stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "history/audit_trail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  AuditServerUrl parts;
  bool ok = AUDIT_parseServerUrl(url.c_str(), &parts);
  bool http = strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
  if (ok != http) std::abort();
  if (!ok) return 0;
  if (parts.host.find('/') != std::string::npos) std::abort();
  if (parts.host.size() >= AUDIT_SERVER_TEXT_SIZE || parts.path.size() >= AUDIT_SERVER_TEXT_SIZE) std::abort();
  if (parts.https != (strncasecmp(url.c_str(), "https://", 8) == 0)) std::abort();
  return 0;
}
