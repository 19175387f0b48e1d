// Bytes as the body of an ILR exchange or a library call (the first byte chooses
// read or write mode): the parse stays within its buffers, every read's value
// goes inside the echoed text, and entity decoding never grows a text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "remote/web_ilr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool writeMode = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  IlrRun run;
  const int handled = WEB_ilrExchange(body, writeMode, &run);
  if (handled != (run.complete ? run.handled : 0) || run.handled < 0 || static_cast<size_t>(run.handled) > body.size())
    std::abort();
  if (run.ops.size() != run.readEnds.size()) std::abort();
  for (size_t i = 0; i < run.ops.size(); ++i) {
    if (run.ops[i].name.size() >= ILR_NAME_SIZE || run.ops[i].value.size() >= ILR_VALUE_SIZE) std::abort();
    if (run.ops[i].write) {
      if (writeMode && run.ops[i].name.empty()) std::abort();
    } else if (writeMode || run.readEnds[i] == 0 || run.readEnds[i] > static_cast<size_t>(run.handled)) {
      std::abort();
    }
  }
  std::string text = body;
  WEB_decodeXmlEntities(text.data());
  if (std::strlen(text.c_str()) > body.size()) std::abort();
  char encoded[64];
  std::snprintf(encoded, sizeof encoded, "%s", text.c_str());
  WEB_encodeXmlEntities(encoded, sizeof encoded);
  if (std::strlen(encoded) >= sizeof encoded) std::abort();
  return 0;
}
