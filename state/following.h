#pragma once

#include <optional>
#include <string>

namespace state {

// Whether a receiver follows its radio: the channel put where the radio's band wants it.
enum class Following {
  Off,         // no radio to follow is configured for it
  On,          // it follows: a band change puts it on the band's channel
  Paused,      // the operator changed it by hand; following waits to be turned on again
  OutOfReach,  // on, but the radio (its rigctld, or the radio behind it) does not answer
};

// The word a script or a broker sees: "off", "following", "paused", "out-of-reach".
std::string FollowingWord(Following following);

// One receiver's following, as the model keeps it: whether a radio is configured, whether the
// operator paused it, whether the radio answers and the channel its band asks for.
class ReceiverFollowing {
 public:
  Following State() const;
  bool Configured() const { return m_configured; }
  // Whether a band change is to move the receiver now.
  bool Active() const { return m_configured && !m_paused; }
  // The channel the radio's band asks for: 0 outside every range, nothing when not known (no
  // answer yet, or the radio out of reach).
  std::optional<int> Band() const { return m_band; }

  // Each returns whether State() changed.
  bool Configure(bool configured);
  bool Pause();
  bool Resume();
  bool Answered(int band);
  bool Lost();

 private:
  template <typename Change>
  bool Changing(Change change);

  bool m_configured = false;
  bool m_paused = false;
  bool m_reached = true;  // not known to fail: a radio is "following" until it does not answer
  std::optional<int> m_band;
};

}  // namespace state
