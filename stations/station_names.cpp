#include "stations/station_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include "selection/slot_table.h"

namespace stations {

namespace {

// Far more than six names of 32 characters can take, even escaped: a longer name is still cut,
// not refused, and a payload beyond this is not parsed at all.
constexpr std::size_t LARGEST_PAYLOAD = std::size_t{64} * 1024;

}  // namespace

std::optional<state::ChannelNames> StationNames(std::string_view payload) {
  if (payload.empty()) {
    return state::ChannelNames{};
  }
  if (payload.size() > LARGEST_PAYLOAD) {
    return std::nullopt;
  }
  // Bytes that are not UTF-8 become U+FFFD first: JSON would refuse the whole array for them.
  const QByteArray text =
      QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())).toUtf8();
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    return std::nullopt;
  }
  const QJsonArray array = document.array();
  state::ChannelNames names;
  for (int channel = 1; channel <= selection::CHANNELS_PER_RECEIVER && channel <= array.size();
       ++channel) {
    const QJsonValue entry = array.at(channel - 1);
    if (entry.isString()) {
      names.SetName(channel, state::ShownChannelName(entry.toString().toStdString()));
    }
  }
  return names;
}

std::string NamesText(const state::ChannelNames& names) {
  std::string text;
  for (int channel = 1; channel <= selection::CHANNELS_PER_RECEIVER; ++channel) {
    const QString name = names.Name(channel);
    if (name.isEmpty()) {
      continue;
    }
    if (!text.empty()) {
      text += ", ";
    }
    text += std::to_string(channel) + " \"";
    for (const char byte : name.toStdString()) {
      if (byte == '"' || byte == '\\') {
        text += '\\';
      }
      text += byte;
    }
    text += '"';
  }
  return text;
}

}  // namespace stations
