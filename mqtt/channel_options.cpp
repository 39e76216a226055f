/*
 * Translates between receiver states and the option texts of a dashboard's select. Options,
 * OptionOf and ParseOption take a channel's text from the same Labelled call, so the option of a
 * named channel matches when it comes back, as long as the names have not changed in between.
 */
#include "mqtt/channel_options.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "selection/receivers.h"
#include "selection/slot_table.h"

namespace mqtt {

namespace {

constexpr int CHANNELS = selection::CHANNELS_PER_RECEIVER;

std::string Utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

std::string NamesPayload(const state::ChannelNames& names) {
  // An empty text instead of an array of empty names: published retained, it clears the topic.
  if (names.Empty()) {
    return {};
  }
  return QJsonDocument(QJsonArray::fromStringList(names.List()))
      .toJson(QJsonDocument::Compact)
      .toStdString();
}

std::vector<std::string> Options(const state::ChannelNames& names) {
  std::vector<std::string> options{"manual", "none"};
  for (int channel = 1; channel <= CHANNELS; ++channel) {
    options.push_back(Utf8(names.Labelled(channel)));
  }
  return options;
}

std::string OptionOf(const selection::Receivers& receivers, int receiver,
                     const state::ChannelNames& names) {
  const broker::ReceiverWord word = broker::WordOf(receivers, receiver);
  if (word.kind != broker::ReceiverWord::Kind::Channel) {
    return broker::WordText(word);
  }
  return Utf8(names.Labelled(word.channel));
}

std::optional<broker::ReceiverWord> ParseOption(std::string_view payload,
                                                const state::ChannelNames& names) {
  for (int channel = 1; channel <= CHANNELS; ++channel) {
    // A channel without a name is skipped, since its option is the plain number, one of the words
    // that broker::ParseReceiverWord reads.
    if (!names.Name(channel).isEmpty() && payload == Utf8(names.Labelled(channel))) {
      return broker::ReceiverWord{broker::ReceiverWord::Kind::Channel, channel};
    }
  }
  return std::nullopt;
}

}  // namespace mqtt
