#pragma once

#include <QByteArray>

#include <string>

namespace mqtt {

class Topics;

// A dashboard's discovery message for one receiver: a select with the receiver's eight words,
// available while the panel is online and the selector's link is up.
struct DiscoveryConfig {
  std::string topic;  // <prefix>/select/<node id>/rxN/config
  QByteArray json;
};

DiscoveryConfig MakeDiscoveryConfig(const Topics& topics, const std::string& prefix, int receiver);

}  // namespace mqtt
