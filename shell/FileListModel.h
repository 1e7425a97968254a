#pragma once
// The item-model face of the file list, for the window's list view. The list
// stays the one owner of the rows and of the selection; this only relays.
#include <QAbstractTableModel>

#include "FileList.h"

namespace vt {

class FileListModel : public QAbstractTableModel, public FileListObserver {
  Q_OBJECT
 public:
  explicit FileListModel(FileList& list, QObject* parent = nullptr);
  ~FileListModel() override;

  // The list shows no column until start-up adds its one column.
  void AddColumn(const QString& header);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The path of a 0-based row, bytes as the list holds them.
  std::string RowPath(int row) const { return list_.RowText(row + 1); }

  // True while the list is in the middle of adding or removing rows.
  bool Changing() const { return changing_; }

  // FileListObserver
  void BeforeAppend(int first, int last) override;
  void AfterAppend() override;
  void BeforeRemove(int first, int last) override;
  void AfterRemove() override;
  void RowsChanged(int first, int last) override;
  void SelectionChanged(int position) override;

 signals:
  // The list selected a row (0: none); the view should show it.
  void listSelectionChanged(int position);

 private:
  FileList& list_;
  bool hasColumn_ = false;
  QString header_;
  bool changing_ = false;
};

}  // namespace vt
