// Four clients of the running server write argument slots and call the library
// while a worker owns the stores and works on them: every call answers its own
// arguments' result, and the ThreadSanitizer tree finds no race.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
