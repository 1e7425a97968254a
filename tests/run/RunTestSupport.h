#pragma once
// What the run tests share: small TGA files of several kinds, decoding the
// JPEGs the real converter wrote, a folder that refuses writes, and a window
// made of plain parts (a real FileList, a recording bar, scripted dialogs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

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

namespace vt::test {

// ---------------------------------------------------------------- images

struct Rgb {
  int r, g, b;
};

// A 16 x 16 picture of four flat 8 x 8 quadrants (top-left, top-right,
// bottom-left, bottom-right), so a flipped or mirrored decode shows and JPEG
// blocks stay flat.
struct Quadrants {
  std::array<Rgb, 4> colour;
  Rgb At(int x, int y) const { return colour[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)]; }
};

inline const Quadrants kColourPicture{{{{220, 40, 30}, {40, 160, 60}, {30, 60, 200}, {230, 210, 40}}}};
inline const Quadrants kGrayPicture{{{{30, 30, 30}, {90, 90, 90}, {160, 160, 160}, {230, 230, 230}}}};

enum class TgaKind {
  TrueColour24BottomUp,   // type 2, 24 bits, bottom-left origin
  TrueColour32RleTopDown, // type 10, 32 bits with opaque alpha, top-left origin
  Gray8TopDown,           // type 3, 8 bits
  ColourMapped8BottomUp,  // type 1, 8-bit indices into a 24-bit map
};

inline const Quadrants& PictureFor(TgaKind kind) {
  return kind == TgaKind::Gray8TopDown ? kGrayPicture : kColourPicture;
}

inline std::vector<unsigned char> MakeTga(TgaKind kind) {
  const int w = 16, h = 16;
  const Quadrants& pic = PictureFor(kind);
  std::vector<unsigned char> t(18, 0);
  t[12] = w;
  t[14] = h;
  bool topDown = false;
  switch (kind) {
    case TgaKind::TrueColour24BottomUp:
      t[2] = 2, t[16] = 24;
      break;
    case TgaKind::TrueColour32RleTopDown:
      t[2] = 10, t[16] = 32, t[17] = 0x20 | 8, topDown = true;
      break;
    case TgaKind::Gray8TopDown:
      t[2] = 3, t[16] = 8, t[17] = 0x20, topDown = true;
      break;
    case TgaKind::ColourMapped8BottomUp:
      t[1] = 1, t[2] = 1, t[5] = 4, t[7] = 24, t[16] = 8;
      for (const Rgb& c : pic.colour) {
        t.push_back(c.b), t.push_back(c.g), t.push_back(c.r);
      }
      break;
  }
  for (int row = 0; row < h; ++row) {
    const int y = topDown ? row : h - 1 - row;
    if (kind == TgaKind::TrueColour32RleTopDown) {
      for (int half = 0; half < 2; ++half) {  // one run packet per quadrant row
        const Rgb c = pic.At(half * 8, y);
        t.push_back(0x80 | 7);
        t.push_back(c.b), t.push_back(c.g), t.push_back(c.r), t.push_back(255);
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const Rgb c = pic.At(x, y);
      if (kind == TgaKind::Gray8TopDown) t.push_back(c.r);
      else if (kind == TgaKind::ColourMapped8BottomUp)
        t.push_back((y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0));
      else t.push_back(c.b), t.push_back(c.g), t.push_back(c.r);
    }
  }
  return t;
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
      const Rgb want = pic.At(x, y);
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (std::abs(p[0] - want.r) > tolerance || std::abs(p[1] - want.g) > tolerance ||
          std::abs(p[2] - want.b) > tolerance)
        return ::testing::AssertionFailure()
               << path << " at " << x << "," << y << " shows " << int(p[0]) << "," << int(p[1])
               << "," << int(p[2]) << " instead of " << want.r << "," << want.g << "," << want.b;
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
