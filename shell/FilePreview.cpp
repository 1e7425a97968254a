#include "FilePreview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Failure.h"
#include "JpegWriter.h"
#include "TgaDecoder.h"

namespace vt {
namespace {

// What one preview may take: the file read into memory plus the decoded
// pixels. Far more than any picture on a screen needs, far less than the
// machine has; a larger file gets no preview, only its reason.
constexpr std::uint64_t kPreviewMemory = std::uint64_t(1) << 30;

std::int64_t MtimeNs(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

FilePreview Failed(const QString& reason, FilePreview::State state = FilePreview::State::Failed) {
  FilePreview p;
  p.state = state;
  p.reason = reason;
  return p;
}

FilePreview FailedDecode(const tga::Decoded& d) {
  return Failed(QString::fromStdString(
      convert::DecodeFailureMessage(d)));
}

// Reads the whole of a regular file into bytes; false (errno set) when it
// cannot. The file is read rather than mapped: another program truncating a
// mapped file would kill the window with SIGBUS.
bool ReadAll(int fd, std::size_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // shorter than it was: the decoder judges what is there
    done += std::size_t(n);
  }
  bytes.resize(done);
  return true;
}

// The picture scaled down to fit kPreviewSide: each preview pixel is the mean
// of the block of image pixels it stands for, so thin lines and noise average
// out instead of flickering in and out as with picking single pixels.
QImage ScaledDown(const tga::Image& image, const std::atomic<bool>* cancel) {
  const std::uint32_t w = image.width, h = image.height;
  const std::uint32_t longer = std::max(w, h);
  const auto fit = [&](std::uint32_t side) {
    if (longer <= std::uint32_t(kPreviewSide)) return side;
    return std::max<std::uint32_t>(1, std::uint32_t((std::uint64_t(side) * kPreviewSide + longer / 2) / longer));
  };
  const std::uint32_t ow = fit(w), oh = fit(h);
  const bool gray = image.channels == 1;
  const int step = tga::bytesPerPixel(image.format);
  QImage out(int(ow), int(oh), gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (out.isNull()) return {};

  std::vector<std::uint32_t> x0(ow + 1);
  for (std::uint32_t ox = 0; ox <= ow; ++ox) x0[ox] = std::uint32_t(std::uint64_t(ox) * w / ow);
  const int ch = gray ? 1 : 3;
  std::vector<std::uint64_t> sums(std::size_t(ow) * ch);
  for (std::uint32_t oy = 0; oy < oh; ++oy) {
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(oy) * h / oh);
    const std::uint32_t y1 = std::uint32_t(std::uint64_t(oy + 1) * h / oh);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return {};
      const std::uint8_t* row = image.row(y);
      for (std::uint32_t ox = 0; ox < ow; ++ox) {
        std::uint64_t* s = &sums[std::size_t(ox) * ch];
        const std::uint8_t* p = row + std::size_t(x0[ox]) * step;
        for (std::uint32_t x = x0[ox]; x < x0[ox + 1]; ++x, p += step) {
          if (gray) {
            s[0] += p[0];
          } else {  // stored B, G, R: the picture wants R, G, B
            s[0] += p[2];
            s[1] += p[1];
            s[2] += p[0];
          }
        }
      }
    }
    std::uint8_t* line = out.scanLine(int(oy));
    for (std::uint32_t ox = 0; ox < ow; ++ox) {
      const std::uint64_t n = std::uint64_t(x0[ox + 1] - x0[ox]) * (y1 - y0);
      for (int c = 0; c < ch; ++c)
        line[std::size_t(ox) * ch + c] = std::uint8_t((sums[std::size_t(ox) * ch + c] + n / 2) / n);
    }
  }
  return out;
}

QString Facts(const tga::Image& image) {
  const tga::SourceInfo& s = image.source;
  QStringList lines;
  lines << QStringLiteral("%1 × %2 pixels").arg(image.width).arg(image.height);
  switch (s.imageType & ~8) {
    case 1:
      lines << QStringLiteral("Colour-mapped: %1-bit indices into %2-bit colours")
                   .arg(s.bitsPerPixel)
                   .arg(s.mapEntryBits);
      break;
    case 3: lines << QStringLiteral("Grayscale, %1 bits per pixel").arg(s.bitsPerPixel); break;
    default: lines << QStringLiteral("True colour, %1 bits per pixel").arg(s.bitsPerPixel); break;
  }
  lines << (s.rle ? QStringLiteral("RLE compressed") : QStringLiteral("Not compressed"));
  if (!s.alphaFlattened)
    lines << QStringLiteral("Alpha: none to flatten");
  else if (s.premultiplied)
    lines << QStringLiteral("Alpha: flattened over white (premultiplied)");
  else
    lines << QStringLiteral("Alpha: flattened over white");
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

FilePreview ReadFilePreview(const std::string& path, const std::atomic<bool>* cancel) {
  tga::Limits limits;
  limits.maxSide = jpeg::kMaxSide;  // what the converter refuses, refused here too
  limits.maxBytes = kPreviewMemory;
  limits.readMetadata = false;  // a preview shows none of it

  // Anything but a readable regular file: the decoder's own probe says why
  // in the converter's words (it opens without blocking on pipes and
  // devices, and fails before mapping anything).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    limits.memoryBudget = 0;  // never map: the file is only asked what it is
    const tga::Decoded d = tga::decodeFile(path, limits);
    if (d) return Failed(QStringLiteral("the file changed while it was read"));
    return FailedDecode(d);
  }
  if (std::uint64_t(st.st_size) > kPreviewMemory / 2) {
    ::close(fd);
    return Failed(QStringLiteral("the file is too large for one (%1 MiB); the converter may still convert it")
                      .arg(std::uint64_t(st.st_size) >> 20),
                  FilePreview::State::Unavailable);
  }
  std::vector<std::uint8_t> bytes;
  const bool read = ReadAll(fd, std::size_t(st.st_size), bytes);
  const int readError = errno;
  ::close(fd);
  if (!read)
    return Failed(QString::fromStdString(convert::FailureMessage(convert::kExitInputUnreadable,
                                                                 std::strerror(readError))));
  if (cancel && cancel->load()) return {};

  limits.memoryBudget = kPreviewMemory - bytes.size();
  const tga::Decoded d = tga::decode(bytes.data(), bytes.size(), limits);
  if (d.error == tga::ErrorKind::TooLarge && bytes.size() >= 18) {
    // Too large for a preview is not too large for the converter, which may
    // use all the memory the machine has: only the side limit is the same.
    const std::uint32_t w = bytes[12] | bytes[13] << 8, h = bytes[14] | bytes[15] << 8;
    if (std::max(w, h) <= jpeg::kMaxSide)
      return Failed(QStringLiteral("the image is too large for one (%1); the converter may still convert it")
                        .arg(QString::fromStdString(d.message)),
                    FilePreview::State::Unavailable);
  }
  if (!d) return FailedDecode(d);
  FilePreview p;
  p.picture = ScaledDown(d.image, cancel);
  if (p.picture.isNull()) return {};
  p.facts = Facts(d.image);
  QBuffer png(&p.png);
  png.open(QIODevice::WriteOnly);
  p.picture.save(&png, "PNG");
  p.state = FilePreview::State::Ready;
  return p;
}

QString PreviewToolTip(const QString& path, const FilePreview& preview) {
  QString html = QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(path.toHtmlEscaped());
  switch (preview.state) {
    case FilePreview::State::Reading:
      html += QStringLiteral("<p><i>Reading the image…</i></p>");
      break;
    case FilePreview::State::Failed:
      html += QStringLiteral("<p>Cannot be converted: %1</p>").arg(preview.reason.toHtmlEscaped());
      break;
    case FilePreview::State::Unavailable:
      html += QStringLiteral("<p>No preview: %1</p>").arg(preview.reason.toHtmlEscaped());
      break;
    case FilePreview::State::Ready:
      html += QStringLiteral(
                  "<table><tr><td><img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\"></td>"
                  "<td style=\"white-space:pre\">%4</td></tr></table>")
                  .arg(QString::fromLatin1(preview.png.toBase64()))
                  .arg(preview.picture.width())
                  .arg(preview.picture.height())
                  .arg(preview.facts.toHtmlEscaped());
      break;
  }
  return html;
}

FilePreviews::FilePreviews(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

FilePreviews::~FilePreviews() {
  // A preview half made is dropped, and what the worker posts back goes with
  // this object.
  cancel_ = true;
  pool_.clear();
  pool_.waitForDone();
}

FilePreviews::Stamp FilePreviews::StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {MtimeNs(st), std::int64_t(st.st_size)};
}

FilePreview FilePreviews::Get(const std::string& path) {
  const Stamp stamp = StampOf(path);
  if (const auto it = byPath_.find(path); it != byPath_.end()) {
    if (it->second->stamp == stamp) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return it->second->preview;
    }
  }
  const std::pair<std::string, Stamp> file{path, stamp};
  if (!(running_ && runningFile_ == file) &&
      std::find(waiting_.begin(), waiting_.end(), file) == waiting_.end()) {
    waiting_.push_back(file);
    if (waiting_.size() > kMaxWaiting) waiting_.pop_front();
    StartNext();
  }
  return {};
}

void FilePreviews::StartNext() {
  if (running_ || waiting_.empty()) return;
  running_ = true;
  runningFile_ = waiting_.back();
  waiting_.pop_back();
  const auto file = runningFile_;
  pool_.start([this, file] {
    FilePreview preview = ReadFilePreview(file.first, &cancel_);
    QMetaObject::invokeMethod(
        this,
        [this, file, preview = std::move(preview)]() mutable {
          running_ = false;
          Store(file.first, file.second, std::move(preview));
          StartNext();
        },
        Qt::QueuedConnection);
  });
}

void FilePreviews::Store(const std::string& path, const Stamp& stamp, FilePreview preview) {
  if (preview.state == FilePreview::State::Reading) return;  // cancelled
  if (const auto it = byPath_.find(path); it != byPath_.end()) {
    entries_.erase(it->second);
    byPath_.erase(it);
  }
  entries_.push_front({path, stamp, std::move(preview)});
  byPath_[path] = entries_.begin();
  while (entries_.size() > kCapacity) {
    byPath_.erase(entries_.back().path);
    entries_.pop_back();
  }
  emit ready(QByteArray::fromStdString(path));
}

}  // namespace vt
