#include "Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "AddFiles.h"
#include "AddFolder.h"
#include "AppError.h"
#include "BatchRun.h"
#include "CaptionFit.h"
#include "Converter.h"
#include "DragDrop.h"
#include "ErrorTrap.h"
#include "FileListModel.h"
#include "Form1Run.h"
#include "Frame.h"
#include "ListView.h"
#include "Main.h"
#include "Paths.h"
#include "PointerFiles.h"
#include "Samples.h"
#include "SettingValues.h"

static void InitShellResources() { Q_INIT_RESOURCE(shell); }

namespace vt {
namespace {

constexpr const char* kText1Location = "in Orvandel2021/08/31.Form1.Text1_Change ";
constexpr const char* kSlider1Location = "in Orvandel2021/08/31.Form1.Slider1_Change ";
constexpr const char* kOption1Location = "in Orvandel2021/08/31.Form1.Option1_Click ";
constexpr const char* kOption2Location = "in Orvandel2021/08/31.Form1.Option2_Click ";
constexpr const char* kAddFilesButtonLocation = "in Orvandel2021/08/31.Form1.PushButton1_Click ";
constexpr const char* kImportButtonLocation = "in Orvandel2021/08/31.Form1.PushButton4_Click ";
constexpr const char* kSamplesButtonLocation = "in Orvandel2021/08/31.Form1.PushButton7_Click ";

constexpr int kInvalidPropertyValue = 380;

void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}

void SetWhite(QWidget* w) {
  w->setBackgroundRole(QPalette::Window);  // buttons fill with their face colour otherwise
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::white);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Arial bold at the design's point sizes, at the 96 pixels per inch at which
// 15 twips make one pixel, so the text keeps to the controls' fixed sizes on
// any screen.
QFont DesignFont(double points) {
  QFont font(QStringLiteral("Arial"));
  font.setBold(true);
  font.setPixelSize(static_cast<int>(points * 96.0 / 72.0 + 0.5));
  return font;
}

// An option button can be cleared by code even when it is the selected one
// of its group (start-up restores both states one after the other).
void SetOptionValue(QRadioButton* option, bool value) {
  if (!value && option->isChecked()) {
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
  } else {
    option->setChecked(value);
  }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The option buttons are 17 pixels high by design. A style that sizes its
// circle and the gap beside it by the screen's dots per inch (at a font DPI
// of 144 Fusion's 14-pixel circle becomes 21) would cut the circle at the
// button's edges: both are held to what the button's height leaves room for,
// never above the style's own size.
class OptionButtonStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    const int height = widget ? widget->height() : option ? option->rect.height() : 0;
    switch (metric) {
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return height > 4 ? std::min(size, height - 2) : size;
      case PM_RadioButtonLabelSpacing:
        return std::min(size, 6);
      default:
        return size;
    }
  }
};

}  // namespace

std::string QualityCaption(int quality) {
  return "Output JPG image quality: " + std::to_string(quality) + "%";
}

