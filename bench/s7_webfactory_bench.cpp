// S7 web API and WEBfactory refresh: one cycle of 2000 variables from the loopback
// simulators, the S7 bulk read on both engines and the WEBfactory read. Yardsticks
// in the same run: libcurl posting the same bytes to the same simulator (what the
// simulator and the loopback cost, so the difference is the client's share), and
// RapidJSON walking the 2000-element bulk reply that the client's own walk reads.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/config_record.h"
#include "core/os_files.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/s7_jsonrpc.h"
#include "net/s7_sim.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"
#include "net/webfactory.h"

namespace {

// Measures how long a refresh of the variable store takes against in-process simulators, and how
// much of that is transport or JSON parsing. setUp brings the client from a full reset to one
// verified refresh; refreshLoop then repeats the refresh, while curlLoop reposts the body that
// this first refresh left in the simulator. The two walk benchmarks need no server: both read the
// text of bulkReply and check the same count and id sum. The simulators live in one shared Peers
// object, whereas the client state is rebuilt by each setUp.
constexpr int kVariables = 2000;

// Starting at 10000 keeps every name the same length, from Plant.V10000 to Plant.V11999, so no
// name is a prefix of another.
std::string name(int i) { return "Plant.V" + std::to_string(10000 + i); }
// Values are distinct: variable 3 holds 21 and the last, 1999, holds 13993. The modulo would only
// start to matter from variable 14286 on.
std::string valueOf(int i) { return std::to_string(i * 7 % 100000); }

std::string variables() {
  std::string text;
  for (int i = 0; i < kVariables; ++i) text += name(i) + "=" + valueOf(i) + "\n";
  return text;
}

// Both simulators are filled from the same name=value lines, so one expected value serves for
// either protocol.
struct Peers {
  lvtest::TempDir dir;
  nettest::S7Sim s7{variables()};
  nettest::WfSim wf{variables()};
};

Peers& peers() {
  static Peers p;
  return p;
}

enum class Protocol { S7, Wf };

// Returns true only when the store holds the right last value after a real refresh. The order
// matters: resets first, then protocol registration and the token hook, then server and link, then
// the names, and for S7 the session before the first read.
bool setUp(Protocol protocol, int32_t engine) {
  Peers& p = peers();
  lvtest::resetCoreState();
  OS_setAppFolder(p.dir.path().c_str());
  OS_setAppDataFolder(p.dir.path().c_str());
  cfg.debug_level = 0;
  cfg.keep_alive = 1;
  cfg.http_version = 1;
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
  cfg.mfc_http_en = engine;
  cfg.config_file[0] = '\0';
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
  S7_resetJson();
  WF_reset();
  S7_registerJsonProtocol();
  WF_registerProtocol();
  NET_hooks().s7SessionToken = S7_sessionTokenFor;
  if (SRVR_setServer((protocol == Protocol::S7 ? p.s7.host() : p.wf.host()).c_str()) != 1) return false;
  SRVR_setLinkMode(1);
  if (protocol == Protocol::S7) {
    PPO_link().controllerType = 22;
    PPO_link().serverLetter = 'z';
    PPO_link().serverUtf8 = 1;
  } else {
    PPO_link().controllerType = 2;
    PPO_link().serverLetter = 'f';
  }
  for (int i = 0; i < kVariables; ++i) PPO_registerName(name(i).c_str());
  // Success is 0 for S7_openSession but 1 for PPO_refresh and SRVR_setServer, so the comparisons
  // differ on purpose.
  if (protocol == Protocol::S7 && S7_openSession() != 0) return false;
  if (PPO_refresh(1) != 1) return false;
  // The last registered variable stands for the whole cycle: Plant.V11999 must read 13993. The
  // null test comes first because a string must not be compared with a null pointer.
  const char* last = PPO_getValue(name(kVariables - 1).c_str());
  return last != nullptr && valueOf(kVariables - 1) == last;
}

void refreshLoop(benchmark::State& state, Protocol protocol, int32_t engine) {
  if (!setUp(protocol, engine)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  for (auto _ : state)
    if (PPO_refresh(0) != 1) state.SkipWithError("refresh failed");
  state.SetItemsProcessed(state.iterations() * kVariables);
  S7_resetJson();
  WF_reset();
  SRVR_resetClient();
  HTTPS_reset();
  INET_reset();
}

void BM_S7BulkReadOwnEngine(benchmark::State& state) { refreshLoop(state, Protocol::S7, 0); }
void BM_S7BulkReadBackEnd(benchmark::State& state) { refreshLoop(state, Protocol::S7, 3); }
void BM_WfRead(benchmark::State& state) { refreshLoop(state, Protocol::Wf, 0); }
BENCHMARK(BM_S7BulkReadOwnEngine)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S7BulkReadBackEnd)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WfRead)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl may deliver one reply in several pieces, so they are appended. Returning any other count
// than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The yardstick: the body the client sent last, posted again and again by libcurl
// (over one kept connection to the S7 simulator; the WEBfactory service closes each).
void curlLoop(benchmark::State& state, Protocol protocol) {
  if (!setUp(protocol, 0)) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  Peers& p = peers();
  // Read after setUp, whose last request was the refresh. CURLOPT_POSTFIELDS keeps only the
  // pointer, so this string has to outlive all the transfers.
  std::string body = protocol == Protocol::S7 ? p.s7.body() : p.wf.body();
  std::string url = protocol == Protocol::S7 ? "http://" + p.s7.host() + "/api/jsonrpc"
                                             : "http://" + p.wf.host() + "/wfmobile/MainService.asmx";
  curl_slist* headers = nullptr;
  if (protocol == Protocol::S7) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // The token belongs to the session that setUp opened; curl_slist_append copies the header
    // text, so the temporary string may go at once.
    const char* token = S7_sessionTokenFor(p.s7.host().c_str());
    if (token != nullptr) headers = curl_slist_append(headers, (std::string("X-Auth-Token: ") + token).c_str());
  } else {
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, (std::string("SOAPAction: \"") + wfNamespace + "/ReadValuesToString\"").c_str());
  }
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (protocol == Protocol::Wf) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  const std::string lastValue = valueOf(kVariables - 1);
  for (auto _ : state) {
    reply.clear();
    // No other variable holds 13993, so finding it shows that the last variable was answered and
    // not merely that some reply came.
    if (curl_easy_perform(curl) != CURLE_OK || reply.find(lastValue) == std::string::npos)
      state.SkipWithError("libcurl failed");
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  S7_resetJson();
  WF_reset();
}

