/*
 * Folds repeated requests into one call through m_asked, which Ask and AskAfter share, so an Ask
 * during a delay does not shorten it.
 */
#include "state/next_turn.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace state {

NextTurn::NextTurn(QObject* owner, std::function<void()> work)
    : m_owner(owner), m_work(std::move(work)) {}

void NextTurn::Ask() {
  if (m_asked) {
    return;
  }
  m_asked = true;
  QMetaObject::invokeMethod(
      m_owner, [this] { Run(); }, Qt::QueuedConnection);
}

void NextTurn::AskAfter(std::chrono::milliseconds delay) {
  if (m_asked) {
    return;
  }
  m_asked = true;
  QTimer::singleShot(delay, m_owner, [this] { Run(); });
}

void NextTurn::Run() {
  // Cleared before the work, so the work can ask again.
  m_asked = false;
  m_work();
}

}  // namespace state
