// The help viewer: a read-only window that shows a help file of plain text
// or simple HTML. It runs nothing from the file and loads nothing from
// outside it: no pictures, style sheets or links are fetched.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include "PosixFileSystem.h"

namespace kestrane {

// A text browser that fetches no resource and follows only links to its
// own anchors.
class SealedTextBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit SealedTextBrowser(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
};

class HelpViewer : public QWidget {
  Q_OBJECT

 public:
  explicit HelpViewer(QWidget* parent = nullptr);

  // Shows the file at `path`, or the viewer's own error message when it is
  // missing, unreadable or not text. Result: true when the file is shown.
  bool Open(const QString& path);

  const QString& Path() const { return path_; }
  // The error message shown, empty when the file is shown.
  const QString& Error() const { return error_; }
  SealedTextBrowser* Browser() const { return browser_; }

 private:
  PosixFileSystem files_;
  SealedTextBrowser* browser_;
  QString path_;
  QString error_;
};

}  // namespace kestrane
