// Arbitrary bytes as what a CorvaLink server answers: the ReadFile replies of an
// ordered variable list (one piece per part over the CGI, or the datagrams of a UDP
// reply joined into parts and stored as a late reply is), the GetSrvInfo reply, a
// WebService parameter, TBox "name=value" lines and a readVal reply in either code
// page. No value or text may outgrow its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "data/ppo_store.h"
#include "fuzz_support.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

namespace {

std::vector<std::string> replies;
size_t nextReply = 0;
int replyStatus = 200;

char* cannedText(const char*, int* length, int* error, int* status) {
  std::string text = nextReply < replies.size() ? replies[nextReply++] : std::string();
  *length = static_cast<int>(text.size());
  *error = 0;
  *status = replyStatus;
  return fuzzsupport::mallocCopy(text);
}

void checkValues() {
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (std::strlen(n->data->value) >= PPO_VALUE_SIZE) std::abort();
}

void checkDetection() {
  if (::strnlen(SRVR_detect().ilrCgiPath, ILR_CGI_PATH_SIZE) >= static_cast<size_t>(ILR_CGI_PATH_SIZE)) std::abort();
}

// The parts of an ordered list, each answered by one piece.
void readFileOverCgi(const uint8_t* data, size_t size, uint8_t mode) {
  replies = fuzzsupport::pieces(data, size, 8);
  nextReply = 0;
  replyStatus = (mode & 8) != 0 ? 404 : 200;
  orderPartCount = static_cast<int32_t>(replies.size());
  std::vector<char> reply(PPO_BUFFER_SIZE);
  CL_readFileValues("127.0.0.1", "fz", reply.data());
  if (CL_cgiReplyLength() < 0 || static_cast<size_t>(CL_cgiReplyLength()) >= CL_REPLY_SIZE) std::abort();
}

// Datagrams of at most one part each, joined as they come, then stored.
void readFileOverUdp(const uint8_t* data, size_t size, uint8_t mode) {
  std::vector<std::string> datagrams = fuzzsupport::pieces(data, size, 64);
  size_t next = 0;
  std::vector<char> reply(CL_UDP_REPLY_SIZE);
  int limit = 1 + (mode >> 3) * (CL_UDP_REPLY_SIZE - 2) / 31;
  int32_t error = 0;
  int n = CLUDP_assembleParts(reply.data(), limit, &error, [&](char* into, int room, int32_t*) {
    if (next >= datagrams.size()) return -1;
    const std::string& d = datagrams[next++];
    // A datagram longer than the room is cut, as a receive cuts it.
    int length = static_cast<int>(std::min<size_t>({d.size(), static_cast<size_t>(room), CL_UDP_PART}));
    std::memcpy(into, d.data(), static_cast<size_t>(length));
    return length;
  });
  if (n < 0 || n > limit || error != 0) std::abort();
  reply[static_cast<size_t>(n)] = '\0';
  lastCgiReply = nullptr;
  PpoNode* cursor = PPO_list().head;
  CL_storeReadFileReply(reply.data(), &cursor);
}

// readVal into a reply buffer of a size the input chooses, in the server's 8-bit
// code page (converted) or in UTF-8.
void readValues(const uint8_t* data, size_t size, uint8_t mode) {
  if (size < 1) return;
  int replySize = 1 + data[0] * 16;
  replies.assign(1, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  nextReply = 0;
  replyStatus = 200;
  PPO_link().serverUtf8 = (mode & 8) != 0 ? 1 : 0;
  if ((mode & 16) != 0)
    CP_setDefault();
  else
    CP_reset();
  // No terminator in the buffer yet: it is room for the reply only.
  std::vector<char> reply(static_cast<size_t>(replySize) + 1, '\x7f');
  CL_readValText("127.0.0.1", "A+B", reply.data(), replySize);
  if (std::strlen(reply.data()) >= static_cast<size_t>(replySize) || reply[static_cast<size_t>(replySize)] != '\x7f')
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    SRVR_setHostText("127.0.0.1");
    CL_transport().getText = cannedText;
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  PPO_clearList();
  MU_clearHeap1();
  CL_resetRequests();
  SRVR_resetDetect();
  PPO_link().linkMode = 1;
  PPO_link().controllerType = 1;
  cfg.debug_level = (mode & 128) != 0 ? 2 : 0;
  for (const char* name : {"A", "B", "Bits,n", "Motor.Speed", "\xE4pfel", "A"}) PPO_registerName(name);
  std::string text(reinterpret_cast<const char*>(data), size);

  switch (mode & 7) {
    case 0: readFileOverCgi(data, size, mode); break;
    case 1: readFileOverUdp(data, size, mode); break;
    case 2:
      ILR_parseServerInfo(text.c_str());
      checkDetection();
      break;
    case 3:
      ILR_parseWebService(text.c_str());
      checkDetection();
      break;
    case 4: CL_storeNameValueLines(text.c_str()); break;
    default: readValues(data, size, mode); break;
  }
  checkValues();
  return 0;
}
