// A real Vantorel window that is closed while a long operation pumps events,
// as a conversion run or a folder scan does. The program must end right
// there: argv[1] is a file that is written only if anything runs afterwards.
//
//   close_probe MARKER                 closes during a plain event-pumping loop
//   close_probe MARKER run INPUT PIDS  starts converting INPUT (many rows of
//                                      it), stops the first converter it
//                                      catches running (SIGSTOP, so that one
//                                      would wait forever if left behind) and
//                                      closes then;
//                                      PIDS receives the converter's process
//                                      id and the close time (CLOCK_REALTIME
//                                      nanoseconds)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Form1.h"
#include "Settings.h"

namespace {

class PrintDialogs : public vt::Dialogs {
 public:
  void Message(const std::string& t) override { std::fprintf(stderr, "message: %s\n", t.c_str()); }
  bool AskYesNo(const std::string& t) override {
    Message(t);
    return false;
  }
  std::string InputBox(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&,
                                     const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  void ShowErrorReport(const std::string& d, const std::string& l, int line) override {
    std::fprintf(stderr, "report: %s %s %d\n", d.c_str(), l.c_str(), line);
  }
};

class NoOpener : public vt::DesktopOpener {
 public:
  void Open(const std::string&) override {}
  bool OpenAndConfirm(const std::string&) override { return false; }
};

void Mark(const char* path, const char* what) { std::ofstream(path) << what << "\n"; }

// A child of this process, or -1.
pid_t FindChild() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool IsStopped(pid_t pid) {
  for (int tries = 0; tries < 100; ++tries) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    if (state == 'T') return true;
    if (state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

long long RealtimeNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* marker = argv[1];
  QApplication app(argc, argv);
  PrintDialogs dialogs;
  NoOpener opener;
  vt::Form1 form(dialogs, opener, vt::SettingsStore::DefaultFilePath(), [] { return 0.5; });
  form.Form_Load();
  form.show();
  if (argc >= 5 && std::string(argv[2]) == "run") {
    const std::string pids = argv[4];
    for (int i = 0; i < 200; ++i) form.List().Append(argv[3]);
    auto* watch = new QTimer(&form);
    QObject::connect(watch, &QTimer::timeout, &form, [&form, watch, pids] {
      const pid_t child = FindChild();
      if (child <= 0) return;
      // A converter that ended before the stop took is no test; wait for the
      // next one.
      if (::kill(child, SIGSTOP) != 0 || !IsStopped(child)) return;
      watch->stop();
      std::ofstream(pids) << child << " " << RealtimeNanoseconds() << "\n";
      form.close();
    });
    QTimer::singleShot(0, &form, [&, watch] {
      watch->start(10);
      form.PushButton2_Click();
      Mark(marker, "the run went on after the close");
    });
    app.exec();
    Mark(marker, "the event loop returned");
    return 3;
  }
  QTimer::singleShot(0, &form, [&] {
    form.SetPointerShape(vt::kPointerHourglass);
    QTimer::singleShot(20, &form, [&] { form.close(); });
    for (int i = 0; i < 20000; ++i) {
      form.DoEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Mark(marker, "the long operation went on after the close");
  });
  app.exec();
  Mark(marker, "the event loop returned");
  return 3;
}
