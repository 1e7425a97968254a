#pragma once
// What a row's tooltip shows of its file before any run: a small picture and
// the facts of the image, or the reason the converter would give for not
// converting it. Files are read by our own decoder on a thread of their own,
// so hovering over a huge file never holds up the window; the last few
// previews are kept, each for the file as it was (path, time, size).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

namespace vt {

// The longer side of a preview picture at most, in pixels.
inline constexpr int kPreviewSide = 160;

struct FilePreview {
  // Failed: the converter would refuse the file. Unavailable: too large for
  // a preview, which the converter may still convert.
  enum class State { Reading, Ready, Failed, Unavailable };
  State state = State::Reading;
  QImage picture;   // Ready: the image, scaled down to fit kPreviewSide
  QByteArray png;   // Ready: the picture as a PNG file, for the tooltip
  QString facts;   // Ready: one fact a line
  QString reason;  // Failed: the converter's message; Unavailable: why
};

// Decodes the file now, on the calling thread: what a worker runs. cancel,
// when set, ends the work early with a Reading preview.
FilePreview ReadFilePreview(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// The tooltip of a row: the whole path, then the picture and the facts, the
// reason, or a note that the file is being read. Rich text.
QString PreviewToolTip(const QString& path, const FilePreview& preview);

// A file as it was when read: a preview is good while these stay the same.
struct FileStamp {
  std::int64_t mtimeNs = -1;
  std::int64_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

class FilePreviews : public QObject {
  Q_OBJECT
 public:
  explicit FilePreviews(QObject* parent = nullptr);
  ~FilePreviews() override;

  // What is known of the file as it is now. When nothing is, or the file
  // changed since, starts reading it and answers Reading; ready() follows.
  FilePreview Get(const std::string& path);

 signals:
  // A preview of the file at path (the row's bytes) has come in.
  void ready(const QByteArray& path);

 private:
  using Stamp = FileStamp;
  struct Entry {
    std::string path;
    Stamp stamp;
    FilePreview preview;
  };
  static Stamp StampOf(const std::string& path);
  void Store(const std::string& path, const Stamp& stamp, FilePreview preview);
  void StartNext();

  static constexpr std::size_t kCapacity = 32;
  // More files than this waiting: the oldest are dropped (a later hover asks
  // again); the newest is read first.
  static constexpr std::size_t kMaxWaiting = 4;

  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
  std::deque<std::pair<std::string, Stamp>> waiting_;
  bool running_ = false;
  std::pair<std::string, Stamp> runningFile_;
  std::atomic<bool> cancel_{false};
  QThreadPool pool_;
};

}  // namespace vt
