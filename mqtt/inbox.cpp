/*
 * A locked queue whose m_wakeOwed flag limits wakes: Put sets it when it wakes, and Take clears it
 * only on emptying the queue.
 */
#include "mqtt/inbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace mqtt {

void Inbox::SetWake(Wake wake) {
  const std::scoped_lock lock(m_mutex);
  m_wake = std::move(wake);
}

// The lock waits out a wake still running in Put.
void Inbox::Close() {
  const std::scoped_lock lock(m_mutex);
  m_wake = nullptr;
}

void Inbox::Put(Entry entry) {
  const std::scoped_lock lock(m_mutex);
  m_entries.push_back(std::move(entry));
  if (!m_wakeOwed && m_wake) {
    m_wakeOwed = true;
    // Runs under the non-recursive mutex, so the wake must not call the inbox.
    m_wake();
  }
}

std::vector<Inbox::Entry> Inbox::Take(std::size_t most, bool& more) {
  const std::scoped_lock lock(m_mutex);
  const auto count = static_cast<std::ptrdiff_t>(std::min(most, m_entries.size()));
  std::vector<Entry> taken(std::make_move_iterator(m_entries.begin()),
                           std::make_move_iterator(m_entries.begin() + count));
  m_entries.erase(m_entries.begin(), m_entries.begin() + count);
  more = !m_entries.empty();
  // Of 5 entries, taking 3 leaves the flag set; taking the other 2 clears it.
  m_wakeOwed = more;
  return taken;
}

}  // namespace mqtt
