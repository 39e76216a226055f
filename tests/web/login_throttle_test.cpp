// The wait before a login after failures: growing per address and per user, forgotten on a
// success or after a while, and the table bounded.

#include <gtest/gtest.h>

#include "web/login_throttle.h"

namespace {

using std::chrono::milliseconds;
using Clock = web::LoginThrottle::Clock;

TEST(LoginThrottle, EachFailureDoublesTheWaitUpToTheLongest) {
  web::LoginThrottle throttle;
  const Clock::time_point start;
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", start), milliseconds(0));
  const milliseconds expected[] = {milliseconds(1000), milliseconds(2000),  milliseconds(4000),
                                   milliseconds(8000), milliseconds(16000), milliseconds(30000),
                                   milliseconds(30000)};
  for (const milliseconds wait : expected) {
    throttle.Failed("10.0.0.1", "op", start);
    EXPECT_EQ(throttle.Wait("10.0.0.1", "op", start), wait);
  }
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", start + milliseconds(30000)), milliseconds(0));
}

TEST(LoginThrottle, CountsPerAddressAndPerUser) {
  web::LoginThrottle throttle;
  const Clock::time_point start;
  throttle.Failed("10.0.0.1", "op", start);
  throttle.Failed("10.0.0.1", "op", start);
  // The same user from elsewhere, and another user from the same address, wait as well.
  EXPECT_EQ(throttle.Wait("10.0.0.2", "op", start), milliseconds(2000));
  EXPECT_EQ(throttle.Wait("10.0.0.1", "viewer", start), milliseconds(2000));
  EXPECT_EQ(throttle.Wait("10.0.0.2", "viewer", start), milliseconds(0));
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", start + milliseconds(500)), milliseconds(1500));
  throttle.Succeeded("10.0.0.1", "op");
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", start), milliseconds(0));
}

TEST(LoginThrottle, ForgetsOldFailuresAndKeepsFewKeys) {
  web::LoginThrottle throttle(
      {milliseconds(1000), milliseconds(30000), std::chrono::minutes(15), 10});
  const Clock::time_point start;
  throttle.Failed("10.0.0.1", "op", start);
  throttle.Failed("10.0.0.1", "op", start);
  // After the forget time a new failure counts from one again.
  const Clock::time_point later = start + std::chrono::minutes(16);
  throttle.Failed("10.0.0.1", "op", later);
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", later), milliseconds(1000));
  // A flood of addresses and users keeps at most ten keys: the oldest go.
  for (int at = 0; at < 100; ++at) {
    throttle.Failed("10.1.0." + std::to_string(at), "u" + std::to_string(at),
                    later + milliseconds(at));
  }
  EXPECT_EQ(throttle.Wait("10.0.0.1", "op", later), milliseconds(0));
  EXPECT_GT(throttle.Wait("10.1.0.99", "u99", later + milliseconds(99)), milliseconds(0));
}

}  // namespace
