/*
 * Builds the panel's window from the dialog template and keeps its buttons in step with the
 * receiver model. A click goes through MESSAGE_MAP to a handler, which asks the model for the
 * change; the model's Changed signal then brings ShowReceiver to redraw the row from the model's
 * state. Controls are looked up by id in m_controls, so they must be created before anything is
 * wired or drawn. The model is started only when the window is first shown, and until then the
 * buttons carry no state.
 */
#include "ui/qtr57_remote_interface_dlg.h"

#include <algorithm>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "ui/button_images.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/receiver_controls.h"
#include "ui/receiver_model.h"
#include "ui/resource_ids.h"

namespace {

using selection::SLOT_DISABLED;
using selection::SLOT_FREE;
using selection::SLOT_SELECTED;

// The warning is drawn in the regular face of the dialog font, in red.
constexpr QFont::Weight NO_CONNECTION_WEIGHT = QFont::Normal;
const QColor NO_CONNECTION_COLOUR(255, 0, 0);

// The parent owns the returned widget. CreateControls uses the result without a null test, so a
// new control kind needs its own case here.
QWidget* CreateControl(const ui::ControlTemplate& control, QWidget* parent) {
  switch (control.kind) {
    case ui::ControlKind::Label: {
      auto* label = new QLabel(QString::fromUtf8(control.text), parent);
      label->setAlignment(control.alignment == ui::TextAlignment::Centre
                              ? Qt::AlignHCenter | Qt::AlignTop
                              : Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ui::ControlKind::RemoteToggle:
    case ui::ControlKind::ImageButton:
    case ui::ControlKind::CommandButton: {
      auto* button = new QPushButton(QString::fromUtf8(control.text), parent);
      // Enter is handled by the dialog as a whole, not by the focused button.
      button->setAutoDefault(false);
      // Only a remote toggle is checkable, which is why OnRemoteToggle can read the wanted state
      // from isChecked().
      button->setCheckable(control.kind == ui::ControlKind::RemoteToggle);
      button->setFlat(control.flat);
      button->setIconSize(ui::BUTTON_IMAGE_SIZE);
      return button;
    }
  }
  return nullptr;
}

// Remote toggles do not count as channel buttons, so Enter on a focused toggle ends in accept(),
// not in a click.
bool IsChannelButton(int id) {
  for (const auto& receiver : ui::RECEIVER_CONTROLS) {
    for (const int buttonId : receiver.channelButtonIds) {
      if (buttonId == id) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// What a click on each control does.
struct CQTR57_Remote_InterfaceDlg::MessageMapEntry {
  // Must be the id of a button in the template, as WireMessageMap connects to whatever Button()
  // finds for it.
  int controlId;
  // A plain function pointer: the lambdas in the table capture nothing and get the dialog as their
  // argument.
  void (*handler)(CQTR57_Remote_InterfaceDlg& dialog);
};

// Slots run on across the receivers, 0 to 5 for the first and 6 to 11 for the second: channel 3 of
// receiver 2 is 6 + 3 - 1 = 8. The numbers must agree with selection::FirstSlotOf, from which
// ShowReceiverButtons works out the slot it draws on each button. The order of the entries does
// not matter.
const CQTR57_Remote_InterfaceDlg::MessageMapEntry CQTR57_Remote_InterfaceDlg::MESSAGE_MAP[] = {
    {IDC_RX1_REMOTE, [](auto& dialog) { dialog.OnRemoteToggle(1, IDC_RX1_REMOTE); }},
    {IDC_RX2_POS6, [](auto& dialog) { dialog.OnSlotButton(2, 11); }},
    {IDC_RX2_POS5, [](auto& dialog) { dialog.OnSlotButton(2, 10); }},
    {IDC_RX2_POS4, [](auto& dialog) { dialog.OnSlotButton(2, 9); }},
    {IDC_RX2_POS3, [](auto& dialog) { dialog.OnSlotButton(2, 8); }},
    {IDC_RX2_POS2, [](auto& dialog) { dialog.OnSlotButton(2, 7); }},
    {IDC_RX2_POS1, [](auto& dialog) { dialog.OnSlotButton(2, 6); }},
    {IDC_RX1_POS6, [](auto& dialog) { dialog.OnSlotButton(1, 5); }},
    {IDC_RX1_POS5, [](auto& dialog) { dialog.OnSlotButton(1, 4); }},
    {IDC_RX1_POS4, [](auto& dialog) { dialog.OnSlotButton(1, 3); }},
    {IDC_RX1_POS3, [](auto& dialog) { dialog.OnSlotButton(1, 2); }},
    {IDC_RX1_POS2, [](auto& dialog) { dialog.OnSlotButton(1, 1); }},
    {IDC_RX1_POS1, [](auto& dialog) { dialog.OnSlotButton(1, 0); }},
    {IDC_RX2_REMOTE, [](auto& dialog) { dialog.OnRemoteToggle(2, IDC_RX2_REMOTE); }},
    {IDCANCEL, [](auto& dialog) { dialog.reject(); }},
};

CQTR57_Remote_InterfaceDlg::CQTR57_Remote_InterfaceDlg(ui::ReceiverModel& model, QWidget* parent)
    : QDialog(parent), m_model(model), m_hIcon(ui::ApplicationIcon()) {
  // An application window of its own: caption only, no close, minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString::fromUtf8(ui::MainDialogTemplate().caption));
  CreateControls();
  // Needs the controls created just before, as it finds the buttons by id.
  WireMessageMap();
  // Connected before OnInitDialog starts the model, so a change signalled during the start is
  // drawn too. The signal's argument is the receiver whose row is redrawn.
  connect(&m_model, &ui::ReceiverModel::Changed, this, &CQTR57_Remote_InterfaceDlg::ShowReceiver);
  // A write that failed or a selector pulled out raises the warning, so the lamps never claim a
  // switch the selector did not get; when it is back with the latest image, the warning goes.
  connect(&m_model, &ui::ReceiverModel::LinkChanged, this,
          [this](bool up) { ShowNoConnection(!up); });
}

void CQTR57_Remote_InterfaceDlg::CreateControls() {
  const ui::DialogTemplate& dialogTemplate = ui::MainDialogTemplate();
  const ui::DialogUnits units = ui::DialogUnits::ForFont(font());
  setFixedSize(units.ToPixels(dialogTemplate.width, dialogTemplate.height));

  QWidget* previousTabStop = nullptr;
  for (const ui::ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = CreateControl(control, this);
    widget->setObjectName(QString::fromUtf8(control.name));
    // keyPressEvent reads the id back from the focused widget.
    widget->setProperty(CONTROL_ID_PROPERTY, control.id);
    QRect geometry = units.ToPixels(control.x, control.y, control.width, control.height);
    if (control.kind == ui::ControlKind::Label) {
      // A label grows to the right to fit its text where this font is wider than the one the
      // template was drawn for; its place stays.
      geometry.setWidth(std::max(geometry.width(), widget->fontMetrics().horizontalAdvance(
                                                       widget->property("text").toString())));
    }
    widget->setGeometry(geometry);
    // A control that is no tab stop does not take the focus on a click either, so the target of
    // Enter stays where it was.
    widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    widget->setVisible(control.visible);
    if (control.tabStop) {
      // Links each tab stop to the one before it, so Tab follows the template's order: stops A, B,
      // C give the pairs A-B and B-C.
      if (previousTabStop != nullptr) {
        setTabOrder(previousTabStop, widget);
      }
      previousTabStop = widget;
    }
    // QMap::insert replaces an entry with the same key, so the ids kept here must be unique.
    // Controls with IDC_STATIC are left out and cannot be reached through Control().
    if (control.id != IDC_STATIC) {
      m_controls.insert(control.id, widget);
    }
  }

  // The names stay fixed; what changes goes into the accessible descriptions. Positions count from
  // 0 and channels from 1, so position 2 is read as channel 3.
  for (const ui::ReceiverControls& receiver : ui::RECEIVER_CONTROLS) {
    Control(receiver.toggleId)
        ->setAccessibleName(QStringLiteral("Receiver %1 remote control").arg(receiver.receiver));
    for (int position = 0; position < selection::CHANNELS_PER_RECEIVER; ++position) {
      Control(receiver.channelButtonIds[static_cast<std::size_t>(position)])
          ->setAccessibleName(
              QStringLiteral("Receiver %1, channel %2").arg(receiver.receiver).arg(position + 1));
    }
  }

  QWidget* warning = Control(IDC_NO_CONNECTION);
  QPalette palette = warning->palette();
  // QLabel draws its text in the WindowText colour.
  palette.setColor(QPalette::WindowText, NO_CONNECTION_COLOUR);
  warning->setPalette(palette);
}

void CQTR57_Remote_InterfaceDlg::WireMessageMap() {
  for (const MessageMapEntry& entry : MESSAGE_MAP) {
    const auto handler = entry.handler;
    // Each entry makes a connection of its own, so a control listed twice would run two handlers
    // per click.
    connect(Button(entry.controlId), &QAbstractButton::clicked, this,
            [this, handler] { handler(*this); });
  }
}

// Gives null for an id that is not in the map.
QWidget* CQTR57_Remote_InterfaceDlg::Control(int id) const {
  return m_controls.value(id, nullptr);
}

// Also null when the id belongs to a label. The callers here use the result untested, so they must
// pass button ids only.
QAbstractButton* CQTR57_Remote_InterfaceDlg::Button(int id) const {
  return qobject_cast<QAbstractButton*>(Control(id));
}

// show() ends up here as well. The flag is set before OnInitDialog, so a nested call cannot start
// the model twice, and the base class comes last so that the first frame already has the state.
// Hiding a window never shown leaves the start still to be done.
void CQTR57_Remote_InterfaceDlg::setVisible(bool visible) {
  if (visible && !m_initialised) {
    m_initialised = true;
    OnInitDialog();
  }
  QDialog::setVisible(visible);
}

bool CQTR57_Remote_InterfaceDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);

  // Comes first: DeviceFound() and the rows drawn below depend on the started model.
  m_model.Start();
  if (m_model.DeviceFound()) {
    // The selector keeps its last state across a restart of the panel: show what its lines
    // carry (both receivers manual when they read 0x00 or could not be read). Nothing is written.
    for (const ui::ReceiverControls& receiver : ui::RECEIVER_CONTROLS) {
      ShowReceiver(receiver.receiver);
    }
  } else {
    for (const ui::ReceiverControls& receiver : ui::RECEIVER_CONTROLS) {
      // SetToggleImage is not called in this branch, so the toggles are greyed without an image.
      Button(receiver.toggleId)->setEnabled(false);
      Control(receiver.toggleId)->setAccessibleDescription(QStringLiteral("no device"));
    }
    ShowNoConnection(true);
    // Passing false draws all six buttons as disabled without asking the model for its slots.
    ShowReceiverButtons(1, false);
    ShowReceiverButtons(2, false);
  }
  return true;
}

// The toggle has flipped its check state when the click arrives; the model decides, and the
// receiver's row is redrawn from it.
void CQTR57_Remote_InterfaceDlg::OnRemoteToggle(int receiver, int toggleId) {
  // If the model returns false, the row is redrawn here to undo Qt's flip: a refused click on an
  // unchecked toggle arrives checked and goes back to unchecked. Otherwise the redraw is left to
  // the Changed signal.
  if (!m_model.SetRemote(receiver, Button(toggleId)->isChecked())) {
    ShowReceiver(receiver);
  }
}

void CQTR57_Remote_InterfaceDlg::OnSlotButton(int receiver, int slot) {
  // Nothing is drawn here; the row follows when the model signals Changed.
  m_model.ClickSlot(receiver, slot);
}

void CQTR57_Remote_InterfaceDlg::ShowReceiver(int receiver) {
  const int toggleId = ui::ControlsOf(receiver).toggleId;
  const bool remote = m_model.Receivers().Remote(receiver);
  // setChecked() does not emit clicked, so redrawing never calls OnRemoteToggle again.
  Button(toggleId)->setChecked(remote);
  SetToggleImage(toggleId, receiver, remote);
  ShowReceiverButtons(receiver, remote);
}

void CQTR57_Remote_InterfaceDlg::SetSlotButton(int id, int state) {
  QAbstractButton* button = Button(id);
  // The image and text for SLOT_DISABLED are the defaults; the two other states replace them.
  int imageId = IDB_SLOT_DISABLED;
  QString description = QStringLiteral("unavailable, receiver under manual control");
  if (state == SLOT_FREE) {
    imageId = IDB_SLOT_FREE;
    description = QStringLiteral("not selected");
  } else if (state == SLOT_SELECTED) {
    imageId = IDB_SLOT_SELECTED;
    description = QStringLiteral("selected");
  }
  button->setEnabled(state != SLOT_DISABLED);
  button->setIcon(ui::ButtonImage(imageId));
  // Kept as a property because the icon itself does not tell which image it was made from.
  button->setProperty(IMAGE_ID_PROPERTY, imageId);
  button->setAccessibleDescription(description);
}

void CQTR57_Remote_InterfaceDlg::SetToggleImage(int toggleId, int receiver, bool on) {
  QAbstractButton* toggle = Button(toggleId);
  const int imageId = on ? IDB_REMOTE_ON : IDB_REMOTE_OFF;
  toggle->setIcon(ui::ButtonImage(imageId));
  toggle->setProperty(IMAGE_ID_PROPERTY, imageId);
  toggle->setAccessibleDescription(
      on ? QStringLiteral("on, receiver %1 under remote control").arg(receiver)
         : QStringLiteral("off, receiver %1 under manual control").arg(receiver));
}

void CQTR57_Remote_InterfaceDlg::ShowReceiverButtons(int receiver, bool on) {
  const ui::ReceiverControls& controls = ui::ControlsOf(receiver);
  for (int position = 0; position < selection::CHANNELS_PER_RECEIVER; ++position) {
    const int slot = selection::FirstSlotOf(receiver) + position;
    // The model's slot counts only under remote control; in manual, even a selected slot is drawn
    // as disabled.
    SetSlotButton(controls.channelButtonIds[static_cast<std::size_t>(position)],
                  on ? m_model.Receivers().Slots()[slot] : SLOT_DISABLED);
  }
}

void CQTR57_Remote_InterfaceDlg::ShowNoConnection(bool show) {
  QWidget* warning = Control(IDC_NO_CONNECTION);
  // The font is changed on the first showing only; after that the weight already matches.
  if (show && warning->font().weight() != NO_CONNECTION_WEIGHT) {
    QFont font = warning->font();
    font.setWeight(NO_CONNECTION_WEIGHT);
    warning->setFont(font);
  }
  warning->setVisible(show);
}

void CQTR57_Remote_InterfaceDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the numeric keypad carries KeypadModifier, so that bit is masked out and both keys
  // count as plain. Ctrl+Enter and the like go on to QDialog.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain) {
    // Enter presses the focused push button (a channel button or CLOSE); anywhere else it is
    // the dialog's OK command, which closes the window.
    QWidget* focused = focusWidget();
    // Stays 0 when nothing has the focus or the widget has no id property.
    const int focusedId = focused != nullptr ? focused->property(CONTROL_ID_PROPERTY).toInt() : 0;
    if (focusedId == IDCANCEL || IsChannelButton(focusedId)) {
      // click() takes the same path as the mouse, through MESSAGE_MAP, and does nothing on a
      // disabled button.
      Button(focusedId)->click();
    } else {
      accept();
    }
    // Returns without the base class, so QDialog does not act on the same key press again.
    return;
  }
  QDialog::keyPressEvent(event);
}
