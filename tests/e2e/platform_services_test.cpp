// The real program with its default settings and the platform's services: the
// plug-in libraries of its application folder are started with the program and
// stopped at its end, and pages set the volume and play their beep through the
// sound output (a file device of ALSA's here).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "one_page_app.h"

namespace {

namespace fs = std::filesystem;

// Drives a real child process: each test fills the application folder, then starts the program,
// then judges it by the files it leaves there. The helpers only prepare that folder, so they must
// run before startApp; soundConfig also returns the environment entry that has to be passed to it.
class PlatformServices : public e2e::OnePageApp {
 protected:
  void installPlugin(const char* variant, const char* name) {
    // copy_file throws if the target exists, so a name can be installed only once per test.
    fs::copy_file(std::string(FAKE_PLUGIN_DIR) + "/liblv_fake_" + variant + ".so", app_.file(name));
    fs::permissions(app_.file(name), fs::perms(0755));
  }
  std::string soundConfig() {
    // The default device writes raw samples to played.raw and hands them on to a null device, so
    // no sound hardware is needed.
    lvtest::writeFile(app_.file("asound.conf"), "pcm.!default { type file slave.pcm \"quiet\" file \"" +
                                                    app_.file("played.raw") +
                                                    "\" format \"raw\" }\npcm.quiet { type null }\n");
    return "ALSA_CONFIG_PATH=" + app_.file("asound.conf");
  }
};

TEST_F(PlatformServices, PluginsStartWithTheProgramAndStopAtItsEnd) {
  installPlugin("quen", "QuenWebServ.so");
  installPlugin("dataserv", "DataServ.so");
  writeApp("version 105\ndimension 640 400\n");
  startApp({"FAKE_PLUGIN_LOG=" + app_.file("calls.txt"), "FAKE_QUEN_PORT=0", soundConfig()});
  ASSERT_TRUE(waitRunning()) << logText();
  // Comparing the whole file checks the call order and also that nothing extra was called.
  EXPECT_EQ(lvtest::readFile(app_.file("calls.txt")), "QUEN_init\nQUEN_getLibVersion\nQUEN_getPort\nQUEN_start\ninit\n");
  kill(child_.pid, SIGTERM);
  // Waiting for the exit ensures that the stop call is in the file before it is read again.
  ASSERT_EQ(child_.wait(30), 0);
  EXPECT_EQ(lvtest::readFile(app_.file("calls.txt")),
            "QUEN_init\nQUEN_getLibVersion\nQUEN_getPort\nQUEN_start\ninit\nQUEN_stop\n");
  std::string text = logText();
  EXPECT_NE(text.find("QUEN start: 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Loading library DataServ.dll succeed.\n"), std::string::npos) << text;
}

TEST_F(PlatformServices, PagesSetTheVolumeAndPlayTheirBeep) {
  std::string samples;
  // A ramp of 16-bit little-endian samples, 4000 bytes in all; 300 becomes 2C 01. No two samples
  // are equal, so lost, repeated or swapped ones show up.
  for (int i = 0; i < 2000; ++i) samples += std::string{char(i), char(i >> 8)};
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The RIFF size leaves out its own first 8 bytes: 4 + 24 + 8 + 4000 = 4036. The explicit lengths
  // of 4 keep the zero bytes, at which a plain literal would end.
  lvtest::writeFile(app_.file("beep.wav"), "RIFF" + u32(36 + 4000) + "WAVE" + "fmt " + u32(16) +
                                               std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(16000) +
                                               std::string("\x02\x00\x10\x00", 4) + "data" + u32(4000) + samples);
  // CO:done is set last, so later repaints skip the guarded actions. Each volume is copied before
  // the next write replaces it: 150 is read back as 100, -5 as 0.
  writeApp(
      "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
      "  action REPAINT 2 CO:LV_Volume STRING:150 if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:high CO:LV_Volume if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:LV_Volume STRING:-5 if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:low CO:LV_Volume if CO:done == STRING:\"\"\n"
      "  action REPAINT 11 STRING:\"\" STRING:\"\" if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:done STRING:1\nend\n");
  startApp({"LUMAVIEW_TRACE=0x100", soundConfig()});
  std::string played;
  // Polls for at most about 30 seconds, as the samples arrive while the program runs.
  for (int i = 0; i < 600 && played.size() < samples.size(); ++i, usleep(50000))
    played = lvtest::readFile(app_.file("played.raw"));
  // The volume was last set to 0, yet the samples must arrive unscaled.
  EXPECT_EQ(played, samples) << logText();
  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0);
  std::string text = logText();
  EXPECT_NE(text.find("Write CO high=\"100\""), std::string::npos) << text;
  EXPECT_NE(text.find("Write CO low=\"0\""), std::string::npos) << text;
  EXPECT_NE(text.find("Set volume: R:0xFFFF, L:0xFFFF\n"), std::string::npos) << text;
  EXPECT_NE(text.find("No wave out device\n"), std::string::npos) << text;
}

}  // namespace
