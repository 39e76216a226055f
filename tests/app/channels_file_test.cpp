// channels.conf: the names of the selector's channels as a local user writes them, and the names
// a station's broker sends, shown as text whatever bytes they are.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/channels_file.h"
#include "state/channel_names.h"

namespace {

// Serves as a label: the parsing tests pass the text itself beside it, and the expected messages
// begin with it.
const std::string FILE_NAME = "/etc/qtr57/channels.conf";

// Repeats a whole byte sequence, which the string constructor taking a count and one char cannot
// do: "\xc3\xa9" 33 times gives 66 bytes but 33 characters. Zero or fewer times gives an empty
// string.
std::string Repeated(const std::string& part, int times) {
  std::string text;
  for (int time = 0; time < times; ++time) {
    text += part;
  }
  return text;
}

TEST(ChannelsFile, ReadsNamesWithCommentsAndSpaces) {
  // Mixes what a hand-written file may hold: both comment signs, a blank line, a CRLF ending,
  // spaces around a key or none around '=', an empty value, and channels left out (2 and 5).
  const app::ParsedChannelNames parsed = app::ParseChannelNames(
      "# the shack's antennas\n"
      "; older comment\n"
      "\n"
      "[channels]\n"
      "1 = Beverage NE\r\n"
      "  3=40 m dipole  \n"
      "4 =\n"
      "6 = Dipôle 80 m — est\n",
      FILE_NAME);
  // Stops the test here on a failure, because the next line dereferences the optional.
  ASSERT_TRUE(parsed.names) << parsed.error;
  const state::ChannelNames& names = *parsed.names;
  EXPECT_EQ(names.Name(1), QStringLiteral("Beverage NE"));
  // Channel 2 has no line and channel 4 below has an empty value; both read back as an empty name.
  EXPECT_EQ(names.Name(2), QString());
  EXPECT_EQ(names.Name(3), QStringLiteral("40 m dipole"));
  EXPECT_EQ(names.Name(4), QString());
  EXPECT_EQ(names.Name(6), QStringLiteral("Dip\u00f4le 80 m \u2014 est"));
  EXPECT_EQ(names.Labelled(1), QStringLiteral("1 Beverage NE"));
  EXPECT_EQ(names.Labelled(2), QStringLiteral("2"));
  EXPECT_FALSE(names.Empty());
  // A file without even the section header is valid: the optional is set and holds no names, which
  // differs from the unset optional of a refusal.
  const app::ParsedChannelNames empty = app::ParseChannelNames("# nothing yet\n", FILE_NAME);
  ASSERT_TRUE(empty.names);
  EXPECT_TRUE(empty.names->Empty());
}

// One refused text. The expected line is compared as a prefix, so a case may leave out the tail of
// the message.
struct Refusal {
  const char* what;
  std::string text;
  std::string line;  // the start of the one line said
};

TEST(ChannelsFile, RefusesHostileNamesNamingFileLineAndKey) {
  const std::string head = "[channels]\n1 = fine\n";
  const std::string longest(32, 'x');
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b"
  // directly followed by b would be read as one escape. Positions count from 1, in characters for
  // a forbidden character ("a\xc2\x9b" gives character 2) but in bytes for broken UTF-8 ("caf\xe9"
  // gives byte 4).
  const std::vector<Refusal> cases{
      {"a control character", head + "2 = bell\x07here\n",
       FILE_NAME + ":3: key \"2\": the name holds a control character (character 5)"},
      {"an escape sequence", head + "2 = \x1b[31mred\n",
       FILE_NAME + ":3: key \"2\": the name holds a control character (character 1)"},
      {"a C1 control",
       head + "2 = a\xc2\x9b"
              "b\n",
       FILE_NAME + ":3: key \"2\": the name holds a control character (character 2)"},
      {"a right-to-left override",
       head + "5 = abc\xe2\x80\xae"
              "def\n",
       FILE_NAME + ":3: key \"5\": the name holds a bidirectional formatting character "
                   "(character 4)"},
      {"a first strong isolate", head + "5 = \xe2\x81\xa8x\n",
       FILE_NAME + ":3: key \"5\": the name holds a bidirectional formatting character"},
      {"an Arabic letter mark", head + "5 = x\xd8\x9c\n",
       FILE_NAME + ":3: key \"5\": the name holds a bidirectional formatting character"},
      {"33 characters", head + "4 = " + longest + "y\n",
       FILE_NAME + ":3: key \"4\": the name is longer than 32 characters"},
      {"33 characters of two bytes each", head + "4 = " + Repeated("\xc3\xa9", 33) + "\n",
       FILE_NAME + ":3: key \"4\": the name is longer than 32 characters"},
      {"a 10 kB line", head + "6 = " + std::string(std::size_t{10} * 1024, 'z') + "\n",
       FILE_NAME + ":3: line longer than 1024 bytes"},
      {"a 10 kB comment", "# " + std::string(std::size_t{10} * 1024, 'z') + "\n",
       FILE_NAME + ":1: line longer than 1024 bytes"},
      {"invalid UTF-8", head + "3 = caf\xe9\n",
       FILE_NAME + ":3: key \"3\": the name is not UTF-8 (byte 4)"},
      {"an overlong encoding", head + "3 = \xc0\xaf\n",
       FILE_NAME + ":3: key \"3\": the name is not UTF-8 (byte 1)"},
      {"a surrogate", head + "3 = \xed\xa0\x80\n",
       FILE_NAME + ":3: key \"3\": the name is not UTF-8 (byte 1)"},
      {"a duplicate key", head + "# again\n1 = other\n",
       FILE_NAME + ":4: key \"1\": given twice (first on line 2)"},
      {"an unknown key", head + "7 = seventh\n",
       FILE_NAME + ":3: key \"7\": unknown key (the keys are the channels, 1 to 6)"},
      {"an unknown key with a control byte", head + "a\x1b = x\n",
       FILE_NAME + ":3: key \"a\\x1b\": unknown key"},
      {"a key outside the section", "1 = early\n",
       FILE_NAME + ":1: key \"1\": outside the [channels] section"},
      {"another section", "[mqtt]\n", FILE_NAME + ":1: unknown section \"mqtt\""},
      {"a line without '='", head + "Beverage\n", FILE_NAME + ":3: not a \"key = value\" line"},
  };
  for (const Refusal& refusal : cases) {
    const app::ParsedChannelNames parsed = app::ParseChannelNames(refusal.text, FILE_NAME);
    EXPECT_FALSE(parsed.names) << refusal.what;
    EXPECT_TRUE(parsed.error.starts_with(refusal.line)) << refusal.what << ": " << parsed.error;
    // The message has to stay one short line even when the input is a 10 kB line or holds control
    // bytes.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << refusal.what;
    EXPECT_LT(parsed.error.size(), 200U) << refusal.what;
  }
  // The longest name is taken, counted in characters, not bytes.
  const app::ParsedChannelNames longestTaken =
      app::ParseChannelNames("[channels]\n2 = " + std::string(31, 'x') + "\xc3\xa9\n", FILE_NAME);
  ASSERT_TRUE(longestTaken.names) << longestTaken.error;
  // 31 letters and a two-byte é are 33 bytes but 32 characters, exactly the limit. QString counts
  // é as one unit, so nothing was cut.
  EXPECT_EQ(longestTaken.names->Name(2).size(), 32);
}

// Gives each test an empty folder of its own on disk. The process id keeps test programs running
// at the same time apart; tests within one process reuse the path, which TearDown removes in
// between.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder =
        std::filesystem::temp_directory_path() / ("channels-file-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = m_folder / name;
    // Binary mode keeps the bytes as given, line endings included. The temporary stream is closed
    // at the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path m_folder;
};

TEST_F(Folder, AMissingFileIsNoNamesAndAHugeOneIsRefusedUnread) {
  const app::ParsedChannelNames missing = app::ReadChannelNames((m_folder / "none.conf").string());
  ASSERT_TRUE(missing.names) << missing.error;
  EXPECT_TRUE(missing.names->Empty());
  // One line of 100 KiB, which would also break the limit of 1024 bytes a line. The exact message
  // expected below shows that the size is judged first.
  const std::string huge = Write("huge.conf", std::string(std::size_t{100} * 1024, '#'));
  const app::ParsedChannelNames refused = app::ReadChannelNames(huge);
  EXPECT_FALSE(refused.names);
  EXPECT_EQ(refused.error, huge + ": larger than 64 KiB");
  const std::string good = Write("channels.conf", "[channels]\n2 = Loop\n");
  const app::ParsedChannelNames read = app::ReadChannelNames(good);
  ASSERT_TRUE(read.names) << read.error;
  EXPECT_EQ(read.names->Name(2), QStringLiteral("Loop"));
  // A path that exists but is a directory is an error, unlike a missing file, which counts as no
  // names.
  const app::ParsedChannelNames folder = app::ReadChannelNames(m_folder.string());
  EXPECT_EQ(folder.error, m_folder.string() + ": not a regular file");
}

// One input and the text it must become. The bytes are a std::string so that a NUL can stand among
// them.
struct Shown {
  const char* what;
  std::string bytes;
  QString text;
};

TEST(ShownChannelName, MakesAnyBytesTextCutTo32Characters) {
  const QChar replacement(0xfffd);
  // The NUL case passes its length, as the literal would otherwise end at the NUL. A sequence cut
  // after two bytes gives two replacement characters. In the last case the four-byte symbol is
  // character 32 and is kept whole: the result has 32 characters but 33 UTF-16 units, so the cut
  // counts characters and splits no surrogate pair.
  const std::vector<Shown> cases{
      {"plain", "Beverage NE", QStringLiteral("Beverage NE")},
      {"accents", "Dip\xc3\xb4le", QStringLiteral("Dip\u00f4le")},
      {"a control byte", "a\x1b[2Jb", QStringLiteral("a") + replacement + QStringLiteral("[2Jb")},
      {"a NUL", std::string("a\0b", 3), QStringLiteral("a") + replacement + QStringLiteral("b")},
      {"an override", "x\xe2\x80\xaey", QStringLiteral("x") + replacement + QStringLiteral("y")},
      {"invalid UTF-8", "caf\xe9!", QStringLiteral("caf") + replacement + QStringLiteral("!")},
      {"a cut sequence", "ab\xe2\x80", QStringLiteral("ab") + replacement + replacement},
      {"10 kB", std::string(std::size_t{10} * 1024, 'k'), QString(32, QLatin1Char('k'))},
      {"beyond the BMP", std::string(40, 'a').replace(31, 4, "\xf0\x9f\x93\xa1"),
       QString(31, QLatin1Char('a')) + QString::fromUtf8("\xf0\x9f\x93\xa1")},
  };
  for (const Shown& shown : cases) {
    EXPECT_EQ(state::ShownChannelName(shown.bytes), shown.text) << shown.what;
    // Whatever the bytes were, the result has to pass the name check itself, where an empty answer
    // means no problem.
    EXPECT_TRUE(
        state::ChannelNameProblem(state::ShownChannelName(shown.bytes).toStdString()).empty())
        << shown.what;
  }
}

}  // namespace
