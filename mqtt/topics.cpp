/*
 * Builds the panel's topic names from one base string and recognises the receiver in an incoming
 * set topic by building the same names again. The base is stored as given, so it should not end in
 * '/'.
 */
#include "mqtt/topics.h"

#include <algorithm>
#include <utility>

namespace mqtt {

Topics::Topics(std::string base) : m_base(std::move(base)) {}

std::string Topics::Availability() const {
  return m_base + "/availability";
}

std::string Topics::Link() const {
  return m_base + "/link";
}

std::string Topics::State(int receiver) const {
  return m_base + "/rx" + std::to_string(receiver) + "/state";
}

std::string Topics::Set(int receiver) const {
  return m_base + "/rx" + std::to_string(receiver) + "/set";
}

int Topics::ReceiverOfSet(std::string_view topic) const {
  // Comparing whole topics keeps this in step with Set(): with base "a", "a/rx2/set" gives 2 and
  // "a/rx3/set" gives 0.
  for (const int receiver : {1, 2}) {
    if (topic == Set(receiver)) {
      return receiver;
    }
  }
  return 0;
}

std::string Topics::NodeId() const {
  std::string id = m_base;
  std::replace(id.begin(), id.end(), '/', '_');
  return id;
}

}  // namespace mqtt
