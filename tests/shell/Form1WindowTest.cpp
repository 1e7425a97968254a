// The window itself: layout, tab order, pointer rules, closing.
#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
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

// The window as drawn, on the screen this process has: the progress bar's
// border is whole on all four sides, and each option button's circle lies
// inside its button. VT_EXPECT_SCALE and VT_EXPECT_FONT_DPI, when set, name
// the device pixel ratio and font DPI the set-ups below must have given.
TEST_F(WindowTest, BorderAndCirclesAreWholeOnThisScreen) {
  Form1& f = Load();
  Show();
  if (const char* scale = std::getenv("VT_EXPECT_SCALE"))
    ASSERT_DOUBLE_EQ(f.devicePixelRatioF(), std::atof(scale));
  if (const char* dpi = std::getenv("VT_EXPECT_FONT_DPI"))
    ASSERT_EQ(f.logicalDpiY(), std::atoi(dpi))
        << "screen " << f.screen()->geometry().width() << "x" << f.screen()->geometry().height()
        << " at " << f.devicePixelRatioF();
  const QImage shot = f.grab().toImage();
  const double dpr = shot.devicePixelRatio();
  const QColor border = f.ProgressBar1->palette().color(QPalette::Mid);
  // The device pixels of one logical pixel's width along an edge of the bar,
  // read across the edge: one of them shows the border.
  const QRect bar = f.ProgressBar1->geometry();
  auto borderAcross = [&](QPointF from, QPointF step) {
    for (int i = 0; i <= static_cast<int>(std::ceil(dpr)); ++i) {
      const QPoint p = (from * dpr + step * i).toPoint();
      if (shot.rect().contains(p) && shot.pixelColor(p).rgb() == border.rgb()) return true;
    }
    return false;
  };
  const double midX = bar.center().x(), midY = bar.center().y();
  EXPECT_TRUE(borderAcross({midX, double(bar.top())}, {0, 1})) << "top, border " << border.name().toStdString();
  EXPECT_TRUE(borderAcross({midX, bar.bottom() + 1.0}, {0, -1})) << "bottom";
  EXPECT_TRUE(borderAcross({double(bar.left()), midY}, {1, 0})) << "left";
  EXPECT_TRUE(borderAcross({bar.right() + 1.0, midY}, {-1, 0})) << "right";

  for (QRadioButton* option : {f.Option1, f.Option2}) {
    SCOPED_TRACE(option->objectName().toStdString());
    QStyleOptionButton o;
    o.initFrom(option);
    o.text = option->text();
    const QRect circle = option->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &o, option);
    EXPECT_TRUE(option->rect().contains(circle))
        << "circle " << circle.y() << "+" << circle.height() << " in " << option->height();
    EXPECT_GE(circle.height(), 11) << "still a circle one can see";
    EXPECT_EQ(circle.width(), circle.height());
  }
}

