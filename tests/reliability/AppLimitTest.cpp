// The real program started under a tiny file-size limit (as from a shell
// after `ulimit -f`): its first start writes the settings file, which cannot
// fit. It must report that and stay up, not be ended by SIGXFSZ halfway
// through the write, and leave no partial settings file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Process.h"
#include "ReliabilitySupport.h"

namespace vt::rel {
namespace {

TEST(AppUnderFileSizeLimit, FirstStartReportsInsteadOfDying) {
  TempDir home("vt-applimit");
  ScopedEnv h("HOME", home.Path()), x("XDG_CONFIG_HOME", home / ".config"), t("TEMP", home.Path()),
      d("TMPDIR", home.Path()), r("XDG_RUNTIME_DIR", home.Path()), q("QT_QPA_PLATFORM", "offscreen");
  ::chmod(home.Path().c_str(), 0700);
  const std::string settingsFolder = home / ".config/Marlowind";

  ProcessRequest req;
  req.argv = {VT_APP_FILE};
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 16;  // bytes: no settings file fits
  ::signal(SIGXFSZ, SIG_DFL);  // what a shell leaves the program with
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  ChildProcess app = StartProcess(req);
  ::setrlimit(RLIMIT_FSIZE, &old);

  // Up and idle: its start-up has reached the settings (their folder exists)
  // and it has been asleep in its event loop for a while since.
  int code = kStillActive;
  int idle = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && app.ReadExitCode(code) && code == kStillActive &&
         idle < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idle = fs::exists(settingsFolder) && ProcessState(app.Id()) == 'S' ? idle + 1 : 0;
  }
  ASSERT_EQ(code, kStillActive) << "the program ended by itself with " << code
                                << (code == 128 + SIGXFSZ ? " (SIGXFSZ)" : "");
  ASSERT_TRUE(fs::exists(settingsFolder)) << "start-up never reached the settings";
  ::kill(app.Id(), SIGTERM);
  while (app.ReadExitCode(code) && code == kStillActive) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(code, 128 + SIGTERM);
  for (const auto& e : fs::recursive_directory_iterator(settingsFolder))
    ADD_FAILURE() << "left in the settings folder: " << e.path() << " (" << fs::file_size(e.path()) << " bytes)";
}

// Started by a parent that left SIGCHLD ignored, the program would have every
// converter reaped by the kernel and could not read one result. It sets
// SIGCHLD back to its default at start.
TEST(AppStart, SigchldIgnoredByTheParentIsSetToDefault) {
  TempDir home("vt-appsig");
  ScopedEnv h("HOME", home.Path()), x("XDG_CONFIG_HOME", home / ".config"), t("TEMP", home.Path()),
      d("TMPDIR", home.Path()), r("XDG_RUNTIME_DIR", home.Path()), q("QT_QPA_PLATFORM", "offscreen");
  ::chmod(home.Path().c_str(), 0700);
  const std::string settingsFolder = home / ".config/Marlowind";
  auto ignoresSigchld = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGCHLD - 1)) & 1;
    return 2ull;  // unknown
  };

  const pid_t app = ::fork();
  if (app == 0) {
    ::signal(SIGCHLD, SIG_IGN);
    ::execl(VT_APP_FILE, VT_APP_FILE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(app, 0);
  // Up and idle in its event loop, as in the test above.
  int idle = 0;
  unsigned long long ignored = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && idle < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const char state = ProcessState(app);
    if (state == 'Z' || state == '?') break;
    idle = fs::exists(settingsFolder) && state == 'S' ? idle + 1 : 0;
    ignored = ignoresSigchld(app);
  }
  ::kill(app, SIGTERM);
  int status = 0;
  ::waitpid(app, &status, 0);
  ASSERT_GE(idle, 30) << "the program did not come up";
  EXPECT_EQ(ignored, 0u) << "SIGCHLD is still ignored";
}

}  // namespace
}  // namespace vt::rel
