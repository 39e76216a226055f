#pragma once

#include <chrono>

namespace mqtt {

// How long the connection waits before its next attempt: from `first`, doubling up to
// `longest` while the broker cannot be reached; `afterRefusal` once it refused the panel (its
// password or its certificate), which asking again soon would not change.
struct RetryPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
  std::chrono::milliseconds afterRefusal{60000};
};

// The wait before each next attempt, from how the last one ended. A connection that was up and
// then lost starts the doubling again: a broker restarted now and then is found again within
// `first`, however often it went away before.
class RetryDelay {
 public:
  enum class Outcome {
    Unreachable,  // no connection came about
    Refused,      // the broker or its certificate said no
    Lost,         // connected, then the connection ended
  };

  explicit RetryDelay(RetryPolicy policy) : m_policy(policy), m_next(policy.first) {}

  std::chrono::milliseconds After(Outcome outcome);

 private:
  RetryPolicy m_policy;
  std::chrono::milliseconds m_next;
};

}  // namespace mqtt
