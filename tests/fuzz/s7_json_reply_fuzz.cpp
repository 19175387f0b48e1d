// Arbitrary bytes as an S7 web API reply: the bulk walk over a batch (replies
// matched by id) and the name lists of Api.Browse and Api.GetPermissions. Nothing
// may read past the reply, which is not terminated here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "net/s7_jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    return true;
  }();
  (void)started;
  auto copy = std::make_unique<char[]>(size + 1);
  std::memcpy(copy.get(), data, size);
  std::string_view text(copy.get(), size);
  S7NameList names;
  S7_jsonCollectNames(text, &names);
  std::string_view t = text;
  if (!t.empty() && t[0] == '[') t.remove_prefix(1);
  S7JsonReply reply;
  for (int i = 0; i < 4096 && !t.empty(); ++i) {
    std::string_view rest;
    if (S7_jsonParseReply(&reply, t, &rest) != 0 || rest.size() >= t.size()) break;
    t = rest;
  }
  std::string token;
  std::string_view rest;
  S7_jsonNextToken(text, &token, &rest);
  return 0;
}
