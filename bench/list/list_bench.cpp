// Times what the user does to a list of 100,000 rows: adding them one by one
// (as a drop or a folder import does), the duplicate test before an append
// (ListViewHasItem, as the sample loader uses it, and FileList::Contains),
// removing a row at the top and at the bottom, dragging a row (each step an
// exchange of two texts), and clearing the list.
//
//   list_bench [ROWS]        the list alone
//   list_bench_qt [ROWS]     the list shown in the window's list control
//                            (offscreen), events processed after each step
//
// Prints one line per operation: name, how many, total ms, microseconds per
// operation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef VT_LIST_BENCH_QT
#include <QApplication>
#include "FileListModel.h"
#include "ListView.h"
#endif

#include "FileList.h"
#include "Main.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* what, long count, Clock::duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  std::printf("%-44s %8ld  %10.1f ms  %10.2f us/op\n", what, count, ms, ms * 1000.0 / double(count));
}

// Paths shaped like a folder import's: a deep common prefix, unique tails.
std::string RowPath(long i) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "/home/ann/Pictures/shots/%03ld/%02ld/frame_%06ld.tga", i / 1000, (i / 10) % 100, i);
  return buf;
}

struct Pump {
  void operator()() {
#ifdef VT_LIST_BENCH_QT
    QApplication::processEvents();
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
#ifdef VT_LIST_BENCH_QT
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
#endif
  vt::FileList list;
#ifdef VT_LIST_BENCH_QT
  vt::FileListModel model(list);
  model.AddColumn(QStringLiteral("TGA File(s)"));
  list.SetObserver(&model);
  vt::ListView view;
  view.SetListModel(&model);
  view.resize(480, 300);
  view.show();
  QApplication::processEvents();
  std::printf("list shown in the window's list control (offscreen)\n");
#else
  std::printf("list alone\n");
#endif
  Pump pump;
  std::vector<std::string> paths;
  paths.reserve(std::size_t(rows));
  for (long i = 0; i < rows; ++i) paths.push_back(RowPath(i));

  auto t = Clock::now();
  for (long i = 0; i < rows; ++i) list.Append(paths[std::size_t(i)]);
  pump();
  Report("append one by one", rows, Clock::now() - t);

  // The duplicate test of a path that is not there: a full pass.
  const int probes = 50;
  t = Clock::now();
  int found = 0;
  for (int k = 0; k < probes; ++k) found += vt::ListViewHasItem(list, "/not/in/the/list.tga");
  Report("ListViewHasItem, absent (full pass)", probes, Clock::now() - t);
  t = Clock::now();
  for (int k = 0; k < probes; ++k) found += list.Contains("/not/in/the/list.tga");
  Report("FileList::Contains, absent (full pass)", probes, Clock::now() - t);

  // The sample loader's pattern at this size: test, then append.
  const int extra = 200;
  t = Clock::now();
  for (int k = 0; k < extra; ++k) {
    const std::string p = "/usr/share/vantorel/Samples/extra_" + std::to_string(k) + ".tga";
    if (!vt::ListViewHasItem(list, p)) list.Append(p);
  }
  pump();
  Report("test-then-append at 100k rows", extra, Clock::now() - t);

  // Fewer on a list too short for them (a smoke run of a few rows).
  const int removals = int(std::min<long>(1000, rows / 4 + 1));
  t = Clock::now();
  for (int k = 0; k < removals; ++k) {
    list.Select(1);
    list.RemoveSelected();
    pump();
  }
  Report("remove selected row at the top", removals, Clock::now() - t);
  t = Clock::now();
  for (int k = 0; k < removals; ++k) {
    list.Select(list.Count());
    list.RemoveSelected();
    pump();
  }
  Report("remove selected row at the bottom", removals, Clock::now() - t);

  // A drag: the dragged text moves one row per step.
  const int steps = int(std::min<long>(2000, rows / 4 + 1));
  list.SetDragRow(1);
  t = Clock::now();
  for (int k = 2; k <= steps + 1; ++k) {
    list.DragOnto(k);
    pump();
  }
  Report("drag step (exchange, select)", steps, Clock::now() - t);
  list.SetDragRow(1);
  t = Clock::now();
  list.DragOnto(list.Count());
  pump();
  Report("drag from the first row onto the last", 1, Clock::now() - t);

  const long before = list.Count();
  t = Clock::now();
  list.Clear();
  pump();
  Report("clear", before, Clock::now() - t);
  return found == 0 ? 0 : 1;
}
