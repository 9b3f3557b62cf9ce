// The file-open dialog shared by the two browse buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kestrane {

class OpenDialog {
 public:
  // Shows the dialog for `dialog` and returns true when the user confirmed
  // a file, after putting its full path into dialog.SetFileName.
  using Executor = std::function<bool(OpenDialog& dialog)>;

  explicit OpenDialog(QWidget* parent = nullptr);

  // "label|pattern|label|pattern...", patterns in the *.EXT form.
  void SetFilter(const QString& filter) { filter_ = filter; }
  const QString& Filter() const { return filter_; }
  // 1 is the first entry of the filter.
  void SetFilterIndex(int index) { filterIndex_ = index; }
  int FilterIndex() const { return filterIndex_; }
  void SetFileName(const QString& name) { fileName_ = name; }
  const QString& FileName() const { return fileName_; }

  // Runs the dialog. The chosen file must exist. True when one was
  // confirmed: FileName() then holds its full path, and the process's
  // current directory is the file's folder.
  bool Execute();

  // Replaces the real dialog; an empty executor restores it.
  void SetExecutor(Executor executor) { executor_ = std::move(executor); }

  // The filter as Qt name filters: the labels as given, the patterns made
  // to match the way the labels mean them ("*.*" every file, letter case of
  // an extension ignored).
  static QStringList NameFilters(const QString& filter);

 private:
  bool RunFileDialog();

  QWidget* parent_;
  QString filter_;
  int filterIndex_ = 1;
  QString fileName_;
  Executor executor_;
};

}  // namespace kestrane