Form1::Form1(Dialogs& dialogs, DesktopOpener& opener, std::string settingsFile, RandomDraw random,
             ExitFunction exitProcess, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      opener_(opener),
      settings_(std::move(settingsFile)),
      random_(random ? std::move(random) : SystemRandomDraw()),
      exit_(exitProcess ? std::move(exitProcess) : ExitFunction([](int code) { std::_Exit(code); })),
      model_(new FileListModel(list_, this)),
      context_{list_, dialogs_, settings_, *this} {
  InitShellResources();
  BuildControls();
}

Form1::~Form1() {
  // The list view and its model report to this window and read its list, so
  // they go while both are still whole (the base class would delete them
  // only after the members are gone).
  delete ListView1;
  ListView1 = nullptr;
  delete model_;
  model_ = nullptr;
}

void Form1::BuildControls() {
  setFixedSize(TwipsToPixels(8040), TwipsToPixels(7650));
  setFont(DesignFont(9));
  SetWhite(this);
  setMouseTracking(true);

  const QFont buttonFont = DesignFont(11.25);
  auto button = [&](const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setFont(buttonFont);
    b->setAutoDefault(false);
    b->setMouseTracking(true);
    b->installEventFilter(this);
    return b;
  };
  auto frame = [&](const char* caption, QWidget* parent) {
    auto* f = new Frame(QString::fromUtf8(caption), parent);
    SetWhite(f);
    f->setMouseTracking(true);
    f->installEventFilter(this);
    return f;
  };

  ListView1 = new ListView(this);
  ListView1->setObjectName("ListView1");
  Place(ListView1, 120, 120, 7800, 2535);
  ListView1->setToolTip(QString::fromUtf8(kListHint));
  ListView1->SetListModel(model_);

  PushButton1 = button("Add TGA File(s)", this);
  Place(PushButton1, 120, 2750, 3840, 405);
  PushButton4 = button("Add All TGA File(s) In Folder", this);
  Place(PushButton4, 4080, 2750, 3840, 405);
  PushButton6 = button("Clear List", this);
  Place(PushButton6, 120, 3260, 3840, 405);
  PushButton7 = button("Load Sample/Example Files", this);
  Place(PushButton7, 4080, 3260, 3840, 405);

  Frame1 = frame("JPG Image Quality", this);
  Place(Frame1, 120, 3710, 7800, 885);
  Slider1 = new QSlider(Qt::Horizontal, Frame1);
  Place(Slider1, 120, 240, 7560, 540);
  Slider1->setRange(1, 100);
  Slider1->setSingleStep(1);
  Slider1->setPageStep(5);
  Slider1->setTickPosition(QSlider::TicksBelow);
  Slider1->setTickInterval(1);
  Slider1->setValue(85);
  // A drag of the thumb is one change, when it is let go (keys change at once).
  Slider1->setTracking(false);

  Frame2 = frame("Save Option", this);
  Place(Frame2, 120, 4650, 7800, 1815);
  Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame2);
  Place(Option1, 240, 300, 3615, 255);
  SetWhite(Option1);
  Option1->setChecked(true);
  Frame3 = frame("", Frame2);
  Place(Frame3, 480, 510, 6840, 810);
  Text1 = new QLineEdit(Frame3);
  Place(Text1, 240, 300, 5670, 345);
  PushButton9 = button("...", Frame3);
  Place(PushButton9, 6000, 300, 600, 345);
  Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame2);
  Place(Option2, 240, 1410, 3615, 255);
  SetWhite(Option2);
  auto* optionStyle = new OptionButtonStyle(QApplication::style()->name());
  optionStyle->setParent(this);
  Option1->setStyle(optionStyle);
  Option2->setStyle(optionStyle);

  PushButton2 = button("Start Converting", this);
  Place(PushButton2, 120, 6600, 7800, 405);
  ProgressBar1 = new CaptionProgressBar(this);
  Place(ProgressBar1, 120, 7120, 7800, 405);

  const struct {
    QWidget* widget;
    const char* name;
  } names[] = {{PushButton1, "PushButton1"}, {PushButton2, "PushButton2"},
               {PushButton4, "PushButton4"}, {PushButton6, "PushButton6"},
               {PushButton7, "PushButton7"}, {PushButton9, "PushButton9"},
               {Frame1, "Frame1"},           {Frame2, "Frame2"},
               {Frame3, "Frame3"},           {Slider1, "Slider1"},
               {Option1, "Option1"},         {Option2, "Option2"},
               {Text1, "Text1"},             {ProgressBar1, "ProgressBar1"}};
  for (const auto& n : names) n.widget->setObjectName(QString::fromUtf8(n.name));

  // What a screen reader announces where the visible caption says too little
  // or nothing; the captions themselves stay as designed.
  ListView1->setAccessibleName(QStringLiteral("Files to convert"));
  Text1->setAccessibleName(QStringLiteral("Output folder"));
  PushButton9->setAccessibleName(QStringLiteral("Browse for output folder"));
  ProgressBar1->setAccessibleName(QStringLiteral("Conversion progress"));

  // The design's captions were measured in Arial; a machine without it (or a
  // metric twin) may resolve a wider face. The text stays whole; the
  // control's font gives way.
  for (QWidget* w : std::initializer_list<QWidget*>{PushButton1, PushButton4, PushButton6,
                                                   PushButton7, PushButton9, PushButton2, Frame1,
                                                   Frame2, Option1, Option2})
    ShrinkToFit(w);

  // Tab order of the design; frames and the progress bar take no focus.
  QWidget* chain[] = {ListView1,   PushButton1, PushButton4, PushButton2,
                      PushButton6, PushButton7, Slider1,     Text1,
                      PushButton9, Option1,     Option2};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);

  connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
  connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
  connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
  connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
  connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
  connect(PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
  // An option button's handler runs whenever it becomes selected, by a click,
  // by the keyboard or by start-up's restore.
  connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option1_Click();
  });
  connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option2_Click();
  });
  connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
  connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Change(); });

  connect(ListView1, &ListView::keyDown, this,
          [this](int key, Qt::KeyboardModifiers mods) { ListView1_KeyDown(key, mods); });
  connect(ListView1, &ListView::dblClick, this, [this] { ListView1_DblClick(); });
  connect(ListView1, &ListView::itemClick, this, [this](int row) { ListView1_ItemClick(row); });
  connect(ListView1, &ListView::mouseDown, this, [this] { ListView1_MouseDown(); });
  connect(ListView1, &ListView::mouseMove, this,
          [this](QPoint pos, QPoint global) { ListView1_MouseMove(pos, global.y()); });
  connect(ListView1, &ListView::mouseUp, this, [this] { ListView1_MouseUp(); });
  connect(ListView1, &ListView::selectionMoved, this, [this](int row) { list_.Select(row); });
  connect(ListView1, &ListView::filesDropped, this, [this](const QStringList& dropped) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(dropped.size()));
    for (const QString& p : dropped) paths.push_back(p.toStdString());
    // Taken after the drop has completed, so the program the files came from
    // is not kept waiting while a folder tree is scanned.
    QTimer::singleShot(0, this, [this, paths] { ListView1_OLEDragDrop(paths); });
  });
}

