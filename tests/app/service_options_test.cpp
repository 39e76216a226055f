// The station service's command line, the topic and client id it defaults to, and the password
// credential systemd hands over.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/credential.h"
#include "app/service_options.h"
#include "mqtt/discovery.h"

namespace {

// Drives the argument parser with a table of command lines, compares the default topic, client id
// and state folder with and without a serial, and reads credentials from a folder it builds
// itself. A refused command line shows as absent options together with a non-empty error, so the
// table test looks at both. The credential test changes CREDENTIALS_DIRECTORY for the whole
// process and clears it at its end. The last test takes the refusal path again to look at the
// bytes of the error text.
struct OptionsCase {
  std::vector<std::string> arguments;
  std::string config;  // empty: a fault is expected
  // No value means --serial was not given; that differs from an empty serial, which the table
  // expects to be refused.
  std::optional<std::string> serial;
  app::ServiceOptions::Action action = app::ServiceOptions::Action::Run;
};

// The serial becomes a topic level and a folder name, as the next test shows, which explains the
// refusals: "A/B" would make two levels, + and # are MQTT wildcards, and ".." as a folder would
// lead to the parent. A serial of 65 characters is refused for its length.
TEST(ServiceOptions, ParsesTheCommandLineAndRefusesWhatCouldBendATopic) {
  using Action = app::ServiceOptions::Action;
  const std::string standard = app::ServiceOptions::DEFAULT_CONFIG;
  const std::vector<OptionsCase> cases{
      {{}, standard, std::nullopt},
      {{"--config", "/etc/a.conf", "--serial", "A50285BI"}, "/etc/a.conf", "A50285BI"},
      {{"--config=/etc/b.conf", "--serial=FT-1_2.3"}, "/etc/b.conf", "FT-1_2.3"},
      {{"--list"}, standard, std::nullopt, Action::List},
      {{"--version"}, standard, std::nullopt, Action::Version},
      {{"--serial", "A/B"}, "", std::nullopt},
      {{"--serial", "A+"}, "", std::nullopt},
      {{"--serial", "#"}, "", std::nullopt},
      {{"--serial", ""}, "", std::nullopt},
      {{"--serial", ".."}, "", std::nullopt},
      {{"--serial", std::string(65, 'A')}, "", std::nullopt},
      {{"--config"}, "", std::nullopt},
      {{"--list=yes"}, "", std::nullopt},
      {{"--frobnicate"}, "", std::nullopt},
  };
  for (const OptionsCase& expected : cases) {
    // The parser is given the program name first, as in argv, so the row's own arguments start at
    // index 1.
    std::vector<std::string> arguments{"qtr57_selectord"};
    arguments.insert(arguments.end(), expected.arguments.begin(), expected.arguments.end());
    const app::ParsedServiceOptions parsed = app::ParseServiceOptions(arguments);
    const std::string shown = ::testing::PrintToString(expected.arguments);
    if (expected.config.empty()) {
      EXPECT_FALSE(parsed.options) << shown;
      EXPECT_FALSE(parsed.error.empty()) << shown;
      // Leaves before the checks below, which dereference options a refused line does not have.
      continue;
    }
    ASSERT_TRUE(parsed.options) << shown << ": " << parsed.error;
    EXPECT_EQ(parsed.options->configPath, expected.config) << shown;
    EXPECT_EQ(parsed.options->serial, expected.serial) << shown;
    EXPECT_EQ(parsed.options->action, expected.action) << shown;
  }
}

TEST(ServiceOptions, TwoSelectorsNeverShareADefaultTopicOrClientId) {
  app::ServiceOptions options;
  const mqtt::FaceSetup plain = app::ServiceFaceSetup(options, "station", std::nullopt);
  EXPECT_EQ(plain.broker.defaultTopic, "qtr57/station");
  EXPECT_EQ(plain.broker.defaultClientId, "qtr57-station");
  options.serial = "A50285BI";
  const mqtt::FaceSetup chosen = app::ServiceFaceSetup(options, "station", "secret");
  EXPECT_EQ(chosen.broker.defaultTopic, "qtr57/station/A50285BI");
  EXPECT_EQ(chosen.broker.defaultClientId, "qtr57-station-A50285BI");
  EXPECT_EQ(chosen.broker.settingsPath, app::ServiceOptions::DEFAULT_CONFIG);
  EXPECT_EQ(chosen.broker.password, "secret");
  // Nor the memory of the discovery topics published, which a later start clears from.
  EXPECT_EQ(plain.stateFolder, "");
  EXPECT_EQ(chosen.stateFolder, mqtt::StateFolder() + "/A50285BI");
}

TEST(Credential, ReadsTheFirstLineOfARegularFileOfBoundedSize) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("credentials-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "a-folder");
  // The temporary stream closes at the end of the statement, so the text is written out before it
  // is read. The expected value has neither the carriage return nor the second line.
  std::ofstream(folder / "password") << "right horse\r\nsecond line\n";
  std::ofstream(folder / "huge") << std::string(70000, 'x');
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_FALSE(app::ReadCredential("password").value);
  setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
  EXPECT_EQ(app::ReadCredential("password").value, "right horse");
  const app::CredentialRead missing = app::ReadCredential("missing");
  EXPECT_FALSE(missing.value);
  // A missing file is no fault: no value and no error, unlike the folder and the 70000-byte file
  // below, which give an error naming them.
  EXPECT_TRUE(missing.error.empty());
  for (const char* refused : {"a-folder", "huge"}) {
    const app::CredentialRead read = app::ReadCredential(refused);
    EXPECT_FALSE(read.value) << refused;
    EXPECT_NE(read.error.find(refused), std::string::npos) << read.error;
    EXPECT_EQ(read.error.find("xxxxxxxx"), std::string::npos)
        << "the credential's text in the error";
  }
  unsetenv("CREDENTIALS_DIRECTORY");
  std::filesystem::remove_all(folder);
}

}  // namespace

// The line about a bad option reaches a terminal or the journal: what the caller typed is
// quoted with its control bytes escaped, never passed on raw.
TEST(ServiceOptions, AFaultLineNeverCarriesRawControlBytes) {
  // The bytes sit in three places: in an option's value, in an unknown option's name, and in a
  // name before its equals sign.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"qtr57_selectord", "--serial", "a\x1b[31mred"},
                                             {"qtr57_selectord", "--fr\x1b[2Job"},
                                             {"qtr57_selectord", "--li\nst=1"}}) {
    const app::ParsedServiceOptions parsed = app::ParseServiceOptions(arguments);
    ASSERT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error.find_first_of("\x1b\n"), std::string::npos) << parsed.error;
  }
}
