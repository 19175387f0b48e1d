// The V2 requests through the request engine: the cyclic read in blocks, the
// write of one variable, and the completion that applies their replies. Both
// go over the kept connection instead when asynchronous requests are off.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsv2_kept.h"
#include "codesys/cdsv2_protocol.h"
#include "core/config_record.h"
#include "core/log.h"
#include "net/http_limits.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "page/html_page.h"
#include "page/start_page.h"
#include "page/view_state.h"

namespace {

// 1 while a cyclic read is with the engine.
int pendingRead = 0;
// The completion found what a read or write asks for: the values, or the controller's
// answer to a write.
bool replyTaken = false;

// Replies larger than this are cut (the kept connection's buffer size).
constexpr int64_t kReplyMax = 2799999;

const PpoNode* nodeAt(int32_t index) {
  const PpoNode* node = PPO_list().head;
  for (int32_t i = 0; i < index && node != nullptr; ++i) node = node->next;
  return node;
}

int refreshV2(int, uint32_t) {
  if (PPO_count() == 0) return 1;
  return CODESYS_readCycle(nullptr);
}

int writeV2(const char* server, const char* name, const char* alias, char* text, int32_t) {
  return CODESYS_writeVariable(server, alias != nullptr ? alias : name, text);
}

constexpr PpoProtocol CODESYS_V2_PROTOCOL{refreshV2, nullptr, nullptr, nullptr, writeV2, false};

}  // namespace

int CODESYS_sendRequestAsync(int32_t kind, int32_t blockStart, int32_t blockCount, const std::string& body,
                             const char* replyTarget) {
  if (body.empty()) return 0;
  int32_t size = VM_makeRequestUrl(nullptr, 0, nullptr, "webvisu.htm");
  if (size <= 0) return 0;
  std::vector<char> url(static_cast<size_t>(size) + 1);
  if (VM_makeRequestUrl(url.data(), static_cast<uint32_t>(url.size()), nullptr, "webvisu.htm") <= 0) return 0;
  CdsReadBlock tag{blockStart, blockCount, PPO_counter()};
  HttpRequest request{};
  request.kind = kind;
  request.method = HTTP_POST;
  request.body = body.c_str();
  request.bodyLength = static_cast<int32_t>(body.size());
  request.url = url.data();
  request.contentType = "text/plain";
  request.onComplete = CODESYS_receiveData;
  request.viewGeneration = VM_state().viewGeneration;
  if (kind == CDS_REQ_READ) {
    request.context = &tag;
    request.counter = tag.ppoCounter;
    pendingRead = 1;
  } else if (kind == CDS_REQ_LISTING) {
    request.context = const_cast<char*>(replyTarget);
  }
  HttpReplyScope scope(kReplyMax, false);
  replyTaken = false;
  const int result = cfg.mfc_http_en != 0 ? INET_run(&request) : HTTPS_run(&request);
  if (kind == CDS_REQ_READ && (result != 0 || pendingRead != 0)) {
    // The engine came back without completing: the cycle fails, a late reply is dropped.
    pendingRead = 0;
    return 0;
  }
  // A read is good only with its values, a write or command only with the controller's
  // answer; a refusal (401, 500 ...) brought neither.
  return result == 0 && replyTaken ? 1 : 0;
}

int CODESYS_receiveData(HttpRequest* request, HttpReply* reply) {
  if (request == nullptr) return 0;
  const int32_t kind = request->kind;
  const int32_t status = reply != nullptr ? reply->status : 0;
  // A 204 answers with an empty body: it carries no values and no answer to a write.
  const bool answered = status == 200 || status == 204;
  const char* data = status == 200 && reply->data != nullptr ? reply->data : "";
  if (request->viewGeneration == VM_state().viewGeneration && answered) {
    if (kind == CDS_REQ_WRITE) {
      replyTaken = CODESYS_isAnswer(data);
      const char* text = request->body;
      if (replyTaken && std::strncmp(text, "|1|", 3) == 0) {
        const int32_t n = static_cast<int32_t>(std::strtol(text + 3, nullptr, 10));
        const char* rest = std::strchr(text + 3, '|');
        if (rest != nullptr) CODESYS_parseValueReply(rest + 1, n);
      }
    } else if (kind == CDS_REQ_READ && request->context != nullptr) {
      const auto* tag = static_cast<const CdsReadBlock*>(request->context);
      if (tag->ppoCounter != PPO_counter())
        LOG_console(" !!! PPO counter missmatch from %d to %d !!!\n", tag->ppoCounter, PPO_counter());
      else
        replyTaken = CODESYS_applyReply(nullptr, nullptr, data, nodeAt(tag->start), tag->count, 0, 0) >= 0;
    } else if (kind == CDS_REQ_READ_RECEIPT) {
      replyTaken = CODESYS_applyReply(nullptr, nullptr, data, nullptr, 0, 0, kind - 1) >= 0;
    } else if (kind != CDS_REQ_READ) {
      // Logins, listings and the requests whose answer is not applied (receipt writes,
      // watch lists, write access): a page or an empty 200 is no answer of the controller.
      replyTaken = CODESYS_isAnswer(data);
      const char* target = kind == CDS_REQ_LISTING ? static_cast<const char*>(request->context) : nullptr;
      if (replyTaken && (kind == CDS_REQ_LOGIN || kind == CDS_REQ_LISTING))
        CODESYS_applyReply(target, nullptr, data, nullptr, 0, 0, kind - 1);
    }
  }
  if (!answered) LOG_printFormatted(0, "CODESYS_receiveData() status: %d\n", status);
  if (kind == CDS_REQ_READ && status != 0) pendingRead = 0;
  return 0;
}

int CODESYS_readCycle(const char*) {
  const PpoList& list = PPO_list();
  const PpoNode* node = list.head;
  for (int32_t position = 0; position < list.count;) {
    const int32_t block = std::min(list.count - position, CDS_READ_BLOCK);
    std::string body;
    CODESYS_writeReadList(body, node, block);
    if (CODESYS_sendBlock(position, block, node, body) == 0) return 0;
    for (int32_t i = 0; i < block && node != nullptr; ++i) node = node->next;
    position += block;
  }
  return 1;
}

int CODESYS_writeVariable(const char*, const char* name, const char* value) {
  if (name == nullptr) return 0;
  if (std::strncmp(name, "LV_CDS_", 7) == 0) {
    std::string body;
    const int32_t kind = CODESYS_runSystemCommand(name, value, body);
    if (kind == 0) return 1;
    if (kind < 0) return 0;
    std::string target = value != nullptr ? value : "";
    // Commands go the way variable requests go (kept connection with async_en 0).
    const int result = CODESYS_sendRequest(kind, body, kind == CDS_REQ_LISTING ? target.c_str() : nullptr, nullptr);
    // A login request holds the password: nothing of it stays behind.
    explicit_bzero(body.data(), body.size());
    return result;
  }
  std::string text = value != nullptr ? value : "";
  const char* mirror = HTML_tagText("MirrorPPOName");
  if (mirror != nullptr && mirror[0] != '\0' && std::strcmp(mirror, name) == 0)
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string body;
  CODESYS_writeWriteHeader(body, 1);
  CODESYS_writeVariableAddress(body, 0, name);
  CODESYS_writeEscapedValue(body, text.c_str());
  return CODESYS_sendRequest(CDS_REQ_WRITE, body, name, text.c_str());
}

void CODESYS_registerProtocol() { PPO_setProtocol(11, &CODESYS_V2_PROTOCOL); }
