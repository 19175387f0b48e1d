// The CGI interface of the built-in web server: readVal requests per second on one
// kept connection beside the 1 KB static file on the same server (webserve, wrk),
// and the latency of writeVal through the hand-over to the real program's worker
// running a page with Period 100 (p50 and p99 against one cycle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_peers.h"
#include "remote/web_client.h"
#include "support/test_support.h"

namespace {

// Pasted as text into wrk's -d option, so "3" becomes -d3s and each call of requestsPerSecond
// lasts about three seconds.
constexpr const char* kSeconds = "3";

// One wrk thread with one connection on core 1, while the server is pinned to core 0, so the two
// don't compete for a core. The URL sits in single quotes because the shell could otherwise treat
// its ? as a wildcard.
double requestsPerSecond(const std::string& url) {
  std::string out = nettest::commandOutput("taskset -c 1 wrk -t1 -c1 -d" + std::string(kSeconds) + "s '" + url + "' 2>&1");
  size_t at = out.find("Requests/sec:");
  // 13 is the length of "Requests/sec:", and atof skips the blanks after it, so "Requests/sec:
  // 41873.20" gives 41873.2. Output without the label gives 0.
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 13);
}

void BM_ReadValBesideStaticFile(benchmark::State& state) {
  if (nettest::commandOutput("command -v wrk").empty()) {
    state.SkipWithError("wrk is not installed");
    return;
  }
  lvtest::TempDir dir;
  lvtest::writeFile(dir.file("kb.html"), std::string(1024, 'x'));
  const uint16_t port = nettest::closedPort();
  // Declared after dir, so it is destroyed first and the server ends before its folder goes.
  nettest::ChildProcess server(
      std::vector<std::string>{"taskset", "-c", "0", WEBSERVE_BIN, "-port", std::to_string(port), dir.path()});
  nettest::waitForPort(port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Kept outside the loop because the counters are set after it.
  double readVal = 0, staticFile = 0;
  for (auto _ : state) {
    readVal = requestsPerSecond(base + "/cgi-bin/readVal.exe?LV_DisableTouch");
    staticFile = requestsPerSecond(base + "/kb.html");
  }
  state.counters["readVal_rps"] = readVal;
  state.counters["static_1KB_rps"] = staticFile;
  // A ratio of 0.5 means readVal answers half as many requests as the static file; a failed static
  // run gives 0 instead of a division by zero.
  state.counters["ratio"] = staticFile > 0 ? readVal / staticFile : 0;
}
// One pass already holds two timed wrk runs, so the count is fixed instead of left to the library.
BENCHMARK(BM_ReadValBesideStaticFile)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WriteValLatencyAtPeriod100(benchmark::State& state) {
  lvtest::TempDir app;
  lvtest::writeFile(app.file("Panel.txt"), "version 105\ndimension 640 400\nbackground #2050A0\n");
  std::string command = std::string(TEQWRITE_BIN) + " '" + app.file("Panel.txt") + "' '" + app.file("Panel.teq") + "'";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("teqwrite failed");
    return;
  }
  lvtest::writeFile(app.file("Start.html"),
                    "<html><body><applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
                    "<param name=\"ProjectName\" value=\"Panel\">\n<param name=\"Period\" value=\"100\">\n"
                    "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
                    "<param name=\"Main\" value=\"0\">\n</applet></body></html>\n");
  const uint16_t port = nettest::closedPort();
  // http_port must be the same number that waitForPort and the client use below.
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n  <version>148</version>\r\n"
                    "  <start_page>Start.html</start_page>\r\n  <config_page>Start.html</config_page>\r\n"
                    "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" +
                        std::to_string(port) + "</http_port>\r\n</Lumvu>\r\n");
  // env sets the variables for this child only: offscreen lets Qt run without a display, and the
  // config folder lies inside the temporary one.
  nettest::ChildProcess program(std::vector<std::string>{"env", "QT_QPA_PLATFORM=offscreen",
                                                         "XDG_CONFIG_HOME=" + app.path() + "/config", LUMAVIEW_BIN,
                                                         "-appDir", app.path()});
  nettest::waitForPort(port);
  // The page runs once the first cycles went by.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  webtest::Client client(port);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      auto start = std::chrono::steady_clock::now();
      // i goes into the value, so the 200 requests write 0 to 199 and no two neighbours write the
      // same value.
      client.send("GET /cgi-bin/writeVal.exe?Param_1+" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
      std::string reply = client.reply(10);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      // One bad reply ends the benchmark before any percentile is computed, so the counters never
      // rest on a partial run.
      if (reply.find("200 OK") == std::string::npos) {
        state.SkipWithError("a writeVal failed");
        return;
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  // Percentiles are read by index from the sorted times: with 200 samples p50 is ms[100] and p99
  // is ms[198].
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  // Repeats the Period in Start.html; change both together.
  state.counters["cycle_ms"] = 100;
}
BENCHMARK(BM_WriteValLatencyAtPeriod100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
