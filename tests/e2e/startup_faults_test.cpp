// The real program started on bad files and odd start-up conditions: it never
// hangs (a signal ends every part of the start), loses no file of the user's,
// writes no password in clear and tells each error in the log and on stderr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ChildGuard;

// Generous bounds for a loaded machine; a hang would never end at all.
constexpr int kStartSeconds = 20;
// Time for a signalled run to end. It is far below the 3600 s boot delay that some cases set, so a
// start that slept through its signal fails here.
constexpr int kSignalSeconds = 8;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// Wraps the elements, unescaped, in the root element: "<kiosk>2</kiosk>" becomes the declaration
// line, then "<Lumvu>", that text and "</Lumvu>", with CRLF line ends. Several checks call it
// again with the same text to compare a file byte for byte, so equal input must give equal output.
std::string settingsWith(const std::string& elements) {
  return kDeclaration + "<Lumvu>\r\n" + elements + "</Lumvu>\r\n";
}

// How a case's run ends.
enum class End {
  Signal,        // a signal once it is up
  SignalAtOnce,  // a signal as soon as the handler is there, in the middle of the start
  ByItself,      // a single run for a command-line argument
  Refused,       // a bad command line: non-zero exit
};

// The two types need each other: the hooks of Case take a StartupFault, which derives from a
// template over Case. A reference in a function signature is content with the declaration alone.
class StartupFault;
struct Case;
// Names a case in the test's output.
void PrintTo(const Case& c, std::ostream* out);

