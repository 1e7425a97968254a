// The file list on the window: removal rules, the row drag with real mouse
// events, edge scrolling, drops.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include "FileListModel.h"
#include "ListView.h"
#include "ShellTestSupport.h"

namespace vt::test {
namespace {

// Fixture that drives the form's file list with real mouse and key events on the list view's
// viewport. Positions are 1-based, as the List() calls use them, while the Qt model underneath is
// 0-based.
class FileListOnFormTest : public FormFixture {
 protected:
  // Installs the pointer files before loading, so the drag pointer can be shown. It then loads and
  // shows the form and appends the given rows in the order given; an empty list gives an empty
  // form.
  Form1& Ready(std::initializer_list<const char*> rows) {
    InstallPointers();
    Form1& f = Load();
    Show();
    for (const char* r : rows) f.List().Append(r);
    return f;
  }
  // Reads row texts from position 1 through Count(), so a comparison sees the list in its
  // displayed order.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (int i = 1; i <= form->List().Count(); ++i) out.push_back(form->List().RowText(i));
    return out;
  }
  QWidget* Viewport() { return form->ListView1->viewport(); }
  // Maps a 1-based position onto model row position - 1; for example, position 3 is model row 2.
  QRect RowRect(int position) {
    return form->ListView1->visualRect(form->ListModel().index(position - 1, 0));
  }
  QPoint RowPoint(int position) { return RowRect(position).center(); }
  void Press(int position) { QTest::mousePress(Viewport(), Qt::LeftButton, {}, RowPoint(position)); }
  void Release(int position) {
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, RowPoint(position));
  }
  // A movement with the left button held, at a chosen height on the screen.
  void MoveHeld(int position, int screenY) {
    // The local point stays on the target row, so the view's hit test finds that row. Only the
    // global Y is replaced by screenY, so edge scrolling can be driven by screen height whatever
    // the row's place.
    const QPoint local = RowPoint(position);
    const QPoint global(Viewport()->mapToGlobal(local).x(), screenY);
    // A move carries NoButton as its own button and LeftButton as the held buttons, which is how a
    // move with the left button down is reported.
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &e);
  }
  // A row counts only when its whole rectangle lies inside the viewport; a row that is partly
  // clipped is not counted as visible.
  bool FullyVisible(int position) { return Viewport()->rect().contains(RowRect(position)); }
};

// A path too long for the column loses its middle, so the file name stays in
// view; the row's tooltip shows it whole, and the row itself (what is stored
// and converted) is the path unchanged.
TEST_F(FileListOnFormTest, LongPathsKeepTheirFileNameInView) {
  const std::string path =
      "/tmp/renders/a-very-long-folder-name-for-the-final-renders-of-the-whole-project/"
      "another-quite-long-folder-name/shot-0042-final.tga";
  Form1& f = Ready({"/short/a.tga"});
  f.List().Append(path);
  EXPECT_EQ(f.List().RowText(2), path);
  // The model's display text is also the full path, so shortening happens only where the view
  // draws the row.
  EXPECT_EQ(f.ListModel().index(1, 0).data(Qt::DisplayRole).toString().toStdString(), path);

  EXPECT_EQ(f.ListView1->textElideMode(), Qt::ElideMiddle);
  // The expected shortened text uses the view's own font metrics and column width, so the check
  // follows whatever width the column actually has.
  const int room = f.ListView1->columnWidth(0);
  const QString shown = f.ListView1->fontMetrics().elidedText(
      QString::fromStdString(path), f.ListView1->textElideMode(), room);
  // If the column were wide enough, elidedText would return the whole path and the start and end
  // checks below would prove nothing; this guard rules that out.
  EXPECT_LT(shown.size(), static_cast<qsizetype>(path.size())) << "the path does not need shortening here";
  EXPECT_TRUE(shown.endsWith("shot-0042-final.tga")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("/tmp/")) << shown.toStdString();

  // Sends a tooltip help event at a viewport point and returns the text QToolTip then holds.
  auto tipAt = [&](QPoint p) {
    QHelpEvent help(QEvent::ToolTip, p, Viewport()->mapToGlobal(p));
    QApplication::sendEvent(Viewport(), &help);
    return QToolTip::text().toStdString();
  };
  // A row's tooltip is rich text whose first line is the path.
  auto firstLine = [](const std::string& html) {
    QTextDocument doc;
    doc.setHtml(QString::fromStdString(html));
    const std::string text = doc.toPlainText().toStdString();
    // With no newline, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(firstLine(tipAt(RowPoint(2))), path);
  EXPECT_EQ(firstLine(tipAt(RowPoint(1))), "/short/a.tga");
  // A point 5 pixels above the viewport bottom lies below both rows, where the tooltip is the list
  // hint instead of a path.
  EXPECT_EQ(tipAt(QPoint(5, Viewport()->height() - 5)), kListHint) << "below the rows: the hint";
}

TEST_F(FileListOnFormTest, DeleteRemovesTheSelectedRowWhateverTheModifiers) {
  // Each of the five modifier sets removes one row out of six. Because position 1 is selected
  // again before each key, A through E go in turn and only "F" is left.
  const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                        Qt::AltModifier, Qt::ControlModifier | Qt::ShiftModifier};
  Form1& f = Ready({"A", "B", "C", "D", "E", "F"});
  for (Qt::KeyboardModifiers m : mods) {
    const int before = f.List().Count();
    f.List().Select(1);
    QTest::keyClick(f.ListView1, Qt::Key_Delete, m);
    EXPECT_EQ(f.List().Count(), before - 1) << int(m);
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{"F"});
  QTest::keyClick(f.ListView1, Qt::Key_Delete);  // nothing selected: nothing removed
  EXPECT_EQ(f.List().Count(), 1);
  QTest::keyClick(f.ListView1, Qt::Key_Backspace);
  EXPECT_EQ(f.List().Count(), 1) << "no other key removes";
}

