// The plug-in libraries of the application folder (loaded only when safe, checked
// for their entry points, the external web server's port), the volume in percent
// and the sound files of the pages.
#include "app/platform_callbacks.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "platform/os_plugin.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks which plug-in libraries get loaded and started, and how volume and sounds behave, with no
// real plug-in or sound card. Variants of a fake library are copied into a temporary application
// folder under the expected name; once loaded, they write the entry points called to a file named
// in the environment. Tests compare that file with the log, the collected message boxes and
// platformHooks. The sound tests use the same program start, but an ALSA configuration sends the
// output to a file. Environment variables must be set before the load or the first sound that
// reads them.
std::string fakePlugin(const char* variant) { return std::string(FAKE_PLUGIN_DIR) + "/liblv_fake_" + variant + ".so"; }

// A listening socket on a free port, so that the port is busy.
struct BusyPort {
  int fd = -1;
  uint16_t port = 0;
  BusyPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at zero, which makes bind pick a free one; getsockname then tells
    // which. The port stays busy as long as the object lives, so it has to outlive the load under
    // test.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~BusyPort() { ::close(fd); }
};

std::vector<std::string> boxes;

// Program start in a fresh application folder, logging into `log`.
void startProgram(const lvtest::TempDir& app, const std::string& log) {
  // The resets come before the folder and log settings, so that they cannot undo them.
  lvtest::resetCoreState();
  PL_reset();
  OS_setAppFolder(app.path().c_str());
  cfg.debug_level = 1;
  std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", log.c_str());
  LOG_enable(true);
}

// The members are public because the refusal cases call install and use dir_ from lambdas that
// take a Plugins&, where protected access through the base class would not compile.
class Plugins : public ::testing::Test {
 public:
  void SetUp() override {
    startProgram(dir_, log_);
    setenv("FAKE_PLUGIN_LOG", calls_.c_str(), 1);
    boxes.clear();
    EXT_setMessageBox([](const char* text) { boxes.push_back(text); });
  }
  void TearDown() override {
    PL_reset();
    unsetenv("FAKE_PLUGIN_LOG");
    unsetenv("FAKE_QUEN_PORT");
    lvtest::resetCoreState();
  }
  // Puts a fake library into the application folder under `name` with `mode`.
  void install(const char* variant, const char* name, fs::perms mode = fs::perms(0755)) {
    fs::copy_file(fakePlugin(variant), dir_.file(name), fs::copy_options::overwrite_existing);
    // Set after the copy, which brings the source file's own mode along. With the default 0755
    // only the owner can write, and the loader accepts that.
    fs::permissions(dir_.file(name), mode);
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(log_);
  }
  // Empty as long as no entry point was called. The text grows over a whole test, so later checks
  // see earlier calls too.
  std::string calls() { return lvtest::readFile(calls_); }
  bool logged(const std::string& line) { return logText().find(line) != std::string::npos; }

  lvtest::TempDir dir_;
  lvtest::TempDir other_;
  // Built from other_, which must therefore be declared first. Keeping the log and the call list
  // there leaves only libraries in the application folder.
  std::string log_ = other_.file("log.txt");
  std::string calls_ = other_.file("calls.txt");
};

TEST_F(Plugins, ACompleteWebServerLibraryIsStartedOnAFreePort) {
  install("quen", "QuenWebServ.so");
  setenv("FAKE_QUEN_PORT", "0", 1);
  EXT_loadQuenWebServ();
  // The order matters: the port can be asked for only after init, and start comes last because it
  // depends on that port being free.
  EXPECT_EQ(calls(), "QUEN_init\nQUEN_getLibVersion\nQUEN_getPort\nQUEN_start\n");
  EXPECT_TRUE(logged("QUEN init\n")) << logText();
  EXPECT_TRUE(logged("QUEN Library Version: 7\n"));
  EXPECT_TRUE(logged("QUEN port: 0\n"));
  EXPECT_TRUE(logged("QUEN start: 1\n"));
  EXPECT_TRUE(boxes.empty());
  // The shutdown stops it before it is unloaded.
  EXT_unloadLibraries();
  EXPECT_EQ(calls(), "QUEN_init\nQUEN_getLibVersion\nQUEN_getPort\nQUEN_start\nQUEN_stop\n");
  // Cleared on unload, so nothing can call through a pointer into code that is gone.
  EXPECT_EQ(platformHooks.quenWebServ, nullptr);
}

TEST_F(Plugins, AWebServerLibraryOnABusyPortIsNotStarted) {
  BusyPort busy;
  install("quen", "QuenWebServ.so");
  setenv("FAKE_QUEN_PORT", std::to_string(busy.port).c_str(), 1);
  EXT_loadQuenWebServ();
  EXPECT_EQ(calls(), "QUEN_init\nQUEN_getLibVersion\nQUEN_getPort\n");
  EXPECT_TRUE(logged("Port " + std::to_string(busy.port) + " of the QuenWebServ library is busy!")) << logText();
  EXPECT_EQ(boxes, std::vector<std::string>{"Port of the QuenWebServ library is busy!"});
  // Nonzero is the answer for a port in use, so the result cannot be read as a plain yes to the
  // name.
  EXPECT_NE(EXT_isPortFree(busy.port), 0);
}

