#include "ui/panel_dialog.h"

#include <algorithm>

#include <QAbstractButton>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTextDocument>
#include <QVariant>

#include "state/receiver_model.h"
#include "ui/button_images.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/following_mark.h"
#include "ui/receiver_controls.h"
#include "ui/resource_ids.h"

namespace ui {

namespace {

using selection::SLOT_DISABLED;
using selection::SLOT_FREE;
using selection::SLOT_SELECTED;

// The warning is drawn in the regular face of the dialog font, in red.
constexpr QFont::Weight NO_CONNECTION_WEIGHT = QFont::Normal;
const QColor NO_CONNECTION_COLOUR(255, 0, 0);

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::Label: {
      auto* label = new QLabel(QString::fromUtf8(control.text), parent);
      label->setAlignment(control.alignment == TextAlignment::Centre
                              ? Qt::AlignHCenter | Qt::AlignTop
                              : Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ControlKind::RemoteToggle:
    case ControlKind::ImageButton:
    case ControlKind::CommandButton: {
      auto* button = new QPushButton(QString::fromUtf8(control.text), parent);
      // Enter is handled by the dialog as a whole, not by the focused button.
      button->setAutoDefault(false);
      button->setCheckable(control.kind == ControlKind::RemoteToggle);
      button->setFlat(control.flat);
      button->setIconSize(BUTTON_IMAGE_SIZE);
      return button;
    }
  }
  return nullptr;
}

bool IsChannelButton(int id) {
  for (const auto& receiver : RECEIVER_CONTROLS) {
    for (const int buttonId : receiver.channelButtonIds) {
      if (buttonId == id) {
        return true;
      }
    }
  }
  return false;
}

// The channel a channel button is of (1 to 6); 0 for any other control.
int ChannelOfButton(int id) {
  for (const auto& receiver : RECEIVER_CONTROLS) {
    for (std::size_t position = 0; position < receiver.channelButtonIds.size(); ++position) {
      if (receiver.channelButtonIds.at(position) == id) {
        return static_cast<int>(position) + 1;
      }
    }
  }
  return 0;
}

// A tooltip that shows `text` as it is: a name holding what looks like markup is escaped, so a
// station's name never becomes rich text.
QString PlainToolTip(const QString& text) {
  return Qt::mightBeRichText(text)
             ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>")
             : text;
}

}  // namespace

PanelDialog::PanelDialog(state::ReceiverModel& model, QWidget* parent)
    : QDialog(parent), m_model(model) {
  // An application window of its own: caption only, no close, minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString::fromUtf8(MainDialogTemplate().caption));
  CreateControls();
  ConnectClicks();
  AddFollowingMarks();
  connect(&m_model, &state::ReceiverModel::Changed, this, &PanelDialog::ScheduleRedraw);
  // The toggle's description says whether the receiver follows its radio.
  connect(&m_model, &state::ReceiverModel::FollowingChanged, this, &PanelDialog::ScheduleRedraw);
  // A write that failed or a selector pulled out raises the warning, so the lamps never claim a
  // switch the selector did not get; when it is back with the latest image, the warning goes.
  // A station out of reach also disables the receivers' controls until it is back.
  connect(&m_model, &state::ReceiverModel::ReachChanged, this, [this] {
    if (m_startShown) {
      ShowReach();
    }
  });
  ShowNames();
  connect(&m_model, &state::ReceiverModel::NamesChanged, this, &PanelDialog::ShowNames);
}

void PanelDialog::CreateControls() {
  const DialogTemplate& dialogTemplate = MainDialogTemplate();
  const DialogUnits units = DialogUnits::ForFont(font());
  setFixedSize(units.ToPixels(dialogTemplate.width, dialogTemplate.height));

  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = CreateControl(control, this);
    widget->setObjectName(QString::fromUtf8(control.name));
    widget->setProperty(CONTROL_ID_PROPERTY, control.id);
    QRect geometry = units.ToPixels(control.x, control.y, control.width, control.height);
    if (control.kind == ControlKind::Label) {
      // A label grows to the right to fit its text where this font is wider than the one the
      // template was drawn for; its place stays.
      geometry.setWidth(std::max(geometry.width(), widget->fontMetrics().horizontalAdvance(
                                                       widget->property("text").toString())));
    }
    widget->setGeometry(geometry);
    widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    widget->setVisible(control.visible);
    if (control.tabStop) {
      if (previousTabStop != nullptr) {
        setTabOrder(previousTabStop, widget);
      }
      previousTabStop = widget;
    }
    if (control.id != IDC_STATIC) {
      m_controls.insert(control.id, widget);
    }
    // The column numbers are the template's one-digit labels.
    if (const QByteArray text(control.text); control.kind == ControlKind::Label &&
                                             text.size() == 1 && text[0] >= '1' && text[0] <= '6') {
      m_columnNumbers.at(static_cast<std::size_t>(text[0] - '1')) = widget;
    }
  }

