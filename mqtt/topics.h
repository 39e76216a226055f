#pragma once

#include <string>
#include <string_view>

namespace mqtt {

// The panel's topics under its base topic B: B/availability, B/link, B/rxN/state, B/rxN/set.
class Topics {
 public:
  explicit Topics(std::string base);

  const std::string& Base() const { return m_base; }
  std::string Availability() const;
  std::string Link() const;
  std::string State(int receiver) const;
  std::string Set(int receiver) const;
  // The receiver whose set topic `topic` is; 0 for any other topic.
  int ReceiverOfSet(std::string_view topic) const;
  // B with each '/' made '_': one topic level, naming the panel in discovery topics and ids.
  std::string NodeId() const;

 private:
  std::string m_base;
};

}  // namespace mqtt