TEST_F(Plugins, AWebServerLibraryWithoutItsInitIsUnloaded) {
  install("quen_no_init", "QuenWebServ.so");
  EXT_loadQuenWebServ();
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(logged("Invalid QUEN library (QuenWebServ.dll)!\n")) << logText();
  EXPECT_EQ(boxes, std::vector<std::string>{"Invalid QUEN library!\n \"QuenWebServ.dll\""});
  EXPECT_EQ(platformHooks.quenWebServ, nullptr);
  // The entry points are cleared along with the handle, not just the one that was missing.
  EXPECT_EQ(platformHooks.QUEN_start, nullptr);
}

TEST_F(Plugins, TheDataServerNeedsInitReadValAndWriteVal) {
  install("dataserv", "DataServ.so");
  EXT_loadDataServ();
  EXPECT_EQ(calls(), "init\n");
  EXPECT_TRUE(logged("Loading library DataServ.dll succeed.\n")) << logText();
  EXPECT_NE(platformHooks.dataServ, nullptr);
  // Unloaded before the file is replaced: writing over a library that is still mapped would change
  // code in use.
  EXT_unloadLibraries();

  install("dataserv_no_writeval", "DataServ.so");
  EXT_loadDataServ();
  // The single line is left from the first load. A second init would have made it "init\ninit\n".
  EXPECT_EQ(calls(), "init\n") << "init of an incomplete library was called";
  EXPECT_TRUE(logged("Invalid library (DataServ.dll)!\n")) << logText();
  EXPECT_EQ(platformHooks.dataServ, nullptr);
  EXPECT_EQ(platformHooks.init, nullptr);
}

