// Times the batch run over small files against the converter's own time.
//
//   run_bench [rows=50] [runs=3]
//
// The run is the real one (StartConverting with the embedded converter and
// real 100 ms sleeps) on a headless window: a real FileList, a bar and
// dialogs that only record, an event pump with nothing to pump. The
// converter's own time is one process per file, started and waited for with
// a blocking wait, no polling.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "Converter.h"
#include "FileList.h"
#include "Main.h"

// Passed to posix_spawn, so each converter process gets this process's environment, including the
// TEMP that main sets before any spawn.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vt::RunWindow;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's times in their order; an even count
// averages the two middle values, e.g. {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A 64 x 64 24-bit TGA, a different gradient per file.
void WriteTga(const std::string& path, int seed) {
  // Header bytes of a TGA: type 2 (uncompressed true colour), width and height 64 in their low
  // bytes, 24 bits per pixel; descriptor 0 means rows are stored bottom-up.
  std::vector<unsigned char> t(18, 0);
  t[2] = 2, t[12] = 64, t[14] = 64, t[16] = 24;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Three bytes per pixel in file order; the cast wraps values modulo 256, e.g. seed 1 at x =
      // 63 gives 253, and each channel moves with the seed by a different factor, so no two files
      // are alike.
      t.push_back(static_cast<unsigned char>(x * 4 + seed));
      t.push_back(static_cast<unsigned char>(y * 4 + seed * 3));
      t.push_back(static_cast<unsigned char>((x + y) * 2 + seed * 7));
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), t.size());
}

// Stores the value and text the run sets, so later reads return them; nothing is drawn.
class Bar : public vt::ProgressBar {
 public:
  void SetValue(double v) override { value_ = v; }
  double Value() const override { return value_; }
  void SetText(const std::string& t) override { text_ = t; }
  std::string Text() const override { return text_; }

 private:
  double value_ = 0;
  std::string text_ = "Progress Bar";
};

// Message and error reports are collected in messages, which TimeRun compares with exactly
// {"Done."}; every question is answered no or empty.
class Dialogs : public vt::Dialogs {
 public:
  void Message(const std::string& t) override { messages.push_back(t); }
  bool AskYesNo(const std::string&) override { return false; }
  std::string InputBox(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&,
                                     const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  void ShowErrorReport(const std::string& d, const std::string&, int line) override {
    messages.push_back("error at " + std::to_string(line) + ": " + d);
  }
  std::vector<std::string> messages;
};

// Fixed answers stand in for the window's controls: option 1 on, quality 85, output folder from
// out; DoEvents does nothing, so a run pumps no events.
class Window : public RunWindow {
 public:
  vt::FileRows& List() override { return list; }
  bool Option1Selected() const override { return true; }
  bool Option2Selected() const override { return false; }
  std::string Text1() const override { return out; }
  int Slider1Value() const override { return 85; }
  vt::ProgressBar& ProgressBar1() override { return bar; }
  vt::Dialogs& RunDialogs() override { return dialogs; }
  bool Busy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  int PointerShape() const override { return pointer; }
  void SetPointerShape(int s) override { pointer = s; }
  void DoEvents() override {}

  vt::FileList list;
  std::string out;
  Bar bar;
  Dialogs dialogs;
  bool busy = false;
  int pointer = 0;
};

// One converter process per file, each waited for without polling.
std::vector<double> ConverterAlone(const std::string& converter,
                                  const std::vector<std::string>& inputs,
                                  const std::string& outFolder) {
  // One time per input, in input order, measured from before the spawn to after the wait, so
  // process start-up is part of each figure.
  std::vector<double> times;
  for (const auto& in : inputs) {
    const std::string out = outFolder + "/" + vt::RemoveExtension(vt::GetFileNameFromPath(in)) + ".jpg";
    std::vector<std::string> args{converter, "-q", "85", "-out", "jpeg", "-o", out, in};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout and stderr go to /dev/null, so terminal output adds nothing to the time.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    int status = 0;
    // waitpid blocks until this child ends.
    if (posix_spawn(&pid, converter.c_str(), &fa, nullptr, argv.data(), environ) == 0)
      waitpid(pid, &status, 0);
    times.push_back(Ms(Clock::now() - t0));
    posix_spawn_file_actions_destroy(&fa);
    // A child that fails or is killed ends the whole benchmark with exit code 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "converter failed on %s\n", in.c_str());
      std::exit(1);
    }
  }
  return times;
}

// totalMs is the wall time of StartConverting; sleeps counts the pauses made through the counting
// sleeper.
struct RunFigures {
  double totalMs;
  int sleeps;
  double sleptMs;  // time actually spent inside the pauses
};

