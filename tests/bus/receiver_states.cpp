/*
 * Holds the tests' own model of both receivers and turns it into the forms a test can compare:
 * short text, the port byte and the full property map. A state comes from Parse or, for a running
 * model, from Of. Properties includes the result of Byte, so a wrong line pattern also shows in
 * the property comparison. Differences and Render then turn two such maps into the text a recorded
 * signal is compared with.
 */
#include "receiver_states.h"

#include <QDBusMetaType>
#include <QStringList>

#include "state/receiver_model.h"

namespace bus_testing {

namespace {

// The README's wiring table: each receiver's bits on the lines for manual (0), remote without a
// channel (7) and channels 1..6 (value 7 - channel).
constexpr std::array<std::uint8_t, 8> RX1_BITS{0x00, 0x10, 0x02, 0x12, 0x04, 0x14, 0x06, 0x16};
// These bits lie within 0x61 and receiver 1's within 0x16, so the two masks share no bit and can
// be combined with OR.
constexpr std::array<std::uint8_t, 8> RX2_BITS{0x00, 0x01, 0x20, 0x21, 0x40, 0x41, 0x60, 0x61};

// A manual receiver gives 0 whatever its channel, so "M3" and "M0" drive the lines alike. Remote,
// channel 1 gives 6 and channel 6 gives 1.
std::size_t ValueOnLines(bool remote, int channel) {
  if (!remote) {
    return 0;
  }
  return static_cast<std::size_t>(channel == 0 ? 7 : 7 - channel);
}

QVariant AsByte(int value) {
  return QVariant::fromValue(static_cast<uchar>(value));
}

}  // namespace

// Without digits the channel is 0, as toInt returns 0 for empty text.
ReceiverStates ReceiverStates::Parse(const QString& text) {
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  Q_ASSERT(words.size() == 2);
  ReceiverStates states;
  for (std::size_t index = 0; index < 2; ++index) {
    const QString& word = words.at(static_cast<qsizetype>(index));
    Q_ASSERT(word.startsWith(QLatin1Char('R')) || word.startsWith(QLatin1Char('M')));
    states.remote[index] = word.startsWith(QLatin1Char('R'));
    states.channel[index] = word.mid(1).toInt();
  }
  return states;
}

// The model counts receivers from 1, the arrays from 0.
ReceiverStates ReceiverStates::Of(const state::ReceiverModel& model) {
  ReceiverStates states;
  for (std::size_t index = 0; index < 2; ++index) {
    const int receiver = static_cast<int>(index) + 1;
    states.remote[index] = model.Receivers().Remote(receiver);
    states.channel[index] = model.Receivers().Channel(receiver);
  }
  return states;
}

QString ReceiverStates::Text() const {
  QStringList words;
  for (std::size_t index = 0; index < 2; ++index) {
    words << (remote[index] ? QStringLiteral("R") : QStringLiteral("M")) +
                 QString::number(channel[index]);
  }
  return words.join(QLatin1Char(' '));
}

// "R3 R1" looks up values 4 and 6: 0x04 | 0x60 = 0x64.
std::uint8_t ReceiverStates::Byte() const {
  return static_cast<std::uint8_t>(RX1_BITS.at(ValueOnLines(remote[0], channel[0])) |
                                   RX2_BITS.at(ValueOnLines(remote[1], channel[1])));
}

QVariantMap ReceiverStates::Properties(bool linkUp) const {
  return {
      {QStringLiteral("Rx1Remote"), remote[0]},
      {QStringLiteral("Rx1Channel"), AsByte(channel[0])},
      {QStringLiteral("Rx2Remote"), remote[1]},
      {QStringLiteral("Rx2Channel"), AsByte(channel[1])},
      {QStringLiteral("LinkUp"), linkUp},
      {QStringLiteral("PortImage"), AsByte(Byte())},
      // The served panel's channels have no names.
      {QStringLiteral("ChannelNames"), QStringList(6)},
      // No radio is configured in these tests.
      {QStringLiteral("Rx1Following"), QStringLiteral("off")},
      {QStringLiteral("Rx2Following"), QStringLiteral("off")},
  };
}

// A key found only in `before` is not reported.
QVariantMap Differences(const QVariantMap& before, const QVariantMap& after) {
  QVariantMap changed;
  for (auto property = after.cbegin(); property != after.cend(); ++property) {
    if (before.value(property.key()) != property.value()) {
      changed.insert(property.key(), property.value());
    }
  }
  return changed;
}

// QVariantMap iterates in key order, so equal maps give equal text. Six empty names render as
// "ChannelNames=as:[|||||]".
QString Render(const QVariantMap& properties) {
  QStringList parts;
  for (auto property = properties.cbegin(); property != properties.cend(); ++property) {
    const QVariant& value = property.value();
    QString text = value.metaType() == QMetaType::fromType<uchar>()
                       ? QString::number(value.value<uchar>())
                       : value.toString();
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
      text = QLatin1Char('[') + value.toStringList().join(QLatin1Char('|')) + QLatin1Char(']');
    }
    parts << QStringLiteral("%1=%2:%3")
                 .arg(property.key(),
                      QLatin1String(QDBusMetaType::typeToSignature(value.metaType())), text);
  }
  return parts.join(QLatin1Char(' '));
}

}  // namespace bus_testing