// Whoever may change a library runs code as this program: such files stay out.
TEST_F(Plugins, LibrariesOthersCouldChangeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Plugins&)> prepare;
    const char* why;
  };
  const Case cases[] = {
      {"writable by all", [](Plugins& t) { t.install("quen", "QuenWebServ.so", fs::perms(0757)); },
       "writable by others"},
      {"writable by the group", [](Plugins& t) { t.install("quen", "QuenWebServ.so", fs::perms(0775)); },
       "writable by others"},
      {"a symbolic link",
       [](Plugins& t) {
         t.install("quen", "real.so");
         // The target has the accepted mode 0755, so the link itself is the only ground for
         // refusing.
         fs::create_symlink(t.dir_.file("real.so"), t.dir_.file("QuenWebServ.so"));
       },
       "a symbolic link"},
      {"a folder", [](Plugins& t) { fs::create_directory(t.dir_.file("QuenWebServ.so")); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    // Handles a link, a folder or nothing at all. A link left in place would make the next copy
    // write through to its target.
    fs::remove_all(dir_.file("QuenWebServ.so"));
    c.prepare(*this);
    EXT_loadQuenWebServ();
    EXPECT_EQ(calls(), "") << c.what;
    EXPECT_EQ(platformHooks.quenWebServ, nullptr) << c.what;
    EXPECT_TRUE(logged("QuenWebServ.so refused: " + std::string(c.why))) << c.what << "\n" << logText();
  }
}

TEST_F(Plugins, ALibraryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  install("quen", "QuenWebServ.so");
  // The mode stays 0755, so the owner is the only thing wrong with the file.
  ASSERT_EQ(::chown(dir_.file("QuenWebServ.so").c_str(), 65534, 65534), 0);
  EXT_loadQuenWebServ();
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(logged("QuenWebServ.so refused: owned by another user")) << logText();
}

TEST_F(Plugins, MissingLibrariesAreNormalAndSilentUnlessTracing) {
  EXT_loadQuenWebServ();
  EXT_loadDataServ();
  EXPECT_EQ(logText().find("Failed to load"), std::string::npos);
  cfg.debug_level = 2;
  EXT_loadQuenWebServ();
  EXT_loadDataServ();
  EXPECT_TRUE(logged("Failed to load QuenWebServ.dll or one of its component!\n"));
  EXPECT_TRUE(logged("Failed to load DataServ.dll !\n"));
  EXPECT_TRUE(boxes.empty());
}

TEST(PluginPath, OnlyAbsolutePathsAreLoaded) {
  // Starts as Loaded, so the check below passes only if the call itself writes Refused. A bare
  // name matters because dlopen would look for it along the library search path.
  PluginLoad result = PluginLoad::Loaded;
  std::string why;
  EXPECT_EQ(OS_loadPluginLibrary("QuenWebServ.so", &result, &why), nullptr);
  EXPECT_EQ(result, PluginLoad::Refused);
  EXPECT_EQ(why, "not an absolute path");
}

// ---- volume and sounds

// A little-endian WAV file of 16-bit PCM samples.
std::string waveFile(uint16_t channels, uint32_t rate, const std::string& samples) {
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // A LIST chunk sits between the format and the data, so samples start at byte 56 (12 + 24 + 12 +
  // 8) and a reader has to walk the chunks. Two channels at 8000 Hz give 32000 bytes a second and
  // 4 bytes a frame.
  return "RIFF" + u32(uint32_t(36 + samples.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
         u32(rate * channels * 2) + u16(uint16_t(channels * 2)) + u16(16) + "LIST" + u32(4) + "INFO" + "data" +
         u32(uint32_t(samples.size())) + samples;
}

// The sound output of these tests is a file device of ALSA's; no card is there,
// so no mixer either, and the machine's own volume is never touched.
class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default device copies raw samples into the file and hands them to a null device, which
    // discards them.
    lvtest::writeFile(other_.file("asound.conf"), "pcm.!default { type file slave.pcm \"quiet\" file \"" + played_ +
                                                      "\" format \"raw\" }\npcm.quiet { type null }\n");
    setenv("ALSA_CONFIG_PATH", other_.file("asound.conf").c_str(), 1);
    startProgram(dir_, log_);
  }
  void TearDown() override {
    PL_reset();
    unsetenv("ALSA_CONFIG_PATH");
    lvtest::resetCoreState();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(log_);
  }
  lvtest::TempDir dir_;
  lvtest::TempDir other_;
  std::string log_ = other_.file("log.txt");
  std::string played_ = other_.file("played.raw");
};

TEST_F(Sound, TheVolumeIsKeptWithinZeroToAHundredPercent) {
  EXPECT_EQ(PL_getVolume(), -1) << "not read yet";
  struct Case {
    int32_t written;
    int32_t kept;
    const char* line;
  };
  // Percent is clamped first, then scaled to 16 bits: 150 becomes 100 and 0xFFFF, while 50 gives
  // 65535 * 50 / 100 = 32767.5, cut to 0x7FFF.
  const Case cases[] = {
      {150, 100, "Set volume: R:0xFFFF, L:0xFFFF\n"},
      {-5, 0, "Set volume: R:0x0, L:0x0\n"},
      {50, 50, "Set volume: R:0x7FFF, L:0x7FFF\n"},
  };
  for (const Case& c : cases) {
    PL_changeVolume(c.written);
    EXPECT_EQ(PL_getVolume(), c.kept) << c.written;
    EXPECT_NE(logText().find(c.line), std::string::npos) << c.written << "\n" << logText();
  }
}

TEST_F(Sound, SoundNamesWithAFolderPartAreRefused) {
  // The backslash counts as a separator although Linux allows it in file names, and ".." has no
  // separator at all, so it needs a rule of its own.
  for (const char* name : {"../beep.wav", "/etc/beep.wav", "sounds/beep.wav", "sounds\\beep.wav", ".."}) {
    PL_playSound(name);
    EXPECT_NE(logText().find(std::string("Sound file name refused: [") + name + "]"), std::string::npos) << name;
  }
  PL_playSound("missing.wav");
  EXPECT_EQ(logText().find("missing.wav"), std::string::npos) << "a missing file is not reported";
}

TEST_F(Sound, AWaveFileOfTheApplicationFolderReachesTheOutput) {
  std::string samples;
  // One stereo frame of two 16-bit samples per turn, 16000 bytes or half a second in all. The
  // bytes differ within a frame, so swapped channels or lost bytes would show.
  for (int i = 0; i < 4000; ++i) samples += std::string{char(i), char(i >> 8), char(~i), char(i >> 4)};
  lvtest::writeFile(dir_.file("beep.wav"), waveFile(2, 8000, samples));
  PL_playSound("beep.wav");
  std::string played;
  // The file may still be filling after the call returns, so it is polled for up to 200 * 25 ms =
  // 5 seconds.
  for (int i = 0; i < 200 && played.size() < samples.size(); ++i, usleep(25000)) played = lvtest::readFile(played_);
  EXPECT_EQ(played, samples);
}

TEST_F(Sound, WithoutADeviceTheVolumeStaysUnreadAndThatIsToldOnce) {
  EXPECT_FALSE(PL_readVolume());
  EXPECT_FALSE(PL_readVolume());
  PL_changeVolume(20);
  EXPECT_EQ(PL_getVolume(), 20);
  std::string text = logText();
  size_t first = text.find("No wave out device\n");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from just past the first hit finds a second message, if the repeated read had
  // written one.
  EXPECT_EQ(text.find("No wave out device\n", first + 1), std::string::npos) << text;
}

}  // namespace
