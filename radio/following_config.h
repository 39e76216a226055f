#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "selection/band_plan.h"

namespace radio {

// The radio a receiver follows, as Hamlib reaches it.
struct RigSettings {
  // Hamlib's rig model; 2 (NET rigctl) talks to a rigctld, the way programs share one radio.
  int model = 2;
  // rigctld's host:port for model 2; the radio's device (a serial port) for another model.
  std::string path;
  int speed = 0;  // the serial speed; 0: the model's own

  bool operator==(const RigSettings&) const = default;
};
inline constexpr int NET_RIGCTL_MODEL = 2;

// "rigctld at host:port", or "Hamlib model N at /dev/ttyUSB0": how a line names the radio.
std::string Describe(const RigSettings& rig);

// One receiver's radio and the band plan that maps its frequency to a channel.
struct FollowSetup {
  RigSettings rig;
  selection::BandPlan plan;
};

// What following.conf says: for each receiver (index 0 for RX1) its radio and band plan, or
// nothing when it follows no radio.
struct FollowingConfig {
  std::array<std::optional<FollowSetup>, 2> receivers;

  bool Any() const { return receivers[0] || receivers[1]; }
};

// following.conf as read: the configuration, or the first fault as one line naming the file and
// the line. A missing file is no fault: no receiver follows a radio.
struct FollowingReading {
  FollowingConfig config;
  std::string error;
  bool missing = false;
};

// Parses the INI text of following.conf:
//   [rx1] / [rx2]          rig = host:port (or a device), model = N, speed = N
//   [bands]                the band plan of both receivers: "low - high = channel" lines
//   [rx1 bands] / [rx2 bands]  a receiver's own band plan, in place of [bands]
// Frequencies in Hz, kHz, MHz or GHz; each range runs from `low` up to, not including, `high`.
// `fileName` only names the file in an error.
FollowingReading ParseFollowing(std::string_view text, const std::string& fileName);
// Reads the file through the small-file reader (bounded, never blocking), then parses it.
FollowingReading ReadFollowing(const std::string& path);

}  // namespace radio