RunFigures TimeRun(const std::vector<std::string>& inputs, const std::string& out,
                   const vt::Sleeper& sleep) {
  // A fresh output folder for each run, so no output of an earlier run is already there.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  Window w;
  w.out = out;
  for (const auto& in : inputs) w.list.Append(in);
  int sleeps = 0;
  double slept = 0;
  vt::RunSettings settings;
  settings.payload = vt::ConverterPayload;
  // An empty sleeper leaves the program's own pause in place (it cannot be
  // counted from here); a given one is counted and timed.
  if (sleep) {
    // Captures sleeps and slept by reference; they are read after StartConverting returns.
    settings.sleep = [&](int ms) {
      ++sleeps;
      const auto t = Clock::now();
      sleep(ms);
      slept += Ms(Clock::now() - t);
    };
  }
  // Only StartConverting is timed; building the window and list is not.
  const auto t0 = Clock::now();
  const vt::RunReport r = vt::StartConverting(w, settings);
  const double total = Ms(Clock::now() - t0);
  size_t converted = 0;
  for (const auto& row : r.rows) converted += row.Succeeded();
  // The run counts only if every row succeeded and the single message was "Done."; otherwise the
  // first message is printed and the benchmark exits.
  if (w.dialogs.messages != std::vector<std::string>{"Done."} || converted != inputs.size()) {
    std::fprintf(stderr, "the run did not convert every file: %s\n",
                 w.dialogs.messages.empty() ? "(no message)" : w.dialogs.messages[0].c_str());
    std::exit(1);
  }
  return {total, sleeps, slept};
}

}  // namespace

int main(int argc, char** argv) {
  // Both are clamped to at least 1, and a non-numeric argument gives atoi 0 and so 1, so the
  // divisions by rows below never divide by zero.
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable std::string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-run-bench-XXXXXX").string();
  const std::string root = ::mkdtemp(tmpl.data());
  ::setenv("TEMP", (root + "/temp").c_str(), 1);
  std::filesystem::create_directories(root + "/temp");
  std::filesystem::create_directories(root + "/in");

  std::vector<std::string> inputs;
  for (int i = 0; i < rows; ++i) {
    inputs.push_back(root + "/in/f" + std::to_string(i) + ".tga");
    WriteTga(inputs.back(), i);
  }

  // The converter's own time, on the same placed copy the run uses.
  const vt::ConverterCopy copy = vt::ConverterCopy::Place(vt::ConverterPayload());
  const std::string converter = copy.Path();
  std::filesystem::create_directories(root + "/alone");
  ConverterAlone(converter, inputs, root + "/alone");  // warm the page cache
  std::vector<double> alone;
  // Pools rows × runs single-file times into one median.
  for (int k = 0; k < runs; ++k) {
    auto t = ConverterAlone(converter, inputs, root + "/alone");
    alone.insert(alone.end(), t.begin(), t.end());
  }
  const double conv = Median(alone);

  std::vector<double> perRow, perRowFixed, pollsPerRow, outsidePerRow, overshootPerRow;
  for (int k = 0; k < runs; ++k) {
    // Each iteration times a counted-sleeper run, then a run with the program's own pause, so both
    // see the same warm files.
    RunFigures f = TimeRun(inputs, root + "/out", vt::SleepMilliseconds);
    perRowFixed.push_back(f.totalMs / rows);
    pollsPerRow.push_back(static_cast<double>(f.sleeps) / rows);
    outsidePerRow.push_back((f.totalMs - f.sleptMs) / rows);
    // Time slept beyond the nominal pauses, per row: 50 rows, 100 pauses and 10,300 ms slept at a
    // 100 ms interval give (10,300 − 10,000) / 50 = 6 ms.
    overshootPerRow.push_back((f.sleptMs - f.sleeps * vt::kPollIntervalMs) / rows);
    RunFigures e = TimeRun(inputs, root + "/out", vt::Sleeper());
    perRow.push_back(e.totalMs / rows);
  }
  // All figures are already held in memory, so the temporary tree can go before printing.
  std::filesystem::remove_all(root);

  const double row = Median(perRow), fixed = Median(perRowFixed);
  const double polls = Median(pollsPerRow);
  // The goal is converter time plus 5 ms per row, e.g. 12 ms alone gives a bound of 17 ms, 58.82
  // rows/s.
  const double bound = conv + 5;
  std::printf("batch run benchmark: %d rows of 64x64 24-bit TGA, quality 85, median of %d runs\n",
              rows, runs);
  std::printf("  converter alone (spawn + blocking wait): %7.2f ms per file\n", conv);
  std::printf("  run as the program does it             : %7.2f ms per row = %5.2f rows/s\n", row,
              1000 / row);
  std::printf("  row overhead (run - converter alone)   : %7.2f ms per row\n", row - conv);
  std::printf("  bound, converter + 5 ms                : %7.2f ms per row = %5.2f rows/s -> %s\n",
              bound, 1000 / bound, row <= bound ? "met" : "missed");
  std::printf("  for comparison, pauses never ended early: %7.2f ms per row = %5.2f rows/s\n"
              "    (%.2f pauses per row, overrunning 100 ms by %.2f ms per row; %.2f ms per row\n"
              "    spent outside the pauses)\n",
              fixed, 1000 / fixed, polls, Median(overshootPerRow), Median(outsidePerRow));
  return 0;
}