void BM_S7CurlSameBytes(benchmark::State& state) { curlLoop(state, Protocol::S7); }
void BM_WfCurlSameBytes(benchmark::State& state) { curlLoop(state, Protocol::Wf); }
BENCHMARK(BM_S7CurlSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WfCurlSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// A bulk reply of 2000 elements as JSON-RPC 2.0 answers them: numbers, strings
// with escapes, a few errors, in reverse order.
std::string bulkReply() {
  std::string text = "[";
  // Ids are i + 1, so they run from 2000 down to 1, and the comma is left out only before the
  // first element written.
  for (int i = kVariables - 1; i >= 0; --i) {
    if (i != kVariables - 1) text += ",";
    text += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 1) + ",";
    // Errors are tested first, so 99 becomes an error although it is divisible by 3. The mix is 20
    // errors, 660 strings and 1320 numbers.
    if (i % 100 == 99)
      text += "\"error\":{\"code\":-32602,\"message\":\"Invalid params\"}}";
    else if (i % 3 == 0)
      text += "\"result\":\"text \\\"" + std::to_string(i) + "\\\"\\n\"}";
    else
      text += "\"result\":" + valueOf(i) + "}";
  }
  return text + "]";
}

void BM_S7BulkWalk2000(benchmark::State& state) {
  const std::string reply = bulkReply();
  for (auto _ : state) {
    std::string_view t(reply);
    // Only the opening bracket is skipped here. The loop never steps over a comma itself, so it
    // relies on the parser to leave rest at the next element or at the closing bracket.
    t.remove_prefix(1);
    S7JsonReply element;
    int64_t ids = 0;
    int n = 0;
    while (!t.empty() && t[0] != ']') {
      std::string_view rest;
      if (S7_jsonParseReply(&element, t, &rest) != 0) break;
      ids += element.id;
      benchmark::DoNotOptimize(element.result.data());
      ++n;
      t = rest;
    }
    // The ids must add up to 2000 * 2001 / 2 = 2001000 in whatever order they come; a walk that
    // broke off early fails on the count.
    if (n != kVariables || ids != int64_t{kVariables} * (kVariables + 1) / 2) state.SkipWithError("walk failed");
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_S7BulkWalk2000)->Unit(benchmark::kMicrosecond);

// The yardstick: RapidJSON parsing the same reply into a document and taking each
// element's id and result (or error) as text, as the walk hands them on.
void BM_RapidJsonWalk2000(benchmark::State& state) {
  const std::string reply = bulkReply();
  std::string result;
  for (auto _ : state) {
    // The document is built anew in each iteration, so its allocations are part of the measured
    // time, while result keeps its buffer between elements.
    rapidjson::Document doc;
    doc.Parse(reply.data(), reply.size());
    if (doc.HasParseError() || !doc.IsArray()) {
      state.SkipWithError("RapidJSON failed");
      // Leaving here matters because GetArray below requires an array.
      break;
    }
    int64_t ids = 0;
    int n = 0;
    for (const auto& e : doc.GetArray()) {
      ids += e["id"].GetInt64();
      if (auto r = e.FindMember("result"); r != e.MemberEnd()) {
        // The length is passed along, so the decoded text is copied without searching for its end.
        // Results that are not strings are whole numbers in bulkReply, which GetInt64 requires.
        if (r->value.IsString())
          result.assign(r->value.GetString(), r->value.GetStringLength());
        else
          result = std::to_string(r->value.GetInt64());
      } else if (auto err = e.FindMember("error"); err != e.MemberEnd()) {
        result = err->value["message"].GetString();
      }
      benchmark::DoNotOptimize(result.data());
      ++n;
    }
    if (n != kVariables || ids != int64_t{kVariables} * (kVariables + 1) / 2) state.SkipWithError("walk failed");
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_RapidJsonWalk2000)->Unit(benchmark::kMicrosecond);

}  // namespace
