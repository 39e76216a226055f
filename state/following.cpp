#include "state/following.h"

namespace state {

std::string FollowingWord(Following following) {
  switch (following) {
    case Following::Off:
      return "off";
    case Following::On:
      return "following";
    case Following::Paused:
      return "paused";
    case Following::OutOfReach:
      return "out-of-reach";
  }
  return "off";
}

Following ReceiverFollowing::State() const {
  if (!m_configured) {
    return Following::Off;
  }
  // The operator's pause is what matters while it lasts, whether the radio answers or not.
  if (m_paused) {
    return Following::Paused;
  }
  return m_reached ? Following::On : Following::OutOfReach;
}

template <typename Change>
bool ReceiverFollowing::Changing(Change change) {
  const Following before = State();
  change();
  return State() != before;
}

bool ReceiverFollowing::Configure(bool configured) {
  return Changing([&] {
    m_configured = configured;
    m_paused = false;
    m_reached = true;
    m_band.reset();
  });
}

bool ReceiverFollowing::Pause() {
  return Changing([&] { m_paused = m_configured; });
}

bool ReceiverFollowing::Resume() {
  return Changing([&] { m_paused = false; });
}

bool ReceiverFollowing::Answered(int band) {
  return Changing([&] {
    m_reached = true;
    m_band = band;
  });
}

bool ReceiverFollowing::Lost() {
  return Changing([&] {
    m_reached = false;
    // What the radio said before it went is no band to apply when following is turned on.
    m_band.reset();
  });
}

}  // namespace state
