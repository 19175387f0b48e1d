// Service frames: base-128 numbers, tags, the service header, the request builders,
// the password scrambling and the reply parser.
#include <cstdlib>
#include <cstring>

#include "codesys/cds3_internal.h"
#include "codesys/cds3_session.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "page/html_page.h"

extern ConfigRecord cfg;

namespace {

constexpr uint16_t kProtocolTag = 0xCD55;
// Counts the header bytes after the tag and this length field: 2 + 2 + 4 + 4 + 2 + 2 = 16. With
// those two fields the header is the 20 bytes of kServiceHeaderSize.
constexpr uint16_t kHeaderLength = 16;
constexpr int32_t kServiceHeaderSize = 20;
constexpr int32_t kFramePrefixSize = 4;
// Width of a whole tag header, id and length together. A one-byte id leaves three bytes for the
// length, a two-byte id such as 0x81 or 0x84 leaves two, so such a container holds at most 16383
// bytes.
constexpr int32_t kTagWidth = 4;

// The stored key text is reordered within each group of four and each position
// gets an addend; docs/decisions.md keeps these two tables.
constexpr uint8_t kKeyOrder[4] = {2, 0, 3, 1};
constexpr uint8_t kKeyAddend[CDS3_KEY_SIZE] = {0x13, 0x05, 0x2B, 0x0A, 0x1F, 0x07, 0x11, 0x03, 0x29, 0x0D, 0x17,
                                               0x02, 0x25, 0x0B, 0x1D, 0x09, 0x0F, 0x27, 0x01, 0x15, 0x23, 0x0C,
                                               0x19, 0x06, 0x2F, 0x04, 0x1B, 0x0E, 0x21, 0x08, 0x2D, 0x10};

// Seven bits go into each byte, so 0x7F takes one byte and 0x84 takes two; zero still takes one.
int32_t varintLength(uint32_t value) {
  int32_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// A number written in exactly `width` bytes; false when it needs more.
bool putVarint(ByteBuffer* out, uint32_t value, int32_t width) {
  if (width <= 0 || width > 5) return false;
  // Five bytes hold 35 bits, enough for any 32-bit value, so width 5 skips the test; a shift by 35
  // would also be undefined.
  if (width < 5 && value >= (uint32_t{1} << (7 * width))) return false;
  if (out->capacity - out->length < width) return false;
  for (int32_t i = 0; i < width; ++i) {
    uint8_t byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    // Every byte but the last carries the continuation bit, even when the rest of the value is
    // zero. That is how a small number fills its width: 300 in three bytes becomes AC 82 00.
    if (i + 1 < width) byte |= 0x80;
    out->data[out->length++] = byte;
  }
  return true;
}

// An empty view on the client's one scratch block, in the session's byte order. Each call starts
// at the same memory again, so a value has to be copied out with CDS3_writeTag before the next one
// is built.
ByteBuffer contentBuffer() {
  Cds3Client& c = CDS3_client();
  return ByteBuffer{c.content, CDS3_CONTENT_BLOCK_SIZE, 0, CDS3_session() != nullptr ? CDS3_session()->serverBigEndian
                                                                                      : uint8_t{0}};
}

uint32_t paddedTo4(uint32_t n) { return (n + 3u) & ~3u; }

// The event's data padded to 4, or 0 without data.
uint32_t paddedData(const Cds3Event& event) {
  return event.data != nullptr && event.dataLen > 0 ? paddedTo4(static_cast<uint32_t>(event.dataLen)) : 0;
}

// Must match what CDS3_buildEvent writes. A pending paint sends one 4-byte tag (4 + 4 = 8).
// Otherwise the event tag takes 4 + 16 = 20, and data add a 4-byte tag header plus their padded
// size: 5 data bytes give 24 + 8 = 32.
uint32_t containerLength(const Cds3Event& event) {
  if (CDS3_paintState().pending) return 8;
  uint32_t data = paddedData(event);
  return data == 0 ? 20 : 24 + data;
}

}  // namespace

// ---------------------------------------------------------------- numbers and tags

uint32_t CDS3_readVarint(ByteBuffer* reader) {
  uint32_t value = 0;
  for (int32_t shift = 0;; shift += 7) {
    // At the end of the data an id therefore reads as 0, which is what ends the tag loops below.
    if (reader->length >= reader->capacity) return value;  // a missing byte counts as 0
    uint8_t byte = reader->data[reader->length++];
    // Bits from the 32nd on are dropped, and the test avoids an undefined shift, but the bytes of
    // an overlong number are still consumed up to its last one.
    if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

bool CDS3_writeVarintFixed(ByteBuffer* out, uint32_t value, int32_t width) { return putVarint(out, value, width); }

// The id takes as few bytes as it needs and the length is stretched over the rest of `width`. Id
// 0x22 with length 4 in width 4 becomes 22 84 80 00; id 0x84 with length 8 becomes 84 01 88 00.
bool CDS3_writeTagHeader(ByteBuffer* out, uint32_t id, uint32_t length, int32_t width) {
  int32_t idBytes = varintLength(id);
  if (width - idBytes < 1 || out->capacity - out->length < width) return false;
  // Both parts are checked before anything is written.
  if (width - idBytes < 5 && length >= (uint32_t{1} << (7 * (width - idBytes)))) return false;
  putVarint(out, id, idBytes);
  putVarint(out, length, width - idBytes);
  return true;
}

bool CDS3_writeTag(ByteBuffer* out, uint32_t id, const void* data, uint32_t length, int32_t width) {
  // Room for header and data is checked together, so a refused tag leaves the buffer untouched.
  // The sum is 64 bits wide because a length near the 32-bit limit would wrap and pass.
  if (static_cast<int64_t>(out->capacity) - out->length < static_cast<int64_t>(width) + length) return false;
  if (!CDS3_writeTagHeader(out, id, length, width)) return false;
  if (length > 0) {
    std::memcpy(out->data + out->length, data, length);
    out->length += static_cast<int32_t>(length);
  }
  return true;
}

// Alignment is measured from the start of the buffer, so a frame prefix in it counts too. Padding
// stops at the capacity even if the length is not aligned yet. The alignment is a divisor and must
// not be 0.
void CDS3_padToAlignment(ByteBuffer* out, int32_t alignment) {
  while (out->length % alignment != 0 && out->length < out->capacity) out->data[out->length++] = 0;
}

// Empties the shared send buffer, so each builder calls it before writing any tag. `contentSize`
// is the number of bytes that follow the header and has to be known in advance, since nothing
// patches it later.
void CDS3_writeServiceHeader(uint16_t group, uint16_t service, uint8_t frameKind, uint32_t contentSize) {
  ByteBuffer& b = CDS3_sendBuffer();
  b.length = 0;
  const uint8_t prefix[kFramePrefixSize] = {frameKind, 0, 0, 0};
  BB_putBytes(&b, prefix, kFramePrefixSize);
  // Other frame kinds carry only the 4-byte prefix; CDS3_buildServerInfo puts its text straight
  // after it.
  if (frameKind != 2) return;
  Cds3Session* s = CDS3_session();
  BB_putU16(&b, kProtocolTag);
  BB_putU16(&b, kHeaderLength);
  BB_putU16(&b, group);
  BB_putU16(&b, service);
  BB_putU32(&b, s != nullptr ? s->sessionId : 0xABCD);
  BB_putU32(&b, contentSize);
  BB_putU16(&b, 0);
  BB_putU16(&b, 0);
}

// The header fields are skipped, not checked. A reply shorter than the header leaves the reader at
// its end, where the next id reads as 0 and parsing stops without an answer.
void CDS3_readServiceHeader(ByteBuffer* reader) {
  reader->length = reader->capacity < kServiceHeaderSize ? reader->capacity : kServiceHeaderSize;
}

// The container plus its own 4-byte tag header, the same content size CDS3_buildEvent announces.
// It depends on the paint state: while a paint is pending, any event measures 12.
uint32_t CDS3_eventSize(const Cds3Event& event) { return containerLength(event) + 4; }

// ---------------------------------------------------------------- requests

int32_t CDS3_buildServerInfo() {
  CDS3_writeServiceHeader(0, 0, 1, 0);
  ByteBuffer& b = CDS3_sendBuffer();
  char lower[HTML_TAG_TEXT_SIZE];
  // Lowercased in a local copy, because STR_toLower changes the text it is given.
  STR_copy(lower, HTML_getText("USELOCALHOST"), sizeof lower);
  STR_toLower(lower);
  const char* parts[] = {"|", HTML_getText("PLCADDRESS"), "|", HTML_getText("COMMBUFFERSIZE"), "|", lower, "|"};
  for (const char* part : parts) BB_putString(&b, part, 0);
  return b.length;
}

// Sends back the login type and challenge that CDS3_parseReply stored from tags 0x22 and 0x23, so
// that reply must be parsed first. Returns the frame length, or 0 without a session or when a tag
// does not fit.
int32_t CDS3_buildOpenSession(const char* user, const uint8_t* scrambled, int32_t scrambledLength) {
  Cds3Session* s = CDS3_session();
  if (s == nullptr) return 0;
  const bool login = s->loginType != 0;
  const uint32_t userLength = user != nullptr ? static_cast<uint32_t>(std::strlen(user)) : 0;
  // Without login this is two tags of 4 + 4 bytes. With login it is 8 + 8 for type and challenge,
  // 4 for the container header and `inner`: user "admin" with 32 scrambled bytes gives inner 44
  // and content 64.
  const uint32_t contentSize = login ? 27 + userLength + static_cast<uint32_t>(scrambledLength) : 16;
  CDS3_writeServiceHeader(1, 2, 2, contentSize);
  ByteBuffer& b = CDS3_sendBuffer();
  ByteBuffer value = contentBuffer();
  BB_putU32(&value, s->loginType);
  bool whole = CDS3_writeTag(&b, 0x22, value.data, 4, kTagWidth);
  if (login) {
    // The login type is already copied into the frame, so the scratch block can be reused from its
    // start.
    value.length = 0;
    BB_putU32(&value, s->loginChallenge);
    whole = whole && CDS3_writeTag(&b, 0x23, value.data, 4, kTagWidth);
    const uint32_t inner = 2 + userLength + 1 + 4 + static_cast<uint32_t>(scrambledLength);
    whole = whole && CDS3_writeTagHeader(&b, 0x81, inner, kTagWidth);
    // Width 2 leaves one length byte, at most 127 with the terminating zero. A user name over 126
    // characters makes the request fail with 0.
    whole = whole && CDS3_writeTag(&b, 0x10, user != nullptr ? user : "", userLength + 1, 2);
    whole = whole && CDS3_writeTag(&b, 0x11, scrambled, static_cast<uint32_t>(scrambledLength), kTagWidth);
  } else {
    static constexpr uint8_t kNoLogin[4] = {0x10, 0x02, 0x00, 0x00};
    whole = whole && CDS3_writeTag(&b, 0x81, kNoLogin, 4, kTagWidth);
  }
  return whole ? b.length : 0;
}

int32_t CDS3_buildGetClientId(const char* application) {
  const char* name = application != nullptr ? application : "";
  const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
  // The extra 1 keeps at least one terminating zero: "App" pads to 4 bytes, a four-letter name to
  // 8.
  const uint32_t padded = paddedTo4(nameLength + 1);
  const uint32_t length = padded + 4;
  CDS3_writeServiceHeader(4, 1, 2, length + kTagWidth);
  ByteBuffer& b = CDS3_sendBuffer();
  ByteBuffer value = contentBuffer();
  // Tested before the copy, which would otherwise run past the scratch block. The header is
  // already in the send buffer by then, so only the 0 result tells the caller not to send.
  if (length > static_cast<uint32_t>(value.capacity)) {
    LOG_error(0, "CDS3: APPLICATION name too long (%u bytes), request not sent\n", nameLength);
    return 0;
  }
  std::memset(value.data, 0, padded);
  std::memcpy(value.data, name, nameLength);
  value.length = static_cast<int32_t>(padded);
  BB_putU32(&value, 0x80000);
  return CDS3_writeTag(&b, 0x01, value.data, length, kTagWidth) ? b.length : 0;
}

// Registers the client id that CDS3_parseReply last stored from tag 0x01, so the reply to the
// client id request has to be parsed before this is built.
int32_t CDS3_buildRegistration() {
  Cds3Session* s = CDS3_session();
  if (s == nullptr) return 0;
  CDS3_writeServiceHeader(4, 3, 2, 8);
  ByteBuffer& b = CDS3_sendBuffer();
  ByteBuffer value = contentBuffer();
  BB_putU32(&value, s->clientId);
  return CDS3_writeTag(&b, 0x03, value.data, 4, kTagWidth) ? b.length : 0;
}

int32_t CDS3_buildEvent(const Cds3Event& event) {
  Cds3Session* s = CDS3_session();
  if (s == nullptr) return 0;
  const uint32_t container = containerLength(event);
  if (container > CDS3_CONTAINER_MAX) {
    LOG_errorInt(0, "CDS3: event data of %d bytes do not fit one request, not sent\n", event.dataLen);
    return 0;
  }
  CDS3_writeServiceHeader(4, 4, 2, container + 4);
  ByteBuffer& b = CDS3_sendBuffer();
  ByteBuffer value = contentBuffer();
  bool whole = CDS3_writeTagHeader(&b, 0x84, container, kTagWidth);
  Cds3PaintState& paint = CDS3_paintState();
  // While a paint is pending the frame only asks for its next part. The event passed in is not
  // sent, and its sender has to offer it again.
  if (paint.pending) {
    BB_putU32(&value, paint.continuation);
    whole = whole && CDS3_writeTag(&b, 0x04, value.data, 4, kTagWidth);
    return whole ? b.length : 0;
  }
  BB_putU32(&value, event.kind);
  BB_putU32(&value, event.param1);
  BB_putU32(&value, event.param2);
  BB_putU32(&value, s->clientId);
  whole = whole && CDS3_writeTag(&b, 0x01, value.data, 16, kTagWidth);
  const uint32_t data = paddedData(event);
  if (data > 0) {
    // Written by hand instead of through CDS3_writeTag, because the tag's length includes padding
    // that `event.data` does not hold: 5 bytes are copied and 3 zeros follow. The room test runs
    // after the header has taken its 4 bytes.
    whole = whole && CDS3_writeTagHeader(&b, 0x02, data, kTagWidth) && b.capacity - b.length >= static_cast<int32_t>(data);
    if (whole) {
      std::memcpy(b.data + b.length, event.data, static_cast<size_t>(event.dataLen));
      std::memset(b.data + b.length + event.dataLen, 0, data - static_cast<uint32_t>(event.dataLen));
      b.length += static_cast<int32_t>(data);
    }
  }
  return whole ? b.length : 0;
}

// ---------------------------------------------------------------- password

bool CDS3_deriveKey(const char* stored, uint8_t key[CDS3_KEY_SIZE]) {
  if (stored == nullptr || std::strlen(stored) != static_cast<size_t>(CDS3_KEY_SIZE)) return false;
  for (int32_t i = 0; i < CDS3_KEY_SIZE; ++i) {
    // `i & ~3` is the start of the group and the table picks the place within it: i = 5 reads
    // stored[4 + 0]. The exact length test above keeps these reads inside the text.
    const uint8_t byte = static_cast<uint8_t>(stored[(i & ~3) + kKeyOrder[i & 3]]);
    key[i] = static_cast<uint8_t>(byte + kKeyAddend[i]);
  }
  return true;
}

// Fills all 32 bytes of `out` but returns how many to send: up to the first zero byte, or 32 if
// there is none. Returns -1 for a key text of the wrong length or a password over 31 characters,
// so callers must test the result before using it as a length.
int32_t CDS3_scramblePassword(const char* password, uint32_t challenge, uint8_t out[CDS3_KEY_SIZE]) {
  uint8_t key[CDS3_KEY_SIZE];
  if (!CDS3_deriveKey(cfg.cds3_key, key)) return -1;
  const size_t length = password != nullptr ? std::strlen(password) : 0;
  // 32 characters or more need more than the 32 bytes the controller takes.
  if (length + 1 > static_cast<size_t>(CDS3_KEY_SIZE)) return -1;
  // Only the low byte of the challenge is used, and it is added at every fourth position, starting
  // with the first.
  const uint8_t server[4] = {static_cast<uint8_t>(challenge & 0xFF), 0, 0, 0};
  int32_t sent = -1;
  for (int32_t i = 0; i < CDS3_KEY_SIZE; ++i) {
    const uint8_t plain = static_cast<size_t>(i) < length ? static_cast<uint8_t>(password[i]) : 0;
    out[i] = static_cast<uint8_t>(plain ^ static_cast<uint8_t>(key[i] + server[i & 3]));
    // A zero arises wherever the plain byte equals the key byte at that position, so it can come
    // before the end of the password.
    if (out[i] == 0 && sent < 0) sent = i;
  }
  std::memset(key, 0, sizeof key);
  return sent < 0 ? CDS3_KEY_SIZE : sent;
}

// ---------------------------------------------------------------- replies

namespace {

// The margins and the paint run after a paint-complete tag.
void paintComplete() {
  Cds3Session* s = CDS3_session();
  Cds3PaintState& paint = CDS3_paintState();
  // If 3000 of 5000 bytes have arrived, nothing is painted and the state is kept, so the next
  // CDS3_buildEvent asks for the rest.
  if (!paint.pending || paint.received == paint.totalSize) {
    if (paint.totalSize < CDS3_PAINT_BUFFER_SIZE)
      CDS3_hooks().runPaintCommands(paint.buffer, paint.totalSize, s->serverBigEndian);
    CDS3_clearPaintState();
  }
  if (!s->bestFit) CDS3_fillMargins();
}

// Container 0x84; false when a sub-tag id 0 ends the whole reply.
bool visualizationContainer(ByteBuffer* r, bool* answered) {
  Cds3Session* s = CDS3_session();
  Cds3PaintState& paint = CDS3_paintState();
  for (;;) {
    // The container's length is not passed in: sub-tags are read until an id of 0, which the end
    // of the reply also gives.
    const uint32_t id = CDS3_readVarint(r);
    if (id == 0) return false;
    const uint32_t length = CDS3_readVarint(r);
    const int32_t start = r->length;
    const int64_t end = static_cast<int64_t>(start) + length;
    bool skip = true;
    switch (id) {
      case 1: {
        const uint32_t result = BB_getU32(r);
        // Kept for the sender of the request, which reports a refused input itself.
        CDS3_client().replyResult = result;
        if (result == 0) {
          *answered = true;
        } else if (result == 0xFFFF) {
          s->clientInvalid = 1;
          LOG_error(0, "CDS3: Client id is not or no longer valid\n");
        } else if (!CDS3_client().inputInRequest) {
          // A refused input is reported by its sender, naming the input.
          LOG_errorInt(0, "CDS3: Error during initializing visualization %i\n", result);
        }
        break;
      }
      case 2: {
        // The first two words are read only to reach the total and the continuation behind them.
        BB_getU32(r);
        BB_getU32(r);
        const uint32_t total = BB_getU32(r);
        const uint32_t continuation = BB_getU32(r);
        if (total > 0) {
          s->emptyPaintCount = 0;
          // The copy under sub-tag 3 relies on this limit: what is still wanted never exceeds a
          // total that fits the paint buffer.
          if (total < CDS3_PAINT_BUFFER_SIZE) {
            CDS3_clearPaintState();
            paint.totalSize = total;
            paint.continuation = continuation;
            paint.pending = 1;
          }
          *answered = true;
        } else if (s->emptyPaintCount < 0xFF) {
          // Counts paints without data in a row and stops at 255; a paint with data sets it back
          // to 0.
          ++s->emptyPaintCount;
        }
        break;
      }
      case 3:
        if (paint.pending) {
          // The data run to the announced total or the end of the reply.
          const int32_t available = r->capacity - r->length;
          // Copies the smaller of what is missing and what this reply still holds. With a total of
          // 5000, 3000 received and 1400 available, 1400 are taken and 600 stay open for the next
          // reply.
          const uint32_t wanted = paint.totalSize - paint.received;
          const uint32_t n = available > 0 && static_cast<uint32_t>(available) < wanted
                                 ? static_cast<uint32_t>(available)
                                 : (available > 0 ? wanted : 0);
          std::memcpy(paint.buffer + paint.received, r->data + r->length, n);
          paint.received += n;
          r->length += static_cast<int32_t>(n);
          // The reader already stands behind the copied data, so the jump to the tag's stated end
          // must not move it.
          skip = false;
        } else if (length > 0 && length < CDS3_PAINT_BUFFER_SIZE && end <= r->capacity) {
          std::memcpy(paint.buffer, r->data + start, length);
        }
        *answered = true;
        break;
      case 4:
        paintComplete();
        *answered = true;
        break;
      default:
        break;
    }
    if (skip) r->length = end > r->capacity ? r->capacity : static_cast<int32_t>(end);
  }
}

// Container 0x82: the session service's answer.
void sessionContainer(ByteBuffer* r, uint32_t length, bool* answered) {
  Cds3Session* s = CDS3_session();
  uint32_t used = 0;
  // `used` counts whole sub-tags, id and length bytes included, to match the container's length.
  // An id of 0 also ends the loop, and the caller goes on reading right behind it.
  while (used < length && r->length < r->capacity) {
    const int32_t before = r->length;
    const uint32_t id = CDS3_readVarint(r);
    if (id == 0) break;
    const uint32_t subLength = CDS3_readVarint(r);
    const int64_t end = static_cast<int64_t>(r->length) + subLength;
    if (id == 0x20) {
      s->loginResult = BB_getU16(r);
    } else if (id == 0x21) {
      s->sessionId = BB_getU32(r);
      *answered = true;
    }
    // Moves to the stated end whatever the case above consumed, so unknown sub-tags and longer
    // values are passed over.
    r->length = end > r->capacity ? r->capacity : static_cast<int32_t>(end);
    used += static_cast<uint32_t>(r->length - before);
  }
}

}  // namespace

// Stores what the reply carries in the session and returns 1 if it held an answer: a client id, a
// session id or a visualization result or paint. Login type, challenge and registration state are
// stored but do not count, so a reply with only those returns 0.
int32_t CDS3_parseReply(int32_t length) {
  Cds3Session* s = CDS3_session();
  if (s == nullptr || length <= 0) return 0;
  ByteBuffer& r = CDS3_client().reader;
  r = ByteBuffer{CDS3_ioBuffer(), length > CDS3_IO_BUFFER_SIZE ? CDS3_IO_BUFFER_SIZE : length, 0, s->serverBigEndian};
  CDS3_readServiceHeader(&r);
  bool answered = false;
  for (;;) {
    const uint32_t id = CDS3_readVarint(&r);
    if (id == 0) break;
    const uint32_t tagLength = CDS3_readVarint(&r);
    const int32_t start = r.length;
    // In 64 bits, since a length near the 32-bit limit would wrap and send the reader backwards;
    // `skipTo` then stops at the end of the reply.
    const int64_t end = static_cast<int64_t>(start) + tagLength;
    auto skipTo = [&](int64_t at) { r.length = at > r.capacity ? r.capacity : static_cast<int32_t>(at); };
    switch (id) {
      case 0x01:
        s->clientId = BB_getU32(&r);
        answered = true;
        skipTo(end);
        break;
      case 0x03:
        s->registrationState = BB_getU32(&r);
        skipTo(end);
        break;
      case 0x22:
        s->loginType = BB_getU32(&r);
        skipTo(end);
        break;
      case 0x23:
        s->loginChallenge = BB_getU32(&r);
        skipTo(end);
        break;
      case 0x82:
        sessionContainer(&r, tagLength, &answered);
        break;
      case 0x83:
        skipTo(end);
        break;
      case 0x84:
        // The id of 0 that ended the container ends the reply as well, so no further top-level tag
        // is looked for.
        if (!visualizationContainer(&r, &answered)) return answered ? 1 : 0;
        break;
      default:
        // Only the id and the length: an unknown container's content reads as tags.
        break;
    }
  }
  return answered ? 1 : 0;
}
