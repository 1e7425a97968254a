/*
 * Presents a FileList as a Qt table model. The constructor makes this model the list's observer
 * and the destructor clears it again. The list's before/after callbacks become begin/end row
 * insertions and removals, with the list's 1-based inclusive positions turned into 0-based rows.
 * The model shows no column until AddColumn, and data answers only column 0, for the display and
 * tooltip roles.
 */
#include "FileListModel.h"

namespace vt {

FileListModel::FileListModel(FileList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
  list_.SetObserver(this);
}

FileListModel::~FileListModel() { list_.SetObserver(nullptr); }

void FileListModel::AddColumn(const QString& header) {
  // A second call only renames the one column's header.
  if (hasColumn_) {
    header_ = header;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
    return;
  }
  beginInsertColumns({}, 0, 0);
  hasColumn_ = true;
  header_ = header;
  endInsertColumns();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.Count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // The row bound guards against a view asking for a row that the list has already dropped.
  if (!index.isValid() || index.column() != 0 || index.row() >= list_.Count()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return QString::fromStdString(list_.RowText(index.row() + 1));
  return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section == 0 && hasColumn_ && role == Qt::DisplayRole)
    return header_;
  return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void FileListModel::BeforeAppend(int first, int last) {
  // changing_ stays true from here until AfterAppend. Example: appending list rows 3..5 begins an
  // insertion of model rows 2..4.
  changing_ = true;
  beginInsertRows({}, first - 1, last - 1);
}

void FileListModel::AfterAppend() {
  endInsertRows();
  changing_ = false;
}

void FileListModel::BeforeRemove(int first, int last) {
  changing_ = true;
  beginRemoveRows({}, first - 1, last - 1);
}

void FileListModel::AfterRemove() {
  endRemoveRows();
  changing_ = false;
}

void FileListModel::RowsChanged(int first, int last) {
  // Without a column, there is no index to report a change through.
  if (!hasColumn_) return;
  emit dataChanged(index(first - 1, 0), index(last - 1, 0), {Qt::DisplayRole});
}

void FileListModel::SelectionChanged(int position) { emit listSelectionChanged(position); }

}  // namespace vt