// One row of the table below. The rows use designated initialisers, so this must stay an aggregate
// and a row must name its fields in the order declared here. A hook left null is skipped by the
// test body.
struct Case {
  const char* name;
  End end;
  // Run as a user bound by file permissions.
  bool asUser = false;
  // Runs before the program starts and before the folders change owner, so files made here are
  // handed over as well. A failed assertion in it stops the case.
  std::function<void(StartupFault&)> prepare = nullptr;
  // Called after prepare, so it may name files made there. The words follow the program name; null
  // means no arguments.
  std::function<std::vector<std::string>(StartupFault&)> args = nullptr;
  // Texts that must reach both the log and stderr (only stderr when refused).
  std::function<std::vector<std::string>(StartupFault&)> reported = nullptr;
  // Runs last, when stdoutText and stderrText are filled. It is not reached when the run gave no
  // exit status.
  std::function<void(StartupFault&)> check = nullptr;
  // The program is up once stderr holds this (when its log cannot be written).
  const char* upOnStderr = nullptr;
  // What ends a run that does not end by itself.
  int signal = SIGTERM;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The members are public because the hooks in the table are lambdas outside the class. GoogleTest
// builds a new fixture for each case, so the folders start out empty and nothing carries over from
// the case before.
class StartupFault : public ::testing::TestWithParam<Case> {
 public:
  // Runs also when an assertion leaves the test early. SIGKILL ends even a stopped process, and
  // waitpid then reaps it. The guard matters: holder is -1 without a holder or after a failed
  // fork, and kill(-1) would signal all processes this user may signal.
  ~StartupFault() override {
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
  // Another instance stopped in the middle of its save in place of `path`: a process
  // holding the file's write lock, stopped, until the test ends.
  void holdStopped(const std::string& path) {
    // The pipe brings back one byte once the lock is decided; without it the program could start
    // before the file is held.
    int ready[2];
    // An assertion here returns from this method only; the test body looks at HasFailure
    // afterwards.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // If fork fails, the code below runs with holder at -1: no writer is left on the pipe, the
    // read returns 0 and the assertion on it fails.
    holder = ::fork();
    if (holder == 0) {
      // There is no O_CREAT, so the caller has to put the file there first. A write lock needs a
      // descriptor open for writing.
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      // Zeroed, so start and length are 0, which means the whole file, and l_pid is 0 as the F_OFD
      // commands demand.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // F_OFD_SETLK fails at once instead of waiting. The lock belongs to the open file
      // description, so fd is deliberately left open: closing it would give the lock up.
      const bool held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
      (void)!::write(ready[1], held ? "h" : "n", 1);
      // _exit skips the destructors and exit handlers of this copy of the test process, which
      // would otherwise act on things the parent still uses. The byte is sent before the stop, as
      // a stopped process can send nothing; pause keeps the lock should something continue the
      // process.
      if (!held) ::_exit(1);
      ::raise(SIGSTOP);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    // The parent has closed its own write end by now, so a child that dies without a word gives
    // end of file here and not an endless read.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'h') << "the lock could not be taken";
  }

  std::string log() const { return lvtest::readFile(app.file("LumaviewTor_log.txt")); }
  std::string settings() const { return app.file("LumaviewTor.xml"); }
  std::string keyFile() const { return app.file("config/Corvane/Lumaview/secret.key"); }
  // Creates missing parent folders first, which the key file three levels down in the application
  // folder needs; for an existing folder that step does nothing.
  void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    lvtest::writeFile(path, content);
  }
  // Every file below the folders the program may write, for a look for passwords.
  std::string everythingWritten() const {
    // The captured output is added from the two strings, so the result is complete only after the
    // test body has filled them, that is from a check hook.
    std::string all;
    for (const lvtest::TempDir* dir : {&app, &work})
      for (const auto& entry : fs::recursive_directory_iterator(dir->path()))
        if (entry.is_regular_file()) all += lvtest::readFile(entry.path().string());
    return all + stdoutText + stderrText;
  }

  // The application folder, the current folder of the run, a place outside both, and the captured
  // stdout and stderr. The last is separate so that checks can count what the program itself left
  // in the current folder.
  lvtest::TempDir app, work, elsewhere, output;
  std::string stdoutText, stderrText;
  // Stays negative until a wait has brought an exit code.
  int status = -1;
  pid_t holder = -1;
};

// lchown changes a link itself and not its target, so a link to a file outside the test's folders
// does not hand that file over. The root comes first because the iterator yields only what is
// below it. The user number serves as group number too.
void chownTree(const std::string& root, uid_t user) {
  ASSERT_EQ(::lchown(root.c_str(), user, user), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

// Order of a case: prepare, hand the files over if needed, start, end the run as the case says,
// read the output, then compare the reported texts and run the case's own check.
TEST_P(StartupFault, EndsKeepsTheUsersFilesAndTellsEachError) {
  const Case& c = GetParam();
  if (c.prepare) c.prepare(*this);
  // A fatal assertion inside a hook returns from the hook only, so the body has to stop by itself.
  if (HasFailure()) return;
  uid_t user = 0;
  // Root is not bound by permission bits, so a mode such as 0555 or 0 would prove nothing. When
  // the tests already run as an ordinary user, no change is needed.
  if (c.asUser && ::geteuid() == 0) {
    user = e2e::UNPRIVILEGED_USER;
    for (const lvtest::TempDir* dir : {&app, &work, &elsewhere, &output}) chownTree(dir->path(), user);
    if (HasFailure()) GTEST_SKIP() << "the files cannot be given to an unprivileged user";
  }
  e2e::Launch launch{.appDir = app.path(),
                     .args = c.args ? c.args(*this) : std::vector<std::string>{},
                     .workDir = work.path(),
                     .stdoutPath = output.file("stdout"),
                     .stderrPath = output.file("stderr"),
                     .user = user};
  ChildGuard child{e2e::start(launch)};
  ASSERT_GT(child.pid, 0);
  switch (c.end) {
    case End::Signal: {
      // A case with upOnStderr gets its signal at that text instead of at the end of the start.
      // This serves runs without a log and also the one that must be hit while it still waits for
      // a held file.
      bool up = c.upOnStderr != nullptr ? e2e::waitForText(output.file("stderr"), c.upOnStderr, kStartSeconds)
                                        : e2e::waitForText(app.file("LumaviewTor_log.txt"), e2e::START_COMPLETE,
                                                           kStartSeconds);
      ASSERT_TRUE(up) << "not up\n" << log() << lvtest::readFile(output.file("stderr"));
      kill(child.pid, c.signal);
      status = child.wait(kSignalSeconds);
      // Exit code 0 shows that the program handled the signal and closed in order; the default
      // action would have killed it.
      EXPECT_EQ(status, 0) << "signal once up";
      break;
    }
    case End::SignalAtOnce:
      // Before the handler is installed the signal would kill the process by default, and the case
      // would fail for the wrong reason.
      ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, kStartSeconds));
      kill(child.pid, c.signal);
      status = child.wait(kSignalSeconds);
      EXPECT_EQ(status, 0) << "signal during the start";
      break;
    case End::ByItself:
      status = child.wait(kStartSeconds);
      EXPECT_EQ(status, 0);
      break;
    case End::Refused:
      status = child.wait(kStartSeconds);
      // A negative status fails as well, so a refused start that hangs does not pass.
      EXPECT_GT(status, 0);
      break;
  }
  // The expectations above have already failed for a negative status, and the output of an
  // unfinished run would only add misleading failures.
  if (status < 0) return;
  // Read after the end of the run, so the texts are complete.
  stdoutText = lvtest::readFile(output.file("stdout"));
  stderrText = lvtest::readFile(output.file("stderr"));
  std::string logText = log();
  if (c.reported) {
    for (const std::string& text : c.reported(*this)) {
      EXPECT_NE(stderrText.find(text), std::string::npos) << "not on stderr: " << text << "\n" << stderrText;
      if (c.end != End::Refused) {
        EXPECT_NE(logText.find(text), std::string::npos) << "not in the log: " << text << "\n" << logText;
      }
    }
  }
  if (c.check) c.check(*this);
}

// Plain text without markup on purpose: the link case expects it to be reported as corrupt XML.
const std::string kUserNotes = "the user's own notes\n";
// A protected value the key in use cannot read.
const std::string kStoredPassword = "enc1:" + std::string(44, 'A');

// Each row becomes one test. The hooks capture nothing and get their paths from the fixture passed
// in, since the temporary folders differ from case to case.
const Case kCases[] = {
    // ---- hangs
    {.name = "SettingsFileIsAPipe",
     .end = End::Signal,
     .prepare = [](StartupFault& t) { ASSERT_EQ(::mkfifo(t.settings().c_str(), 0600), 0); },
     .reported = [](StartupFault&) -> std::vector<std::string> {
       return {"Error: settings file \"LumaviewTor.xml\" is not a regular file!"};
     },
     .check = [](StartupFault& t) { EXPECT_TRUE(fs::is_fifo(t.settings())); }},
    {.name = "SettingsFileLinksToDevZero",
     .end = End::Signal,
     .prepare = [](StartupFault& t) { fs::create_symlink("/dev/zero", t.settings()); },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       // The first text comes from reading through the link, the second from the attempt to write
       // the settings back. Reading /dev/zero as a file would find no end.
       return {"Error: settings file \"LumaviewTor.xml\" is not a regular file!",
               "Error: settings file \"" + t.settings() + "\" is a link out of the application folder; not written!"};
     },
     .check = [](StartupFault& t) { EXPECT_EQ(fs::read_symlink(t.settings()), "/dev/zero"); }},
    {.name = "ShortcutArgumentIsAPipe",
     .end = End::ByItself,
     .prepare = [](StartupFault& t) { ASSERT_EQ(::mkfifo(t.work.file("x.url").c_str(), 0600), 0); },
     .args = [](StartupFault&) -> std::vector<std::string> { return {"x.url"}; },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       // The argument is the bare "x.url" while the message has the full path, so the case also
       // shows that it is looked up in the current folder.
       return {"Error: internet shortcut \"" + t.work.file("x.url") + "\" is not a regular file!"};
     }},
    {.name = "ShortcutArgumentLinksToDevZero",
     .end = End::ByItself,
     .prepare = [](StartupFault& t) { fs::create_symlink("/dev/zero", t.work.file("x.url")); },
     .args = [](StartupFault&) -> std::vector<std::string> { return {"x.url"}; },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       return {"Error: internet shortcut \"" + t.work.file("x.url") + "\" is not a regular file!"};
     }},
    {.name = "OutOfRangeValuesKeepTheirDefaults",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           // Each value lies just below its range: -1 where 0 is the least, and port 0 where 1 is.
           t.put(t.settings(), settingsWith("<version>148</version><boot_delay_sec>-1</boot_delay_sec>"
                                            "<debug_level>-1</debug_level><http_port>0</http_port>"));
         },
     .reported = [](StartupFault&) -> std::vector<std::string> {
       // The upper bound for the delay is 2^32 - 1. A -1 wrapped to 32 unsigned bits would be that
       // very number of seconds, a delay of about 136 years.
       return {"Error: settings value boot_delay_sec \"-1\" is out of range (0 to 4294967295) and not taken!",
               "Error: settings value debug_level \"-1\" is out of range (0 to 65535) and not taken!",
               "Error: settings value http_port \"0\" is out of range (1 to 65535) and not taken!"};
     },
     .check =
         [](StartupFault& t) {
           std::string text = t.log();
           // The log lists the values in force: the debug level is back at 1 and the delay at 0,
           // not at the numbers from the file.
           EXPECT_NE(text.find("- debug_level\t\t: \"1\"\n"), std::string::npos) << text;
           EXPECT_NE(text.find("- boot_delay_sec\t: \"0\"\n"), std::string::npos) << text;
           EXPECT_EQ(text.find("Sleep"), std::string::npos) << "no boot delay";
         }},
    {.name = "SigtermEndsTheBootDelay",
     .end = End::SignalAtOnce,
     .prepare = [](StartupFault& t) { t.put(t.settings(), settingsWith("<boot_delay_sec>3600</boot_delay_sec>")); }},
    {.name = "SigintEndsTheBootDelay",
     .end = End::SignalAtOnce,
     .prepare = [](StartupFault& t) { t.put(t.settings(), settingsWith("<boot_delay_sec>3600</boot_delay_sec>")); },
     .signal = SIGINT},
    // A settings file another instance holds, stopped in the middle of its save:
    // the start says what it waits for, waits a bounded while, and a signal ends
    // the wait at once. The file is never replaced by the defaults meanwhile.
    {.name = "SigtermEndsTheWaitForAHeldSettingsFile",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           // The file must exist before holdStopped, which opens it without creating it.
           t.put(t.settings(), settingsWith("<version>148</version><kiosk>2</kiosk>"));
           t.holdStopped(t.settings());
         },
     .check =
         [](StartupFault& t) {
           // The run is signalled at "Waiting for ", so this text is on stderr before the wait is
           // over.
           EXPECT_NE(t.stderrText.find("LumaviewTor.xml: another process holds it (at most 5 s)"), std::string::npos)
               << t.stderrText;
           // The lock is advisory, so the test can read the file while it is held.
           EXPECT_EQ(lvtest::readFile(t.settings()), settingsWith("<version>148</version><kiosk>2</kiosk>"));
         },
     .upOnStderr = "Waiting for "},
    {.name = "AHeldSettingsFileIsWaitedForABoundedWhileAndKept",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           t.put(t.settings(), settingsWith("<version>148</version><kiosk>2</kiosk>"));
           t.holdStopped(t.settings());
         },
     .reported = [](StartupFault&) -> std::vector<std::string> {
       // Without upOnStderr this case waits for the complete start. The 20 s allowed for that
       // leave room for the 5 s the program waits.
       return {"LumaviewTor.xml: another process holds it (at most 5 s)",
               "LumaviewTor.xml held by another process, not waited for any longer"};
     },
     .check =
         [](StartupFault& t) {
           EXPECT_NE(t.log().find("Settings file \"LumaviewTor.xml\" is held by another process: the defaults are in "
                                  "force"),
                     std::string::npos)
               << t.log();
           EXPECT_EQ(lvtest::readFile(t.settings()), settingsWith("<version>148</version><kiosk>2</kiosk>"));
           // A held file is not taken for a corrupt one, which would be set aside under this name.
           EXPECT_FALSE(lvtest::fileExists(t.settings() + ".bad"));
         }},
    // ---- lost data
    {.name = "SettingsLinkOutOfTheFolderIsNotWrittenThrough",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           t.put(t.elsewhere.file("notes.txt"), kUserNotes);
           fs::create_symlink(t.elsewhere.file("notes.txt"), t.settings());
         },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       // The notes are no XML, so the first text shows that the link was read; the second shows
       // that it was not written.
       return {"Error: XML file \"LumaviewTor.xml\" is corrupt (or not a XML file)!",
               "Error: settings file \"" + t.settings() + "\" is a link out of the application folder; not written!"};
     },
     .check =
         [](StartupFault& t) {
           EXPECT_EQ(lvtest::readFile(t.elsewhere.file("notes.txt")), kUserNotes);
           // The content alone would not be enough: a save that replaced the link with a new file
           // would leave the notes untouched too.
           EXPECT_TRUE(fs::is_symlink(t.settings()));
         }},
    {.name = "SettingsFileWithoutMarkupIsKeptAsBad",
     .end = End::Signal,
     .prepare = [](StartupFault& t) { t.put(t.settings(), std::string(2, '\0') + settingsWith("<kiosk>2</kiosk>")); },
     .reported = [](StartupFault&) -> std::vector<std::string> {
       return {"Error: XML file \"LumaviewTor.xml\" is corrupt (or not a XML file)!"};
     },
     .check =
         [](StartupFault& t) {
           // The two zero bytes are built with a count because a string literal would end at the
           // first of them. The .bad file must hold the original bytes, zeros included.
           EXPECT_EQ(lvtest::readFile(t.settings() + ".bad"), std::string(2, '\0') + settingsWith("<kiosk>2</kiosk>"));
           // A fresh file with the current version has taken the place of the bad one.
           EXPECT_NE(lvtest::readFile(t.settings()).find("<version>148</version>"), std::string::npos);
         }},
    {.name = "LogFileLinkIsNotFollowed",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           t.put(t.elsewhere.file("notes.txt"), kUserNotes);
           fs::create_symlink(t.elsewhere.file("notes.txt"), t.app.file("LumaviewTor_log.txt"));
         },
     .check =
         [](StartupFault& t) {
           EXPECT_EQ(lvtest::readFile(t.elsewhere.file("notes.txt")), kUserNotes);
           // Only stderr can be checked here, as there is no log; the same message tells the test
           // that it may send the signal.
           EXPECT_NE(t.stderrText.find("Error: log file \"" + t.app.file("LumaviewTor_log.txt") +
                                       "\" is a link or not a regular file: nothing is logged\n"),
                     std::string::npos)
               << t.stderrText;
         },
     .upOnStderr = "is a link or not a regular file"},
    {.name = "LogFileThatCannotBeOpenedIsTold",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           // The folder in the path does not exist, so opening fails with ENOENT, whose system
           // text the check expects.
           t.put(t.settings(), settingsWith("<version>148</version><log_file>no folder/log.txt</log_file>"));
         },
     .check =
         [](StartupFault& t) {
           // The relative name from the settings is taken from the application folder, not from
           // the current one.
           EXPECT_NE(t.stderrText.find("Error: log file \"" + t.app.file("no folder/log.txt") +
                                       "\" could not be opened: No such file or directory: nothing is logged\n"),
                     std::string::npos)
               << t.stderrText;
         },
     .upOnStderr = "could not be opened"},
    {.name = "AppDirIsReadBeforeTheFirstSettingsLoad",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           // Read from the current folder, this file would delay the start by an hour.
           t.put(t.work.file("LumaviewTor.xml"), settingsWith("<version>140</version><boot_delay_sec>3600</boot_delay_sec>"));
         },
     .check =
         [](StartupFault& t) {
           EXPECT_EQ(lvtest::readFile(t.work.file("LumaviewTor.xml")),
                     settingsWith("<version>140</version><boot_delay_sec>3600</boot_delay_sec>"));
           // The captured output goes to a folder of its own, so the settings file put there must
           // be the single entry.
           size_t entries = 0;
           for ([[maybe_unused]] const auto& entry : fs::directory_iterator(t.work.path())) ++entries;
           EXPECT_EQ(entries, 1u) << "nothing else in the current folder";
         }},
    {.name = "PasswordsSurviveADamagedKey",
     .end = End::Signal,
     .prepare =
         [](StartupFault& t) {
           // An older file: the start writes it back at once.
           t.put(t.settings(), settingsWith("<version>147</version><http_pass>" + kStoredPassword + "</http_pass>"));
           t.put(t.keyFile(), "short");
           ::chmod(t.keyFile().c_str(), 0644);
         },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       // Three separate faults from one key file: its content, its mode, and the stored password
       // that cannot be read with it.
       return {"Error: password key file [" + t.keyFile() + "] is damaged!",
               "Warning: password key file [" + t.keyFile() + "] was open to other users; it is now private.",
               "Error: protected password cannot be read"};
     },
     .check =
         [](StartupFault& t) {
           std::string text = lvtest::readFile(t.settings());
           EXPECT_NE(text.find("<version>148</version>"), std::string::npos) << "written back";
           // The start rewrites the file for the new version, yet the password it could not read
           // must come through unchanged, as must the damaged key file.
           EXPECT_NE(text.find("<http_pass>" + kStoredPassword + "</http_pass>"), std::string::npos) << text;
           EXPECT_EQ(lvtest::readFile(t.keyFile()), "short");
           // Mode 0644 has become 0600. The mask drops the bits outside the nine permission bits.
           EXPECT_EQ(fs::status(t.keyFile()).permissions() & fs::perms::all,
                     fs::perms::owner_read | fs::perms::owner_write);
         }},
    // ---- leak
    {.name = "PasswordQueryOfACommandLineUrlIsWrittenNowhere",
     .end = End::ByItself,
     .asUser = true,
     .prepare = [](StartupFault& t) { ::chmod(t.work.path().c_str(), 0555); },
     .args = [](StartupFault&) -> std::vector<std::string> {
       return {"-v", "http://127.0.0.1:9/s.html?user=op&password=hunter2"};
     },
     .check =
         [](StartupFault& t) {
           EXPECT_EQ(t.everythingWritten().find("hunter2"), std::string::npos);
           // Only the value of the password is masked; the user and the rest of the address stay
           // readable.
           EXPECT_NE(t.log().find("Command line argument: http://127.0.0.1:9/s.html?user=op&password=***\n"),
                     std::string::npos)
               << t.log();
           // Shows that the run did write into the application folder, so the search for the
           // password had files to look through.
           EXPECT_TRUE(lvtest::fileExists(t.app.file("config/Corvane/Lumaview/profile.ini")));
         }},
    {.name = "UserPasswordWithoutSchemeIsWrittenNowhere",
     .end = End::ByItself,
     .args = [](StartupFault&) -> std::vector<std::string> { return {"-v", "op:hunter2@127.0.0.1:9/s.html"}; },
     .check =
         [](StartupFault& t) {
           EXPECT_EQ(t.everythingWritten().find("hunter2"), std::string::npos);
           // The argument has no scheme and could be taken for a file name; nothing of that kind
           // may appear in the current folder.
           EXPECT_TRUE(fs::is_empty(t.work.path()));
         }},
    // ---- unclear errors
    {.name = "UnreadableSettingsFileIsToldAndLeftAlone",
     .end = End::Signal,
     .asUser = true,
     .prepare =
         [](StartupFault& t) {
           t.put(t.settings(), settingsWith("<kiosk>2</kiosk>"));
           ::chmod(t.settings().c_str(), 0);
         },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       return {"Error: settings file \"LumaviewTor.xml\" is not readable!",
               "Failed to save config. file,\n \"" + t.settings() + "\""};
     },
     .check =
         [](StartupFault& t) {
           // The mode is compared before the test opens the file again for itself; the chmod that
           // follows is needed for an ordinary user to read the content.
           EXPECT_EQ(fs::status(t.settings()).permissions() & fs::perms::all, fs::perms::none);
           ::chmod(t.settings().c_str(), 0600);
           EXPECT_EQ(lvtest::readFile(t.settings()), settingsWith("<kiosk>2</kiosk>"));
         }},
    {.name = "NewSettingsFileIsPrivate",
     .end = End::Signal,
     .check =
         [](StartupFault& t) {
           // No prepare hook, so the program made this file itself; it must come out as 0600.
           EXPECT_EQ(fs::status(t.settings()).permissions() & fs::perms::all,
                     fs::perms::owner_read | fs::perms::owner_write);
         }},
    {.name = "AppDirMissing",
     .end = End::Refused,
     .args = [](StartupFault& t) -> std::vector<std::string> { return {"-appDir", t.app.file("missing")}; },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       return {"Error: application folder \"" + t.app.file("missing") + "\" does not exist\n"};
     },
     .check = [](StartupFault& t) { EXPECT_FALSE(lvtest::fileExists(t.work.file("LumaviewTor.xml"))); }},
    {.name = "AppDirIsAFile",
     .end = End::Refused,
     .prepare = [](StartupFault& t) { t.put(t.app.file("plain"), "x"); },
     .args = [](StartupFault& t) -> std::vector<std::string> { return {"-appDir", t.app.file("plain")}; },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       return {"Error: application folder \"" + t.app.file("plain") + "\" is not a folder\n"};
     }},
    {.name = "AppDirWithoutFolder",
     .end = End::Refused,
     .args = [](StartupFault&) -> std::vector<std::string> { return {"-appDir"}; },
     .reported = [](StartupFault&) -> std::vector<std::string> { return {"Error: -appDir needs a folder\n"}; }},
    {.name = "AppDirNotWritable",
     .end = End::Refused,
     .asUser = true,
     .prepare = [](StartupFault& t) { ASSERT_EQ(::mkdir(t.elsewhere.file("locked").c_str(), 0555), 0); },
     .args = [](StartupFault& t) -> std::vector<std::string> { return {"-appDir", t.elsewhere.file("locked")}; },
     .reported = [](StartupFault& t) -> std::vector<std::string> {
       // The unprivileged user owns the folder after the handover, but 0555 has no write bit for
       // the owner either.
       return {"Error: application folder \"" + t.elsewhere.file("locked") + "\" is not writable\n"};
     }},
};

// The third argument makes the case's name the end of the test name, in place of an index.
// GoogleTest accepts only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, StartupFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
