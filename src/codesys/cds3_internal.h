#pragma once
// State the V3 client's files share: the buffers kept beside the session record.
#include <array>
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
  // The operator's pointer inputs, oldest first: one goes per exchange.
  std::array<Cds3Input, CDS3_INPUT_QUEUE_SIZE> inputs{};
  int32_t inputFirst = 0;
  int32_t inputCount = 0;
  // A press the full queue refused: its release is refused with it.
  bool pressRefused = false;
  // A press the controller did not take, or that waited too long to be sent: its
  // release is not sent alone.
  bool pressNotSent = false;
  // That press waited too long and its line said so: its release goes without one.
  bool pressStale = false;
  // Inputs made while no session was up, for the line that says so.
  int32_t inputsWithoutSession = 0;
  // A press queued whose release was not yet: when the queue is dropped (a new
  // session) or the press made without a session, its release is refused with it.
  bool pressOpen = false;
  // The result of the reply's visualization container, and whether the request
  // carried an operator's input (whose refusal its sender reports).
  uint32_t replyResult = 0;
  bool inputInRequest = false;
  // An event's reply is being read (paint commands may run inside it).
  int32_t readingReply = 0;
};

Cds3Client& CDS3_client();
void CDS3_clearPaintState();
// The strips right of and below the page, in the view's background colour.
void CDS3_fillMargins();
