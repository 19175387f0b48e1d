// Four clients of the running server write argument slots and call the library
// while a worker owns the stores and works on them: every call answers its own
// arguments' result, and the ThreadSanitizer tree finds no race.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cgi_fixture.h"
#include "remote/web_client.h"
#include "remote/web_server.h"

namespace {

using webtest::Client;
using webtest::waitUntil;

class CgiThreads : public webtest::CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    cfg.http_port = webtest::freePort();
  }
  void TearDown() override {
    WEB_requestStop();
    EXPECT_TRUE(waitUntil([] { return !WEB_threadRunning(); }));
    CgiTest::TearDown();
  }
};

std::string bodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// A client asking for ever new missing names (a scan of the share): each error reply
// names its request. The log stays alive, another client's error replies are still
// written, and what was left out of the scan is told with its client at the close.
TEST_F(CgiThreads, OneClientsScanHidesNoOtherClientsErrorReplies) {
  cfg.httpd_debug_level = 0;  // no trace of each request: the error line alone
  ASSERT_TRUE(WEB_startServerThread());
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));
  const uint16_t port = static_cast<uint16_t>(cfg.http_port);
  auto get = [&](const char* from, const std::string& path) {
    Client client(port, 4, from);
    client.send("GET " + path + " HTTP/1.0\r\n\r\n");
    return client.replyOrCut(10);
  };
  const std::string pad(60, 'p');
  const int requests = static_cast<int>(LOG_MAX_FILE_SIZE / 80) + 1000;
  for (int i = 0; i < requests; ++i)
    ASSERT_NE(get("127.0.0.2", "/missing-" + std::to_string(i) + pad).find(" 404 Not Found"), std::string::npos) << i;
  EXPECT_NE(get("127.0.0.3", "/other-missing").find(" 404 Not Found"), std::string::npos);
  LOG_print(1, "a line after the scan\n");
  LOG_close();
  const std::string text = lvtest::readFile(root + "/web_log.txt");
  EXPECT_EQ(text.find("STOP LOGGER"), std::string::npos);
  EXPECT_NE(text.find("a line after the scan"), std::string::npos);
  EXPECT_NE(text.find("Not Found, missing-0" + pad), std::string::npos);
  EXPECT_NE(text.find("Not Found, other-missing"), std::string::npos) << "another client's reply is written";
  EXPECT_NE(text.find(" more lines from client 127.0.0.2 not logged\n"), std::string::npos) << "told at the close";
  EXPECT_LT(text.size(), 100000u);
}

