// Service replies of a V3 controller as the session parses them, in either byte
// order (the first byte), with the paint data they carry run by the interpreter.
#include <cstring>

#include "fuzz_cds3_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  fuzzcds3::startSession();
  Cds3Session* s = CDS3_session();
  s->serverBigEndian = data[0] & 1;
  s->connected = 1;
  std::memcpy(CDS3_ioBuffer(), data + 1, size - 1);
  CDS3_parseReply(int32_t(size - 1));
  fuzzcds3::checkBalanced();
  return 0;
}
