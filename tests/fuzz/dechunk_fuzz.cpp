// Arbitrary bytes as a chunked body: decoded whole and split in two at a place the
// first byte chooses; both must give the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/srvr_response.h"

namespace {

std::string decode(const uint8_t* data, size_t size, size_t cut, ChunkDecoder& d) {
  d = ChunkDecoder{};
  std::string out;
  size_t from = 0;
  for (size_t to : {cut, size}) {
    std::vector<char> piece(data + from, data + to);
    int n = SRVR_dechunk(&d, piece.data(), static_cast<int>(piece.size()));
    if (n < 0 || static_cast<size_t>(n) > piece.size()) std::abort();
    out.append(piece.data(), static_cast<size_t>(n));
    from = to;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t cut = data[0] % size;
  ++data;
  --size;
  if (cut > size) cut = size;
  ChunkDecoder whole, split;
  std::string a = decode(data, size, size, whole);
  std::string b = decode(data, size, cut, split);
  if (a != b || whole.lastChunkSeen != split.lastChunkSeen || whole.remaining != split.remaining ||
      whole.failed != split.failed)
    std::abort();
  return 0;
}
