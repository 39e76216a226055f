// following.conf: each receiver's radio and band plan (its own or the shared one), a missing file
// as no following, and hostile or mistaken files refused in one line naming the file and line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "radio/following_config.h"

namespace {

using std::string_literals::operator""s;

// Only a label for the messages: the text to parse is passed in beside it.
constexpr const char* FILE_NAME = "/etc/following.conf";

// The text mixes what the parser has to accept: both comment signs, spaces around values, MHz and
// kHz, decimals, and a range with or without spaces around its dash.
TEST(FollowingConfigTest, EachReceiverTakesItsRadioAndItsPlan) {
  const radio::FollowingReading reading = radio::ParseFollowing(
      "# the shack\n"
      "[rx1]\n"
      "rig = 127.0.0.1:4532\n"
      "[rx2]\n"
      "  rig = /dev/ttyUSB0  \n"
      "model = 1035\n"
      "speed = 38400\n"
      "; both\n"
      "[bands]\n"
      "3.5 MHz - 3.8 MHz = 2\n"
      "7000 kHz-7200 kHz = 3\n"
      "[rx2 bands]\n"
      "14 MHz - 14.35 MHz = 6\n",
      FILE_NAME);
  ASSERT_EQ(reading.error, "");
  const auto& first = reading.config.receivers[0];
  const auto& second = reading.config.receivers[1];
  ASSERT_TRUE(first && second);
  // [rx1] gives neither model nor speed, so they come out as 2, Hamlib's model for a rigctld on
  // the network, and 0.
  EXPECT_EQ(first->rig, (radio::RigSettings{2, "127.0.0.1:4532", 0}));
  EXPECT_EQ(second->rig, (radio::RigSettings{1035, "/dev/ttyUSB0", 38400}));
  EXPECT_EQ(radio::Describe(first->rig), "rigctld at 127.0.0.1:4532");
  EXPECT_EQ(radio::Describe(second->rig), "Hamlib model 1035 at /dev/ttyUSB0");
  // RX1 the shared plan, RX2 its own in its place.
  EXPECT_EQ(first->plan.ChannelOf(3600000), 2);
  // 7100000 Hz lies in "7000 kHz-7200 kHz", so both units end up as hertz.
  EXPECT_EQ(first->plan.ChannelOf(7100000), 3);
  EXPECT_EQ(first->plan.ChannelOf(14100000), std::nullopt);
  EXPECT_EQ(second->plan.ChannelOf(14100000), 6);
  // An own plan replaces the shared one and does not add to it: with a fallback to [bands], 7.1
  // MHz would give channel 3 here.
  EXPECT_EQ(second->plan.ChannelOf(7100000), std::nullopt);
}

// The shared plan alone makes no receiver follow. Index 0 is RX1 and index 1 is RX2, so a file
// with only [rx2] leaves the first one empty.
TEST(FollowingConfigTest, AReceiverWithoutARigFollowsNothing) {
  const radio::FollowingReading reading =
      radio::ParseFollowing("[rx2]\nrig = shack:4532\n[bands]\n1 MHz - 2 MHz = 1\n", FILE_NAME);
  ASSERT_EQ(reading.error, "");
  EXPECT_FALSE(reading.config.receivers[0].has_value());
  EXPECT_TRUE(reading.config.receivers[1].has_value());
  EXPECT_FALSE(radio::ParseFollowing("", FILE_NAME).config.Any());
}

struct Refused {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A std::string and not a char pointer, because one case has a NUL in its middle.
  std::string text;
  std::string line;  // what follows the file's name
};

class RefusedFiles : public testing::TestWithParam<Refused> {};

// A single mistake refuses the whole file: even a correct [rx1] before it is not kept. The message
// is compared in full, so a change of wording has to be made here as well.
TEST_P(RefusedFiles, OneLineNamesTheFileAndLine) {
  const radio::FollowingReading reading = radio::ParseFollowing(GetParam().text, FILE_NAME);
  EXPECT_FALSE(reading.config.Any());
  EXPECT_EQ(reading.error, std::string(FILE_NAME) + GetParam().line);
}

const std::string RIG = "[rx1]\nrig = 127.0.0.1:4532\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFiles,
    testing::Values(
        Refused{"overlap", RIG + "[bands]\n7 MHz - 7.2 MHz = 3\n# gap\n7.1 MHz - 7.3 MHz = 4\n",
                ":6: 7.1 MHz - 7.3 MHz overlaps 7 MHz - 7.2 MHz on line 4"},
        Refused{"overlap_in_own_plan",
                RIG + "[rx1 bands]\n1 MHz - 2 MHz = 1\n1.5 MHz - 1.6 MHz = 1\n",
                ":5: 1.5 MHz - 1.6 MHz overlaps 1 MHz - 2 MHz on line 4"},
        Refused{"no_plan", RIG + "[rx2 bands]\n1 MHz - 2 MHz = 1\n",
                ":1: [rx1] follows a radio, but no band plan ([bands] or [rx1 bands]) maps its "
                "frequency to a channel"},
        Refused{"no_rig", "[bands]\n1 MHz - 2 MHz = 1\n[rx2]\nmodel = 2\n",
                ":3: [rx2] names no rig (rig = host:port)"},
        Refused{"channel_seven", RIG + "[bands]\n1 MHz - 2 MHz = 7\n",
                ":4: \"7\" is no channel (1 to 6)"},
        Refused{"empty_range", RIG + "[bands]\n2 MHz - 2 MHz = 1\n",
                ":4: \"2 MHz - 2 MHz\": the range ends where it begins, or before"},
        Refused{"not_a_range", RIG + "[bands]\n40m = 1\n",
                ":4: \"40m\" is no range \"low - high\" (frequencies such as 7000000, 7000 kHz, "
                "7 MHz)"},
        Refused{"escape_in_rig", "[rx1]\nrig = a\x1b[2Jb\n",
                ":2: rig: \"a\\x1b[2Jb\" is no host:port or device path (printable, no spaces, "
                "at most 255 characters)"},
        Refused{"nul_in_rig", "[rx1]\nrig = a\0b\n"s,
                ":2: rig: \"a\\x00b\" is no host:port or device path (printable, no spaces, at "
                "most 255 characters)"},
        Refused{"long_rig", "[rx1]\nrig = " + std::string(256, 'h') + "\n",
                ":2: rig: \"" + std::string(64, 'h') +
                    "\"... (256 bytes) is no host:port or device path (printable, no spaces, at "
                    "most 255 characters)"},
        Refused{"model_word", "[rx1]\nmodel = dummy\n",
                ":2: model: \"dummy\" is no Hamlib model number"},
        Refused{"twice", RIG + "rig = other:1\n", ":3: rig: given twice"},
        Refused{"section_twice", RIG + "[rx1]\n", ":3: [rx1] given twice"},
        Refused{"unknown_key", "[rx1]\nhost = a\n",
                ":2: \"host\": unknown key (rig, model, speed)"},
        Refused{"unknown_section", "[rx3]\n",
                ":1: unknown section [\"rx3\"] (rx1, rx2, bands, rx1 bands, rx2 bands)"},
        Refused{"outside", "rig = a:1\n", ":1: outside a section ([rx1], [rx2], [bands])"},
        Refused{"no_equals", "[rx1]\nrig\n", ":2: not a \"key = value\" line"}),
    [](const testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

TEST(FollowingConfigTest, AMissingFileIsNoFollowingAndAHugeOneIsRefused) {
  // Absence has a flag of its own and leaves the error empty, so a caller can tell it from a
  // refused file.
  const radio::FollowingReading missing = radio::ReadFollowing("/nonexistent/following.conf");
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.error, "");
  EXPECT_FALSE(missing.config.Any());

  // An array and not a pointer to a literal, since mkdtemp() writes the real name over the X's.
  char folder[] = "/tmp/following_config_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/following.conf";
  {
    // The scope closes the stream, so the whole text is in the file before it is read.
    std::ofstream file(path);
    // 70 * 1024 is 71680 bytes of comment, past the limit of 65536. The size is refused for the
    // file as a whole, so the message has no line number.
    file << RIG << "[bands]\n" << std::string(std::size_t{70} * 1024, '#') << "\n";
  }
  const radio::FollowingReading huge = radio::ReadFollowing(path);
  EXPECT_EQ(huge.error, path + ": larger than 64 KiB");
  EXPECT_FALSE(huge.config.Any());
  // The file goes first: rmdir() removes only an empty folder.
  std::remove(path.c_str());
  rmdir(folder);
}

}  // namespace
