#include "app/channels_file.h"

#include <array>

#include "app/selector_files.h"
#include "broker/broker_setup.h"
#include "broker/small_file.h"
#include "diagnostics/log.h"
#include "diagnostics/quoted.h"
#include "selection/slot_table.h"

namespace app {

namespace {

// No line of a good file comes near it: a longer one is refused before anything looks into it.
constexpr std::size_t LONGEST_LINE = 1024;

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int ChannelOf(std::string_view key) {
  return key.size() == 1 && key[0] >= '1' && key[0] <= '6' ? key[0] - '0' : 0;
}

}  // namespace

ParsedChannelNames ParseChannelNames(std::string_view text, const std::string& fileName) {
  auto fault = [&fileName](int line, std::string_view key, const std::string& problem) {
    std::string where = fileName + ":" + std::to_string(line) + ": ";
    if (!key.empty()) {
      // A key is shown quoted: an unknown one is outside input too.
      where += "key " + diagnostics::Quoted(key) + ": ";
    }
    return ParsedChannelNames{std::nullopt, where + problem};
  };

  state::ChannelNames names;
  std::array<int, selection::CHANNELS_PER_RECEIVER>
      givenOn{};  // the line each channel was named on
  bool inSection = false;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (raw.size() > LONGEST_LINE) {
      return fault(number, {}, "line longer than " + std::to_string(LONGEST_LINE) + " bytes");
    }
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        return fault(number, {}, "a section header must end with ']'");
      }
      const std::string_view section = Trimmed(line.substr(1, line.size() - 2));
      if (section != "channels") {
        return fault(number, {}, "unknown section " + diagnostics::Quoted(section));
      }
      inSection = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view{} : Trimmed(line.substr(0, equals));
    if (key.empty()) {
      return fault(number, {}, "not a \"key = value\" line");
    }
    const int channel = ChannelOf(key);
    if (channel == 0) {
      return fault(number, key, "unknown key (the keys are the channels, 1 to 6)");
    }
    if (!inSection) {
      return fault(number, key, "outside the [channels] section");
    }
    int& given = givenOn.at(static_cast<std::size_t>(channel - 1));
    if (given != 0) {
      return fault(number, key, "given twice (first on line " + std::to_string(given) + ")");
    }
    given = number;
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (const std::string problem = state::ChannelNameProblem(value); !problem.empty()) {
      return fault(number, key, "the name " + problem);
    }
    names.SetName(channel, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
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
