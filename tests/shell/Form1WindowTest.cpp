// The window itself: layout, tab order, pointer rules, closing.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <csignal>
#include <sstream>
#include <sys/stat.h>

#include "ListView.h"
#include "ShellTestSupport.h"

namespace vt::test {
namespace {

using WindowTest = FormFixture;

// Arial itself or a face made to its measures: the design's sizes fit as designed.
bool IsArialMetric(const QFont& font) {
  const QString face = QFontInfo(font).family();
  return face == "Arial" || face == "Liberation Sans";
}

// The caption drawn in font fits the control whole: a push button keeps 10
// pixels clear either side, an option button's text starts 20 pixels in
// (indicator and gap), a frame's title runs from 7 pixels in with 2 pixels
// clear either side.
bool WholeIn(const QWidget* control, const QFont& font) {
  const QFontMetrics fm(font);
  if (auto* g = qobject_cast<const QGroupBox*>(control))
    return 7 + 2 + fm.horizontalAdvance(g->title()) + 2 <= g->width();
  auto* b = qobject_cast<const QAbstractButton*>(control);
  return fm.height() <= b->height() && fm.horizontalAdvance(b->text()) + 20 <= b->width();
}

// With the face this machine resolves for Arial, every caption of the fixed
// layout is whole, each at the largest size up to the design's at which it
// fits. VT_EXPECT_FACE, when set, names the face that must have been resolved
// (the font set-ups below run this test in a child process).
TEST_F(WindowTest, EveryCaptionIsWholeUnderTheResolvedFont) {
  Form1& f = Load();
  if (const char* want = std::getenv("VT_EXPECT_FACE"))
    ASSERT_EQ(QFontInfo(f.PushButton4->font()).family().toStdString(), want);
  f.Slider1->setValue(100);  // the widest quality caption
  const struct {
    QWidget* control;
    int design;  // pixels
  } captions[] = {{f.PushButton1, 15}, {f.PushButton4, 15}, {f.PushButton6, 15},
                  {f.PushButton7, 15}, {f.PushButton9, 15}, {f.PushButton2, 15},
                  {f.Option1, 12},     {f.Option2, 12},     {f.Frame1, 12},
                  {f.Frame2, 12}};
  for (const auto& c : captions) {
    SCOPED_TRACE(c.control->objectName().toStdString());
    const QFont font = c.control->font();
    EXPECT_TRUE(WholeIn(c.control, font));
    EXPECT_LE(font.pixelSize(), c.design);
    if (IsArialMetric(font)) EXPECT_EQ(font.pixelSize(), c.design);
    if (font.pixelSize() < c.design) {  // shrunk no further than needed
      QFont bigger = font;
      bigger.setPixelSize(font.pixelSize() + 1);
      EXPECT_FALSE(WholeIn(c.control, bigger));
    }
  }
  EXPECT_EQ(f.Frame1->title(), "Output JPG image quality: 100%");
}

// The window under two font set-ups of a stock machine, each in a child
// process of its own (fontconfig reads its set-up once per process): the
// metric twin of Arial that ./dev installs, and DejaVu alone, which is all a
// machine without that package has.
TEST(FontSetUpTest, TheWindowHoldsWithArialsTwinAndWithOnlyDejaVu) {
  const struct {
    const char* folder;  // font folder of the Debian package
    const char* face;    // what the window's Arial must resolve to
  } setUps[] = {{"/usr/share/fonts/truetype/liberation", "Liberation Sans"},
                {"/usr/share/fonts/truetype/dejavu", "DejaVu Sans"}};
  for (const auto& s : setUps) {
    SCOPED_TRACE(s.face);
    ASSERT_TRUE(fs::is_directory(s.folder)) << s.folder << " is missing: run ./dev to install it";
    TempDir tmp;
    const std::string conf = tmp / "fonts.conf";
    // The folder alone, with the system's matching rules (the Arial aliases
    // among them) and a cache of its own.
    WriteFile(conf, std::string("<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                "<fontconfig>\n  <dir>") +
                        s.folder +
                        "</dir>\n"
                        "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                        "  <cachedir>" + tmp.Path() + "/cache</cachedir>\n"
                        "</fontconfig>\n");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FONTCONFIG_FILE", QString::fromStdString(conf));
    env.insert("VT_EXPECT_FACE", s.face);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowTest.ControlsStandWhereTheDesignPutsThem:"
                 "WindowTest.EveryCaptionIsWholeUnderTheResolvedFont"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests."), std::string::npos) << out;
  }
}

TEST_F(WindowTest, ControlsStandWhereTheDesignPutsThem) {
  Form1& f = Load();
  EXPECT_EQ(f.size(), QSize(536, 510));
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "fixed size";
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

  struct Row {
    QWidget* control;
    QWidget* container;
    QString caption;
    int left, top, width, height;  // twips
  } rows[] = {
      {f.ListView1, &f, "", 120, 120, 7800, 2535},
      {f.PushButton1, &f, "Add TGA File(s)", 120, 2750, 3840, 405},
      {f.PushButton4, &f, "Add All TGA File(s) In Folder", 4080, 2750, 3840, 405},
      {f.PushButton6, &f, "Clear List", 120, 3260, 3840, 405},
      {f.PushButton7, &f, "Load Sample/Example Files", 4080, 3260, 3840, 405},
      {f.Frame1, &f, "", 120, 3710, 7800, 885},
      {f.Slider1, f.Frame1, "", 120, 240, 7560, 540},
      {f.Frame2, &f, "Save Option", 120, 4650, 7800, 1815},
      {f.Option1, f.Frame2, "Save results to this folder:", 240, 300, 3615, 255},
      {f.Frame3, f.Frame2, "", 480, 510, 6840, 810},
      {f.Text1, f.Frame3, "", 240, 300, 5670, 345},
      {f.PushButton9, f.Frame3, "...", 6000, 300, 600, 345},
      {f.Option2, f.Frame2, "Save results in folder of original file", 240, 1410, 3615, 255},
      {f.PushButton2, &f, "Start Converting", 120, 6600, 7800, 405},
      {f.ProgressBar1, &f, "", 120, 7120, 7800, 405},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control->objectName().toStdString());
    EXPECT_EQ(r.control->parentWidget(), r.container);
    EXPECT_EQ(r.control->geometry(),
              QRect(TwipsToPixels(r.left), TwipsToPixels(r.top), TwipsToPixels(r.width),
                    TwipsToPixels(r.height)));
    if (auto* b = qobject_cast<QAbstractButton*>(r.control)) EXPECT_EQ(b->text(), r.caption);
    if (auto* g = qobject_cast<QGroupBox*>(r.control); g && !r.caption.isEmpty())
      EXPECT_EQ(g->title(), r.caption);
    // Every caption fits its control (EveryCaptionIsWholeUnderTheResolvedFont
    // has the details).
    if (auto* b = qobject_cast<QAbstractButton*>(r.control))
      EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 20, b->width());
    const bool pushButton = qobject_cast<QPushButton*>(r.control) != nullptr;
    EXPECT_TRUE(r.control->font().bold());
    // 11.25 pt / 9 pt; smaller only where the face this machine resolved is
    // wider than the design's and the caption would not fit otherwise.
    const int design = pushButton ? 15 : 12;
    if (IsArialMetric(r.control->font()))
      EXPECT_EQ(r.control->font().pixelSize(), design);
    else
      EXPECT_LE(r.control->font().pixelSize(), design);
  }
  EXPECT_EQ(f.ListView1->toolTip().toStdString(), kListHint);

