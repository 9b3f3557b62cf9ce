/*
 * Fills the about box's labels and focuses its one button, whose click closes the box, working
 * only through view_.
 */
#include "kestrane/window/TForm2.h"

#include <kestrane/version.h>

#include "kestrane/window/WindowTexts.h"

namespace kestrane::window {

void TForm2::SetStartState() {
  // Names must match the form's component names exactly; a front end may throw std::logic_error
  // for others.
  view_.SetText("Label2", text::VersionText());
  view_.SetText("Label3", version::kLegalCopyright);
  view_.SetText("Label7", text::kAuthorNotice);
  view_.SetText("Label5", text::kMemberId);
  view_.SetText("Label6", text::kMailAddress);
  view_.SetFocus("Button1");
}

void TForm2::Button1Click() { view_.Close(); }

}  // namespace kestrane::window
