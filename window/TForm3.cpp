/*
 * Builds one caption from the application title and version and sets it on both labels.
 */
#include "kestrane/window/TForm3.h"

#include <string>

#include "kestrane/window/WindowTexts.h"

namespace kestrane::window {

void TForm3::SetStartState() {
  const std::string caption = std::string(text::kApplicationTitle) + " " + text::VersionText();
  view_.SetText("Label1", caption);
  view_.SetText("Label2", caption);
}

}  // namespace kestrane::window
