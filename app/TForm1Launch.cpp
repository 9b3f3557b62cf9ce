/*
 * Turns the launch argument into a path and puts it into one of two edit boxes, unless no path
 * results.
 */
#include <QFile>
#include <QLineEdit>

#include "LaunchArgument.h"
#include "TForm1.h"
#include "ui_TForm1.h"

namespace kestrane {

void TForm1::TakeLaunchArgument(int target) {
  const std::optional<std::string> text = TakeLaunchArgumentText(launchArgument_.value_or(""));
  if (!text) return;
  QLineEdit* field = target == kSplitField ? ui_->Edit1 : ui_->Edit3;
  field->setText(QFile::decodeName(QByteArray::fromStdString(*text)));
}

}  // namespace kestrane
