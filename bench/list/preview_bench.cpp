// Times the preview a row's tooltip shows for large files, read as the window
// reads them (on the calling thread here), and the memory that takes: an
// 8000 x 6000 image uncompressed in 24 and 32 bits and RLE compressed.
//
//   preview_bench [FOLDER]   writes its files into FOLDER (default: $TMPDIR or /tmp)
//
// Prints one line per file: name, file size, best and worst of 3 reads in ms,
// and the peak resident memory of the process so far.
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FilePreview.h"

namespace {

std::vector<char> Header(int type, int w, int h, int bpp, int descriptor) {
  return {0, 0, char(type), 0, 0, 0, 0, 0, 0, 0, 0, 0, char(w), char(w >> 8), char(h), char(h >> 8),
          char(bpp), char(descriptor)};
}

// A picture with a little of everything: gradients in x and y, so no two
// neighbouring rows are alike.
void Write(const std::string& path, int type, int bpp, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  const std::vector<char> head = Header(type, w, h, bpp, bpp == 32 ? 8 : 0);
  out.write(head.data(), std::streamsize(head.size()));
  const int step = bpp / 8;
  std::vector<char> row;
  for (int y = 0; y < h; ++y) {
    row.clear();
    if (type == 10) {  // runs of 64 pixels of one colour
      for (int x = 0; x < w; x += 64) {
        row.push_back(char(0x80 | 63));
        for (int c = 0; c < step; ++c) row.push_back(char(c == 3 ? 128 : (x / 32 + y / 24 + c * 40)));
      }
    } else {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < step; ++c) row.push_back(char(c == 3 ? 128 : (x / 32 + y / 24 + c * 40)));
    }
    out.write(row.data(), std::streamsize(row.size()));
  }
}

long PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 1 ? argv[1] : tmp ? tmp : "/tmp";
  struct File {
    const char* name;
    int type, bpp;
  } files[] = {{"preview-bench-24.tga", 2, 24}, {"preview-bench-32.tga", 2, 32}, {"preview-bench-rle.tga", 10, 24}};
  std::printf("%-24s %10s %10s %10s %12s\n", "file (8000 x 6000)", "MiB", "best ms", "worst ms", "peak RSS MiB");
  for (const File& f : files) {
    const std::string path = dir + "/" + f.name;
    Write(path, f.type, f.bpp, 8000, 6000);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const double mib = double(in.tellg()) / (1 << 20);
    double best = 1e9, worst = 0;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const vt::FilePreview p = vt::ReadFilePreview(path);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (p.state != vt::FilePreview::State::Ready) {
        std::fprintf(stderr, "%s: no preview: %s\n", path.c_str(), p.reason.toStdString().c_str());
        return 1;
      }
      best = std::min(best, ms);
      worst = std::max(worst, ms);
    }
    std::printf("%-24s %10.1f %10.1f %10.1f %12ld\n", f.name, mib, best, worst, PeakMiB());
    std::remove(path.c_str());
  }
  return 0;
}
