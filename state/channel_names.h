#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <string_view>

#include "selection/slot_table.h"

namespace state {

// The most characters (not bytes) a channel's name holds.
inline constexpr int LONGEST_CHANNEL_NAME = 32;

// Why `name` (UTF-8, as a file gives it) cannot be a channel's name: not UTF-8, a control
// character, a bidirectional formatting character (which could turn the text around it), more
// than LONGEST_CHANNEL_NAME characters. Empty when it can.
std::string ChannelNameProblem(std::string_view name);

// A name from outside (a station's broker) as text that can be shown anywhere: bytes that are
// not UTF-8, control and bidirectional formatting characters each made U+FFFD, cut to
// LONGEST_CHANNEL_NAME characters.
QString ShownChannelName(std::string_view bytes);

// The names of the selector's six channels, its antenna inputs, shared by both receivers; an
// empty name is a channel without one. They belong to the selector: the panel's and the
// station service's from channels.conf, a station window's from the station's broker.
class ChannelNames {
 public:
  ChannelNames() = default;

  // The name of `channel` (1 to 6); empty when it has none or is no channel.
  QString Name(int channel) const;
  // Sets it as given; the caller checked it (ChannelNameProblem) or made it (ShownChannelName).
  void SetName(int channel, QString name);
  // Whether no channel has a name.
  bool Empty() const;
  // The six names, channel 1 first, "" for a channel without one.
  QStringList List() const;
  // "3 Beverage NE", or "3" for a channel without a name: a channel's number with its name.
  QString Labelled(int channel) const;

  bool operator==(const ChannelNames&) const = default;

 private:
  std::array<QString, selection::CHANNELS_PER_RECEIVER> m_names;
};

}  // namespace state
