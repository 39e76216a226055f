/*
 * Picks the wait before the next attempt: with the default policy, repeated failures give 1, 2, 4,
 * 8, 16, 32 and then 60 seconds.
 */
#include "broker/retry_delay.h"

#include <algorithm>

namespace broker {

std::chrono::milliseconds RetryDelay::After(Outcome outcome) {
  switch (outcome) {
    case Outcome::Refused:
      m_next = m_policy.first;
      return m_policy.afterRefusal;
    case Outcome::Lost:
      m_next = m_policy.first;
      break;
    case Outcome::Unreachable:
    case Outcome::LostSoon:
      break;
  }
  const std::chrono::milliseconds delay = m_next;
  m_next = std::min(m_next * 2, m_policy.longest);
  return delay;
}

}  // namespace broker
