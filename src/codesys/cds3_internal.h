#pragma once
// State the V3 client's files share: the buffers kept beside the session record.
#include <cstdint>
#include <string>
#include <vector>

#include "codesys/cds3_session.h"
#include "core/byte_buffer.h"

struct Cds3Client {
  Cds3Session* session = nullptr;
  std::vector<uint8_t> io;  // CDS3_IO_BUFFER_SIZE + 1 bytes, made on first use
  ByteBuffer send{};
  ByteBuffer reader{};
  uint8_t content[CDS3_CONTENT_BLOCK_SIZE] = {};
  Cds3PaintState paint{};
  Cds3Measures measures{};
  char loginUser[CDS3_LOGIN_FIELD] = {};
  char loginPassword[CDS3_LOGIN_FIELD] = {};
  bool loginCopied = false;
  // HTTP status of the last exchange.
  int32_t lastStatus = 0;
  // Exchanges and dialog closes running, and the page jump waiting for their end.
  int32_t busy = 0;
  std::string pendingJump;
};

Cds3Client& CDS3_client();
void CDS3_clearPaintState();
// The strips right of and below the page, in the view's background colour.
void CDS3_fillMargins();
