#pragma once

#include <QDialog>
#include <QIcon>
#include <QMap>

#include "selection/slot_table.h"
#include "ui/link_watcher.h"

namespace device {
class SelectorPort;
}

class QAbstractButton;
class QKeyEvent;

// The program's only window: a row of seven image buttons per receiver (a remote toggle and six
// channel buttons), CLOSE, and a red warning when no chip can be driven. Every click on a toggle
// or channel button becomes a change of the slot table and one port command on `port`, which
// must outlive the dialog.
class CQTR57_Remote_InterfaceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CQTR57_Remote_InterfaceDlg(device::SelectorPort& port, QWidget* parent = nullptr);

  // Every control of the template, reached by its id, as the handlers reach them.
  QWidget* Control(int id) const;
  QAbstractButton* Button(int id) const;

  // Property every control carries with its id, and every image button with its image's id.
  static constexpr const char* CONTROL_ID_PROPERTY = "controlId";
  static constexpr const char* IMAGE_ID_PROPERTY = "imageId";

  void setVisible(bool visible) override;

 protected:
  // Runs the start-up scan and sets the controls up; runs once, just before the first showing.
  virtual bool OnInitDialog();
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct MessageMapEntry;
  static const MessageMapEntry MESSAGE_MAP[];

  void CreateControls();
  void WireMessageMap();

  // Sets a receiver's controls from the code its lines carried at start-up.
  void ShowStartState(int receiver, int toggleId, selection::ReceiverCode code);
  void OnRemoteToggle(int receiver, int toggleId);
  void OnSlotButton(int receiver, int slot);
  void ApplyDecision(int receiver, bool remote);
  void SetSlotButton(int id, int state);
  void SetToggleImage(int toggleId, int receiver, bool on);
  void ShowReceiverButtons(int receiver, bool on);
  void ShowNoConnection(bool show);

  device::SelectorPort& m_port;
  QIcon m_hIcon;
  selection::SlotTable m_slotState;
  QMap<int, QWidget*> m_controls;
  ui::LinkWatcher m_linkWatcher;
  bool m_deviceFound = false;
  bool m_initialised = false;
};
