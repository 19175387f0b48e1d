// Bytes as a target's response, received in the pieces between the markers: the
// header reader keeps within the header buffer and reports only bytes it received;
// the body, chunked or not, never yields more than arrived, and a second read of
// the same input split elsewhere gives the same header and body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "remote/oxa_io.h"

namespace {

int targetRead(void* p, char* buffer, int size) {
  int error = 0;
  int n = (*static_cast<fuzzsupport::Receives*>(p))(buffer, size, &error);
  return n == 0 && error != 0 ? -1 : n;
}

struct Reading {
  int headerLength;
  int status;
  std::string header;
  std::string body;
};

Reading readAll(std::vector<std::string> parts, size_t inputSize) {
  fuzzsupport::Receives receives(std::move(parts), 0, 0);
  OxaReader reader;
  OXA_initReader(&reader, &receives, targetRead, nullptr, OXA_READER_SIZE);
  Reading r{};
  const char* body = nullptr;
  int bodyBytes = 0;
  r.headerLength = OXA_readResponseHeader(&reader, &body, &bodyBytes, &r.status);
  // A head that cannot be framed or that ends before its empty line: no answer.
  if (r.headerLength == OXA_BAD_HEADER || r.headerLength == OXA_CUT_HEADER) return r;
  if (r.headerLength < 0 || r.headerLength > OXA_HEADER_BUFFER_SIZE || bodyBytes < 0 ||
      static_cast<size_t>(r.headerLength + bodyBytes) > inputSize + 2 * 1024)
    std::abort();
  r.header.assign(OXA_headerBuffer(), static_cast<size_t>(r.headerLength));
  int n;
  while ((n = OXA_readChunkedBody(&reader)) > 0) {
    if (n > OXA_HEADER_BUFFER_SIZE) std::abort();
    r.body.append(OXA_headerBuffer(), static_cast<size_t>(n));
    if (r.body.size() > inputSize) std::abort();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty receive is the peer's close: only pieces with bytes.
  std::vector<std::string> parts;
  for (std::string& p : fuzzsupport::pieces(data, size, 64))
    if (!p.empty()) parts.push_back(std::move(p));
  std::string whole;
  for (const std::string& p : parts) whole += p;
  Reading pieces = readAll(parts, size);
  // The same bytes in one receive each of at most one byte less than the reader's room.
  std::vector<std::string> evenly;
  for (size_t at = 0; at < whole.size(); at += 1000) evenly.push_back(whole.substr(at, 1000));
  Reading even = readAll(evenly, size);
  if (pieces.headerLength != even.headerLength || pieces.status != even.status || pieces.header != even.header ||
      pieces.body != even.body)
    std::abort();
  return 0;
}
