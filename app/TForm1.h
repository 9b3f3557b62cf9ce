// The main window: the split page, the join page and the row of buttons
// below them. The piece-set engine is a base of the window, so that the
// start buttons hand it what the controls hold.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engine.h"
#include "MessageBox.h"
#include "OpenDialog.h"
#include "ProgressDialog.h"

class QAction;
class QLineEdit;
class QMenu;
class QMimeData;

namespace Ui {
class TForm1;
}

namespace kestrane {

class HelpViewer;
class TForm3;

// The size preset of an item index of ComboBox1; index 3 and no item
// selected give 640KB.
const SizePreset& PresetAt(int index);

namespace detail {
// What the window's engine shows its messages with; a base of TForm1 so
// that it exists before the engine does.
struct WindowServices {
  BoxMessages messages;
};
}  // namespace detail

class TForm1 : public QWidget, private detail::WindowServices, public PieceSetEngine {
  Q_OBJECT

 public:
  // Targets of TakeLaunchArgument.
  static constexpr int kSplitField = 201;
  static constexpr int kJoinField = 202;
  static constexpr std::chrono::milliseconds kSplashTime{2500};

  // `files` are the file services the window's engine runs on, which must
  // outlive the window. `launchArgument` is the first command-line argument
  // as the system gave it, if there is one. The window starts with every
  // control in its start state; nothing is shown yet.
  explicit TForm1(FileSystem& files, std::optional<std::string> launchArgument = std::nullopt,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The start-up steps before the window is first shown, in this order:
  // without an argument the splash window for 2500 ms (released when the
  // event loop first runs); "Version" = 2 in the settings when missing;
  // drops accepted; with an argument the quick-action menu at the mouse
  // pointer, whose chosen item then runs from the event loop.
  void FormCreate();
  // False when the quick action chosen in FormCreate ends the program: the
  // window is then not shown at all.
  bool ShowsAtStart() const;

  // Puts the launch argument, as the launch-argument rules turn it into a
  // path, into Edit1 (201) or Edit3 (any other value); a shortcut that
  // can't be resolved leaves the field as it is.
  void TakeLaunchArgument(int target);
  // One dropped file goes into the path field of the page shown; any other
  // number of files is refused with an error and changes nothing.
  void FormDropFiles(const QMimeData& data);

  // Test seams.
  using PopupRunner = std::function<QAction*(QMenu& menu, const QPoint& at)>;
  void SetPopupRunner(PopupRunner runner) { popupRunner_ = std::move(runner); }
  void SetSplashTime(std::chrono::milliseconds time) { splashTime_ = time; }
  OpenDialog& OpenDialog1() { return openDialog_; }
  QMenu* PopupMenu1() const { return popupMenu_; }
  HelpViewer* Help() const;
  TForm3* Splash() const;
  ProgressDialog& Progress() { return progress_; }
  FileSystem& Files() { return fileServices_; }

 signals:
  // The window was closed; the program ends.
  void Closed();

 public slots:
  void Button1Click();
  void Button4Click();
  void RadioButton1Click();
  void RadioButton2Click();
  void Button2Click();
  void Button5Click();
  void Button3Click();
  void Button6Click();
  void Button8Click();
  void K1Click();
  void K2Click();
  void K3Click();
  void K4Click();
  void K5Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildPopupMenu();
  void RunQuickAction(QAction* action);
  void EnsureSettings();
  void Browse(int filterIndex, QLineEdit* field);
  void ShowSplash();

  FileSystem& fileServices_;
  std::unique_ptr<Ui::TForm1> ui_;
  std::optional<std::string> launchArgument_;
  OpenDialog openDialog_;
  ProgressDialog progress_;
  QMenu* popupMenu_ = nullptr;
  QAction* quickAction_ = nullptr;
  PopupRunner popupRunner_;
  std::chrono::milliseconds splashTime_ = kSplashTime;
  QPointer<HelpViewer> help_;
  QPointer<TForm3> splash_;
};

}  // namespace kestrane
