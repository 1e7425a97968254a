// A real Vantorel window that is closed while a long operation pumps events,
// as a conversion run or a folder scan does. The program must end right
// there: argv[1] is a file that is written only if anything runs afterwards.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <fstream>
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
                                     const std::string&) override {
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
};

void Mark(const char* path, const char* what) { std::ofstream(path) << what << "\n"; }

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
