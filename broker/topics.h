#pragma once

#include <string>
#include <string_view>

namespace broker {

// A selector's topics on a broker, under its base topic B (the face publishes and takes them,
// the station access and the listing read them): B/availability, B/link, B/rxN/state, B/rxN/set,
// and the channels' names, B/channels, with B/rxN/option for a dashboard.
class Topics {
 public:
  explicit Topics(std::string base);

  const std::string& Base() const { return m_base; }
  std::string Availability() const;
  std::string Link() const;
  std::string State(int receiver) const;
  std::string Set(int receiver) const;
  // B/alive: the station's beat, retained, republished every keepalive; its payload is the
  // keepalive in seconds. A station behind a bridge that dropped stays "online" on the far
  // broker: only the missing beat tells.
  std::string Alive() const;
  // B/channels: the selector's channel names.
  std::string Channels() const;
  // B/rxN/option: the receiver's state as the dashboard's select shows it, a channel with its
  // name.
  std::string Option(int receiver) const;
  // The receiver whose set topic `topic` is; 0 for any other topic.
  int ReceiverOfSet(std::string_view topic) const;
  // B/rxN/following: whether the receiver follows its radio; B/rxN/following/set turns it on.
  std::string Following(int receiver) const;
  std::string FollowingSet(int receiver) const;
  // The receiver whose following set topic `topic` is; 0 for any other topic.
  int ReceiverOfFollowingSet(std::string_view topic) const;
  // B as a dashboard's node id: each character outside [a-zA-Z0-9_-] (a '/', a '.', a space,
  // any character beyond ASCII) made '_'; when that or a '_' of B's own could make two topics
  // one id ("FT.01", "FT_01"), '_' and 12 hex digits of B's SHA-256 follow. Distinct topics get
  // distinct ids.
  std::string NodeId() const;

 private:
  std::string m_base;
};

// Whether a dashboard's node id may hold `character` as it is: [a-zA-Z0-9_-].
bool IsNodeIdCharacter(char character);

}  // namespace broker
