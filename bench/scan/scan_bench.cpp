// Runs the folder scan of the import (AddFilesFromFolderTree) into the
// program's own file list and reports rows, time and how often the window
// would have been given its events.
//
//   scan_bench FOLDER [PATTERN]
//   scan_bench_qt FOLDER [PATTERN]   (pumps a Qt event loop at each DoEvents)
//
// Prints one line: rows=N seconds=S pumps=P longest_gap_ms=G scan_ms=T
// where longest_gap_ms is the longest stretch without a DoEvents (the window
// could not repaint), and scan_ms the time until the last DoEvents (the
// folder collection, which yields; the listing and appending that follow do
// not).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef VT_SCAN_BENCH_QT
#include <QCoreApplication>
#endif

#include "AddFolder.h"
#include "FileList.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietDialogs : public vt::Dialogs {
 public:
  void Message(const std::string& text) override { std::fprintf(stderr, "message: %s\n", text.c_str()); }
  bool AskYesNo(const std::string&) override { return false; }
  std::string InputBox(const std::string&, const std::string&) override { return ""; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&,
                                     const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return ""; }
  void ShowErrorReport(const std::string& description, const std::string& location,
                       int line) override {
    std::fprintf(stderr, "error report: %s %sat line %d\n", description.c_str(), location.c_str(),
                 line);
    ++reports;
  }
  int reports = 0;
};

class GapWindow : public vt::WindowState {
 public:
  explicit GapWindow(Clock::time_point start) : last_(start) {}
  int PointerShape() const override { return shape_; }
  void SetPointerShape(int shape) override { shape_ = shape; }
  void DoEvents() override {
    const auto now = Clock::now();
    Note(now);
#ifdef VT_SCAN_BENCH_QT
    QCoreApplication::processEvents(QEventLoop::AllEvents);
#endif
    ++pumps;
    lastPump = now;
  }
  void Note(Clock::time_point now) {
    const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
    if (gap > longestGapMs) longestGapMs = gap;
    last_ = now;
  }
  long pumps = 0;
  double longestGapMs = 0;
  Clock::time_point lastPump;

 private:
  Clock::time_point last_;
  int shape_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench FOLDER [PATTERN]\n");
    return 2;
  }
#ifdef VT_SCAN_BENCH_QT
  QCoreApplication app(argc, argv);
#endif
  const std::string folder = argv[1];
  const std::string pattern = argc > 2 ? argv[2] : "*.*";

  vt::FileList list;
  QuietDialogs dialogs;
  vt::SettingsStore settings("/nonexistent/scan-bench.ini");  // never read or written
  const auto start = Clock::now();
  GapWindow window(start);
  window.lastPump = start;
  vt::InputContext ctx{list, dialogs, settings, window};

  vt::AddFilesFromFolderTree(folder, pattern, ctx);
  const auto end = Clock::now();
  window.Note(end);

  std::printf("rows=%d seconds=%.4f pumps=%ld longest_gap_ms=%.1f scan_ms=%.1f\n", list.Count(),
              std::chrono::duration<double>(end - start).count(), window.pumps,
              window.longestGapMs,
              std::chrono::duration<double, std::milli>(window.lastPump - start).count());
  return dialogs.reports == 0 ? 0 : 1;
}
