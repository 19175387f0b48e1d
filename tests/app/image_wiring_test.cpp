// Pictures through the program's own wiring: files of the controller's web
// server (nginx) with both HTTP engines, the painters' picture services and the
// cache size the system COs report.
#include "app/program_wiring.h"

// Before Qt's headers: Qt defines "slots" as a keyword.
#include "widgets/painter_services.h"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <string>
#include <thread>

#include "data/co_store.h"
#include "data/sys_co.h"
#include "draw/draw_context.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_pixel.h"
#include "net/file_fetch.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/srvr_host.h"
#include "platform/gfx_test_util.h"

namespace {

class ImageWiring : public nettest::NetTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }
  void SetUp() override {
    NetTest::SetUp();
    DRAW_reset();
    CO_resetStore();
    CO_initStore();
    PROGRAM_wireSubsystems();
    INET_reset();
    cfg.mfc_http_en = GetParam();
    cfg.teq_cache = 1;
    FS_setRemoteMode(1);
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = 40;
    c.height = 30;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    c.memDc->fillRect({0, 0, 40, 30}, 0xFFFFFF);
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    INET_reset();
    DRAW_reset();
    CO_resetStore();
    NetTest::TearDown();
  }
  static void useServer(uint16_t port) {
    std::snprintf(numericHost, sizeof numericHost, "127.0.0.1:%u", port);
    SRVR_setHostText(numericHost);
    std::snprintf(cfg.start_page, sizeof cfg.start_page, "http://127.0.0.1:%u/index.htm", port);
  }
  static ColorRef at(int32_t x, int32_t y) { return gfxtest::colorAt(DRAW_ctx().bitmap, x, y); }
};

TEST_P(ImageWiring, ServerPicturesAreFetchedOnceAndAMissingOneOnlyOnce) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  QImage red(6, 4, QImage::Format_RGB32);
  red.fill(qRgb(255, 0, 0));
  ASSERT_TRUE(red.save(QString::fromStdString(nginx.htmlDir() + "/logo.png"), "PNG"));
  ASSERT_TRUE(red.save(QString::fromStdString(nginx.htmlDir() + "/logo.bmp"), "BMP"));
  useServer(nginx.port());

  PainterServiceHooks& painters = PAINTER_services();
  const auto drawFrame = [&painters] {
    painters.drawImage("logo.png", 1, 1, 6, 4, 0, 0, 0, 0.0);
    painters.drawImage("logo.bmp", 10, 1, 6, 4, 0, 0, 0, 0.0);
    painters.drawImage("missing.png", 20, 1, 6, 4, 0, 0, 0, 0.0);
    painters.drawImage("missing.bmp", 20, 1, 6, 4, 0, 0, 0, 0.0);
  };
  for (int i = 0; i < 3; ++i) drawFrame();
  // On a busy machine a picture may still be coming after the first frames: the
  // worker's cycles step it and later frames draw it, as on a page.
  const auto allCame = [&] {
    return at(3, 2) == 0x0000FFu && at(12, 2) == 0x0000FFu && !nginx.requestsFor("/missing.png").empty() &&
           !nginx.requestsFor("/missing.bmp").empty();
  };
  for (int cycle = 0; cycle < 3000 && !allCame(); ++cycle) {
    FETCH_cycle();
    drawFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(at(3, 2), 0x0000FFu);   // the PNG through the system's decoder
  EXPECT_EQ(at(12, 2), 0x0000FFu);  // the BMP through the own one
  EXPECT_EQ(at(22, 2), 0xFFFFFFu);
  EXPECT_EQ(nginx.requestsFor("/logo.png", 1), std::vector<std::string>{"200"});
  EXPECT_EQ(nginx.requestsFor("/logo.bmp", 1), std::vector<std::string>{"200"});
  EXPECT_EQ(nginx.requestsFor("/missing.png", 1), std::vector<std::string>{"404"});
  EXPECT_EQ(nginx.requestsFor("/missing.bmp", 1), std::vector<std::string>{"404"});

  // The painters' size and the system COs follow the cache.
  int32_t w = 0, h = 0;
  EXPECT_EQ(painters.imageSize("logo.png", &w, &h), 1);
  EXPECT_EQ(w * 100 + h, 604);
  EXPECT_EQ(painters.imageSize("missing.png", &w, &h), 0);
  EXPECT_EQ(std::string(CO_getValue("LV_imageCacheUsage")), std::to_string(GW_ImageCacheTotal()));
  EXPECT_EQ(GW_ImageCacheTotal(), 2u * (6u * 4u * 4u + 8u + 169u));
  EXPECT_EQ(std::string(CO_getValue("LV_imageCacheMax")), "104857600");

  // Uncached by a painter, the picture is fetched again at its next use.
  painters.uncacheImage("logo.bmp");
  DRAW_ctx().memDc->fillRect({10, 1, 6, 4}, 0xFFFFFF);
  painters.drawImage("logo.bmp", 10, 1, 6, 4, 0, 0, 0, 0.0);
  for (int cycle = 0; cycle < 3000 && at(12, 2) != 0x0000FFu; ++cycle) {
    FETCH_cycle();
    painters.drawImage("logo.bmp", 10, 1, 6, 4, 0, 0, 0, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(at(12, 2), 0x0000FFu);
  // The system CO's cache command empties it.
  CO_setValue("LV_clearFileCache", "2");
  EXPECT_EQ(GW_ImageCacheCount(), 0);
  EXPECT_EQ(std::string(CO_getValue("LV_imageCacheUsage")), "0");
}

INSTANTIATE_TEST_SUITE_P(Engines, ImageWiring, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return i.param == 0 ? "Own" : "Curl"; });

}  // namespace
