#include "broker/topics.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <utility>

namespace broker {

namespace {

// Enough of the hash that two topics of one broker never share an id by chance.
constexpr qsizetype NODE_HASH_DIGITS = 12;

}  // namespace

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

std::string Topics::Alive() const {
  return m_base + "/alive";
}

std::string Topics::Channels() const {
  return m_base + "/channels";
}

std::string Topics::Option(int receiver) const {
  return m_base + "/rx" + std::to_string(receiver) + "/option";
}

int Topics::ReceiverOfSet(std::string_view topic) const {
  for (const int receiver : {1, 2}) {
    if (topic == Set(receiver)) {
      return receiver;
    }
  }
  return 0;
}

std::string Topics::Following(int receiver) const {
  return m_base + "/rx" + std::to_string(receiver) + "/following";
}

std::string Topics::FollowingSet(int receiver) const {
  return Following(receiver) + "/set";
}

int Topics::ReceiverOfFollowingSet(std::string_view topic) const {
  for (const int receiver : {1, 2}) {
    if (topic == FollowingSet(receiver)) {
      return receiver;
    }
  }
  return 0;
}

std::string Topics::NodeId() const {
  std::string id;
  id.reserve(m_base.size());
  bool changed = false;  // a character other than a '/' made '_', or a '_' kept
  for (const char character : m_base) {
    const auto byte = static_cast<unsigned char>(character);
    if (IsNodeIdCharacter(character)) {
      id += character;
      changed = changed || character == '_';
    } else if ((byte & 0xc0U) != 0x80) {
      // One '_' per character: the continuation bytes of a UTF-8 character add none.
      id += '_';
      changed = changed || character != '/';
    }
  }
  // Only "a/b" reads as "a_b" alone: "a_b", "a.b" or "a b" would give the same id, and one
  // station would hide the other on the dashboard. Those carry a hash of the whole topic.
  if (changed) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(m_base), QCryptographicHash::Sha256);
    id += "_" + hash.toHex().left(NODE_HASH_DIGITS).toStdString();
  }
  return id;
}

}  // namespace broker