  // The tab order of the design.
  const std::vector<QWidget*> order = {f.ListView1,   f.PushButton1, f.PushButton4, f.PushButton2,
                                       f.PushButton6, f.PushButton7, f.Slider1,     f.Text1,
                                       f.PushButton9, f.Option1,     f.Option2};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    QWidget* next = order[i]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i + 1]) << order[i]->objectName().toStdString();
  }
}

TEST_F(WindowTest, ShowsCentredWithTheListFocused) {
  Form1& f = Load();
  Show();
  const QRect area = f.screen()->availableGeometry();
  EXPECT_LE(std::abs(f.geometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(f.geometry().center().y() - area.center().y()), 1);
  EXPECT_TRUE(f.ListView1->hasFocus());
}

TEST_F(WindowTest, PointerFollowsTheHoverRules) {
  InstallPointers();
  Form1& f = Load();
  Show();
  auto move = [](QWidget* w) {
    QMouseEvent e(QEvent::MouseMove, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  for (QWidget* button : std::initializer_list<QWidget*>{f.PushButton1, f.PushButton2, f.PushButton4,
                                                         f.PushButton6, f.PushButton7, f.PushButton9}) {
    f.SetPointerShape(kPointerDefault);
    move(button);
    EXPECT_EQ(f.PointerShape(), kPointerCustom) << button->objectName().toStdString();
    EXPECT_EQ(button->cursor().shape(), Qt::BitmapCursor) << "the hand shows over the button";
  }
  for (QWidget* background : std::initializer_list<QWidget*>{&f, f.Frame1, f.Frame2, f.Frame3, f.ListView1->viewport()}) {
    f.SetPointerShape(kPointerCustom);
    move(background);
    EXPECT_EQ(f.PointerShape(), kPointerDefault) << background->objectName().toStdString();
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
  }
  f.SetPointerShape(kPointerHourglass);
  for (QWidget* any : std::initializer_list<QWidget*>{&f, f.Frame2, f.PushButton2, f.ListView1->viewport()}) {
    move(any);
    EXPECT_EQ(f.PointerShape(), kPointerHourglass) << any->objectName().toStdString();
    EXPECT_EQ(f.PushButton2->cursor().shape(), Qt::WaitCursor);
  }
}

TEST_F(WindowTest, ClosingEndsTheProgramEvenInsideALongOperation) {
  Form1& f = Load();
  Show();
  // A long operation pumps events; the close arrives in the middle of it.
  QTimer::singleShot(0, &f, [&f] { f.close(); });
  for (int i = 0; i < 10000 && exitCodes.empty(); ++i) f.DoEvents();
  EXPECT_EQ(exitCodes, std::vector<int>{0});
}

// The real program ends at once: a child process whose window is closed while
// a long operation pumps events exits with 0 and never goes on behind it.
TEST(CloseProbeTest, ARealWindowClosedDuringALongOperationEndsTheProcess) {
  TempDir tmp;
  const QString marker = QString::fromStdString(tmp / "went-on");
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(tmp.Path()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp / "config"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  probe.setProcessEnvironment(env);
  probe.start(VT_CLOSE_PROBE, {marker});
  ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe did not end";
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  EXPECT_FALSE(fs::exists(marker.toStdString())) << "something ran after the close";
}

// Closed in the middle of a run, the real program also ends the converter it
// was waiting for and takes away the converter copy: nothing of it is left
// running or on disk. The probe stops the converter it catches, so that one
// would wait forever if it were left behind.
TEST(CloseProbeTest, ClosedDuringARunLeavesNoConverterRunningAndNoCopy) {
  TempDir tmp;
  const std::string temp = tmp / "temp";
  fs::create_directories(temp);
  const std::string input = tmp / "waits.tga";
  fs::copy_file(std::string(VT_RESOURCES_DIR) + "/Samples/lake-at-dusk.tga", input);
  const QString marker = QString::fromStdString(tmp / "went-on");
  const std::string pids = tmp / "pids";
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(tmp.Path()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp / "config"));
  for (const char* var : {"TEMP", "TMPDIR"}) env.insert(var, QString::fromStdString(temp));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  probe.setProcessEnvironment(env);
  probe.start(VT_CLOSE_PROBE, {marker, "run", QString::fromStdString(input),
                               QString::fromStdString(pids)});
  ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe did not end";
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  EXPECT_FALSE(fs::exists(marker.toStdString())) << ReadBytes(marker.toStdString());

  long converter = 0;
  std::istringstream(ReadBytes(pids)) >> converter;
  ASSERT_GT(converter, 0) << "the run never started the converter";
  // Gone, or at most a zombie waiting for init: not still stopped.
  const std::string stat = ReadBytes("/proc/" + std::to_string(converter) + "/stat");
  const auto paren = stat.rfind(')');
  const char state = paren == std::string::npos || paren + 2 >= stat.size() ? 'X' : stat[paren + 2];
  EXPECT_TRUE(state == 'X' || state == 'Z') << "the converter still runs: " << stat;
  if (state != 'X' && state != 'Z') ::kill(static_cast<pid_t>(converter), SIGKILL);

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(temp))
    if (!e.is_directory()) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
  // The rows before the stopped one made waits.jpg; only whole JPEGs may be there.
  if (fs::exists(tmp / "waits.jpg")) {
    const std::string jpeg = ReadBytes(tmp / "waits.jpg");
    EXPECT_TRUE(jpeg.size() > 4 && jpeg.ends_with("\xFF\xD9")) << "a partial JPEG was left";
  }
}

}  // namespace
}  // namespace vt::test
