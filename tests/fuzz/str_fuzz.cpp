// Arbitrary bytes as a page author's value format (with a number and a text value)
// and as input to the HTML-entity and URL decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/str.h"

namespace {

// Exactly sized heap copy so that the sanitizer sees any write past the end.
std::unique_ptr<char[]> copyOf(const std::string& text) {
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  return buffer;
}

void formatWith(const char* format, const char* value) {
  auto out = std::make_unique<char[]>(STR_FORMAT_OUT_SIZE);
  STR_formatValue(out.get(), format, value);
  if (std::strlen(out.get()) >= STR_FORMAT_OUT_SIZE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Embedded zero bytes split the input: format, then an optional value text.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string format = input.c_str();
  std::string value = format.size() < input.size() ? std::string(input.c_str() + format.size() + 1) : "text";

  auto formatCopy = copyOf(format);
  formatWith(formatCopy.get(), "-1234.5678");
  formatWith(formatCopy.get(), value.c_str());
  char spec[STR_SPEC_SIZE];
  int length = 0;
  const char* at = STR_extractConversion(formatCopy.get(), spec, &length);
  if (at && (length <= 0 || static_cast<size_t>(at - formatCopy.get()) + static_cast<size_t>(length) > format.size())) {
    std::abort();
  }
  STR_findConversion(formatCopy.get());

  auto html = copyOf(format);
  int decoded = STR_decodeHtmlEntities(html.get());
  if (decoded < 0 || static_cast<size_t>(decoded) > format.size() || std::strlen(html.get()) != static_cast<size_t>(decoded)) {
    std::abort();
  }
  auto url = copyOf(format);
  STR_urlDecode(url.get());
  if (std::strlen(url.get()) > format.size()) std::abort();
  return 0;
}
