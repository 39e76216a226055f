#include "broker/topics.h"

#include <utility>

namespace broker {

bool IsNodeIdCharacter(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '_' || character == '-';
}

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
  for (const int receiver : {1, 2}) {
    if (topic == Set(receiver)) {
      return receiver;
    }
  }
  return 0;
}

std::string Topics::NodeId() const {
  std::string id;
  id.reserve(m_base.size());
  for (const char character : m_base) {
    const auto byte = static_cast<unsigned char>(character);
    if (IsNodeIdCharacter(character)) {
      id += character;
    } else if ((byte & 0xc0U) != 0x80) {
      // One '_' per character: the continuation bytes of a UTF-8 character add none.
      id += '_';
    }
  }
  return id;
}

}  // namespace broker
