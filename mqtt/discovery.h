#pragma once

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

#include "broker/topics.h"
#include "state/channel_names.h"

namespace mqtt {

// A dashboard's discovery message for one receiver: a select with the receiver's eight options
// (the words, each channel with its name: see channel_options.h), its state on B/rxN/option
// (B/rxN/state while no channel has a name), its commands on B/rxN/set, available while the face
// is online and the selector's link is up.
struct DiscoveryConfig {
  std::string topic;  // <prefix>/select/<node id>/rxN/config
  QByteArray json;
};

DiscoveryConfig MakeDiscoveryConfig(const broker::Topics& topics, const std::string& prefix,
                                    int receiver, const state::ChannelNames& names = {});

// Whether `topic` is one MakeDiscoveryConfig makes: <prefix>/select/<node>/rx1|rx2/config.
bool IsDiscoveryTopic(std::string_view topic);

// The folder a program keeps its state in: $STATE_DIRECTORY when set (systemd's StateDirectory,
// the first when it names several), else $XDG_STATE_HOME/<program>, else
// ~/.local/state/<program>.
std::string StateFolder();

// Which discovery configs the face left retained on a broker, kept in a small file across runs,
// so that the configs under an old node id are cleared once the topic changed.
class DiscoveryMemory {
 public:
  // The file "mqtt-discovery" in `folder`.
  explicit DiscoveryMemory(const std::string& folder);

  // The topics remembered; a missing file is none, and a file that cannot be trusted (not a
  // regular file, too large, group or others may write it) is one line and none. Lines that are
  // not discovery topics are skipped.
  std::vector<std::string> Recall() const;
  // Remembers `topics`, sorted; one line when that fails.
  void Remember(std::vector<std::string> topics) const;

 private:
  std::string m_file;
};

}  // namespace mqtt
