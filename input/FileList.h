#pragma once
// The ordered list of input files shown in the window's list. Text rows only;
// positions count from 1; the list never sorts.
//
// The list also keeps the two row marks the window works with: the selected
// row and the row being dragged (DragRow). Both follow their row when rows
// above it go away, and drop to none when their row is removed, so a mark
// never points at a different file than the one it was set on.
//
// A view (the window's list control) follows the list through one observer;
// every change announces itself before and after it happens, in the order an
// item view expects.
#include <string>
#include <vector>

#include "FileRows.h"

namespace vt {

class FileListObserver {
 public:
  virtual ~FileListObserver() = default;
  // Positions are 1-based and inclusive.
  virtual void BeforeAppend(int /*first*/, int /*last*/) {}
  virtual void AfterAppend() {}
  virtual void BeforeRemove(int /*first*/, int /*last*/) {}
  virtual void AfterRemove() {}
  virtual void RowsChanged(int /*first*/, int /*last*/) {}
  // The selected position changed (0: nothing selected).
  virtual void SelectionChanged(int /*position*/) {}
};

class FileList : public FileRows {
 public:
  int Count() const override;
  // Throws AppError(err::kSubscriptOutOfRange) outside 1..Count().
  std::string RowText(int position) const override;
  void Append(const std::string& text) override;
  // True when some row's text equals text exactly (case-sensitive).
  bool Contains(const std::string& text) const;

  // 0 when no row is selected.
  int Selected() const { return selected_; }
  // Selects one row; 0 clears the selection. Throws outside 0..Count().
  void Select(int position);
  // Removes the selected row (rows below move up); nothing when none is
  // selected. Afterwards no row is selected.
  void RemoveSelected();
  // Removes the row at position. Throws outside 1..Count().
  void RemoveAt(int position);
  // Removes every row.
  void Clear();
  // Exchanges the texts of two rows; the rows' marks stay where they are.
  void SwapTexts(int a, int b);

  // The row being dragged, 0 for none.
  int DragRow() const { return dragRow_; }
  void SetDragRow(int position);
  // One move of the pointer over the list while a mouse button is held: the
  // dragged text trades places with the text of the row under the pointer
  // (0: no row there), which then becomes the selected row and the new
  // DragRow. Nothing happens without a DragRow, off the rows, or when both
  // texts are equal. True when the texts were exchanged.
  bool DragOnto(int rowUnderPointer);
  // After an exchange: the row to scroll into view for the pointer's vertical
  // position on the screen (above 305 px the row above DragRow, from 365 px
  // the row below it), or 0 for no scrolling.
  int EdgeScrollTarget(int screenY) const;
  static constexpr int kScrollUpBelowY = 305;
  static constexpr int kScrollDownFromY = 365;

  // The view that follows the list, or nullptr.
  void SetObserver(FileListObserver* observer) { observer_ = observer; }

 private:
  void Check(int position) const;

  std::vector<std::string> rows_;
  int selected_ = 0;
  int dragRow_ = 0;
  FileListObserver* observer_ = nullptr;
};

}  // namespace vt
