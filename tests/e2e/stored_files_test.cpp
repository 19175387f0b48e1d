// Files the operator would miss, kept by the real program where a container keeps
// them: the persistent values in a file mounted on its own are saved there and come
// back after a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "one_page_app.h"
#include "support/deployment.h"

namespace {

class StoredFiles : public e2e::OnePageApp {};

// The persistent-values file is a mount point of its own, as a container mounts a
// data file: a value a page sets is saved into it (in place, with a line), and the
// next run's page reads it back.
TEST_F(StoredFiles, PersistentValuesInAFileMountedOnItsOwnComeBackAfterARestart) {
  lvtest::TempDir volume;
  const std::string mounted = volume.file("perco.xml"), target = app_.file("LumaviewTor_perco.xml");
  lvtest::writeFile(mounted, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<LumvuCo>\n<Values>\n<string>first</string>\n"
                             "</Values>\n</LumvuCo>\n");
  lvtest::writeFile(target, "");
  // Without a mount (no privilege), renames fail as over a mount point, and the
  // file in the application folder holds the values.
  inChild_ = [mounted, target] { lvtest::writeFile(target + ".holder", lvtest::mountFileOver(mounted, target)); };
  writeApp("version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
           "  action REPAINT 2 CO:LV_PERCO_0 STRING:42.5\nend\n");
  startApp();
  ASSERT_TRUE(waitRunning()) << logText();
  const std::string holder = lvtest::readFile(target + ".holder");
  ASSERT_FALSE(holder.empty()) << "neither a mount nor its stand-in could be made";
  EXPECT_TRUE(e2e::waitForText(holder, "<string>42.5</string>", 30)) << lvtest::readFile(holder) << logText();
  const std::string log = stopApp();
  EXPECT_NE(log.find("File written in place, not atomically ("), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to save LV_PERCO file"), std::string::npos) << log;

  // The next run shows the value it reads in a file of the project.
  const std::string shows = "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n  action REPAINT 2 FILE:" +
                            app_.file("shown.txt") + " CO:LV_PERCO_0\nend\n";
  writeApp(shows.c_str());
  startApp();
  EXPECT_TRUE(e2e::waitForText(app_.file("shown.txt"), "42.5", 60)) << logText();
}

// The number a file of the page holds (-1 when none yet).
long numberIn(const std::string& path) {
  const std::string text = lvtest::readFile(path);
  return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

// Polls `done` for at most `seconds`.
bool within(int seconds, const std::function<bool()>& done) {
  for (int i = 0; i < seconds * 20; ++i, ::usleep(50 * 1000))
    if (done()) return true;
  return done();
}

// Counts the temporaries of saves of the file `name` (".<name>.lumaview-<digits>.new")
// made in a folder while it lives.
class TemporariesMade {
 public:
  TemporariesMade(const std::string& folder, const std::string& name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), prefix_("." + name + ".lumaview-") {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
  }
  ~TemporariesMade() {
    if (fd_ >= 0) ::close(fd_);
  }
  int count() {
    alignas(struct inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.rfind(prefix_, 0) == 0 && name.compare(name.size() - 4, 4, ".new") == 0) ++made_;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    return fd_ >= 0 ? made_ : -1;
  }

 private:
  int fd_;
  std::string prefix_;
  int made_ = 0;
};

// A reader (any user who may read the file can take its read lock) holds the
// mounted persistent-values file while a page changes a value every cycle: the
// cycle never waits for it, the file keeps its content whole, one line tells it,
// and once the reader lets go the values in force are saved.
TEST_F(StoredFiles, AReaderHoldingThePersistentValuesNeverHoldsTheCycle) {
  lvtest::TempDir volume;
  const std::string mounted = volume.file("perco.xml"), target = app_.file("LumaviewTor_perco.xml");
  lvtest::writeFile(mounted, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<LumvuCo>\n<Values>\n<string>0</string>\n"
                             "</Values>\n</LumvuCo>\n");
  lvtest::writeFile(target, "");
  inChild_ = [mounted, target] { lvtest::writeFile(target + ".holder", lvtest::mountFileOver(mounted, target)); };
  const std::string count = app_.file("count.txt");
  const std::string page = "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
                           "  action REPAINT 14 CO:n STRING:1\n"
                           "  action REPAINT 2 CO:LV_PERCO_0 CO:n\n"
                           "  action REPAINT 2 FILE:" + count + " CO:n\nend\n";
  writeApp(page.c_str());
  startApp();
  ASSERT_TRUE(waitRunning()) << logText();
  const std::string holder = lvtest::readFile(target + ".holder");
  ASSERT_FALSE(holder.empty()) << "neither a mount nor its stand-in could be made";
  // The read lock, taken between two of the program's saves.
  const int reader = ::open(holder.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_TRUE(within(30, [&] { return ::fcntl(reader, F_OFD_SETLK, &lock) == 0; }));
  const std::string kept = lvtest::readFile(holder);
  const long before = numberIn(count);
  TemporariesMade temporaries(app_.path(), "LumaviewTor_perco.xml");
  // Cycle after cycle while the reader holds the file (a cycle that waited for
  // it would not come back while it does).
  EXPECT_TRUE(within(25, [&] { return numberIn(count) >= before + 20; })) << numberIn(count) << " from " << before;
  EXPECT_EQ(lvtest::readFile(holder), kept) << "whole, as it was";
  // The save that found the file held at most: no temporary written and synced each cycle.
  EXPECT_LE(temporaries.count(), 1);
  ::close(reader);
  EXPECT_TRUE(within(30, [&] { return lvtest::readFile(holder) != kept; })) << logText();
  const std::string log = stopApp();
  const std::string line = "File held by another process, not saved until it is free: ";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one line while it lasts\n" << log;
  EXPECT_NE(log.find("File free again and saved: "), std::string::npos) << log;
  const std::string saved = lvtest::readFile(holder);
  EXPECT_NE(saved.find("</Values>\n</LumvuCo>\n"), std::string::npos) << saved;
}

// Another instance's save holds the settings file past the start's wait for it:
// the start runs on the defaults, whose configuration page is installed. Once the
// file is free the program runs the page the file names, not the configuration page.
TEST_F(StoredFiles, SettingsHeldPastTheStartAreTakenOnceFree) {
  writeApp("version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
           "  action REPAINT 22 FILE:panel.txt STRING:shown\nend\n");
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                    "  <config_page></config_page>\r\n  <debug_level>1</debug_level>\r\n</Lumvu>\r\n");
  std::filesystem::create_directories(app_.file("lv_config"));
  e2e::writePage(app_, "lv_config/Config.teq",
                 "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
                 "  action REPAINT 22 FILE:config.txt STRING:shown\nend\n");
  lvtest::writeFile(app_.file("lv_config/lv_config.html"), e2e::appletPage("Config"));
  const int other = lvtest::heldByAnotherProcess(app_.file("LumaviewTor.xml"), true);
  ASSERT_GE(other, 0);
  startApp();
  ASSERT_TRUE(within(60, [&] {
    return lvtest::fileExists(app_.file("config.txt")) || lvtest::fileExists(app_.file("lv_config/config.txt"));
  })) << logText();
  lvtest::letGo(other);
  EXPECT_TRUE(within(60, [&] { return lvtest::fileExists(app_.file("panel.txt")); })) << logText();
  const std::string log = stopApp();
  EXPECT_NE(log.find("Settings file \"LumaviewTor.xml\" is free again"), std::string::npos) << log;
}

}  // namespace