TEST_F(CgiThreads, FourClientsWriteAndCallTheLibraryWhileTheWorkerRuns) {
  std::atomic<bool> running{true};
  std::atomic<bool> workerReady{false};
  // The worker's cycle: its own CO work, then the hand-over in its idle wait.
  std::thread worker([&] {
    DATA_setWorkerThread();
    workerReady = true;
    for (int cycle = 0; running; ++cycle) {
      CO_setValue("Line.Counter", std::to_string(cycle).c_str());
      (void)CO_getValue("LV_DisableTouch");
      DATA_serviceHandover();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(waitUntil([&] { return workerReady.load(); }));
  ASSERT_TRUE(WEB_startServerThread());
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));

  const uint16_t port = static_cast<uint16_t>(cfg.http_port);
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < 4; ++k) {
    clients.emplace_back([&, k] {
      Client client(port);
      if (!client.connected()) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 25; ++i) {
        const std::string a = std::to_string(k * 1000 + i), b = std::to_string(k + 1);
        client.send("GET /cgi-bin/writeVal.exe?Param_" + std::to_string(k + 1) + "+" + a + " HTTP/1.1\r\n\r\n");
        if (bodyOf(client.reply(30)) != a) ++wrong;
        const std::string call = "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>" + a + "</v><n>Param_3</n><v>" + b +
                                 "</v><n>Param_4</n><v>sum</v></body>";
        client.send("POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(call.size()) +
                    "\r\n\r\n" + call);
        const std::string expected = "<i><n>sum</n><v>" + std::to_string(k * 1000 + i + k + 1) + "</v></i>";
        if (client.reply(30).find(expected) == std::string::npos) ++wrong;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  running = false;
  worker.join();
  EXPECT_EQ(wrong.load(), 0);
}

// True when the server answered the client (or closed on it).
bool answered(Client& client) {
  pollfd p{client.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string postRequest(const std::string& target, const std::string& body, size_t length) {
  return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

// Requests that wait, one for the worker (which holds off) and one for the rest of
// its body, park their connections: another client's GET is answered meanwhile,
// and each parked request is answered as it would have been once its wait is over.
TEST_F(CgiThreads, RequestsThatWaitHoldNoOtherClient) {
  cfg.rcvTimeoutMs = 10000;
  file("kb.html", std::string(1024, 'k'));
  std::atomic<bool> running{true};
  std::atomic<bool> serving{false};
  std::atomic<bool> workerReady{false};
  std::thread worker([&] {
    DATA_setWorkerThread();
    workerReady = true;
    while (running) {
      if (serving) DATA_serviceHandover();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(waitUntil([&] { return workerReady.load(); }));
  ASSERT_TRUE(WEB_startServerThread());
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));
  const uint16_t port = static_cast<uint16_t>(cfg.http_port);

  Client call(port);
  const std::string sum = "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>2</v><n>Param_3</n><v>3</v>"
                          "<n>Param_4</n><v>sum</v></body>";
  ASSERT_TRUE(call.send(postRequest("/cgi-bin/LVLibService.cgi", sum, sum.size())));
  // Each taken by the server (its request line logged) before the next comes.
  ASSERT_TRUE(waitUntil([&] { return logText().find("POST /cgi-bin/LVLibService.cgi") != std::string::npos; }));
  const std::string body = std::string(60000, 'a') + std::string(40000, 'b');
  Client upload(port);
  ASSERT_TRUE(upload.send(postRequest("/big.bin", body.substr(0, 60000), body.size())));
  ASSERT_TRUE(waitUntil([&] { return logText().find("POST /big.bin") != std::string::npos; }));
  Client get(port);
  ASSERT_TRUE(get.send("GET /kb.html HTTP/1.1\r\n\r\n"));
  const std::string page = get.reply(10);
  EXPECT_NE(page.find(std::string(1024, 'k')), std::string::npos) << page;
  EXPECT_FALSE(answered(call)) << "the library call waits for the worker";
  EXPECT_FALSE(answered(upload)) << "the upload waits for its body";

  serving = true;
  const std::string result = call.reply(10);
  EXPECT_NE(result.find("<i><n>sum</n><v>5</v></i>"), std::string::npos) << result;
  ASSERT_TRUE(upload.send(body.substr(60000)));
  const std::string done = upload.reply(10);
  EXPECT_NE(done.find("\r\n\r\nDone."), std::string::npos) << done;
  const std::string stored = uploadFile("big.bin");
  EXPECT_TRUE(stored == body) << stored.size() << " bytes stored";

  running = false;
  worker.join();
}

// The parts uploaded before whose text is `text`.
int partsInTheRamDisk(const std::string& text) {
  int n = 0;
  for (int i = 0; i < 5; ++i) n += webtest::CgiTest::uploadFile("part" + std::to_string(i) + ".bin") == text ? 1 : 0;
  return n;
}

// A client's faulty ILR read is reported by the server's thread: the line is the
// log's, and the operator's message box stays dark (the worker's errors still reach it).
TEST_F(CgiThreads, AClientsFaultsStayOutOfTheOperatorsBox) {
  static char box[LOG_ERROR_TEXT_SIZE];
  std::memset(box, 0, sizeof box);
  const LogHooks saved = LOG_hooks();
  LOG_hooks().messageBoxText = [] { return box; };
  errorReporter.msgBoxPageAvailable = 1;
  cfg.warn_btn.flag = 1;
  std::atomic<bool> running{true};
  std::thread worker([&] {
    DATA_setWorkerThread();
    while (running) {
      DATA_serviceHandover();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(WEB_startServerThread());
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));
  Client client(static_cast<uint16_t>(cfg.http_port), 4, "127.0.0.2");
  const std::string read = "<body><item_list_size>3</item_list_size><i><n>LV_DisableTouch</n></i></body>";
  ASSERT_TRUE(client.send(postRequest("/cgi-bin/ILRReadValues.exe", read, read.size())));
  EXPECT_NE(client.reply(30).find(" 200 "), std::string::npos);
  running = false;
  worker.join();
  EXPECT_NE(logText().find("ILR ReadValues RA: Nr of PPO sucessfully parsed: 1/3"), std::string::npos) << logText();
  EXPECT_STREQ(box, "");
  EXPECT_EQ(LOG_getErrorMessageCount(), 0);
  LOG_error(0, "worker\n");
  EXPECT_STREQ(box, "worker\n");
  LOG_hooks() = saved;
}

// An upload's body that does not come whole leaves no file, and the upload of its
// name made before stays whole, readable while the body comes; more uploads at once
// than the RAM disk's handles allow are refused at once.
TEST_F(CgiThreads, AnUploadThatDoesNotComeWholeLeavesNoFile) {
  cfg.rcvTimeoutMs = 10000;
  ASSERT_TRUE(WEB_startServerThread());
  ASSERT_TRUE(waitUntil([] { return WEB_getState() == 1; }));
  const uint16_t port = static_cast<uint16_t>(cfg.http_port);
  for (int i = 0; i < 5; ++i) {
    Client earlier(port);
    ASSERT_TRUE(earlier.send(postRequest("/part" + std::to_string(i) + ".bin", "earlier", 7)));
    ASSERT_NE(earlier.reply(30).find("Done."), std::string::npos);
  }
  ASSERT_EQ(partsInTheRamDisk("earlier"), 5);
  const int32_t roomBefore = RD_clientRoom();
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < 5; ++i) {
    uploads.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(uploads.back()->send(postRequest("/part" + std::to_string(i) + ".bin", std::string(1000, 'p'), 100000)));
  }
  // One more than may be under way (whichever the server takes last): refused before its body.
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(uploads.begin(), uploads.end(), [](auto& u) { return answered(*u); });
  }));
  auto refused = std::find_if(uploads.begin(), uploads.end(), [](auto& u) { return answered(*u); });
  const std::string reply = (*refused)->reply(10);
  EXPECT_NE(reply.find("HTTP/1.0 500 General Error"), std::string::npos) << reply;
  EXPECT_TRUE((*refused)->closedByServer());
  uploads.erase(refused);
  for (auto& u : uploads) EXPECT_FALSE(answered(*u));
  EXPECT_EQ(partsInTheRamDisk("earlier"), 5) << "a body is no upload before it came whole";
  EXPECT_NE(logText().find("WEB: Too many uploads at once for part"), std::string::npos) << logText();
  // A client ends its side within the body: the part is not kept, nor are those of
  // the clients that go away.
  ::shutdown(uploads[0]->fd(), SHUT_WR);
  const std::string cut = uploads[0]->reply(10);
  EXPECT_NE(cut.find("HTTP/1.0 500 General Error"), std::string::npos) << cut;
  uploads.clear();
  EXPECT_TRUE(waitUntil([roomBefore] { return RD_clientRoom() == roomBefore; }));
  EXPECT_EQ(partsInTheRamDisk("earlier"), 5);
}

}  // namespace
