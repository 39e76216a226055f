#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/channel_names.h"

namespace app {

// channels.conf: the names of the selector's six channels, beside mqtt.conf (see
// SelectorFilePath), in mqtt.conf's form:
//   [channels]
//   1 = Beverage NE
//   3 = 40 m dipole
// Keys 1 to 6, each at most once; a key left out or empty is a channel without a name.

// The names `text` gives, or the first fault as one line naming `fileName`, the line and the key.
struct ParsedChannelNames {
  std::optional<state::ChannelNames> names;
  std::string error;
};
ParsedChannelNames ParseChannelNames(std::string_view text, const std::string& fileName);

// The file at `path` read and parsed: a missing file is no names and no error.
ParsedChannelNames ReadChannelNames(const std::string& path);

// The panel's names, read once at the start from channels.conf beside the user's mqtt.conf: a
// refused file is one line, and the channels are shown without names.
state::ChannelNames PanelChannelNames();

}  // namespace app
