/*
 * Reads a help file into memory and shows it as HTML or plain text in a browser that is cut off
 * from everything outside that text. Open puts either the content or the reader's error into the
 * same browser, so each call replaces what was shown before.
 */
#include "HelpViewer.h"

#include <kestrane/window/HelpFile.h>
#include <kestrane/window/WindowTexts.h>

#include <QFile>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrane {

SealedTextBrowser::SealedTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  setOpenExternalLinks(false);
  // With link opening off, a click arrives only as anchorClicked, where a link such as #top
  // scrolls and one with a scheme or a path does nothing.
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
      scrollToAnchor(url.fragment());
  });
}

QVariant SealedTextBrowser::loadResource(int, const QUrl&) { return {}; }

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpViewer"));
  setWindowTitle(QString::fromUtf8(Tr(text::kHelpTitle)));
  browser_ = new SealedTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(520, 440);
}

bool HelpViewer::Open(const QString& path) {
  path_ = path;
  const window::HelpFile help = window::ReadHelpFile(files_, QFile::encodeName(path).toStdString());
  error_ = QString::fromStdString(help.error);
  if (!error_.isEmpty()) {
    browser_->setPlainText(error_);
    return false;
  }
  const QString content = QString::fromStdString(help.text);
  if (Qt::mightBeRichText(content))
    browser_->setHtml(content);
  else
    browser_->setPlainText(content);
  return true;
}

}  // namespace kestrane
