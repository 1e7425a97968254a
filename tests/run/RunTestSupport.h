#pragma once
// What the run tests share: small TGA files of several kinds, decoding the
// JPEGs the real converter wrote, a folder that refuses writes, and a window
// made of plain parts (a real FileList, a recording bar, scripted dialogs)
// with the converter line a run renders for a row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "AppError.h"
#include "BatchRun.h"
#include "FileList.h"
#include "TestSupport.h"  // RecordingBar, WriteText; TempDir, ScopedEnv, ReadBytes, WriteBytes
#include "support/ScriptedDialogs.h"
#include "support/TgaWriter.h"

namespace vt::test {

// ---------------------------------------------------------------- images

enum class TgaKind {
  TrueColour24BottomUp,   // type 2, 24 bits, bottom-left origin
  TrueColour32RleTopDown, // type 10, 32 bits with opaque alpha, top-left origin
  Gray8TopDown,           // type 3, 8 bits
  ColourMapped8BottomUp,  // type 1, 8-bit indices into a 24-bit map
};

inline const Quadrants& PictureFor(TgaKind kind) {
  return kind == TgaKind::Gray8TopDown ? kGrayQuadrants : kColourQuadrants;
}

// The 16 x 16 quadrant picture (see support/TgaWriter.h) as a file of kind.
inline std::vector<unsigned char> MakeTga(TgaKind kind) {
  switch (kind) {
    case TgaKind::TrueColour24BottomUp: return buildTga(quadrantRecipe(kColourQuadrants, 2, 24));
    case TgaKind::TrueColour32RleTopDown: {
      TgaRecipe r = quadrantRecipe(kColourQuadrants, 10, 32);
      r.topDown = true;
      r.attrBits = 8;
      return buildTga(r);
    }
    case TgaKind::Gray8TopDown: {
      TgaRecipe r = quadrantRecipe(kGrayQuadrants, 3, 8);
      r.topDown = true;
      return buildTga(r);
    }
    case TgaKind::ColourMapped8BottomUp: return buildTga(quadrantRecipe(kColourQuadrants, 1, 8));
  }
  return {};
}

// A header that promises 16 x 16 true-colour pixels, and half of them.
inline std::vector<unsigned char> MakeTruncatedTga() {
  std::vector<unsigned char> t = MakeTga(TgaKind::TrueColour24BottomUp);
  t.resize(18 + 16 * 16 * 3 / 2);
  return t;
}

// Decodes a JPEG file to RGB; false when it is no complete JPEG.
inline bool DecodeJpeg(const std::string& path, int& w, int& h, std::vector<unsigned char>& rgb) {
  const std::string jpeg = ReadBytes(path);
  if (jpeg.empty()) return false;
  tjhandle tj = tjInitDecompress();
  int sub = 0, space = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
  bool ok = tjDecompressHeader3(tj, data, jpeg.size(), &w, &h, &sub, &space) == 0;
  if (ok) {
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    ok = tjDecompress2(tj, data, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, TJFLAG_ACCURATEDCT) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// The quality a JPEG was written at, as its first quantisation table tells:
// the top-left entry of the luminance table, which libjpeg scales from 16 by
// the quality. -1 when the file carries no table.
inline int FirstQuantiser(const std::string& path) {
  const std::string jpeg = ReadBytes(path);
  for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xDB)
      return static_cast<unsigned char>(jpeg[i + 5]);  // length (2), precision/id (1), first entry
  }
  return -1;
}
// What FirstQuantiser gives for a JPEG written at quality (libjpeg's scaling
// of its standard table, baseline).
inline int QuantiserForQuality(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

// The JPEG at path shows the picture of kind: right size, each quadrant's
// inner pixels within a small JPEG error of its colour.
inline ::testing::AssertionResult ShowsPicture(const std::string& path, TgaKind kind) {
  const int tolerance = 12;  // well above the JPEG error at quality 85
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!DecodeJpeg(path, w, h, rgb)) return ::testing::AssertionFailure() << path << " is no JPEG";
  if (w != 16 || h != 16)
    return ::testing::AssertionFailure() << path << " is " << w << "x" << h;
  const Quadrants& pic = PictureFor(kind);
  for (int y = 2; y < 16; y += 4)
    for (int x = 2; x < 16; x += 4) {
      const Rgba want = pic.At(x, y);
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (std::abs(p[0] - want.r) > tolerance || std::abs(p[1] - want.g) > tolerance ||
          std::abs(p[2] - want.b) > tolerance)
        return ::testing::AssertionFailure()
               << path << " at " << x << "," << y << " shows " << int(p[0]) << "," << int(p[1])
               << "," << int(p[2]) << " instead of " << int(want.r) << "," << int(want.g) << ","
               << int(want.b);
    }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------- a closed folder

// A folder nobody may create files in. Without privileges a mode of 0555 does
// it; as root, modes are not checked, so the folder is made immutable instead.
// Ready() is false when neither is possible here.
class ClosedFolder {
 public:
  explicit ClosedFolder(std::string path) : path_(std::move(path)) {
    ::mkdir(path_.c_str(), 0755);
    if (::geteuid() != 0) {
      ready_ = ::chmod(path_.c_str(), 0555) == 0;
    } else {
      ready_ = SetImmutable(true);
    }
    if (ready_) {  // the proof, not the intention
      const std::string probe = path_ + "/.probe";
      int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        ready_ = false;
      }
    }
  }
  ~ClosedFolder() {
    if (::geteuid() == 0) SetImmutable(false);
    ::chmod(path_.c_str(), 0755);
  }
  bool Ready() const { return ready_; }
  const std::string& Path() const { return path_; }
  // What the system says to a file created in it: an immutable folder refuses
  // even root, a read-only one everyone else.
  static std::string Reason() { return std::strerror(::geteuid() == 0 ? EPERM : EACCES); }

 private:
  bool SetImmutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::string path_;
  bool ready_ = false;
};

// ------------------------------------------------------------ the window

// The converter's line the run renders for one row, with its own copy.
inline std::string CommandLineOf(const RunReport& r, const std::string& out, const std::string& in,
                                 int quality = 85) {
  return "\"" + r.converterPath + "\" -q " + std::to_string(quality) + " -out jpeg -o \"" + out +
         "\" \"" + in + "\"";
}

// The run's view of a window, built from plain parts. onEvents runs at every
// DoEvents, which is where the real window would deliver clicks and timers.
class ScriptedWindow : public RunWindow {
 public:
  FileRows& List() override { return list; }
  bool Option1Selected() const override { return option1; }
  bool Option2Selected() const override { return option2; }
  std::string Text1() const override {
    ++text1Reads;
    if (failText1OnRead == text1Reads) throw AppError(err::kTypeMismatch, "Type mismatch");
    return text1;
  }
  int Slider1Value() const override { return slider1; }
  ProgressBar& ProgressBar1() override { return bar; }
  Dialogs& RunDialogs() override { return dialogs; }
  bool Busy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  int PointerShape() const override { return pointer; }
  void SetPointerShape(int shape) override {
    pointer = shape;
    pointers.push_back(shape);
  }
  void DoEvents() override {
    ++events;
    if (onEvents) onEvents();
  }

  FileList list;
  bool option1 = true, option2 = false;
  std::string text1;
  int slider1 = 85;
  RecordingBar bar;
  ScriptedDialogs dialogs;
  bool busy = false;
  int pointer = kPointerDefault;
  std::vector<int> pointers;
  int events = 0;
  std::function<void()> onEvents;
  mutable int text1Reads = 0;
  int failText1OnRead = 0;  // 0: never
};

}  // namespace vt::test