  for (const ReceiverControls& receiver : RECEIVER_CONTROLS) {
    Control(receiver.toggleId)
        ->setAccessibleName(QStringLiteral("Receiver %1 remote control").arg(receiver.receiver));
    for (int position = 0; position < selection::CHANNELS_PER_RECEIVER; ++position) {
      Control(receiver.channelButtonIds[static_cast<std::size_t>(position)])
          ->setAccessibleName(
              QStringLiteral("Receiver %1, channel %2").arg(receiver.receiver).arg(position + 1));
    }
  }

  QWidget* warning = Control(IDC_NO_CONNECTION);
  m_deviceWarning = warning->property("text").toString();
  m_warningPlace = warning->geometry();
  QPalette palette = warning->palette();
  palette.setColor(QPalette::WindowText, NO_CONNECTION_COLOUR);
  warning->setPalette(palette);
}

void PanelDialog::ConnectClicks() {
  for (const ReceiverControls& controls : RECEIVER_CONTROLS) {
    const int receiver = controls.receiver;
    const int toggleId = controls.toggleId;
    connect(Button(toggleId), &QAbstractButton::clicked, this,
            [this, receiver, toggleId] { OnRemoteToggle(receiver, toggleId); });
    for (int position = 0; position < selection::CHANNELS_PER_RECEIVER; ++position) {
      const int slot = selection::FirstSlotOf(receiver) + position;
      connect(Button(controls.channelButtonIds[static_cast<std::size_t>(position)]),
              &QAbstractButton::clicked, this,
              [this, receiver, slot] { OnSlotButton(receiver, slot); });
    }
  }
  connect(Button(IDC_CLOSE), &QAbstractButton::clicked, this, &QDialog::reject);
}

void PanelDialog::AddFollowingMarks() {
  for (const ReceiverControls& controls : RECEIVER_CONTROLS) {
    QList<QWidget*> row{Control(controls.toggleId)};
    for (const int id : controls.channelButtonIds) {
      row << Control(id);
    }
    new FollowingMark(*this, m_model, controls.receiver, Control(controls.channelButtonIds[0]),
                      row);
  }
}

void PanelDialog::BringToFront() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

QWidget* PanelDialog::Control(int id) const {
  return m_controls.value(id, nullptr);
}

QAbstractButton* PanelDialog::Button(int id) const {
  return qobject_cast<QAbstractButton*>(Control(id));
}

void PanelDialog::setVisible(bool visible) {
  if (visible && !m_startShown) {
    m_startShown = true;
    ShowStartState();
  }
  QDialog::setVisible(visible);
}

void PanelDialog::ShowStartState() {
  // The selector keeps its last state across a restart of the panel: the first frame shows what
  // its lines carry (both receivers manual when they read 0x00 or could not be read), or a
  // station's last word. Nothing is written.
  ShowReach();
}

void PanelDialog::ShowReach() {
  for (const ReceiverControls& receiver : RECEIVER_CONTROLS) {
    ShowReceiver(receiver.receiver);
  }
  const state::Reach reach = m_model.Reach();
  ShowNoConnection(reach != state::Reach::Ready, WarningText(reach));
}

// The toggle has flipped its check state when the click arrives; the model decides, and the
// receiver's row is redrawn from it.
// The operator's own click is drawn at once, not at the next turn of the event loop.
void PanelDialog::OnRemoteToggle(int receiver, int toggleId) {
  m_inClick = true;
  if (!m_model.SetRemote(receiver, Button(toggleId)->isChecked())) {
    ShowReceiver(receiver);
  }
  m_inClick = false;
  RedrawPending();
}

void PanelDialog::OnSlotButton(int receiver, int slot) {
  m_inClick = true;
  m_model.ClickSlot(receiver, slot);
  m_inClick = false;
  RedrawPending();
}

void PanelDialog::ScheduleRedraw(int receiver) {
  m_redraw[receiver == 2 ? 1 : 0] = true;
  if (!m_inClick) {
    m_redrawTurn.Ask();
  }
}

void PanelDialog::RedrawPending() {
  for (const ReceiverControls& controls : RECEIVER_CONTROLS) {
    bool& pending = m_redraw[controls.receiver == 2 ? 1 : 0];
    if (pending) {
      pending = false;
      ShowReceiver(controls.receiver);
    }
  }
}

void PanelDialog::ShowReceiver(int receiver) {
  const int toggleId = ControlsOf(receiver).toggleId;
  if (!m_model.Usable()) {
    // Nothing to switch, and nothing known for sure: the toggle greyed without its image, as
    // with no chip at all, and every channel button shown unavailable.
    QAbstractButton* toggle = Button(toggleId);
    toggle->setEnabled(false);
    toggle->setChecked(false);
    toggle->setIcon(QIcon());
    toggle->setProperty(IMAGE_ID_PROPERTY, QVariant());
    toggle->setAccessibleDescription(QStringLiteral("no device"));
    ShowReceiverButtons(receiver, false);
    return;
  }
  const bool remote = m_model.Receivers().Remote(receiver);
  Button(toggleId)->setEnabled(true);
  Button(toggleId)->setChecked(remote);
  SetToggleImage(toggleId, receiver, remote);
  ShowReceiverButtons(receiver, remote);
}

