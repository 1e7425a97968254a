#include "ListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolTip>
#include <QUrl>

#include "FileListModel.h"

namespace vt {

QStringList LocalPathsOf(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths << path;
  }
  return paths;
}

ListView::ListView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);  // rows move by the window's own drag rule, never by a system drag
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A long path loses its middle, not its end: the file name stays in view.
  // The row's tooltip has the whole path.
  setTextElideMode(Qt::ElideMiddle);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  viewport()->setMouseTracking(true);
  connect(&previews_, &FilePreviews::ready, this, &ListView::OnPreviewReady);
}

void ListView::SetListModel(FileListModel* model) {
  model_ = model;
  setModel(model);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ListView::OnSelectionModelChanged);
  connect(model, &FileListModel::listSelectionChanged, this, &ListView::ShowSelection);
}

int ListView::RowAt(const QPoint& viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  return index.isValid() ? index.row() + 1 : 0;
}

void ListView::ShowSelection(int position) {
  if (!model_ || !selectionModel()) return;
  showing_ = true;
  if (position <= 0 || position > model_->rowCount() || model_->columnCount() == 0) {
    selectionModel()->clearSelection();
  } else {
    const QModelIndex index = model_->index(position - 1, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  showing_ = false;
}

void ListView::ScrollToRow(int position) {
  if (!model_ || position < 1 || position > model_->rowCount() || model_->columnCount() == 0)
    return;
  scrollTo(model_->index(position - 1, 0), QAbstractItemView::EnsureVisible);
}

void ListView::OnSelectionModelChanged() {
  if (showing_ || (model_ && model_->Changing())) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  emit selectionMoved(rows.isEmpty() ? 0 : rows.first().row() + 1);
}

void ListView::keyPressEvent(QKeyEvent* event) {
  emit keyDown(event->key(), event->modifiers());
  if (event->key() == Qt::Key_Delete) {
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);  // the list's own keyboard navigation
}

void ListView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const int row = RowAt(event->position().toPoint());
  if (row > 0) emit itemClick(row);
  emit mouseDown(event->button());
  event->accept();
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click arrives as this event alone.
  const int row = RowAt(event->position().toPoint());
  if (row > 0) emit itemClick(row);
  emit mouseDown(event->button());
  emit dblClick();
  event->accept();
}

void ListView::mouseMoveEvent(QMouseEvent* event) {
  emit mouseMove(event->position().toPoint(), event->globalPosition().toPoint());
  event->accept();
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp(event->button());
  event->accept();
}

void ListView::dragEnterEvent(QDragEnterEvent* event) {
  if (LocalPathsOf(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void ListView::dragMoveEvent(QDragMoveEvent* event) {
  if (LocalPathsOf(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void ListView::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void ListView::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalPathsOf(event->mimeData());
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit filesDropped(paths);
}

bool ListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Over a row its whole path, which the row may show shortened, with a
    // preview of the file; elsewhere the list's hint.
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex row = indexAt(help->pos());
    tipPath_.reset();
    if (row.isValid() && model_) {
      tipPath_ = model_->RowPath(row.row());
      tipPos_ = help->globalPos();
      ShowRowTip();
    } else if (toolTip().isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), toolTip(), viewport());
    }
    return true;
  }
  return QTreeView::viewportEvent(event);
}

void ListView::ShowRowTip() {
  const QModelIndex row = indexAt(viewport()->mapFromGlobal(tipPos_));
  if (!tipPath_ || !row.isValid() || model_->RowPath(row.row()) != *tipPath_) return;
  // Reading a file happens elsewhere: this shows at once what is known and
  // shows the tooltip again when the preview comes in.
  const FilePreview preview = previews_.Get(*tipPath_);
  shownTip_ = PreviewToolTip(QString::fromStdString(*tipPath_), preview);
  QToolTip::showText(tipPos_, shownTip_, viewport(), visualRect(row));
}

void ListView::OnPreviewReady(const QByteArray& path) {
  // Only our tooltip still up for that file changes; one already gone stays
  // gone, and another control's tooltip is left alone.
  if (tipPath_ && path.toStdString() == *tipPath_ && QToolTip::isVisible() && QToolTip::text() == shownTip_)
    ShowRowTip();
}

}  // namespace vt
