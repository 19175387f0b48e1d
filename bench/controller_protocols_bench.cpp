// ILR and OPC XML-DA refresh: one cycle of 2000 PPOs from the loopback controller
// simulator, by ILR POST (own engine and back end) and by OPC Read over the kept
// connection. Yardsticks in the same run: libcurl posting the same bytes to the same
// simulator over one kept connection (what the simulator and the loopback cost, so
// the difference is the client's share), and expat parsing the 1 MB OPC reply that
// the client's own reply walk reads.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/os_files.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/corva_sim.h"
#include "net/ilr_xml.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"

namespace {

// Times a client against an in-process simulator, and a reply parser on its own. Both refresh
// loops first call setUp, which resets the program's state, registers the PPO names and proves one
// full refresh; the timed loops then repeat PPO_refresh on that state. The libcurl loops also
// start with setUp, because they repost the request that its refresh left in the simulator. The
// two parse benchmarks need no simulator: they read the same text from bigReply, one through the
// OPC walk and one through expat.
constexpr int kPpos = 2000;

// Starting at 10000 keeps the number at five digits for both counts used here, so names have equal
// length: name(0) is "Plant.V10000" and name(5399) is "Plant.V15399".
std::string name(int i) { return "Plant.V" + std::to_string(10000 + i); }

// One "name=value" line for each PPO. The value formula is repeated in setUp's check, so the two
// must change together.
std::string variables() {
  std::string text;
  for (int i = 0; i < kPpos; ++i) text += name(i) + "=" + std::to_string(i * 7 % 100000) + "\n";
  return text;
}

struct Peer {
  lvtest::TempDir dir;
  nettest::CorvaSim sim{variables()};
};

// Built on the first call and then shared by the benchmarks of this file, so the simulator keeps
// its state from one to the next; setUp resets only the client side.
Peer& peer() {
  static Peer p;
  return p;
}

enum class Protocol { Ilr, Opc };

// Returns true only when a full refresh has brought back the right value. The resets come before
// the settings, registrations and PPO names, so that they can't wipe what is set up here. The
// engine is 0 for the own engine and 3 for the back end.
bool setUp(Protocol protocol, int32_t engine) {
  Peer& p = peer();
  lvtest::resetCoreState();
  OS_setAppFolder(p.dir.path().c_str());
  OS_setAppDataFolder(p.dir.path().c_str());
  cfg.debug_level = 0;
  cfg.keep_alive = 1;
  cfg.http_version = 1;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
  cfg.mfc_http_en = engine;
  SOCK_reset();
  NET_resetHooks();
  HTTPS_reset();
  INET_reset();
  SRVR_resetClient();
  CL_resetLists();
  CL_resetRequests();
  CL_resetTransport();
  SRVR_resetDetect();
  SRVR_resetPageHooks();
  DATA_resetHooks();
  PPO_reset();
  ILR_reset();
  OPC_reset();
  ILR_registerProtocols();
  OPC_registerProtocol();
  if (SRVR_setServer(p.sim.host().c_str()) != 1) return false;
  SRVR_setLinkMode(1);
  SRVR_detect().protocolReady = 1;
  if (protocol == Protocol::Ilr) {
    PPO_link().controllerType = 10;
    PPO_link().serverLetter = 'd';
  } else {
    PPO_link().controllerType = 3;
    PPO_link().serverLetter = 'g';
    // The path has no leading slash here, while curlLoop writes the slash into its URL; both must
    // name the same simulator page.
    std::strcpy(opcPath, "opc/xmlda");
  }
  for (int i = 0; i < kPpos; ++i) PPO_registerName(name(i).c_str());
  if (PPO_refresh(1) != 1) return false;
  // Checks the last name, so a refresh that stopped partway is noticed: for i = 1999 the value
  // must be 1999 * 7 = "13993". The null test has to come before strcmp.
  const char* last = PPO_getValue(name(kPpos - 1).c_str());
  return last != nullptr && std::strcmp(last, std::to_string((kPpos - 1) * 7 % 100000).c_str()) == 0;
}

void refreshLoop(benchmark::State& state, Protocol protocol, int32_t engine) {
  if (!setUp(protocol, engine)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  for (auto _ : state)
    if (PPO_refresh(0) != 1) state.SkipWithError("refresh failed");
  // Counts PPOs, not refreshes, so the reported rate is comparable with curlLoop's.
  state.SetItemsProcessed(state.iterations() * kPpos);
  SRVR_resetClient();
  HTTPS_reset();
  INET_reset();
}

void BM_IlrPostOwnEngine(benchmark::State& state) { refreshLoop(state, Protocol::Ilr, 0); }
void BM_IlrPostBackEnd(benchmark::State& state) { refreshLoop(state, Protocol::Ilr, 3); }
void BM_OpcKeptConnection(benchmark::State& state) { refreshLoop(state, Protocol::Opc, 3); }
// Wall time is the measure because a refresh waits for replies over the loopback, and waiting
// doesn't show up as CPU time.
BENCHMARK(BM_IlrPostOwnEngine)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlrPostBackEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpcKeptConnection)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl may deliver one reply in several calls, so the data is appended. Returning anything but
// the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The yardstick: the body the client sent last, posted again and again by libcurl.
void curlLoop(benchmark::State& state, Protocol protocol) {
  if (!setUp(protocol, 0)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  // Has to follow setUp, whose refresh puts the request into the simulator. The copy must outlive
  // the loop, since CURLOPT_POSTFIELDS keeps the pointer and doesn't copy the bytes.
  std::string body = peer().sim.body();
  std::string url = "http://" + peer().sim.host() +
                    (protocol == Protocol::Ilr ? "/cgi-bin/ILRReadValues.exe" : "/opc/xmlda");
  CURL* curl = curl_easy_init();
  std::string reply;
  // Replaces the form content type that libcurl sends with a POST by default. The list must stay
  // allocated until the last transfer is done.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  if (protocol == Protocol::Opc)
    headers = curl_slist_append(headers, "SOAPAction: \"http://opcfoundation.org/webservices/XMLDA/1.0/Read\"");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The explicit size saves libcurl from measuring the body with strlen; the option is read as a
  // long, hence the cast.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    reply.clear();
    if (curl_easy_perform(curl) != CURLE_OK || reply.empty()) state.SkipWithError("libcurl failed");
  }
  state.SetItemsProcessed(state.iterations() * kPpos);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_IlrCurlSameBytes(benchmark::State& state) { curlLoop(state, Protocol::Ilr); }
void BM_OpcCurlSameBytes(benchmark::State& state) { curlLoop(state, Protocol::Opc); }
BENCHMARK(BM_IlrCurlSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpcCurlSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1 MB Read reply of the simulator's form for a list of that many PPOs.
constexpr int kReplyItems = 5400;

// An item takes about 185 bytes, so 5400 of them make roughly 1 MB. The "&amp;" in each value
// makes a parser decode an entity.
std::string bigReply() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/"
      "XMLSchema\" xmlns:ns1=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><SOAP-ENV:Body><ns1:ReadResponse>"
      "<ns1:RItemList>";
  for (int i = 0; i < kReplyItems; ++i)
    text += "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemPath=\"\" ItemName=\"" + name(i) +
            "\"><ns1:Value xsi:type=\"xsd:string\">value &amp; text " + std::to_string(i) +
            "</ns1:Value><ns1:Quality QualityField=\"good\" /></ns1:Items>";
  text += "</ns1:RItemList></ns1:ReadResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return text;
}

void BM_OpcParse1MB(benchmark::State& state) {
  lvtest::resetCoreState();
  cfg.mem_heap1_kb = 8192;
  DATA_resetHooks();
  PPO_reset();
  for (int i = 0; i < kReplyItems; ++i) PPO_registerName(name(i).c_str());
  std::string reply = bigReply();
  // The walk returns its item count, and anything other than 5400 is an error. The cast is needed
  // because PPO_list() gives a const list while the walk takes a mutable one.
  for (auto _ : state)
    if (OPC_parseReadResponseIn(reply, const_cast<PpoList*>(&PPO_list())) != kReplyItems)
      state.SkipWithError("walk failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_OpcParse1MB)->Unit(benchmark::kMillisecond);

// The yardstick: expat parsing the same reply, keeping each item's name and value.
struct ExpatItems {
  std::string name;
  std::string value;
  bool inValue = false;
  int items = 0;
};

void BM_ExpatParse1MB(benchmark::State& state) {
  std::string reply = bigReply();
  for (auto _ : state) {
    ExpatItems items;
    // A fresh parser for each pass, because one that has been given its final buffer can't take
    // another document without a reset.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &items);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
          auto* it = static_cast<ExpatItems*>(data);
          // The parser was created without namespace handling, so element names arrive with their
          // prefix as written.
          if (std::strcmp(element, "ns1:Items") == 0) {
            // Expat passes attributes as name and value pointers in turn, ended by a null name,
            // hence the step of 2.
            for (int i = 0; attributes[i] != nullptr; i += 2)
              if (std::strcmp(attributes[i], "ItemName") == 0) it->name = attributes[i + 1];
          } else if (std::strcmp(element, "ns1:Value") == 0) {
            it->inValue = true;
            it->value.clear();
          }
        },
        [](void* data, const XML_Char* element) {
          auto* it = static_cast<ExpatItems*>(data);
          if (std::strcmp(element, "ns1:Value") == 0) {
            it->inValue = false;
            ++it->items;
          }
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
      auto* it = static_cast<ExpatItems*>(data);
      // Expat may split one text into several calls, for instance around "&amp;", so the pieces
      // are appended. The flag keeps out text from outside a Value element.
      if (it->inValue) it->value.append(text, static_cast<size_t>(length));
    });
    if (XML_Parse(parser, reply.data(), static_cast<int>(reply.size()), 1) != XML_STATUS_OK || items.items != kReplyItems)
      state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ExpatParse1MB)->Unit(benchmark::kMillisecond);

}  // namespace