TEST_F(FileListOnFormTest, KeyboardSelectionIsWhatDeleteRemoves) {
  Form1& f = Ready({"A", "B", "C"});
  // The click on row 1 selects it, so Down moves the selection to row 2, and Delete removes that
  // keyboard-chosen row.
  Press(1);
  Release(1);
  QTest::keyClick(f.ListView1, Qt::Key_Down);
  EXPECT_EQ(f.List().Selected(), 2);
  QTest::keyClick(f.ListView1, Qt::Key_Delete);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(FileListOnFormTest, DoubleClickRemovesTheRowClicked) {
  Form1& f = Ready({"A", "B", "C"});
  // This first click sets the remembered drag row to 2. The double click then removes row 2, and
  // the remembered row is reset to 0 with it.
  Press(2);
  Release(2);
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, RowPoint(2));
  Release(2);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(f.List().DragRow(), 0) << "the dragged row went with it";
}

TEST_F(FileListOnFormTest, ClearListEmptiesTheList) {
  Form1& f = Ready({"A", "B"});
  Press(2);
  Release(2);
  // PushButton6 is the clear-list button; it also resets the remembered drag row.
  QTest::mouseClick(f.PushButton6, Qt::LeftButton);
  EXPECT_EQ(f.List().Count(), 0);
  EXPECT_EQ(f.List().DragRow(), 0);
  // A later movement with the button held over the empty list does nothing.
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  // The move is sent by hand at a point over empty space, since there is no row left to aim at.
  QMouseEvent e(QEvent::MouseMove, QPointF(20, 20), QPointF(20, 20), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &e);
  EXPECT_EQ(f.List().Count(), 0);
  QTest::mouseClick(f.PushButton6, Qt::LeftButton);  // an empty list clears quietly
  // No report is raised for clearing an already empty list.
  EXPECT_TRUE(dialogs.reports.empty());
}

TEST_F(FileListOnFormTest, RemovalWaitsWhileTheHourglassShows) {
  // While the hourglass shows, removal is held back on every path: Delete, Shift+Delete, the
  // double-click handler called directly, and the clear button. Row 2 is still selected
  // afterwards, so once the default pointer is back, Delete removes "B".
  Form1& f = Ready({"A", "B", "C"});
  f.List().Select(2);
  f.SetPointerShape(kPointerHourglass);
  QTest::keyClick(f.ListView1, Qt::Key_Delete);
  QTest::keyClick(f.ListView1, Qt::Key_Delete, Qt::ShiftModifier);
  f.ListView1_DblClick();
  QTest::mouseClick(f.PushButton6, Qt::LeftButton);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "B", "C"}));
  // Adding is not held back by the hourglass.
  f.List().Append("D");  // adding still works
  EXPECT_EQ(f.List().Count(), 4);
  f.SetPointerShape(kPointerDefault);
  QTest::keyClick(f.ListView1, Qt::Key_Delete);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "C", "D"}));
}

