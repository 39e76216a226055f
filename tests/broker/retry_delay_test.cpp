// The waits between attempts to reach the broker: growing while it stays away, long after a
// refusal, and short again once a connection that was up is lost.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "broker/broker_connection.h"

namespace {

using Outcome = broker::RetryDelay::Outcome;
using std::chrono::milliseconds;

// Feeds a list of outcomes to one RetryDelay and collects the waits in milliseconds, so a row
// shows how growth carries over from one attempt to the next. Each call starts from a fresh
// object, so rows do not affect one another.
std::vector<long> Waits(const std::vector<Outcome>& outcomes) {
  // As the rows show, the three values are the first wait, the cap on doubling and the wait after
  // a refusal.
  broker::RetryDelay delay({milliseconds(1000), milliseconds(60000), milliseconds(45000)});
  std::vector<long> waits;
  waits.reserve(outcomes.size());
  for (const Outcome outcome : outcomes) {
    waits.push_back(static_cast<long>(delay.After(outcome).count()));
  }
  return waits;
}

// The cap is met after 32000: doubling gives 64000, which is held at 60000. Lost counts as a first
// step, since it gives 1000 and an Unreachable after it gives 2000; Refused gives 45000 and the
// next Unreachable starts at 1000.
TEST(RetryDelay, FollowsHowEachAttemptEnded) {
  const auto U = Outcome::Unreachable;
  const auto R = Outcome::Refused;
  const auto L = Outcome::Lost;
  const auto S = Outcome::LostSoon;
  const struct {
    const char* name;
    std::vector<Outcome> outcomes;
    std::vector<long> waits;
  } cases[] = {
      {"doubling to a minute",
       {U, U, U, U, U, U, U, U, U},
       {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}},
      {"refused: the long wait, then from the start", {U, U, R, U}, {1000, 2000, 45000, 1000}},
      {"lost after many failures: soon again",
       {U, U, U, U, U, U, U, L, U},
       {1000, 2000, 4000, 8000, 16000, 32000, 60000, 1000, 2000}},
      {"lost again and again: never longer", {L, L, L, L}, {1000, 1000, 1000, 1000}},
      {"dropped soon after each connect: longer each time, as when unreachable",
       {S, S, S, S, S, S, S, S},
       {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
      {"dropped soon, then one that held: soon again",
       {S, S, S, L, S},
       {1000, 2000, 4000, 1000, 2000}},
  };
  for (const auto& [name, outcomes, waits] : cases) {
    EXPECT_EQ(Waits(outcomes), waits) << name;
  }
}

}  // namespace
