#pragma once

#include <QDialog>
#include <QIcon>
#include <QMap>

namespace ui {
class ReceiverModel;
}

class QAbstractButton;
class QKeyEvent;

// The program's only window: a row of seven image buttons per receiver (a remote toggle and six
// channel buttons), CLOSE, and a red warning when no chip can be driven. Every click on a toggle
// or channel button becomes one change of `model`, which must outlive the dialog; the buttons
// show the model's state, whoever changed it.
class CQTR57_Remote_InterfaceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CQTR57_Remote_InterfaceDlg(ui::ReceiverModel& model, QWidget* parent = nullptr);

  // Every control of the template, reached by its id, as the handlers reach them.
  QWidget* Control(int id) const;
  QAbstractButton* Button(int id) const;

  // Property every control carries with its id, and every image button with its image's id.
  static constexpr const char* CONTROL_ID_PROPERTY = "controlId";
  static constexpr const char* IMAGE_ID_PROPERTY = "imageId";

  void setVisible(bool visible) override;

 protected:
  // Takes the start-up scan's result and sets the controls up; runs once, just before the first
  // showing, so the first frame already shows it.
  virtual bool OnInitDialog();
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct MessageMapEntry;
  static const MessageMapEntry MESSAGE_MAP[];

  void CreateControls();
  void WireMessageMap();

  void OnRemoteToggle(int receiver, int toggleId);
  void OnSlotButton(int receiver, int slot);
  // The receiver's toggle and six channel buttons as the model has it.
  void ShowReceiver(int receiver);
  void SetSlotButton(int id, int state);
  void SetToggleImage(int toggleId, int receiver, bool on);
  void ShowReceiverButtons(int receiver, bool on);
  void ShowNoConnection(bool show);

  ui::ReceiverModel& m_model;
  QIcon m_hIcon;
  QMap<int, QWidget*> m_controls;
  bool m_initialised = false;
};
