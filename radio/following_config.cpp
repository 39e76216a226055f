/*
 * Reads which receivers follow a radio, and by which band plan, from INI text. ReadFollowing loads
 * the file and hands its text to ParseFollowing, which works in two stages: a callback checks each
 * line and collects rigs and plans, then each rig is matched with its plan. Because matching waits
 * for the end of the text, sections may come in any order. The first problem that stops a stage is
 * returned as the error, in place of a partial configuration.
 */
#include "radio/following_config.h"

#include <charconv>
#include <utility>

#include "broker/ini_file.h"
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

using broker::Trimmed;

// The whole value must be a number within the limits: for 1 to 6, "6" gives 6, while "7", "6x",
// "+6" and an empty value give nothing. A number too large for int is refused through the error
// code.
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
    // The range leaves out the space, control characters and, whether char is signed or not, bytes
    // above ASCII. An empty value passes, so the caller tests for that itself.
    if (character < 0x21 || character > 0x7e) {
      return false;
    }
  }
  return true;
}

// Decides how the key lines after a header are read. Which receiver or which plan they belong to
// is kept apart, in receiverIndex and plan.
enum class Section { None, Receiver, Bands };

// Index 0 stands for rx1 and 1 for rx2. An engaged optional means that the section's header was
// seen, even if no keys followed; this is how repeated headers are caught.
struct Reading {
  std::optional<RigSettings> rigs[2];
  int rigLines[2] = {0, 0};  // the section header's line, for a rig without a plan
  std::optional<selection::BandPlan> shared;
  std::optional<selection::BandPlan> own[2];
};

}  // namespace

// The speed is left out in both forms.
std::string Describe(const RigSettings& rig) {
  if (rig.model == NET_RIGCTL_MODEL) {
    return "rigctld at " + rig.path;
  }
  return "Hamlib model " + std::to_string(rig.model) + " at " + rig.path;
}

FollowingReading ParseFollowing(std::string_view text, const std::string& fileName) {
  auto fault = [&fileName](int line, const std::string& problem) {
    FollowingReading reading;
    reading.error = broker::FileProblem(fileName, line, problem);
    return reading;
  };
  auto quoted = [](std::string_view value) {
    return diagnostics::Quoted(value, QUOTED_VALUE_LIMIT);
  };

  Reading reading;
  // The callback sees one line at a time, so these carry the current section over from its header
  // to its keys.
  Section section = Section::None;
  int receiverIndex = 0;
  selection::BandPlan* plan = nullptr;
  // First index the receiver, second the key: 0 for rig, 1 for model, 2 for speed.
  bool seenKeys[2][3] = {};
  // The callback returns an empty string to accept a line, or a text saying what is wrong with it.
  const std::string unreadable =
      broker::ReadIni(text, fileName, [&](const broker::IniLine& line) -> std::string {
        const int number = line.number;
        if (line.header) {
          const std::string_view name = line.section;
          if (name == "rx1" || name == "rx2") {
            section = Section::Receiver;
            receiverIndex = name == "rx2" ? 1 : 0;
            if (reading.rigs[receiverIndex]) {
              return "[" + std::string(name) + "] given twice";
            }
            reading.rigs[receiverIndex] = RigSettings{};
            reading.rigLines[receiverIndex] = number;
          } else if (name == "bands" || name == "rx1 bands" || name == "rx2 bands") {
            section = Section::Bands;
            std::optional<selection::BandPlan>& target =
                name == "bands" ? reading.shared : reading.own[name == "rx2 bands" ? 1 : 0];
            if (target) {
              return "[" + std::string(name) + "] given twice";
            }
            target.emplace();
            // Points into reading, which outlives the callback; the next bands header moves it to
            // another plan.
            plan = &*target;
          } else {
            return "unknown section [" + quoted(name) + "] (rx1, rx2, bands, rx1 bands, rx2 bands)";
          }
          return {};
        }
        const std::string_view key = line.key;
        const std::string_view value = line.value;
        switch (section) {
          case Section::None:
            return "outside a section ([rx1], [rx2], [bands])";
          case Section::Receiver: {
            // Always engaged here: the header that chose this section also created the settings.
            RigSettings& rig = *reading.rigs[receiverIndex];
            int keyIndex = 0;
            if (key == "rig") {
              if (value.empty() || value.size() > LONGEST_RIG_PATH || !IsPlainPath(value)) {
                return "rig: " + quoted(value) +
                       " is no host:port or device path (printable, no spaces, "
                       "at most 255 characters)";
              }
              rig.path = value;
            } else if (key == "model") {
              keyIndex = 1;
              const std::optional<int> model = Number(value, 1, LARGEST_MODEL);
              if (!model) {
                return "model: " + quoted(value) + " is no Hamlib model number";
              }
              rig.model = *model;
            } else if (key == "speed") {
              keyIndex = 2;
              const std::optional<int> speed = Number(value, 1, LARGEST_SPEED);
              if (!speed) {
                return "speed: " + quoted(value) + " is no serial speed";
              }
              rig.speed = *speed;
            } else {
              return quoted(key) + ": unknown key (rig, model, speed)";
            }
            // Marks the key and learns whether it was marked before: a first speed line gets
            // false, a second true. The value was checked and stored by then, so a bad repeated
            // value is reported as bad, not as repeated; either error discards the whole reading.
            if (std::exchange(seenKeys[receiverIndex][keyIndex], true)) {
              return std::string(key) + ": given twice";
            }
            return {};
          }
          case Section::Bands: {
            // Splits at the first dash: "7000 kHz - 7200 kHz" becomes "7000 kHz" and "7200 kHz".
            // Without a dash both ends stay empty and the next check refuses the key.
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
              return quoted(key) +
                     " is no range \"low - high\" (frequencies such as 7000000, "
                     "7000 kHz, 7 MHz)";
            }
            // A range needs some width, so "7 MHz - 7 MHz" is refused as well.
            if (*low >= *high) {
              return quoted(key) + ": the range ends where it begins, or before";
            }
            const std::optional<int> channel = Number(value, 1, selection::CHANNELS_PER_RECEIVER);
            if (!channel) {
              return quoted(value) + " is no channel (1 to 6)";
            }
            // Empty when the range overlaps none before it.
            return plan->Add({*low, *high, *channel, number});
          }
        }
        return {};
      });
  if (!unreadable.empty()) {
    FollowingReading failed;
    failed.error = unreadable;
    return failed;
  }

  FollowingReading result;
  for (const int index : {0, 1}) {
    // Without its own section a receiver follows nothing, and a band plan given for it goes
    // unused.
    if (!reading.rigs[index]) {
      continue;
    }
    const std::string name = "[rx" + std::to_string(index + 1) + "]";
    // The key loop refuses an empty rig value, so an empty path means that the section had no rig
    // key. The fault points at the header, there being no key line to name.
    if (reading.rigs[index]->path.empty()) {
      return fault(reading.rigLines[index], name + " names no rig (rig = host:port)");
    }
    // A receiver's own plan replaces the shared one and is not merged with it: an empty [rx1
    // bands] hides a filled [bands], and the check below then reports rx1 as having no plan.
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

// A file that does not exist is told apart from one that cannot be read: the first only sets
// missing, the second fills in error, so a caller can treat absence as nothing configured.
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