TEST_F(FileListOnFormTest, DraggingARowSwapsItAlongWithTheDragPointer) {
  // Each held move swaps the held row with the row under the pointer, so the held row travels
  // along. A moved onto C gives C,B,A,D, then onto D gives C,B,D,A, and the selection follows it
  // to 3 and then 4.
  Form1& f = Ready({"A", "B", "C", "D"});
  Press(1);  // click on A
  Release(1);
  EXPECT_NE(Viewport()->cursor().shape(), Qt::BitmapCursor) << "the release restores the arrow";
  Press(1);  // press over A again and move onto C in one movement
  EXPECT_TRUE(f.ListButtonDown());
  // Qt::BitmapCursor marks the custom drag pointer in place of a standard shape.
  EXPECT_EQ(Viewport()->cursor().shape(), Qt::BitmapCursor) << "drag.ico from the row click";
  // Screen Y 330 lies between 305 and 364, where the edge-scrolling cases below show no scrolling,
  // so this move only swaps.
  MoveHeld(3, 330);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"C", "B", "A", "D"}));
  EXPECT_EQ(f.List().Selected(), 3);
  // Model row 2 is position 3.
  EXPECT_TRUE(f.ListView1->selectionModel()->isRowSelected(2, {})) << "the view shows it";
  MoveHeld(4, 330);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"C", "B", "D", "A"}));
  EXPECT_EQ(f.List().Selected(), 4);
  Release(4);
  EXPECT_FALSE(f.ListButtonDown());
  EXPECT_NE(Viewport()->cursor().shape(), Qt::BitmapCursor);
  // The event still reports the left button held, but the form's own button state is up after the
  // release, so the move is ignored.
  MoveHeld(1, 330);  // the button is up: nothing moves
  EXPECT_EQ(Texts(), (std::vector<std::string>{"C", "B", "D", "A"}));
}

TEST_F(FileListOnFormTest, TheRememberedRowMovesAgainAfterAPressOnEmptySpace) {
  // A press on empty space keeps the remembered row: A, clicked earlier, is still what moves onto
  // row 2.
  Ready({"A", "B", "C"});
  Press(1);
  Release(1);
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(5, Viewport()->height() - 3));
  MoveHeld(2, 330);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(FileListOnFormTest, EqualTextsAreNeverExchanged) {
  // Moving X onto the other X changes nothing, since the texts are equal. The later move onto Y
  // swaps, giving Y,X,X.
  Ready({"X", "Y", "X"});
  Press(1);
  MoveHeld(3, 330);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"X", "Y", "X"}));
  MoveHeld(2, 330);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Y", "X", "X"}));
}

TEST_F(FileListOnFormTest, EdgeScrollingByThePointersScreenHeight) {
  std::vector<std::string> names;
  Form1& f = Ready({});
  // Two hundred rows let the list scroll both up and down from row 100.
  for (int i = 1; i <= 200; ++i) f.List().Append("row " + std::to_string(i));
  // The cases bracket two limits: 304 and 0 scroll up while 305 does not, and 364 does not scroll
  // down while 365 and 1000 do.
  struct Case {
    int screenY;
    bool up;         // dragging onto the top row, else onto the bottom row
    bool scrolls;
  } cases[] = {{304, true, true}, {0, true, true}, {305, true, false}, {364, false, false},
               {365, false, true}, {1000, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenY);
    // Each case starts with row 100 at the top, so there are hidden rows both above and below it.
    f.ListView1->scrollTo(f.ListModel().index(99, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    int top = 100, bottom = 100;
    while (FullyVisible(bottom + 1)) ++bottom;
    ASSERT_GT(bottom, top + 2);
    ASSERT_FALSE(FullyVisible(top - 1));
    ASSERT_FALSE(FullyVisible(bottom + 1));
    // The drag goes from the row next to the edge onto the edge row itself. For example, with top
    // at 100 it runs from 101 onto 100, and the remembered drag row becomes the edge row.
    const int from = c.up ? top + 1 : bottom - 1;
    const int onto = c.up ? top : bottom;
    Press(from);
    Release(from);
    Press(from);
    MoveHeld(onto, c.screenY);
    Release(onto);
    EXPECT_EQ(f.List().DragRow(), onto);
    const int neighbour = c.up ? onto - 1 : onto + 1;
    // Scrolling is judged by whether the row beyond the edge, 99 or bottom + 1, came fully into
    // view.
    EXPECT_EQ(FullyVisible(neighbour), c.scrolls);
  }
}

TEST_F(FileListOnFormTest, DropsTakeLocalFilesOnlyInFileManagerOrder) {
  Form1& f = Ready({"A"});
  const fs::path one = tmp / "one.png", two = tmp / "two.tga";
  WriteFile(one, "x");
  WriteFile(two, "y");

  QMimeData text;
  text.setText("just some text");
  // A drag that carries only text is refused at the enter event.
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted()) << "a drag without files cannot drop";

  QMimeData files;
  // The URLs arrive as two, a remote URL, then one. The remote URL is left out, and the local
  // files are added sorted after the existing "A".
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(two.string())),
                 QUrl("https://example.org/remote.tga"),
                 QUrl::fromLocalFile(QString::fromStdString(one.string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Viewport(), &drop);
  // Events queued by the drop are processed before the list is read.
  QApplication::processEvents();
  // The drop's files arrive sorted, whatever order the drag delivered them in.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", one.string(), two.string()}));
}

}  // namespace
}  // namespace vt::test