std::string Form1::AppFile(const std::string& name) const {
  std::string folder = ApplicationFolder();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + name;
}

// ---------------------------------------------------------------- start-up

void Form1::Form_Load() {
  ErrorTrap trap(dialogs_, kFormLoadLocation);
  loading_ = true;

  trap.Step(100, [&] { ApplySkin(*this); });
  if (trap.Test(102, [&] { return FileExists(AppFile("HAND-M.CUR")); })) {
    trap.Step(104, [&] {
      hand_ = LoadPointerFile(AppFile("HAND-M.CUR"));
      hasHand_ = true;
      ApplyPointer();
    });
  }
  trap.Step(106, [&] { OpenHomePageByChance(random_, opener_); });
  CheckSampleRecord(settings_, *this, trap, 106);

  trap.Step(126, [&] { setWindowTitle(QString::fromUtf8(kProductName)); });
  trap.Step(126, [&] {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
      icon.addFile(QStringLiteral(":/vantorel/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
  });
  trap.Step(126, [&] { SetApplicationTitle(); });
  trap.Step(128, [&] { model_->AddColumn(QStringLiteral("TGA File(s)")); });
  trap.Step(130, [&] { ListView1->setColumnWidth(0, TwipsToPixels(7000)); });

  // When the store cannot be read, the step is reported and the control shows
  // the default all the same.
  trap.Step(132, [&] {
    const std::string desktop = DefaultOutputFolder();
    std::string text;
    try {
      text = settings_.ReadSetting("Text1", desktop);
    } catch (const AppError&) {
      Text1->setText(Q(desktop));
      changeFailure_ = nullptr;
      throw;
    }
    Text1->setText(Q(text));
    RethrowChangeFailure();
  });
  trap.Step(134, [&] {
    const int quality = WholeNumberFromText(settings_.ReadSetting("Slider1", "85"));
    if (quality < Slider1->minimum() || quality > Slider1->maximum())
      throw AppError(kInvalidPropertyValue, "Invalid property value");
    Slider1->setValue(quality);
    RethrowChangeFailure();
  });
  trap.Step(136, [&] { Frame1->setTitle(Q(QualityCaption(Slider1->value()))); });
  trap.Step(138, [&] {
    SetOptionValue(Option1, BooleanFromText(settings_.ReadSetting("Option1", "1")));
    RethrowChangeFailure();
  });
  trap.Step(140, [&] {
    SetOptionValue(Option2, BooleanFromText(settings_.ReadSetting("Option2", "0")));
    RethrowChangeFailure();
  });
  if (trap.Test(142, [&] { return Option1->isChecked(); }))
    trap.Step(144, [&] { Frame3->setEnabled(true); });
  else
    trap.Step(146, [&] { Frame3->setEnabled(false); });

  loading_ = false;
  changeFailure_ = nullptr;
}

void Form1::RethrowChangeFailure() {
  if (!changeFailure_) return;
  std::exception_ptr failure = changeFailure_;
  changeFailure_ = nullptr;
  std::rethrow_exception(failure);
}

void Form1::Form_Unload() {
  // A run in progress is waiting for a converter: ending the program alone
  // would leave that converter running and its copy in the temporary folder.
  EndRunAtExit();
  exit_(0);
}

void Form1::closeEvent(QCloseEvent* event) {
  // Every choice is on disk already. Ending here, rather than returning to
  // the event loop, also ends a conversion run or a folder scan that is
  // pumping events further up the stack: nothing goes on behind a closed window.
  event->accept();
  Form_Unload();
}

void Form1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  ListView1->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- pointer

void Form1::SetPointerShape(int shape) {
  pointerShape_ = shape;
  ApplyPointer();
}

void Form1::ApplyPointer() {
  switch (pointerShape_) {
    case kPointerHourglass:
      setCursor(Qt::WaitCursor);
      break;
    case kPointerCustom:
      if (hasHand_)
        setCursor(hand_);
      else
        unsetCursor();
      break;
    default:
      unsetCursor();
      break;
  }
}

void Form1::DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Form1::Background_MouseMove() {
  if (pointerShape_ != kPointerHourglass) SetPointerShape(kPointerDefault);
}

void Form1::PushButton_MouseMove() {
  if (pointerShape_ != kPointerHourglass) SetPointerShape(kPointerCustom);
}

// A move that a child did not take travels on to its parent; only moves over
// a widget's own area are its own.
static bool OverOwnArea(QWidget* widget, QEvent* event) {
  return widget->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()) == nullptr;
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
  if (OverOwnArea(this, event)) Background_MouseMove();
  QWidget::mouseMoveEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  // Return and the keypad's Enter press the focused button, as Space does:
  // what keyboard users of a Linux desktop expect of a button.
  if (event->type() == QEvent::KeyPress) {
    auto* button = qobject_cast<QPushButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (button && button->isEnabled() && mods == Qt::NoModifier &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
      button->click();
      return true;
    }
  }
  if (event->type() == QEvent::MouseMove && OverOwnArea(static_cast<QWidget*>(watched), event)) {
    if (watched == Frame1 || watched == Frame2 || watched == Frame3)
      Background_MouseMove();
    else if (watched == PushButton1 || watched == PushButton2 || watched == PushButton4 ||
             watched == PushButton6 || watched == PushButton7 || watched == PushButton9)
      PushButton_MouseMove();
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- buttons

void Form1::PushButton1_Click() {
  ErrorTrap trap(dialogs_, kAddFilesButtonLocation);
  trap.Step(100, [&] { AddFilesFromDialog(context_); });
}

void Form1::PushButton2_Click() { StartConverting(*this); }

void Form1::PushButton4_Click() {
  ErrorTrap trap(dialogs_, kImportButtonLocation);
  trap.Step(100, [&] { ImportFolder(context_); });
}

void Form1::PushButton6_Click() {
  ErrorTrap trap(dialogs_, kClearListLocation);
  // A run holds on to its rows from start to end, also between rows, when
  // something else may have put the arrow back.
  if (trap.Test(100, [&] { return !Busy && pointerShape_ != kPointerHourglass; }))
    trap.Step(100, [&] { list_.Clear(); });
}

void Form1::PushButton7_Click() {
  ErrorTrap trap(dialogs_, kSamplesButtonLocation);
  trap.Step(100, [&] { LoadSampleFiles(context_, opener_); });
}

void Form1::PushButton9_Click() {
  ErrorTrap trap(dialogs_, kBrowseOutputLocation);
  std::string chosen;
  trap.Step(100, [&] {
    const std::string last = settings_.ReadSetting("LastFolderDot", "");
    chosen = BrowseForFolder(dialogs_, kBrowsePrompt, last);
  });
  if (trap.Test(102, [&] { return chosen.empty(); })) return;
  trap.Step(104, [&] { settings_.WriteSetting("LastFolderDot", chosen); });
  if (trap.Test(106, [&] { return chosen.back() != '/'; }))
    trap.Step(108, [&] { Text1->setText(Q(chosen + "/")); });
  else
    trap.Step(110, [&] { Text1->setText(Q(chosen)); });
}

// ---------------------------------------------------------------- output options

void Form1::SaveSetting(const char* location, int line, const std::string& key,
                        const std::string& value) {
  std::exception_ptr failure;
  try {
    settings_.WriteSetting(key, value);
    lastSaveFailure_.clear();
    return;
  } catch (const std::exception& e) {
    if (loading_) {
      if (!changeFailure_) changeFailure_ = std::current_exception();
      return;
    }
    // Typing into a box whose setting cannot be stored would otherwise bring
    // the same report at every key.
    if (e.what() == lastSaveFailure_) return;
    lastSaveFailure_ = e.what();
    failure = std::current_exception();
  }
  ErrorTrap trap(dialogs_, location);
  trap.Step(line, [&] { std::rethrow_exception(failure); });
}

void Form1::OptionClick(const char* location) {
  SaveSetting(location, 100, "Option1", BooleanText(Option1->isChecked()));
  SaveSetting(location, 102, "Option2", BooleanText(Option2->isChecked()));
  Frame3->setEnabled(Option1->isChecked());
}

void Form1::Option1_Click() { OptionClick(kOption1Location); }
void Form1::Option2_Click() { OptionClick(kOption2Location); }

void Form1::Text1_Change() { SaveSetting(kText1Location, 100, "Text1", Text1->text().toStdString()); }

void Form1::Slider1_Change() {
  Frame1->setTitle(Q(QualityCaption(Slider1->value())));
  SaveSetting(kSlider1Location, 102, "Slider1", std::to_string(Slider1->value()));
}

// ---------------------------------------------------------------- file list

void Form1::ListView1_KeyDown(int key, Qt::KeyboardModifiers) {
  if (key != Qt::Key_Delete) return;
  if (Busy || pointerShape_ == kPointerHourglass || list_.Count() == 0) return;
  list_.RemoveSelected();
}

void Form1::ListView1_DblClick() {
  if (Busy || pointerShape_ == kPointerHourglass || list_.Count() == 0) return;
  list_.RemoveSelected();
}

void Form1::ListView1_ItemClick(int position) {
  list_.Select(position);
  // Shown from the row click until the button is let go. Without the file the
  // list keeps its pointer; the row is remembered all the same.
  try {
    ListView1->viewport()->setCursor(LoadPointerFile(AppFile("drag.ico")));
  } catch (const AppError&) {
  }
  list_.SetDragRow(list_.Selected());
}

void Form1::ListView1_MouseDown() { listButtonDown_ = true; }

void Form1::ListView1_MouseMove(const QPoint& pos, int screenY) {
  if (pointerShape_ != kPointerHourglass) SetPointerShape(kPointerDefault);
  // Rows moved during a run would make it convert one file twice and skip
  // another; the order holds until the run has ended.
  if (!listButtonDown_ || Busy) return;
  if (!list_.DragOnto(ListView1->RowAt(pos))) return;
  // Scrolling follows the pointer's height on the screen, wherever the window stands.
  if (const int target = list_.EdgeScrollTarget(screenY)) ListView1->ScrollToRow(target);
}

void Form1::ListView1_MouseUp() {
  listButtonDown_ = false;
  ListView1->viewport()->unsetCursor();
}

void Form1::ListView1_OLEDragDrop(const std::vector<std::string>& paths) {
  // A drop reports nothing of its own; whatever could not be taken is skipped.
  try {
    DropItems(paths, context_);
  } catch (const std::exception&) {
  }
}

void Form1::AppendCommandLineItems(const std::vector<std::string>& paths) {
  try {
    DropItems(paths, context_, FileOrder::AsGiven);
  } catch (const std::exception&) {
  }
}

}  // namespace vt
