#pragma once

#include <QObject>
#include <QString>

#include "state/following.h"

class QAction;
class QDialog;
class QLabel;

namespace state {
class ReceiverModel;
}

namespace ui {

// A receiver's following in its row, without moving a control of the row: a mark in the gap
// before its first channel button (hidden while no radio is configured), its tooltip, and the
// action "Follow the radio" on the row's buttons (their context menu, Ctrl+1 or Ctrl+2 in the
// window) that turns following on again.
class FollowingMark : public QObject {
  Q_OBJECT

 public:
  // Builds the mark on `dialog` for `receiver`, whose controls the dialog built already.
  FollowingMark(QDialog& dialog, state::ReceiverModel& model, int receiver,
                QWidget* firstChannelButton, const QList<QWidget*>& rowControls);

  QLabel* Mark() const { return m_mark; }
  QAction* FollowAction() const { return m_follow; }

  // What a screen reader adds to the receiver's remote toggle after its own description:
  // "; follows its radio", "; following paused, Control+1 follows the radio again", ...; empty
  // while no radio is configured.
  static QString Description(state::Following following, int receiver);

 private:
  void Show();

  state::ReceiverModel& m_model;
  int m_receiver;
  QLabel* m_mark;
  QAction* m_follow;
};

}  // namespace ui
