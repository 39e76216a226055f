#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/payload_words.h"
#include "state/channel_names.h"

namespace selection {
class Receivers;
}

namespace mqtt {

// The channels' names on the broker: B/channels holds them retained, as a JSON array of the six
// names, channel 1 first, "" for a channel without one, and is cleared (an empty retained
// message) while no channel has a name. A dashboard's select shows a receiver's state as an
// option, a channel with its name: "manual", "none", "3 Beverage NE", or "2" for a channel
// without a name; while any channel has a name, B/rxN/option holds it retained beside the word
// on B/rxN/state, and is cleared otherwise (the words are then the options).

// The payload of B/channels: empty when no channel has a name.
std::string NamesPayload(const state::ChannelNames& names);
// The select's eight options, in the order of the words.
std::vector<std::string> Options(const state::ChannelNames& names);
// `receiver`'s state as an option.
std::string OptionOf(const selection::Receivers& receivers, int receiver,
                     const state::ChannelNames& names);
// The word an option the dashboard sends as a command stands for: a channel's option under the
// names as they are now ("3 Beverage NE"); nothing for anything else (the plain words are
// broker::ParseReceiverWord's).
std::optional<broker::ReceiverWord> ParseOption(std::string_view payload,
                                                const state::ChannelNames& names);

}  // namespace mqtt
