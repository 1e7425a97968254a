// A row's tooltip on the real window: the whole path, a small picture and the
// facts of the image, or the reason the real converter gives for the file;
// read without holding up the window.
#include <sys/stat.h>

#include <QApplication>
#include <QHelpEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "FileListModel.h"
#include "ListView.h"
#include "ShellTestSupport.h"
#include "support/TgaWriter.h"

namespace vt::test {
namespace {

constexpr const char* kReading = "Reading the image";

class RowPreviewTest : public FormFixture {
 protected:
  Form1& Ready(const std::vector<std::string>& rows) {
    InstallPointers();
    Form1& f = Load();
    Show();
    for (const std::string& r : rows) f.List().Append(r);
    return f;
  }
  QWidget* Viewport() { return form->ListView1->viewport(); }
  QPoint RowPoint(int position) {
    return form->ListView1->visualRect(form->ListModel().index(position - 1, 0)).center();
  }
  // The tooltip the window shows for a hover over the row, as rich text.
  QString Hover(int position) {
    const QPoint p = RowPoint(position);
    QHelpEvent help(QEvent::ToolTip, p, Viewport()->mapToGlobal(p));
    QApplication::sendEvent(Viewport(), &help);
    return QToolTip::text();
  }
  // The tooltip once the file has been read: the tooltip shown first changes
  // by itself, without another hover.
  QString Settled(int position) {
    Hover(position);
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::text().contains(kReading); }, 60000))
        << "the tooltip still says it is reading";
    return QToolTip::text();
  }
  std::string Path(const std::string& name) { return (fs::path(tmp.Path()) / name).string(); }
};

std::string Plain(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  return doc.toPlainText().toStdString();
}

// The picture the tooltip carries.
QImage Picture(const QString& html) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("src=\"data:image/png;base64,([^\"]+)\"")).match(html);
  if (!m.hasMatch()) return {};
  return QImage::fromData(QByteArray::fromBase64(m.captured(1).toLatin1()), "PNG");
}

bool Near(QRgb got, const Rgba& want) {
  return std::abs(qRed(got) - want.r) <= 6 && std::abs(qGreen(got) - want.g) <= 6 &&
         std::abs(qBlue(got) - want.b) <= 6;
}

// The same reason the converter prints for the file ("vantorel-convert:
// FILE: REASON"), from the real converter.
std::string ConverterReason(const std::string& in, const std::string& out) {
  QProcess p;
  p.start(QString::fromUtf8(VT_CONVERTER),
          {"-q", "85", "-out", "jpeg", "-o", QString::fromStdString(out), QString::fromStdString(in)});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_NE(p.exitCode(), 0) << in;
  const std::string err = p.readAllStandardError().toStdString();
  const std::string prefix = "vantorel-convert: " + in + ": ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  return err.substr(std::min(prefix.size(), err.size()), err.find('\n') - prefix.size());
}

TEST_F(RowPreviewTest, ShowsThePathThePictureAndTheFactsOfEachKind) {
  TgaRecipe alpha = quadrantRecipe(kColourQuadrants, 2, 32, 40, 40);
  alpha.attrBits = 8;
  for (Rgba& p : alpha.pixels) p.a = 128;
  struct Case {
    std::string name;
    TgaRecipe recipe;
    QSize picture;
    std::vector<std::string> facts;
    const Quadrants* colours;  // the picture's corners, when not blended
  } cases[] = {
      {"wide & rle.tga", quadrantRecipe(kColourQuadrants, 10, 24, 400, 100), {160, 40},
       {"400 × 100 pixels", "True colour, 24 bits per pixel", "RLE compressed", "Alpha: none to flatten"},
       &kColourQuadrants},
      {"tall-gray.tga", quadrantRecipe(kGrayQuadrants, 3, 8, 64, 320), {32, 160},
       {"64 × 320 pixels", "Grayscale, 8 bits per pixel", "Not compressed"}, &kGrayQuadrants},
      {"small-mapped.tga", quadrantRecipe(kColourQuadrants, 1, 8, 48, 30), {48, 30},
       {"48 × 30 pixels", "Colour-mapped: 8-bit indices into 24-bit colours", "Not compressed"},
       &kColourQuadrants},
      {"alpha.tga", alpha, {40, 40},
       {"40 × 40 pixels", "True colour, 32 bits per pixel", "Alpha: flattened over white"}, nullptr},
  };
  std::vector<std::string> rows;
  for (const Case& c : cases) {
    WriteBytes(Path(c.name), buildTga(c.recipe));
    rows.push_back(Path(c.name));
  }
  Ready(rows);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const QString html = Settled(int(i) + 1);
    const std::string text = Plain(html);
    EXPECT_EQ(text.substr(0, text.find('\n')), rows[i]) << "the whole path comes first";
    for (const std::string& fact : c.facts) EXPECT_NE(text.find(fact), std::string::npos) << fact << "\n" << text;
    const QImage picture = Picture(html);
    ASSERT_FALSE(picture.isNull()) << html.left(300).toStdString();
    EXPECT_EQ(picture.size(), c.picture);
    if (c.colours) {  // not flipped, not mirrored, no channel swapped
      const int w = picture.width() - 1, h = picture.height() - 1;
      EXPECT_TRUE(Near(picture.pixel(0, 0), c.colours->colour[0])) << std::hex << picture.pixel(0, 0);
      EXPECT_TRUE(Near(picture.pixel(w, 0), c.colours->colour[1])) << std::hex << picture.pixel(w, 0);
      EXPECT_TRUE(Near(picture.pixel(0, h), c.colours->colour[2])) << std::hex << picture.pixel(0, h);
      EXPECT_TRUE(Near(picture.pixel(w, h), c.colours->colour[3])) << std::hex << picture.pixel(w, h);
    }
  }
}

