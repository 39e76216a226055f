#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/channel_names.h"

namespace stations {

// A station's channel names as its broker holds them on B/channels (a JSON array of six strings,
// see mqtt/channel_options.h): outside input, taken as text. Bytes that are not UTF-8, control
// and bidirectional formatting characters become U+FFFD, each name is cut to 32 characters, an
// entry that is no string is a channel without a name, entries beyond the sixth are left out.
// An empty payload (cleared) is no names; nothing when the payload is no such array or larger
// than 64 KiB.
std::optional<state::ChannelNames> StationNames(std::string_view payload);

// The names as a listing's line shows them: `1 "Beverage NE", 3 "40 m dipole"`, each name in
// double quotes with '"' and '\' escaped; empty when no channel has a name.
std::string NamesText(const state::ChannelNames& names);

}  // namespace stations
