// The file commander's folder transfers and the audit trail's batch post against
// the controller simulator on loopback: 1,000 small files uploaded and downloaded
// through the commander, a batch of 10,000 records built and posted; the
// yardsticks are libcurl doing the same transfers (one reused handle) in the same
// run against the same server.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "history/audit_trail.h"
#include "history/file_commander.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
// Times folder and single-file transfers and the posting of audit records, with plain libcurl
// loops to compare against. All of it runs on one Peer, built on first use, which holds the drive,
// the simulator and its pages folder for the rest of the run. The commander is driven by writing
// HTTP variables and reading the result count back, while the yardsticks talk to the simulator
// directly. State carries over: the downloads fetch what an upload has left on the server, so the
// order of the benchmarks matters.
constexpr int kFiles = 1000;
constexpr size_t kFileBytes = 512;
constexpr int kRecords = 10000;

// Members are destroyed in reverse order, so the simulator goes before the folders it was given;
// keep sim declared last. The constructor starts the simulator before handing its host name to the
// server settings.
struct Peer {
  lvtest::TempDir app, drive, pages;
  std::unique_ptr<nettest::CorvaSim> sim;
  Peer() {
    lvtest::resetCoreState();
    OS_setAppFolder(app.path().c_str());
    cfg.debug_level = 0;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    cfg.mfc_http_en = 3;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    std::string body(kFileBytes, 'x');
    for (int i = 0; i < kFiles; ++i) {
      // A hundred files go in each folder: file 250 lands in part2, and the 1000 files fill part0
      // to part9.
      std::string folder = drive.file("data/logs/part" + std::to_string(i / 100));
      fs::create_directories(folder);
      lvtest::writeFile(folder + "/file" + std::to_string(i) + ".log", body);
    }
    OS_setDriveRoot(drive.path().c_str());
    sim = std::make_unique<nettest::CorvaSim>("", std::vector<std::string>{"--pages", pages.path()});
    sim->option("srvinfo", "AUDITTRAIL=1");
    SRVR_setServer(sim->host().c_str());
    SRVR_setLinkMode(1);
    SRVR_registerFileHooks();
    // libcurl wants its global set-up before the first easy handle; the yardsticks meet this by
    // calling peer() before curl_easy_init.
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  std::string url(const std::string& path) const { return "http://" + sim->host() + "/" + path; }
  // The server paths of the uploaded files, relative to the server root.
  static std::vector<std::string> serverPaths() {
    // These mirror where the commander puts the tree, with the part numbers of the constructor, so
    // the curl upload writes over the same server files.
    std::vector<std::string> out;
    for (int i = 0; i < kFiles; ++i)
      out.push_back("webpages/logs/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".log");
    return out;
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

void command(const char* name, const char* value) { LFT_writeHttpVar(name, value); }

std::string read(const char* name) {
  char out[LFT_TEXT_SIZE];
  LFT_readHttpVar(name, out);
  return out;
}

// libcurl takes a return other than the full byte count as a write error and ends the transfer, so
// the whole size is reported as handled.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool uploadFolder() {
  // The write to cmd comes last because it starts the copy with the paths set before it. numCopied
  // is read straight afterwards, without waiting, and anything but 1000 counts as an incomplete
  // upload.
  command("local.path", "C:\\data\\");
  command("remote.path", "/webpages/");
  command("local.selectionName", "/logs");
  command("cmd", "LFTCMD_COPY_LR");
  return read("numCopied") == std::to_string(kFiles);
}

void BM_CommanderUploadFolder(benchmark::State& state) {
  peer();
  for (auto _ : state)
    if (!uploadFolder()) state.SkipWithError("upload incomplete");
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CommanderUploadFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlUploadYardstick(benchmark::State& state) {
  Peer& p = peer();
  std::string body(kFileBytes, 'x');
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: unknown/unknown");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  std::vector<std::string> paths = Peer::serverPaths();
  for (auto _ : state) {
    for (const std::string& path : paths) {
      std::string u = p.url(path);
      curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
      // libcurl keeps just the pointer to the post data, so body has to outlive the transfer; the
      // URL text is copied when it is set.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl upload failed");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CurlUploadYardstick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CommanderDownloadFolder(benchmark::State& state) {
  Peer& p = peer();
  // Run on its own, this benchmark has nothing to fetch yet, so it uploads first. The last file,
  // file999 in part9, stands for the whole tree.
  if (!fs::exists(p.pages.file("webpages/logs/part9/file999.log")) && !uploadFolder()) {
    state.SkipWithError("upload incomplete");
    return;
  }
  for (auto _ : state) {
    fs::remove_all(p.drive.file("down"));
    command("local.path", "C:\\down\\");
    command("remote.path", "/webpages/");
    command("remote.selectionName", "/logs");
    command("cmd", "LFTCMD_COPY_RL");
    if (read("numCopied") != std::to_string(kFiles)) state.SkipWithError("download incomplete");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CommanderDownloadFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CommanderDownloadOneFile(benchmark::State& state) {
  Peer& p = peer();
  // The count before the loop is taken off afterwards, leaving the connections opened by the 200
  // downloads; a figure near 200 would mean a new connection for each file.
  int before = p.sim->connections();
  for (auto _ : state)
    if (LFT_downloadFile("C:\\one\\file.log", "/webpages/logs/part0/file0.log") == 0) state.SkipWithError("failed");
  state.counters["connections"] = p.sim->connections() - before;
}
BENCHMARK(BM_CommanderDownloadOneFile)->UseRealTime()->Iterations(200);

void BM_CurlDownloadYardstick(benchmark::State& state) {
  Peer& p = peer();
  CURL* curl = curl_easy_init();
  std::vector<std::string> paths = Peer::serverPaths();
  std::string listing = p.url("cgi-bin/FileOps.exe?cmd=rdir&path=/webpages/logs");
  for (auto _ : state) {
    fs::remove_all(p.drive.file("curl"));
    curl_easy_setopt(curl, CURLOPT_URL, listing.c_str());
    // The handle keeps its options between rounds, so the listing has to switch back to discard;
    // otherwise it would be written to the file closed at the end of the round before.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(curl);
    for (const std::string& path : paths) {
      std::string local = p.drive.file("curl/" + path);
      fs::create_directories(fs::path(local).parent_path());
      FILE* out = std::fopen(local.c_str(), "wb");
      std::string u = p.url(path);
      curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
      // A null write function brings back libcurl's default, which writes with fwrite to the FILE
      // given as WRITEDATA.
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, nullptr);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl download failed");
      std::fclose(out);
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CurlDownloadYardstick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AuditBatchBuildAndPost(benchmark::State& state) {
  Peer& p = peer();
  CO_setValue("AuditTrail.Enabled", "4");
  CO_setValue("AuditTrail.UpdateFrequency", "1");
  CO_setValue("AuditTrail.ServerURL", ("http://" + p.sim->host() + "/audit").c_str());
  AUDIT_resetState();
  AUDIT_poll();
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) AUDIT_logJump("Plant/Overview & Details.teq");
    // The records logged by the loop above go out in this call, so a round times both building and
    // posting; a single lost record fails the benchmark.
    AUDIT_poll();
    if (AUDIT_lostRecords() != 0) state.SkipWithError("batch refused");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AuditBatchBuildAndPost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlPostBatchYardstick(benchmark::State& state) {
  Peer& p = peer();
  // The batch is put together once, ahead of the loop, so this yardstick times the post alone.
  std::string batch = "<body><version>1.0</version><client>LumaviewTor</client><client_ver>1</client_ver>"
                      "<action>send</action><item_list>";
  for (int i = 0; i < kRecords; ++i)
    batch += "<i><p>109</p><t>1700000000</t><h>Unknown</h><a>LumaviewTor</a>"
             "<m>[UNKNOWN] JUMP: Plant/Overview &amp; Details.teq</m></i>";
  batch += "</item_list></body>";
  CURL* curl = curl_easy_init();
  // No "Expect: 100-continue" wait: the server answers the whole post at once.
  curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, "Content-Type: text/xml"), "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  std::string u = p.url("audit");
  for (auto _ : state) {
    curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, batch.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(batch.size()));
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl post failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_CurlPostBatchYardstick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
