// The main window: the split page, the join page and the row of buttons
// below them. The Qt view of the logic's TForm1 (kestrane/window/TForm1.h),
// which decides what every handler does and runs the piece-set engine; this
// class draws the controls and forwards the user's input.
#pragma once

#include <kestrane/window/TForm1.h>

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
#include "QtControls.h"

class QAction;
class QMenu;
class QMimeData;

namespace Ui {
class TForm1;
}

namespace kestrane {

class HelpViewer;
class TForm3;

class TForm1 : public QWidget, private QtControls<window::TForm1View> {
  Q_OBJECT

 public:
  // Targets of TakeLaunchArgument.
  static constexpr int kSplitField = window::TForm1::kSplitField;
  static constexpr int kJoinField = window::TForm1::kJoinField;
  static constexpr std::chrono::milliseconds kSplashTime = window::TForm1::kSplashTime;

  // `files` are the file services the window's engine runs on, which must
  // outlive the window. `launchArgument` is the first command-line argument
  // as the system gave it, if there is one. The window starts with every
  // control in its start state; nothing is shown yet.
  explicit TForm1(FileSystem& files, std::optional<std::string> launchArgument = std::nullopt,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The start-up steps before the window is first shown (window::TForm1::FormCreate).
  void FormCreate() { logic_.FormCreate(); }
  // False when the quick action chosen in FormCreate ends the program: the
  // window is then not shown at all.
  bool ShowsAtStart() const { return logic_.ShowsAtStart(); }
  // Whether a split or join runs.
  bool Busy() const { return logic_.Busy(); }

  // Puts the launch argument, as the launch-argument rules turn it into a
  // path, into Edit1 (201) or Edit3 (any other value); a shortcut that
  // can't be resolved leaves the field as it is.
  void TakeLaunchArgument(int target) { logic_.TakeLaunchArgument(target); }
  // The local files of a drop, to the logic's FormDropFiles.
  void FormDropFiles(const QMimeData& data);

  // Test seams.
  using PopupRunner = std::function<QAction*(QMenu& menu, const QPoint& at)>;
  void SetPopupRunner(PopupRunner runner) { popupRunner_ = std::move(runner); }
  void SetSplashTime(std::chrono::milliseconds time) { logic_.SetSplashTime(time); }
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
  void Button1Click() { logic_.Button1Click(); }
  void Button4Click() { logic_.Button4Click(); }
  void RadioButton1Click() { logic_.RadioButton1Click(); }
  void RadioButton2Click() { logic_.RadioButton2Click(); }
  void Button2Click() { logic_.Button2Click(); }
  void Button5Click() { logic_.Button5Click(); }
  void Button3Click() { logic_.Button3Click(); }
  void Button6Click() { logic_.Button6Click(); }
  void Button8Click() { logic_.Button8Click(); }
  void K1Click() { logic_.K1Click(); }
  void K2Click() { logic_.K2Click(); }
  void K3Click() { logic_.K3Click(); }
  void K4Click() { logic_.K4Click(); }
  void K5Click() { logic_.K5Click(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildPopupMenu();

  // window::TForm1View
  void Hide() override;
  void Close() override;
  void AcceptDrops() override;
  void Post(std::function<void()> step) override;
  void ProcessMessages() override;
  void Sleep(std::chrono::milliseconds time) override;
  window::QuickAction PopupMenu1AtPointer() override;
  bool ExecuteOpenDialog1(window::OpenDialogState& dialog) override;
  window::TForm2View& CreateTForm2() override;
  window::TForm3View& CreateTForm3() override;
  void ShowHelp(const std::string& path) override;
  std::unique_ptr<window::SettingsKey> OpenSettingsKey() override;
  std::string CurrentDirectory() const override;
  std::string DataDirectory() const override;
  bool FileExists(const std::string& path) const override;

  FileSystem& fileServices_;
  std::unique_ptr<Ui::TForm1> ui_;
  OpenDialog openDialog_;
  ProgressDialog progress_;
  BoxMessages messages_;
  QMenu* popupMenu_ = nullptr;
  PopupRunner popupRunner_;
  QPointer<HelpViewer> help_;
  QPointer<TForm3> splash_;
  window::TForm1 logic_;
};

}  // namespace kestrane
