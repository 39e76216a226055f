#pragma once

#include <QDialog>

#include <QMap>
#include <QRect>
#include <QString>
#include <array>

#include "state/next_turn.h"
#include "state/selector_access.h"

namespace state {
class ReceiverModel;
}

class QAbstractButton;
class QKeyEvent;

namespace ui {

// The program's only window: a row of seven image buttons per receiver (a remote toggle and six
// channel buttons), CLOSE, and a red warning when no chip can be driven, or a station on another
// machine cannot be reached. Every click on a toggle
// or channel button becomes one change of `model`, which must outlive the dialog; the buttons
// show the model's state, whoever changed it. The model must be started before the first showing.
class PanelDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PanelDialog(state::ReceiverModel& model, QWidget* parent = nullptr);

  // Every control of the template, reached by its id, as the handlers reach them.
  QWidget* Control(int id) const;
  QAbstractButton* Button(int id) const;

  // Shows the window, brings it in front of the others and gives it the focus, as far as the
  // window system lets a program do that.
  void BringToFront();

  // Property every control carries with its id, and every image button with its image's id.
  static constexpr const char* CONTROL_ID_PROPERTY = "controlId";
  static constexpr const char* IMAGE_ID_PROPERTY = "imageId";

  void setVisible(bool visible) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void ConnectClicks();
  // Each receiver's following mark and its action (ui::FollowingMark), beside the template's
  // controls.
  void AddFollowingMarks();
  // Sets the controls up from the started model; runs once, just before the first showing, so
  // the first frame already shows it.
  void ShowStartState();
  // The controls and the warning as the model's reach has them: the receivers' controls only
  // while the selector takes changes, the warning while it does not take writes.
  void ShowReach();

  void OnRemoteToggle(int receiver, int toggleId);
  void OnSlotButton(int receiver, int slot);
  // Redraws the receivers whose state changed since the last redraw. A burst of changes (a
  // flood of scripted calls) costs one redraw per turn of the event loop, not one per change.
  void ScheduleRedraw(int receiver);
  void RedrawPending();
  // The receiver's toggle and six channel buttons as the model has it.
  void ShowReceiver(int receiver);
  void SetSlotButton(int id, int state);
  void SetToggleImage(int toggleId, int receiver, bool on);
  void ShowReceiverButtons(int receiver, bool on);
  void ShowNoConnection(bool show, const QString& text);
  // The channel names as the model has them: the tooltips of the channel buttons and the column
  // numbers, and the buttons' accessible descriptions.
  void ShowNames();
  // The red line for `reach`: the template's for a chip on this machine, what is wrong for a
  // station.
  QString WarningText(state::Reach reach) const;

  state::ReceiverModel& m_model;
  QMap<int, QWidget*> m_controls;
  QString m_deviceWarning;                    // the template's warning
  QRect m_warningPlace;                       // and its place
  std::array<QWidget*, 6> m_columnNumbers{};  // the labels "1" to "6" above the channel buttons
  bool m_startShown = false;
  bool m_inClick = false;  // a click's change, drawn when its handler ends
  bool m_redraw[2] = {false, false};
  state::NextTurn m_redrawTurn{this, [this] { RedrawPending(); }};
};

}  // namespace ui