TEST_F(RowPreviewTest, AFileThatWouldFailShowsTheConvertersReason) {
  std::vector<std::uint8_t> truncated = buildTga(quadrantRecipe(kColourQuadrants, 2, 24, 64, 64));
  truncated.resize(truncated.size() / 2);
  WriteBytes(Path("truncated.tga"), truncated);
  WriteBytes(Path("notes.tga"), "These are notes, not a picture.\n");
  // Wider than a JPEG can be.
  WriteBytes(Path("wide.tga"), buildTga(quadrantRecipe(kColourQuadrants, 2, 24, 65535, 2)));
  fs::create_directories(Path("folder.tga"));
  ASSERT_EQ(::mkfifo(Path("pipe.tga").c_str(), 0600), 0);  // nobody writes: reading it must not wait
  const std::vector<std::string> rows = {Path("truncated.tga"), Path("notes.tga"), Path("wide.tga"),
                                         Path("folder.tga"), Path("pipe.tga"), Path("missing.tga")};
  Ready(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const std::string reason = ConverterReason(rows[i], Path("out.jpg"));
    ASSERT_FALSE(reason.empty());
    const QString html = Settled(int(i) + 1);
    const std::string text = Plain(html);
    EXPECT_EQ(text.substr(0, text.find('\n')), rows[i]);
    EXPECT_NE(text.find("Cannot be converted: " + reason), std::string::npos) << text;
    EXPECT_TRUE(Picture(html).isNull());
  }
  EXPECT_FALSE(fs::exists(Path("out.jpg")));
}

// An 8000 x 6000 image (a small RLE file that decodes to 144 MB): the hover
// answers at once, and the window's own timers keep firing while the file is
// read, until the tooltip shows the preview by itself.
TEST_F(RowPreviewTest, AHugeImageDoesNotHoldUpTheWindow) {
  const int w = 8000, h = 6000;
  std::vector<std::uint8_t> file = header(0, 0, 10, 0, 0, 0, w, h, 24, 0);
  for (long n = long(w) * h; n > 0; n -= 128) file.insert(file.end(), {0xFF, 40, 160, 60});  // 128 green pixels
  WriteBytes(Path("huge.tga"), file);
  Ready({Path("huge.tga")});

  EXPECT_NE(Hover(1).indexOf(kReading), -1) << "the hover waited for the file";
  int ticksWhileReading = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (QToolTip::text().contains(kReading)) ++ticksWhileReading;
  });
  ticker.start(0);
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::text().contains("8000 × 6000 pixels"); }, 120000))
      << Plain(QToolTip::text());
  ticker.stop();
  EXPECT_GE(ticksWhileReading, 1) << "the event loop stood still while the file was read";
  const QImage picture = Picture(QToolTip::text());
  EXPECT_EQ(picture.size(), QSize(160, 120));
  EXPECT_TRUE(Near(picture.pixel(80, 60), Rgba{60, 160, 40, 255})) << std::hex << picture.pixel(80, 60);
}

// An image larger than a preview may take (20000 x 20000, 1.2 GB decoded)
// that the converter may still convert on a machine with the memory: no
// preview, and not called a bad file.
TEST_F(RowPreviewTest, AnImageTooLargeToPreviewIsNotCalledBad) {
  const int side = 20000;
  std::vector<std::uint8_t> file = header(0, 0, 10, 0, 0, 0, side, side, 24, 0);
  for (long n = long(side) * side; n > 0; n -= 128) file.insert(file.end(), {0xFF, 1, 2, 3});
  WriteBytes(Path("poster.tga"), file);
  Ready({Path("poster.tga")});
  const std::string text = Plain(Settled(1));
  EXPECT_NE(text.find("No preview: the image is too large for one"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cannot be converted"), std::string::npos) << text;
}

// A preview is kept for the file as it was: the same file changed on disk
// (here with the same size, only its time differs) is read again.
TEST_F(RowPreviewTest, AChangedFileIsReadAgain) {
  const std::string path = Path("shot.tga");
  WriteBytes(path, buildTga(quadrantRecipe(kColourQuadrants, 2, 24, 40, 20)));
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  Ready({path});
  EXPECT_NE(Plain(Settled(1)).find("40 × 20 pixels"), std::string::npos);
  EXPECT_NE(Plain(Hover(1)).find("40 × 20 pixels"), std::string::npos) << "a second hover is answered at once";

  WriteBytes(path, buildTga(quadrantRecipe(kColourQuadrants, 2, 24, 20, 40)));
  EXPECT_NE(Hover(1).indexOf(kReading), -1);
  EXPECT_NE(Plain(Settled(1)).find("20 × 40 pixels"), std::string::npos);
}

}  // namespace
}  // namespace vt::test
