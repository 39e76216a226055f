/*
 * Shows beside a receiver's channel buttons whether it follows its radio, and offers the action
 * that resumes following. The constructor places a label and shares one action between the dialog,
 * the row's controls and the label. Triggering the action only calls the model; the label changes
 * when FollowingChanged comes back and Show reads the state again. The dialog is the parent of the
 * label, the action and this object, so all three go with it.
 */
#include "ui/following_mark.h"

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>

#include "state/receiver_model.h"

namespace ui {

namespace {

// Marks the fonts the panel runs with carry (DejaVu, Noto): a circle arrow, a pause, a warning.
const QString FOLLOWING_MARK = QStringLiteral("\u21bb");
const QString PAUSED_MARK = QStringLiteral("\u2016");
const QString OUT_OF_REACH_MARK = QStringLiteral("\u26a0");
constexpr int MARK_GAP = 2;  // pixels between the mark and the first channel button

}  // namespace

FollowingMark::FollowingMark(QDialog& dialog, state::ReceiverModel& model, int receiver,
                             QWidget* firstChannelButton, const QList<QWidget*>& rowControls)
    : QObject(&dialog), m_model(model), m_receiver(receiver), m_mark(new QLabel(&dialog)) {
  m_mark->setObjectName(QStringLiteral("FOLLOWING_RX%1").arg(receiver));
  m_mark->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_mark->setAccessibleName(QStringLiteral("Receiver %1 following its radio").arg(receiver));
  // In the gap between the receiver's name and its first channel button, on the button's line.
  const QRect button = firstChannelButton->geometry();
  // One fixed width serves all three marks. With an advance of 14 and a button at x = 100, the
  // label is 28 wide and spans 70 to 98. The button's geometry is read only here, so it must be
  // set before.
  const int width = m_mark->fontMetrics().horizontalAdvance(OUT_OF_REACH_MARK) * 2;
  m_mark->setGeometry(button.left() - MARK_GAP - width, button.top(), width, button.height());
  m_mark->hide();

  m_follow = new QAction(QStringLiteral("Follow the radio"), &dialog);
  // Any receiver number other than 2 gets Ctrl+1.
  m_follow->setShortcut(QKeySequence(Qt::CTRL | (receiver == 2 ? Qt::Key_2 : Qt::Key_1)));
  m_follow->setShortcutContext(Qt::WindowShortcut);
  // The window's shortcut, and the context menu of each of the row's buttons and of the mark.
  dialog.addAction(m_follow);
  for (QWidget* control : rowControls) {
    control->addAction(m_follow);
    control->setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  m_mark->addAction(m_follow);
  m_mark->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(m_follow, &QAction::triggered, this, [this] { m_model.Follow(m_receiver); });
  connect(&m_model, &state::ReceiverModel::FollowingChanged, this, [this](int changed) {
    if (changed == m_receiver) {
      Show();
    }
  });
  // The signal reports only later changes, so the present state is drawn here, once both the label
  // and the action exist.
  Show();
}

// Each non-empty text starts with "; " because it is appended to the toggle's description; Show
// relies on those two characters.
QString FollowingMark::Description(state::Following following, int receiver) {
  switch (following) {
    case state::Following::Off:
      return {};
    case state::Following::On:
      return QStringLiteral("; follows its radio");
    case state::Following::Paused:
      return QStringLiteral("; following paused, Control+%1 follows the radio again").arg(receiver);
    case state::Following::OutOfReach:
      return QStringLiteral("; its radio is out of reach, the channel stays");
  }
  return {};
}

void FollowingMark::Show() {
  const state::Following following = m_model.FollowingOf(m_receiver);
  QString mark;
  QString tip;
  switch (following) {
    case state::Following::Off:
      break;
    case state::Following::On:
      mark = FOLLOWING_MARK;
      tip = QStringLiteral(
          "Receiver %1 follows its radio: a band change puts it on the band's "
          "channel. A change by hand pauses following.");
      break;
    case state::Following::Paused:
      mark = PAUSED_MARK;
      tip = QStringLiteral(
          "Following paused by a change by hand. Right-click the row or press "
          "Ctrl+%1 to follow the radio again.");
      break;
    case state::Following::OutOfReach:
      mark = OUT_OF_REACH_MARK;
      tip = QStringLiteral(
          "The radio receiver %1 follows does not answer: the channel stays, "
          "and it is asked again by itself.");
      break;
  }
  // QString::arg warns when the text has no place marker, as with the empty tip of Off.
  tip = tip.contains(QLatin1String("%1")) ? tip.arg(m_receiver) : tip;
  m_mark->setText(mark);
  m_mark->setToolTip(tip);
  // Drops the leading "; ", as the text stands alone here; an empty text stays empty.
  m_mark->setAccessibleDescription(Description(following, m_receiver).mid(2));
  m_mark->setVisible(following != state::Following::Off);
  m_follow->setVisible(following != state::Following::Off);
  // A disabled action ignores its shortcut, so Ctrl+1 or Ctrl+2 does nothing while following is
  // off.
  m_follow->setEnabled(following != state::Following::Off);
}

}  // namespace ui