void PanelDialog::SetSlotButton(int id, int state) {
  QAbstractButton* button = Button(id);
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
  button->setIcon(ButtonImage(imageId));
  button->setProperty(IMAGE_ID_PROPERTY, imageId);
  // "Beverage NE, selected": read after the button's name, "Receiver 1, channel 3".
  if (const QString name = m_model.Names().Name(ChannelOfButton(id)); !name.isEmpty()) {
    description = name + QStringLiteral(", ") + description;
  }
  button->setAccessibleDescription(description);
}

void PanelDialog::ShowNames() {
  const state::ChannelNames& names = m_model.Names();
  for (int channel = 1; channel <= selection::CHANNELS_PER_RECEIVER; ++channel) {
    const QString tip =
        names.Name(channel).isEmpty() ? QString() : PlainToolTip(names.Labelled(channel));
    const auto position = static_cast<std::size_t>(channel - 1);
    if (QWidget* number = m_columnNumbers.at(position); number != nullptr) {
      number->setToolTip(tip);
    }
    for (const ReceiverControls& receiver : RECEIVER_CONTROLS) {
      Control(receiver.channelButtonIds.at(position))->setToolTip(tip);
    }
  }
  // The descriptions carry the names too.
  if (m_startShown) {
    ShowReach();
  }
}

void PanelDialog::SetToggleImage(int toggleId, int receiver, bool on) {
  QAbstractButton* toggle = Button(toggleId);
  const int imageId = on ? IDB_REMOTE_ON : IDB_REMOTE_OFF;
  toggle->setIcon(ButtonImage(imageId));
  toggle->setProperty(IMAGE_ID_PROPERTY, imageId);
  toggle->setAccessibleDescription(
      (on ? QStringLiteral("on, receiver %1 under remote control").arg(receiver)
          : QStringLiteral("off, receiver %1 under manual control").arg(receiver)) +
      FollowingMark::Description(m_model.FollowingOf(receiver), receiver));
}

void PanelDialog::ShowReceiverButtons(int receiver, bool on) {
  const ReceiverControls& controls = ControlsOf(receiver);
  for (int position = 0; position < selection::CHANNELS_PER_RECEIVER; ++position) {
    const int slot = selection::FirstSlotOf(receiver) + position;
    SetSlotButton(controls.channelButtonIds[static_cast<std::size_t>(position)],
                  on ? m_model.Receivers().Slots()[slot] : SLOT_DISABLED);
  }
}

QString PanelDialog::WarningText(state::Reach reach) const {
  switch (reach) {
    case state::Reach::Ready:
    case state::Reach::NoSelector:
    case state::Reach::SelectorAwaited:
    case state::Reach::LinkDown:
      break;
    case state::Reach::Connecting:
      return QStringLiteral("Waiting for the station...");
    case state::Reach::BrokerUnreachable:
      return QStringLiteral("No connection with the MQTT broker!");
    case state::Reach::BrokerRefused:
      return QStringLiteral("The MQTT broker refused the panel!");
    case state::Reach::NoClient:
      return QStringLiteral("No MQTT client could be set up!");
    case state::Reach::NothingPublished:
      return QStringLiteral("No station publishes under this topic!");
    case state::Reach::StationUnreadable:
      return QStringLiteral("What this topic holds is no station's words!");
    case state::Reach::StationOffline:
      return QStringLiteral("The station is offline!");
    case state::Reach::StationOutOfReach:
      return QStringLiteral("The station is out of reach!");
    case state::Reach::StationLinkDown:
      return QStringLiteral("The station has no connection with its device!");
  }
  return m_deviceWarning;
}

void PanelDialog::ShowNoConnection(bool show, const QString& text) {
  auto* warning = qobject_cast<QLabel*>(Control(IDC_NO_CONNECTION));
  if (show && warning->font().weight() != NO_CONNECTION_WEIGHT) {
    QFont font = warning->font();
    font.setWeight(NO_CONNECTION_WEIGHT);
    warning->setFont(font);
  }
  if (show && warning->text() != text) {
    warning->setText(text);
    // Centred on the template's place; a longer line grows to both sides, between the dialog's
    // left margin and CLOSE.
    const QRect place = m_warningPlace;
    const int margin = Control(IDC_RX1_REMOTE)->geometry().left();
    const int right = Control(IDC_CLOSE)->geometry().left() - margin;
    const int width = std::min(
        std::max(place.width(), warning->fontMetrics().horizontalAdvance(text)), right - margin);
    const int left = std::clamp(place.center().x() - width / 2, margin, right - width);
    warning->setGeometry(left, place.top(), width, place.height());
  }
  warning->setVisible(show);
}

void PanelDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain) {
    // Enter presses the focused push button (a channel button or CLOSE); anywhere else it is
    // the dialog's OK command, which closes the window.
    QWidget* focused = focusWidget();
    const int focusedId = focused != nullptr ? focused->property(CONTROL_ID_PROPERTY).toInt() : 0;
    if (focusedId == IDC_CLOSE || IsChannelButton(focusedId)) {
      Button(focusedId)->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ui
