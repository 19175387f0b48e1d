// Bytes as a form page and the form data sent with it (split at the piece
// mark): the data gives pairs of at most 255 characters, and the filled page holds
// every byte of the page in order except placeholders, '%' of field names and the
// final '>' of a filled input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "remote/web_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzzsupport::pieces(data, size, 2);
  const std::string page = parts.empty() ? std::string() : parts[0];
  const std::string form = parts.size() > 1 ? parts[1] : std::string();
  for (const WebVarOp& op : WEB_parseForm(form))
    if (!op.write || op.name.size() > 255 || op.value.size() > 255) std::abort();

  size_t at = 0;
  std::string out;
  size_t values = 0;
  WEB_fillFormPage([&]() -> int { return at < page.size() ? static_cast<unsigned char>(page[at++]) : -1; },
                   [&](std::string_view text) { out.append(text); },
                   [&](const std::string& name) {
                     if (name.size() > 256) std::abort();
                     ++values;
                     return std::string("V");
                   });
  if (at != page.size()) std::abort();  // the whole page is read
  // Each value adds at most " VALUE=\"V\"" (10 bytes); nothing else is invented.
  if (out.size() > page.size() + values * 10) std::abort();
  return 0;
}
