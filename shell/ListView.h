#pragma once
// The window's file list control: a one-column report list. It keeps none of
// the list's rules itself; it reports what the mouse, the keyboard and drops
// do, and the window's handlers decide.
#include <QPoint>
#include <QStringList>
#include <QTreeView>
#include <optional>
#include <string>

#include "FilePreview.h"

namespace vt {

class FileListModel;

class ListView : public QTreeView {
  Q_OBJECT
 public:
  explicit ListView(QWidget* parent = nullptr);

  void SetListModel(FileListModel* model);
  // 1-based row under a point of the viewport, 0 when none.
  int RowAt(const QPoint& viewportPos) const;
  // Shows the list's selection (0: none) without reporting it back.
  void ShowSelection(int position);
  void ScrollToRow(int position);

 signals:
  void keyDown(int key, Qt::KeyboardModifiers modifiers);
  void dblClick();
  // A press on a row; position is 1-based.
  void itemClick(int position);
  void mouseDown(Qt::MouseButton button);
  // pos in the viewport, globalPos on the screen.
  void mouseMove(QPoint pos, QPoint globalPos);
  void mouseUp(Qt::MouseButton button);
  // The user moved the selection (keyboard); 0 for none.
  void selectionMoved(int position);
  // Local paths of a drop, in the order the drag carried them.
  void filesDropped(QStringList paths);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void OnSelectionModelChanged();
  // Shows the tooltip of the row under tipPos_, whose path is tipPath_: the
  // preview as far as it is known.
  void ShowRowTip();
  void OnPreviewReady(const QByteArray& path);

  FileListModel* model_ = nullptr;
  bool showing_ = false;
  FilePreviews previews_;
  std::optional<std::string> tipPath_;  // the row whose tooltip shows, if any
  QPoint tipPos_;                       // where that tooltip was asked for, on the screen
  QString shownTip_;                    // the text of that tooltip
};

// The local file paths a drag carries, in order; empty when it carries none.
QStringList LocalPathsOf(const class QMimeData* data);

}  // namespace vt
