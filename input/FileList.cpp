/*
 * Keeps the input file texts in a vector addressed from 1, and keeps the selected row and the
 * dragged row on their own texts as rows go. Each change tells the one observer first (1-based
 * inclusive range), then changes rows_, then reports completion; SelectionChanged comes last when
 * the selection fell away. DragOnto is built from SwapTexts and Select.
 */
#include "FileList.h"

#include <algorithm>
#include <utility>

#include "AppError.h"

namespace vt {

int FileList::Count() const { return static_cast<int>(rows_.size()); }

// Select and SetDragRow let 0 (none) through before calling this; every other position goes
// through it unfiltered.
void FileList::Check(int position) const {
  if (position < 1 || position > Count())
    throw AppError(err::kSubscriptOutOfRange, "Index out of bounds");
}

std::string FileList::RowText(int position) const {
  Check(position);
  return rows_[static_cast<std::size_t>(position - 1)];
}

void FileList::Append(const std::string& text) {
  // Taken before push_back: with 3 rows the new row is announced as 4..4.
  const int position = Count() + 1;
  if (observer_) observer_->BeforeAppend(position, position);
  rows_.push_back(text);
  if (observer_) observer_->AfterAppend();
}

bool FileList::Contains(const std::string& text) const {
  return std::find(rows_.begin(), rows_.end(), text) != rows_.end();
}

void FileList::Select(int position) {
  if (position != 0) Check(position);
  if (position == selected_) return;
  selected_ = position;
  if (observer_) observer_->SelectionChanged(selected_);
}

void FileList::RemoveSelected() {
  if (selected_ == 0) return;
  RemoveAt(selected_);
}

void FileList::RemoveAt(int position) {
  Check(position);
  if (observer_) observer_->BeforeRemove(position, position);
  rows_.erase(rows_.begin() + (position - 1));
  const bool selectionLost = selected_ == position;
  // With a mark at 4 in rows 1..5, removing 2 moves it to 3, removing 4 sets it to 0, removing 5
  // leaves it at 4.
  const auto follow = [position](int& mark) {
    if (mark == position)
      mark = 0;
    else if (mark > position)
      --mark;
  };
  follow(selected_);
  follow(dragRow_);
  if (observer_) observer_->AfterRemove();
  // A selection that only moved up is not reported, since it is still the same text.
  if (selectionLost && observer_) observer_->SelectionChanged(0);
}

void FileList::Clear() {
  if (rows_.empty()) {
    dragRow_ = 0;
    return;
  }
  const bool hadSelection = selected_ != 0;
  if (observer_) observer_->BeforeRemove(1, Count());
  rows_.clear();
  // Lets the vector give back its storage, not only its rows.
  rows_.shrink_to_fit();
  selected_ = 0;
  dragRow_ = 0;
  if (observer_) observer_->AfterRemove();
  if (hadSelection && observer_) observer_->SelectionChanged(0);
}

void FileList::SwapTexts(int a, int b) {
  Check(a);
  Check(b);
  // Tested after both checks, so equal positions out of range still throw.
  if (a == b) return;
  std::swap(rows_[static_cast<std::size_t>(a - 1)], rows_[static_cast<std::size_t>(b - 1)]);
  if (observer_) {
    observer_->RowsChanged(a, a);
    observer_->RowsChanged(b, b);
  }
}

void FileList::SetDragRow(int position) {
  if (position != 0) Check(position);
  dragRow_ = position;
}

bool FileList::DragOnto(int rowUnderPointer) {
  if (rowUnderPointer < 1 || rowUnderPointer > Count() || dragRow_ == 0) return false;
  // Equal texts are never exchanged; this is also the case while the pointer
  // is still over the dragged row itself.
  if (rows_[static_cast<std::size_t>(rowUnderPointer - 1)] ==
      rows_[static_cast<std::size_t>(dragRow_ - 1)])
    return false;
  SwapTexts(dragRow_, rowUnderPointer);
  Select(rowUnderPointer);
  // SwapTexts leaves marks in place, so the drag mark is moved here to where the dragged text now
  // lies.
  dragRow_ = rowUnderPointer;
  return true;
}

int FileList::EdgeScrollTarget(int screenY) const {
  if (dragRow_ == 0) return 0;
  // With DragRow 5 and Count 9: screenY 300 gives 4, 400 gives 6, 330 gives 0; with DragRow 1, 300
  // gives 0.
  if (screenY < kScrollUpBelowY) return dragRow_ >= 2 ? dragRow_ - 1 : 0;
  if (screenY >= kScrollDownFromY) return dragRow_ + 1 <= Count() ? dragRow_ + 1 : 0;
  return 0;
}

}  // namespace vt
