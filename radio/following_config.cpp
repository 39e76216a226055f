#include "radio/following_config.h"

#include <charconv>
#include <utility>

#include "broker/small_file.h"
#include "diagnostics/quoted.h"
#include "selection/slot_table.h"

namespace radio {

namespace {

// A value quoted in a line: enough to recognise it.
constexpr std::size_t QUOTED_VALUE_LIMIT = 64;
// Hamlib's longest path (HAMLIB_FILPATHLEN is 512); far longer than any host:port or device.
constexpr std::size_t LONGEST_RIG_PATH = 255;
constexpr int LARGEST_MODEL = 99999;
constexpr int LARGEST_SPEED = 4000000;

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<int> Number(std::string_view value, int smallest, int largest) {
  int number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc{} || stop != end || number < smallest ||
      number > largest) {
    return std::nullopt;
  }
  return number;
}

// Printable ASCII only: a host, a port or a device path, handed to Hamlib as a C string.
bool IsPlainPath(std::string_view value) {
  for (const char character : value) {
    if (character < 0x21 || character > 0x7e) {
      return false;
    }
  }
  return true;
}

enum class Section { None, Receiver, Bands };

struct Reading {
  std::optional<RigSettings> rigs[2];
  int rigLines[2] = {0, 0};  // the section header's line, for a rig without a plan
  std::optional<selection::BandPlan> shared;
  std::optional<selection::BandPlan> own[2];
};

}  // namespace

std::string Describe(const RigSettings& rig) {
  if (rig.model == NET_RIGCTL_MODEL) {
    return "rigctld at " + rig.path;
  }
  return "Hamlib model " + std::to_string(rig.model) + " at " + rig.path;
}

FollowingReading ParseFollowing(std::string_view text, const std::string& fileName) {
  auto fault = [&fileName](int line, const std::string& problem) {
    FollowingReading reading;
    reading.error =
        fileName + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + problem;
    return reading;
  };
  auto quoted = [](std::string_view value) {
    return diagnostics::Quoted(value, QUOTED_VALUE_LIMIT);
  };

  Reading reading;
  Section section = Section::None;
  int receiverIndex = 0;
  selection::BandPlan* plan = nullptr;
  bool seenKeys[2][3] = {};
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        return fault(number, "a section header must end with ']'");
      }
      const std::string_view name = Trimmed(line.substr(1, line.size() - 2));
      if (name == "rx1" || name == "rx2") {
        section = Section::Receiver;
        receiverIndex = name == "rx2" ? 1 : 0;
        if (reading.rigs[receiverIndex]) {
          return fault(number, "[" + std::string(name) + "] given twice");
        }
        reading.rigs[receiverIndex] = RigSettings{};
        reading.rigLines[receiverIndex] = number;
      } else if (name == "bands" || name == "rx1 bands" || name == "rx2 bands") {
        section = Section::Bands;
        std::optional<selection::BandPlan>& target =
            name == "bands" ? reading.shared : reading.own[name == "rx2 bands" ? 1 : 0];
        if (target) {
          return fault(number, "[" + std::string(name) + "] given twice");
        }
        target.emplace();
        plan = &*target;
      } else {
        return fault(number, "unknown section [" + quoted(name) +
                                 "] (rx1, rx2, bands, rx1 bands, rx2 bands)");
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fault(number, "not a \"key = value\" line");
    }
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    switch (section) {
      case Section::None:
        return fault(number, "outside a section ([rx1], [rx2], [bands])");
      case Section::Receiver: {
        RigSettings& rig = *reading.rigs[receiverIndex];
        int keyIndex = 0;
        if (key == "rig") {
          if (value.empty() || value.size() > LONGEST_RIG_PATH || !IsPlainPath(value)) {
            return fault(number, "rig: " + quoted(value) +
                                     " is no host:port or device path (printable, no spaces, "
                                     "at most 255 characters)");
          }
          rig.path = value;
        } else if (key == "model") {
          keyIndex = 1;
          const std::optional<int> model = Number(value, 1, LARGEST_MODEL);
          if (!model) {
            return fault(number, "model: " + quoted(value) + " is no Hamlib model number");
          }
          rig.model = *model;
        } else if (key == "speed") {
          keyIndex = 2;
          const std::optional<int> speed = Number(value, 1, LARGEST_SPEED);
          if (!speed) {
            return fault(number, "speed: " + quoted(value) + " is no serial speed");
          }
          rig.speed = *speed;
        } else {
          return fault(number, quoted(key) + ": unknown key (rig, model, speed)");
        }
        if (std::exchange(seenKeys[receiverIndex][keyIndex], true)) {
          return fault(number, std::string(key) + ": given twice");
        }
        break;
      }
      case Section::Bands: {
        const std::size_t dash = key.find('-');
        const std::optional<selection::Hertz> low =
            dash == std::string_view::npos
                ? std::nullopt
                : selection::ParseFrequency(Trimmed(key.substr(0, dash)));
        const std::optional<selection::Hertz> high =
            dash == std::string_view::npos
                ? std::nullopt
                : selection::ParseFrequency(Trimmed(key.substr(dash + 1)));
        if (!low || !high) {
          return fault(number, quoted(key) +
                                   " is no range \"low - high\" (frequencies such as 7000000, "
                                   "7000 kHz, 7 MHz)");
        }
        if (*low >= *high) {
          return fault(number, quoted(key) + ": the range ends where it begins, or before");
        }
        const std::optional<int> channel = Number(value, 1, selection::CHANNELS_PER_RECEIVER);
        if (!channel) {
          return fault(number, quoted(value) + " is no channel (1 to 6)");
        }
        if (const std::string overlap = plan->Add({*low, *high, *channel, number});
            !overlap.empty()) {
          return fault(number, overlap);
        }
        break;
      }
    }
  }

  FollowingReading result;
  for (const int index : {0, 1}) {
    if (!reading.rigs[index]) {
      continue;
    }
    const std::string name = "[rx" + std::to_string(index + 1) + "]";
    if (reading.rigs[index]->path.empty()) {
      return fault(reading.rigLines[index], name + " names no rig (rig = host:port)");
    }
    const std::optional<selection::BandPlan>& chosen =
        reading.own[index] ? reading.own[index] : reading.shared;
    if (!chosen || chosen->Empty()) {
      return fault(reading.rigLines[index],
                   name + " follows a radio, but no band plan ([bands] or [rx" +
                       std::to_string(index + 1) + " bands]) maps its frequency to a channel");
    }
    result.config.receivers[static_cast<std::size_t>(index)] =
        FollowSetup{*reading.rigs[index], *chosen};
  }
  return result;
}

FollowingReading ReadFollowing(const std::string& path) {
  const broker::FileText file = broker::ReadSmallFile(path, broker::Privacy::Any);
  if (!file.text) {
    FollowingReading reading;
    reading.missing = file.missing;
    if (!file.missing) {
      reading.error = path + ": " + file.error;
    }
    return reading;
  }
  return ParseFollowing(*file.text, path);
}

}  // namespace radio
