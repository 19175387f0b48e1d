// Files the operator would miss, kept by the real program where a container keeps
// them: the persistent values in a file mounted on its own are saved there and come
// back after a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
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
  // Cycle after cycle while the reader holds the file (a cycle that waited for
  // it would not come back while it does).
  EXPECT_TRUE(within(25, [&] { return numberIn(count) >= before + 20; })) << numberIn(count) << " from " << before;
  EXPECT_EQ(lvtest::readFile(holder), kept) << "whole, as it was";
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

}  // namespace
