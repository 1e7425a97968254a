// The file list model: rows, marks, the drag rule, and the item model the
// window's view reads.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QTreeView>

#include "AppError.h"
#include "FileList.h"
#include "FileListModel.h"

namespace vt {
namespace {

// Appends each text in order, so row i holds the i-th text.
FileList Rows(std::initializer_list<const char*> texts) {
  FileList list;
  for (const char* t : texts) list.Append(t);
  return list;
}

std::vector<std::string> Texts(const FileList& list) {
  std::vector<std::string> out;
  // Rows are numbered from 1 to Count().
  for (int i = 1; i <= list.Count(); ++i) out.push_back(list.RowText(i));
  return out;
}

TEST(FileListTest, RowsKeepTheirOrderAndTextExactly) {
  FileList list = Rows({"/b/2.tga", "/a/1.tga", "/a/1.tga", "/A/1.TGA"});
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/b/2.tga", "/a/1.tga", "/a/1.tga", "/A/1.TGA"}));
  EXPECT_TRUE(list.Contains("/a/1.tga"));
  // Contains matches the exact text: case and trailing spaces count.
  EXPECT_FALSE(list.Contains("/a/1.TGA"));
  EXPECT_FALSE(list.Contains("/a/1.tga "));
  // 0, negative numbers and Count()+1 all throw kSubscriptOutOfRange.
  for (int bad : {0, -1, 5}) {
    try {
      list.RowText(bad);
      ADD_FAILURE() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.Number(), err::kSubscriptOutOfRange);
    }
  }
}

TEST(FileListTest, RemovalTakesTheSelectedRowAndMarksFollowTheirRows) {
  FileList list = Rows({"A", "B", "C", "D"});
  // Selected() of 0 means no row is selected.
  list.RemoveSelected();  // nothing selected: nothing happens
  EXPECT_EQ(list.Count(), 4);

  list.SetDragRow(4);  // D
  list.Select(2);
  list.RemoveSelected();
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(list.Selected(), 0);
  // The drag mark follows its text: removing row 2 moves D from row 4 to row 3.
  EXPECT_EQ(list.DragRow(), 3) << "still D";
  EXPECT_EQ(list.RowText(list.DragRow()), "D");

  list.Select(3);
  list.RemoveSelected();  // the dragged row itself goes
  EXPECT_EQ(list.DragRow(), 0);

  list.SetDragRow(1);
  list.Select(2);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Selected(), 0);
  EXPECT_EQ(list.DragRow(), 0);
  EXPECT_FALSE(list.DragOnto(1)) << "a move over the empty list does nothing";
}

// DragOnto swaps the dragged text with the target row's text, and both the selection and the drag
// mark move to the target. It returns false with no drag row, on the same row, off the rows, or
// when the two texts are equal.
TEST(FileListTest, DraggedTextTradesPlacesWithTheRowUnderThePointer) {
  FileList list = Rows({"A", "B", "C", "D"});
  EXPECT_FALSE(list.DragOnto(3)) << "no row was clicked yet";
  list.Select(1);
  list.SetDragRow(1);
  EXPECT_FALSE(list.DragOnto(1)) << "still over the dragged row";
  EXPECT_TRUE(list.DragOnto(3));  // one movement from A onto C
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"C", "B", "A", "D"}));
  EXPECT_EQ(list.Selected(), 3);
  EXPECT_EQ(list.DragRow(), 3);
  EXPECT_TRUE(list.DragOnto(4));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"C", "B", "D", "A"}));
  EXPECT_EQ(list.Selected(), 4);
  EXPECT_FALSE(list.DragOnto(0)) << "off the rows";
  EXPECT_FALSE(list.DragOnto(9));

  FileList twins = Rows({"X", "Y", "X"});
  twins.SetDragRow(1);
  EXPECT_FALSE(twins.DragOnto(3)) << "equal texts are never exchanged";
  EXPECT_EQ(Texts(twins), (std::vector<std::string>{"X", "Y", "X"}));
}

// With drag row 2, a screen y up to 304 targets the row above and 365 or more the row below;
// 305..364 gives 0. Row 1 has no row above and the last row none below, so those give 0.
TEST(FileListTest, EdgeScrollingFollowsThePointersScreenHeight) {
  FileList list = Rows({"A", "B", "C"});
  struct Case {
    int dragRow, screenY, target;
  } cases[] = {
      {2, 304, 1}, {2, 0, 1},   {1, 100, 0},  // the first row has nothing above it
      {2, 305, 0}, {2, 364, 0}, {2, 365, 3}, {2, 900, 3},
      {3, 400, 0},                            // nothing below the last row
  };
  for (const Case& c : cases) {
    list.SetDragRow(c.dragRow);
    EXPECT_EQ(list.EdgeScrollTarget(c.screenY), c.target) << c.dragRow << " at y " << c.screenY;
  }
}

// The item model stays consistent through every kind of change, with a view
// and its selection attached.
TEST(FileListModelTest, ModelStaysConsistentThroughEveryChange) {
  FileList list;
  FileListModel model(list);
  // Fatal mode aborts the test at the first inconsistent signal or index the model emits during
  // the changes below.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QTreeView view;
  view.setModel(&model);
  // The header only exists once a column is added.
  model.AddColumn("TGA File(s)");
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "TGA File(s)");

  for (const char* t : {"A", "B", "C", "D"}) list.Append(t);
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.index(2, 0).data().toString(), "C");

  list.Select(1);
  list.SetDragRow(1);
  // The model follows changes made to the list directly: after the swap, row 0 shows C and row 2
  // shows A.
  list.DragOnto(3);
  EXPECT_EQ(model.index(0, 0).data().toString(), "C");
  EXPECT_EQ(model.index(2, 0).data().toString(), "A");

  list.RemoveSelected();
  EXPECT_EQ(model.rowCount(), 3);
  list.Clear();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(FileListModelTest, AHundredThousandRows) {
  FileList list;
  FileListModel model(list);
  QTreeView view;
  // Uniform heights spare the view from measuring each of the 100000 rows.
  view.setUniformRowHeights(true);
  view.setModel(&model);
  model.AddColumn("TGA File(s)");
  view.resize(400, 200);
  view.show();
  constexpr int n = 100000;
  for (int i = 1; i <= n; ++i) list.Append("/pics/" + std::to_string(i) + ".tga");
  EXPECT_EQ(model.rowCount(), n);
  EXPECT_TRUE(list.Contains("/pics/100000.tga"));
  list.Select(n / 2);
  list.RemoveSelected();
  EXPECT_EQ(list.Count(), n - 1);
  // Removing row 50000 shifts the next text up, so that row now shows 50001.
  EXPECT_EQ(list.RowText(n / 2), "/pics/" + std::to_string(n / 2 + 1) + ".tga");
  list.Clear();
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace vt
