#pragma once

#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>

namespace state {
class ReceiverModel;
}

namespace bus_testing {

// Both receivers as the tests write them, one word each: "R3" remote on channel 3, "R0" remote
// without a channel, "M3" manual (channel 3 comes back with remote control), e.g. "R3 M0".
struct ReceiverStates {
  std::array<bool, 2> remote{};
  std::array<int, 2> channel{};

  static ReceiverStates Parse(const QString& text);
  static ReceiverStates Of(const state::ReceiverModel& model);
  QString Text() const;
  // The byte on the selector's lines, by the wiring table in the README.
  std::uint8_t Byte() const;
  // The properties Selector1 must show for this state.
  QVariantMap Properties(bool linkUp) const;
  bool operator==(const ReceiverStates&) const = default;
};

// The properties in `after` whose values differ from `before`: what one PropertiesChanged from
// `before` to `after` carries.
QVariantMap Differences(const QVariantMap& before, const QVariantMap& after);

// "PortImage=y:4 Rx1Remote=b:true": each property with its D-Bus type, so that a comparison also
// catches a value sent with the wrong type.
QString Render(const QVariantMap& properties);

}  // namespace bus_testing
