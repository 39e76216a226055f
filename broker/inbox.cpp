/*
 * Passes entries between threads through a queue guarded by one mutex. Put appends an entry and
 * calls the wake if none is owed; Take removes a batch from the front and keeps the wake owed
 * while entries remain. InboxDrain turns the wake into a queued call on the owner's event loop,
 * where Drain takes one batch, hands it on and queues itself again if more wait.
 */
#include "broker/inbox.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <utility>

namespace broker {

void Inbox::SetWake(Wake wake) {
  const std::scoped_lock lock(m_mutex);
  m_wake = std::move(wake);
}

// A wake runs under this lock, so one in progress has ended before this returns.
void Inbox::Close() {
  const std::scoped_lock lock(m_mutex);
  m_wake = nullptr;
}

void Inbox::Put(Entry entry) {
  const std::scoped_lock lock(m_mutex);
  if (entry.kind == Entry::Kind::Message) {
    // Only messages count towards the limit, so news and acknowledgements are never dropped. With
    // a limit of 2 and topics A, B waiting, a new B replaces the old B, while a new C drops A.
    if (m_messages == m_mostMessages) {
      // The message this one supersedes goes first: a flood on one topic must not push out
      // the last word of another (a station's state, a command to the other receiver).
      auto dropped = std::find_if(m_entries.begin(), m_entries.end(), [&entry](const Entry& e) {
        return e.kind == Entry::Kind::Message && e.topic == entry.topic;
      });
      if (dropped == m_entries.end()) {
        dropped = std::find_if(m_entries.begin(), m_entries.end(),
                               [](const Entry& e) { return e.kind == Entry::Kind::Message; });
      }
      m_entries.erase(dropped);
      --m_messages;
      ++m_dropped;
    }
    ++m_messages;
  }
  m_entries.push_back(std::move(entry));
  // Without a wake set the flag stays false, so the first entry after SetWake still wakes the
  // taker.
  if (!m_wakeOwed && m_wake) {
    m_wakeOwed = true;
    m_wake();
  }
}

std::vector<Inbox::Entry> Inbox::Take(std::size_t most, bool& more) {
  const std::scoped_lock lock(m_mutex);
  const auto count = static_cast<std::ptrdiff_t>(std::min(most, m_entries.size()));
  std::vector<Entry> taken(std::make_move_iterator(m_entries.begin()),
                           std::make_move_iterator(m_entries.begin() + count));
  m_entries.erase(m_entries.begin(), m_entries.begin() + count);
  m_messages -= static_cast<std::size_t>(std::count_if(
      taken.begin(), taken.end(), [](const Entry& e) { return e.kind == Entry::Kind::Message; }));
  more = !m_entries.empty();
  m_wakeOwed = more;
  return taken;
}

std::size_t Inbox::Dropped() const {
  const std::scoped_lock lock(m_mutex);
  return m_dropped;
}

InboxDrain::InboxDrain(std::shared_ptr<Inbox> inbox, QObject* owner, Batch batch)
    : m_inbox(std::move(inbox)), m_owner(owner), m_batch(std::move(batch)) {}

void InboxDrain::Open() {
  m_inbox->SetWake([this] { Queue(); });
}

void InboxDrain::Close() {
  m_inbox->Close();
}

void InboxDrain::Queue() {
  QMetaObject::invokeMethod(
      m_owner, [this] { Drain(); }, Qt::QueuedConnection);
}

void InboxDrain::Drain() {
  bool more = false;
  const std::vector<Inbox::Entry> entries = m_inbox->Take(BATCH, more);
  m_batch(entries);
  if (more) {
    Queue();
  }
}

}  // namespace broker
