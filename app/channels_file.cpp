/*
 * Turns the text of channels.conf into names for channels 1 to 6, or into one error that refuses
 * the whole file. A callback judges the lines the INI reader hands it: an empty string accepts a
 * line, other text is its fault. Reading from a path adds that a missing file means no names; the
 * panel's own reading adds that an error is logged and replaced by no names.
 */
#include "app/channels_file.h"

#include <array>

#include "app/selector_files.h"
#include "broker/broker_setup.h"
#include "broker/ini_file.h"
#include "broker/small_file.h"
#include "diagnostics/log.h"
#include "diagnostics/quoted.h"
#include "selection/slot_table.h"

namespace app {

namespace {

// No line of a good file comes near it: a longer one is refused before anything looks into it.
constexpr std::size_t LONGEST_LINE = 1024;

// "3" gives 3; "0", "7", "12" and an empty key give 0, which stands for no channel.
int ChannelOf(std::string_view key) {
  return key.size() == 1 && key[0] >= '1' && key[0] <= '6' ? key[0] - '0' : 0;
}

}  // namespace

ParsedChannelNames ParseChannelNames(std::string_view text, const std::string& fileName) {
  state::ChannelNames names;
  // The line each channel was named on.
  std::array<int, selection::CHANNELS_PER_RECEIVER> givenOn{};
  const std::string unreadable = broker::ReadIni(
      text, fileName,
      [&](const broker::IniLine& line) -> std::string {
        if (line.header) {
          return line.section == "channels"
                     ? std::string()
                     : "unknown section " + diagnostics::Quoted(line.section);
        }
        // A key is shown quoted: an unknown one is outside input too.
        const std::string key = "key " + diagnostics::Quoted(line.key) + ": ";
        const int channel = ChannelOf(line.key);
        if (channel == 0) {
          return key + "unknown key (the keys are the channels, 1 to 6)";
        }
        if (line.section.empty()) {
          return key + "outside the [channels] section";
        }
        // Channel 1 uses entry 0 and channel 6 entry 5; an entry still 0 means the channel has not
        // been given yet.
        int& given = givenOn.at(static_cast<std::size_t>(channel - 1));
        if (given != 0) {
          return key + "given twice (first on line " + std::to_string(given) + ")";
        }
        given = line.number;
        if (const std::string problem = state::ChannelNameProblem(line.value); !problem.empty()) {
          return key + "the name " + problem;
        }
        names.SetName(channel, QString::fromUtf8(line.value.data(),
                                                 static_cast<qsizetype>(line.value.size())));
        return {};
      },
      LONGEST_LINE);
  if (!unreadable.empty()) {
    return {std::nullopt, unreadable};
  }
  return {names, {}};
}

ParsedChannelNames ReadChannelNames(const std::string& path) {
  const broker::FileText file = broker::ReadSmallFile(path, broker::Privacy::Any);
  if (!file.text) {
    if (file.missing) {
      return {state::ChannelNames{}, {}};
    }
    return {std::nullopt, path + ": " + file.error};
  }
  return ParseChannelNames(*file.text, path);
}

state::ChannelNames PanelChannelNames() {
  const ParsedChannelNames read =
      ReadChannelNames(SelectorFilePath(broker::PanelSettingsSource().settingsPath, "channels"));
  if (!read.names) {
    diagnostics::Log(diagnostics::Priority::Error,
                     read.error + "; the channels are shown without names");
    return {};
  }
  return *read.names;
}

}  // namespace app
