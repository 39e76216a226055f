/*
 * Turns a count of failures and the time of the last one into a remaining wait. One map serves
 * both addresses and users, told apart by a prefix, so a failure adds to two records, a success
 * erases both, and Wait takes the longer of the two waits. Old records are dropped only when a
 * failure is counted.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace web {

std::chrono::milliseconds LoginThrottle::Delay(int failures) const {
  if (failures <= 0) {
    return std::chrono::milliseconds{0};
  }
  std::chrono::milliseconds delay = m_limits.first;
  // Doubling stops at the limit, so a large count cannot overflow. With the default limits three
  // failures give 4000 ms, and six reach 32000, which the last line cuts to 30000.
  for (int count = 1; count < failures && delay < m_limits.longest; ++count) {
    delay *= 2;
  }
  return std::min(delay, m_limits.longest);
}

std::chrono::milliseconds LoginThrottle::WaitFor(const std::string& key,
                                                 Clock::time_point now) const {
  const auto record = m_records.find(key);
  if (record == m_records.end()) {
    return std::chrono::milliseconds{0};
  }
  const auto until = record->second.last + Delay(record->second.failures);
  if (until <= now) {
    return std::chrono::milliseconds{0};
  }
  // Rounded up, so that a remainder below one millisecond is not reported as no wait.
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

std::chrono::milliseconds LoginThrottle::Wait(const std::string& address, const std::string& user,
                                              Clock::time_point now) const {
  return std::max(WaitFor("a:" + address, now), WaitFor("u:" + user, now));
}

void LoginThrottle::Count(const std::string& key, Clock::time_point now) {
  Record& record = m_records[key];
  ++record.failures;
  record.last = now;
}

void LoginThrottle::Failed(const std::string& address, const std::string& user,
                           Clock::time_point now) {
  Prune(now);
  Count("a:" + address, now);
  Count("u:" + user, now);
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& user) {
  m_records.erase("a:" + address);
  m_records.erase("u:" + user);
}

void LoginThrottle::Prune(Clock::time_point now) {
  std::erase_if(m_records,
                [&](const auto& entry) { return now - entry.second.last > m_limits.forget; });
  // Goes on until fewer than mostKeys remain, which leaves room for a new key.
  while (m_records.size() >= m_limits.mostKeys) {
    const auto oldest = std::min_element(
        m_records.begin(), m_records.end(),
        [](const auto& one, const auto& other) { return one.second.last < other.second.last; });
    m_records.erase(oldest);
  }
}

}  // namespace web
