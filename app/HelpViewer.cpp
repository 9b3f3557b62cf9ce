#include "HelpViewer.h"

#include <kestrane/window/WindowTexts.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

#include "Messages.h"

namespace kestrane {
namespace {

// Larger files are not help files this viewer is meant for.
constexpr qint64 kLargestHelpFile = 8 * 1024 * 1024;

}  // namespace

SealedTextBrowser::SealedTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  setOpenExternalLinks(false);
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
      scrollToAnchor(url.fragment());
  });
}

QVariant SealedTextBrowser::loadResource(int, const QUrl&) { return {}; }

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpViewer"));
  setWindowTitle(QString::fromUtf8(text::kHelpTitle));
  browser_ = new SealedTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(520, 440);
}

void HelpViewer::ShowError(const char* pattern) {
  error_ = QString::fromStdString(Format(pattern, QFile::encodeName(path_).toStdString()));
  browser_->setPlainText(error_);
}

bool HelpViewer::Open(const QString& path) {
  path_ = path;
  error_.clear();
  const QFileInfo info(path);
  if (!info.exists()) {
    ShowError(text::kHelpMissing);
    return false;
  }
  QFile file(path);
  if (info.isDir() || info.size() > kLargestHelpFile || !file.open(QIODevice::ReadOnly)) {
    ShowError(text::kHelpUnreadable);
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    ShowError(text::kHelpUnreadable);
    return false;
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString content = decoder.decode(bytes);
  if (decoder.hasError() || bytes.contains('\0')) {
    ShowError(text::kHelpNotText);
    return false;
  }
  if (Qt::mightBeRichText(content))
    browser_->setHtml(content);
  else
    browser_->setPlainText(content);
  return true;
}

}  // namespace kestrane
