#include "PointerFiles.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "AppError.h"

namespace vt {
namespace {

unsigned Word(const QByteArray& data, int at) {
  return static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8);
}

AppError InvalidPicture(const std::string& path) {
  return AppError(kInvalidPicture, "Invalid picture: " + path);
}

}  // namespace

QCursor LoadPointerFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw InvalidPicture(path);
  QByteArray data = file.read(4 * 1024 * 1024);
  // Header: reserved (0), type (1 icon, 2 cursor), image count; then one
  // 16-byte entry per image. In a cursor's entry, the two words that an icon
  // uses for planes and bit depth hold the hot spot.
  if (data.size() < 6 + 16 || Word(data, 0) != 0) throw InvalidPicture(path);
  const unsigned type = Word(data, 2);
  if ((type != 1 && type != 2) || Word(data, 4) == 0) throw InvalidPicture(path);
  int hotX = -1, hotY = -1;
  if (type == 2) {
    hotX = static_cast<int>(Word(data, 6 + 4));
    hotY = static_cast<int>(Word(data, 6 + 6));
    // The image data of both kinds is the same; the icon reader then decodes
    // every colour depth, PNG entries included.
    data[2] = 1;
    data[3] = 0;
    data[6 + 4] = 1;  // planes
    data[6 + 5] = 0;
    data[6 + 6] = 0;  // bit depth: taken from the image itself
    data[6 + 7] = 0;
  }
  QImage image;
  if (!image.loadFromData(data, "ICO") || image.isNull()) throw InvalidPicture(path);
  if (hotX < 0 || hotX >= image.width()) hotX = image.width() / 2;
  if (hotY < 0 || hotY >= image.height()) hotY = image.height() / 2;
  return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

}  // namespace vt
