// The built-in web server beside nginx on loopback, each pinned in turn to one
// core with wrk on another: requests per second for a 1 KB file over 20 kept
// connections, and MB/s for a 10 MB file over one. Each figure is the median of
// five alternating runs; the counters also give the ratio to nginx in the same run.
// Then both under slow clients (some sending their request a byte every half
// second, one asking for the 10 MB file and reading nothing): how long a normal
// GET of the 1 KB file takes on a new connection.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_peers.h"
#include "remote/web_client.h"
#include "support/test_support.h"

namespace {

constexpr int kRuns = 5;
constexpr const char* kSeconds = "3";

std::string output(const std::string& command) { return nettest::commandOutput(command + " 2>&1"); }

// "Requests/sec:" and "Transfer/sec:" (in MB) of a wrk run.
struct WrkResult {
  double requestsPerSecond = 0;
  double megabytesPerSecond = 0;
};

WrkResult wrk(const std::string& connections, const std::string& url) {
  std::string out = output("taskset -c 1 wrk -t1 -c" + connections + " -d" + kSeconds + "s " + url);
  WrkResult r;
  size_t at = out.find("Requests/sec:");
  if (at != std::string::npos) r.requestsPerSecond = std::atof(out.c_str() + at + 13);
  at = out.find("Transfer/sec:");
  if (at != std::string::npos) {
    char* end = nullptr;
    double value = std::strtod(out.c_str() + at + 13, &end);
    std::string unit(end, 2);
    r.megabytesPerSecond = unit.find("GB") != std::string::npos ? value * 1024
                           : unit.find("KB") != std::string::npos ? value / 1024
                                                                   : value;
  }
  return r;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A server process pinned to core 0 (unpinned: where the bench runs), ended by
// its destructor.
struct Pinned {
  std::unique_ptr<nettest::ChildProcess> process;
  uint16_t port = 0;
};

std::vector<std::string> onCore0(bool pinned, std::vector<std::string> command) {
  if (pinned) command.insert(command.begin(), {"taskset", "-c", "0"});
  return command;
}

Pinned startWebserve(const std::string& folder, bool pinned = true) {
  Pinned p;
  p.port = nettest::closedPort();
  p.process = std::make_unique<nettest::ChildProcess>(
      onCore0(pinned, {WEBSERVE_BIN, "-port", std::to_string(p.port), folder}));
  nettest::waitForPort(p.port);
  return p;
}

Pinned startNginx(const lvtest::TempDir& dir, const std::string& folder, bool pinned = true) {
  Pinned p;
  p.port = nettest::closedPort();
  const std::string& d = dir.path();
  ::mkdir((d + "/logs").c_str(), 0755);
  std::string conf;
  if (::geteuid() == 0) conf += "user root;\n";
  conf += "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d + "/logs/error.log;\n";
  conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n  keepalive_timeout 60;\n";
  conf += "  keepalive_requests 100000000;\n  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
          "/proxy;\n  fastcgi_temp_path " + d + "/fcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
          "/scgi;\n";
  conf += "  server { listen 127.0.0.1:" + std::to_string(p.port) + "; root " + folder + "; }\n}\n";
  lvtest::writeFile(d + "/nginx.conf", conf);
  p.process = std::make_unique<nettest::ChildProcess>(
      onCore0(pinned, {"nginx", "-p", d + "/", "-c", d + "/nginx.conf", "-g", "daemon off;"}));
  nettest::waitForPort(p.port);
  return p;
}

void BM_StaticFilesBesideNginx(benchmark::State& state) {
  if (nettest::commandOutput("command -v wrk").empty()) {
    state.SkipWithError("wrk is not installed");
    return;
  }
  lvtest::TempDir files, nginxDir;
  lvtest::writeFile(files.file("kb.html"), std::string(1024, 'k'));
  lvtest::writeFile(files.file("big.bin"), std::string(10 << 20, 'b'));
  std::vector<double> oursRps, nginxRps, oursMBs, nginxMBs;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      {
        Pinned ours = startWebserve(files.path());
        std::string base = "http://127.0.0.1:" + std::to_string(ours.port);
        oursRps.push_back(wrk("20", base + "/kb.html").requestsPerSecond);
        oursMBs.push_back(wrk("1", base + "/big.bin").megabytesPerSecond);
      }
      {
        Pinned nginx = startNginx(nginxDir, files.path());
        std::string base = "http://127.0.0.1:" + std::to_string(nginx.port);
        nginxRps.push_back(wrk("20", base + "/kb.html").requestsPerSecond);
        nginxMBs.push_back(wrk("1", base + "/big.bin").megabytesPerSecond);
      }
    }
  }
  state.counters["1KB_req_per_s"] = median(oursRps);
  state.counters["1KB_nginx_req_per_s"] = median(nginxRps);
  state.counters["1KB_ratio_to_nginx"] = median(nginxRps) > 0 ? median(oursRps) / median(nginxRps) : 0;
  state.counters["10MB_MB_per_s"] = median(oursMBs);
  state.counters["10MB_nginx_MB_per_s"] = median(nginxMBs);
}
BENCHMARK(BM_StaticFilesBesideNginx)->Iterations(1)->Unit(benchmark::kSecond);

// Milliseconds of each of `count` GETs of the 1 KB file, each on a new connection,
// while `dribblers` clients send their head a byte every 500 ms and one client
// asks for the 10 MB file and reads nothing; a GET not answered counts 30 s.
std::vector<double> latenciesUnderSlowClients(uint16_t port, int dribblers, int count) {
  std::vector<std::unique_ptr<webtest::Client>> slow;
  for (int i = 0; i < dribblers; ++i) {
    slow.push_back(std::make_unique<webtest::Client>(port));
    slow.back()->send("GET /kb.html HTTP/1.1\r\nHost: x\r\n");
  }
  webtest::Client stuck(port);
  stuck.setReceiveBuffer(4096);
  stuck.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto& c : slow) c->send("X");
      for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    auto begin = std::chrono::steady_clock::now();
    webtest::Client client(port);
    client.send("GET /kb.html HTTP/1.1\r\nHost: x\r\n\r\n");
    bool answered = client.reply(30).find(" 200 OK") != std::string::npos;
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    ms.push_back(answered ? took : 30000.0);
  }
  done = true;
  dribble.join();
  return ms;
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The servers run where the bench runs: this measures waiting, not a core's work.
void BM_SlowClientsBesideNginx(benchmark::State& state) {
  const int dribblers = static_cast<int>(state.range(0));
  lvtest::TempDir files, nginxDir;
  lvtest::writeFile(files.file("kb.html"), std::string(1024, 'k'));
  lvtest::writeFile(files.file("big.bin"), std::string(10 << 20, 'b'));
  std::vector<double> ours, nginx;
  for (auto _ : state) {
    {
      Pinned server = startWebserve(files.path(), false);
      ours = latenciesUnderSlowClients(server.port, dribblers, 20);
    }
    {
      Pinned server = startNginx(nginxDir, files.path(), false);
      nginx = latenciesUnderSlowClients(server.port, dribblers, 20);
    }
  }
  state.counters["ms_median"] = median(ours);
  state.counters["ms_max"] = maximum(ours);
  state.counters["nginx_ms_median"] = median(nginx);
  state.counters["nginx_ms_max"] = maximum(nginx);
}
BENCHMARK(BM_SlowClientsBesideNginx)->Arg(5)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
