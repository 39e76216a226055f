#pragma once

#include <chrono>

namespace broker {

// How long the connection waits before its next attempt: from `first`, doubling up to
// `longest` while the broker cannot be reached; `afterRefusal` once it refused the client (its
// password or its certificate), which asking again soon would not change. A connection lost
// sooner than `shortestSteady` after it was made counts as one that failed: a broker that drops
// the client on each connect (another client with its client id; a message over the broker's
// packet size limit) is asked less and less often. Ten seconds is far longer than either takes
// (a few round trips) and far shorter than a keepalive's loss (45 s).
struct RetryPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
  std::chrono::milliseconds afterRefusal{60000};
  std::chrono::milliseconds shortestSteady{10000};
};

// The wait before each next attempt, from how the last one ended. A connection that held and
// was then lost starts the doubling again: a broker restarted now and then is found again within
// `first`, however often it went away before.
class RetryDelay {
 public:
  enum class Outcome {
    Unreachable,  // no connection came about
    Refused,      // the broker or its certificate said no
    Lost,         // connected, held, then the connection ended
    LostSoon,     // connected, then dropped within `shortestSteady`
  };

  explicit RetryDelay(RetryPolicy policy) : m_policy(policy), m_next(policy.first) {}

  std::chrono::milliseconds After(Outcome outcome);

 private:
  RetryPolicy m_policy;
  std::chrono::milliseconds m_next;
};

}  // namespace broker