// The layout and drawing tests under scaled screens, each in a child process
// of its own (the screen is read once per process): scaled by 1.25 and by
// 1.5, and a screen of 144 dots per inch without scaling, where fonts given
// in points and styles that size by DPI grow (the offscreen screen takes
// its DPI from a configuration file, as X takes it from QT_FONT_DPI).
TEST(HiDpiTest, TheWindowHoldsWhenScaledAndUnderALargeFontDpi) {
  TempDir tmp;
  const std::string screen144 = tmp / "screen-144dpi.json";
  WriteFile(screen144, R"({ "screens": [ { "name": "Large", "x": 0, "y": 0, "width": 1280,
    "height": 1024, "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1 } ] })");
  const struct {
    const char* name;
    std::vector<std::pair<QString, QString>> env;
  } setUps[] = {
      {"scale 1.25", {{"QT_SCALE_FACTOR", "1.25"}, {"VT_EXPECT_SCALE", "1.25"}}},
      {"scale 1.5", {{"QT_SCALE_FACTOR", "1.5"}, {"VT_EXPECT_SCALE", "1.5"}}},
      {"144 dpi, no scaling",
       {{"QT_QPA_PLATFORM", "offscreen:configfile=" + QString::fromStdString(screen144)},
        {"QT_ENABLE_HIGHDPI_SCALING", "0"},
        {"VT_EXPECT_SCALE", "1"},
        {"VT_EXPECT_FONT_DPI", "144"}}},
  };
  for (const auto& s : setUps) {
    SCOPED_TRACE(s.name);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [variable, value] : s.env) env.insert(variable, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowTest.ControlsStandWhereTheDesignPutsThem:"
                 "WindowTest.EveryCaptionIsWholeUnderTheResolvedFont:"
                 "WindowTest.BorderAndCirclesAreWholeOnThisScreen"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 3 tests."), std::string::npos) << out;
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

// Return and the keypad's Enter press the focused push button, as Space
// does; Return elsewhere presses none.
TEST_F(WindowTest, ReturnAndKeypadEnterPressTheFocusedButton) {
  Form1& f = Load();
  Show();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
  for (QPushButton* b : {f.PushButton1, f.PushButton2, f.PushButton4, f.PushButton6,
                         f.PushButton7, f.PushButton9}) {
    for (const auto& k : keys) {
      SCOPED_TRACE(b->objectName().toStdString() + " key " + std::to_string(k.key));
      QSignalSpy clicked(b, &QPushButton::clicked);
      b->setFocus(Qt::TabFocusReason);
      QTest::keyClick(b, k.key, k.mods);
      EXPECT_EQ(clicked.count(), 1);
    }
  }
  // What the presses did: Start on an empty list said so, twice.
  EXPECT_EQ(std::count(dialogs.messages.begin(), dialogs.messages.end(), "No files added."), 2);

  // Return on the focused "Clear List" empties the list; Space still works.
  f.List().Append("/a.tga");
  QTest::keyClick(f.PushButton6, Qt::Key_Return);
  EXPECT_EQ(f.List().Count(), 0);
  f.List().Append("/a.tga");
  QTest::keyClick(f.PushButton6, Qt::Key_Space);
  EXPECT_EQ(f.List().Count(), 0);

  // Return in the folder box or the list presses nothing.
  QSignalSpy start(f.PushButton2, &QPushButton::clicked);
  QTest::keyClick(f.Text1, Qt::Key_Return);
  QTest::keyClick(f.ListView1, Qt::Key_Return);
  EXPECT_EQ(start.count(), 0);
}

// Through Qt's accessibility interface (what the desktop's screen readers
// are served from): the four controls whose captions say little or nothing
// carry names and the roles of what they are; visible captions are unchanged.
TEST_F(WindowTest, ScreenReadersGetNamesAndRoles) {
  Form1& f = Load();
  Show();
  const struct {
    QWidget* control;
    QAccessible::Role role;
    const char* name;
  } controls[] = {
      {f.ListView1, QAccessible::Tree, "Files to convert"},
      {f.Text1, QAccessible::EditableText, "Output folder"},
      {f.PushButton9, QAccessible::Button, "Browse for output folder"},
      {f.ProgressBar1, QAccessible::ProgressBar, "Conversion progress"},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.control->objectName().toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.control);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), c.role);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
  }
  EXPECT_EQ(f.PushButton9->text(), "...");
  // The list and its single column are one table to a reader.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.ListView1);
  ASSERT_NE(list->tableInterface(), nullptr);
  EXPECT_EQ(list->tableInterface()->columnCount(), 1);

  // The bar tells its position and what it is doing.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(f.ProgressBar1);
  QAccessibleValueInterface* value = bar->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toDouble(), 0);
  EXPECT_EQ(value->maximumValue().toDouble(), 100);
  f.ProgressBar1->SetValue(37.5);
  f.ProgressBar1->SetText("Processing: a.tga");
  EXPECT_EQ(value->currentValue().toDouble(), 37.5);
  EXPECT_EQ(bar->text(QAccessible::Value), "38%");
  EXPECT_EQ(bar->text(QAccessible::Description), "Processing: a.tga");
  EXPECT_EQ(bar->text(QAccessible::Name), "Conversion progress");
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
