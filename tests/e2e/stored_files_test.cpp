// Files the operator would miss, kept by the real program where a container keeps
// them: the persistent values in a file mounted on its own are saved there and come
// back after a restart.
#include <gtest/gtest.h>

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

}  // namespace
