#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace web {

// Failed logins counted per address and per user name: after each failure the next attempt
// from that address, or for that user, waits longer (1 s, 2 s, 4 s ... up to `longest`), so a
// password is not guessed at the broker's speed. A success forgets the user's and the address's
// failures; a key without failures for `forget` is dropped, and at most `mostKeys` are kept
// (the oldest go first), so the table cannot grow without bound.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
    std::chrono::minutes forget{15};
    std::size_t mostKeys = 10000;
  };

  LoginThrottle() : LoginThrottle(Limits{}) {}
  explicit LoginThrottle(Limits limits) : m_limits(limits) {}

  // How long an attempt from `address` for `user` waits before it may be tried at `now`.
  std::chrono::milliseconds Wait(const std::string& address, const std::string& user,
                                 Clock::time_point now) const;
  void Failed(const std::string& address, const std::string& user, Clock::time_point now);
  void Succeeded(const std::string& address, const std::string& user);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
  };
  std::chrono::milliseconds Delay(int failures) const;
  std::chrono::milliseconds WaitFor(const std::string& key, Clock::time_point now) const;
  void Count(const std::string& key, Clock::time_point now);
  void Prune(Clock::time_point now);

  Limits m_limits;
  std::map<std::string, Record> m_records;
};

}  // namespace web
