/*
 * Runs a file dialog, or the executor set in its place, and keeps the filter, index and file name
 * between runs. A file confirmed in the real dialog also changes the process's current directory,
 * which is where the next one opens; cancelling leaves the name and the directory as they were.
 */
#include "OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kestrane {

OpenDialog::OpenDialog(QWidget* parent) : parent_(parent) {}

bool OpenDialog::Execute() { return executor_ ? executor_(*this) : RunFileDialog(); }

QStringList OpenDialog::NameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Labels and patterns go in pairs, and a last label without a pattern is dropped. "Data|*.Dat"
  // gives "Data (*.Dat *.dat *.DAT)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      if (pattern == QLatin1String("*.*")) {
        patterns << QStringLiteral("*");
        continue;
      }
      patterns << pattern;
      if (pattern.toLower() != pattern) patterns << pattern.toLower();
      if (pattern.toUpper() != pattern) patterns << pattern.toUpper();
    }
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

bool OpenDialog::RunFileDialog() {
  QFileDialog dialog(parent_);
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = NameFilters(filter_);
  dialog.setNameFilters(filters);
  // The index counts from 1, so 2 selects filters[1]; one out of range leaves the dialog's own
  // choice.
  if (filterIndex_ >= 1 && filterIndex_ <= filters.size())
    dialog.selectNameFilter(filters[filterIndex_ - 1]);
  dialog.setDirectory(QDir::current());
  dialog.selectFile(fileName_);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const QFileInfo chosen(dialog.selectedFiles().first());
  fileName_ = QDir::toNativeSeparators(chosen.absoluteFilePath());
  QDir::setCurrent(chosen.absolutePath());
  return true;
}

}  // namespace kestrane
