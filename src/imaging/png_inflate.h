#pragma once
// The PNG decoder's inflater for zlib streams: canonical Huffman codes decoded
// by table lookups over a 64-bit bit buffer, the window kept flat so that
// matches copy without wrapping, and the tables of every block built into one
// area that is reused. Malformed streams fail; nothing is read outside a
// table, the window or the input.
#include <cstddef>
#include <cstdint>

struct PngInflateIo {
  // Offers the next input bytes: false at the end of the stream's data.
  bool (*more)(void* context, const uint8_t** data, size_t* length);
  // Takes produced bytes; false refuses them and ends the inflate.
  bool (*emit)(void* context, const uint8_t* data, size_t length);
  void* context;
};

// Inflates one zlib stream; its memory comes from the util heap. True when the
// final block ended.
bool PNG_inflateStream(const PngInflateIo& io);
