// The words on the set and state topics: exactly eight payloads are commands, byte for byte;
// each state reads back as its word; and a payload quoted in a log line is escaped and cut short.

#include <gtest/gtest.h>

#include <string>

#include "broker/payload_words.h"
#include "diagnostics/quoted.h"
#include "selection/receivers.h"

namespace {

using Kind = broker::ReceiverWord::Kind;
using namespace std::string_literals;

// Compares two directions of one vocabulary: payload text parsed into a ReceiverWord, and a
// receiver's state turned back into text, with the six channels sent round the whole loop. Tables
// of cases drive the parser and the quoting, and a parser check prints the payload when it fails.
// The parser is held to the exact bytes, with no trimming and no change of case. The quoting that
// makes rejected payloads printable has its own table at the end.
TEST(ReceiverWords, TheEightWordsAreCommands) {
  const struct {
    std::string payload;
    broker::ReceiverWord word;
  } cases[] = {
      {"manual", {Kind::Manual, 0}}, {"none", {Kind::None, 0}}, {"1", {Kind::Channel, 1}},
      {"2", {Kind::Channel, 2}},     {"3", {Kind::Channel, 3}}, {"4", {Kind::Channel, 4}},
      {"5", {Kind::Channel, 5}},     {"6", {Kind::Channel, 6}},
  };
  for (const auto& [payload, word] : cases) {
    EXPECT_EQ(broker::ParseReceiverWord(payload), word) << payload;
  }
}

TEST(ReceiverWords, EverythingElseIsNoCommand) {
  // The s suffix keeps an embedded NUL in the string; without it "3\0" would become "3", which is
  // a command. The literal with a NUL before the 3 is written in two pieces because "\03" would be
  // read as one octal escape.
  for (const std::string& payload : {""s,
                                     "0"s,
                                     "7"s,
                                     "9"s,
                                     "10"s,
                                     "01"s,
                                     " 3"s,
                                     "3 "s,
                                     "3\n"s,
                                     "Manual"s,
                                     "MANUAL"s,
                                     "manual "s,
                                     "manuals"s,
                                     "man"s,
                                     "None"s,
                                     "none\r\n"s,
                                     "-1"s,
                                     "+3"s,
                                     "3.0"s,
                                     "\"3\""s,
                                     "\0"s,
                                     "3\0"s,
                                     "\0"
                                     "3"s,
                                     "manual\0"s,
                                     "\xff\xfe"s,
                                     "\xc3\xa9"s,
                                     std::string(1000, '3'),
                                     std::string(70000, 'x')}) {
    // Quoted, since some payloads hold raw bytes and one is 70000 bytes long.
    EXPECT_FALSE(broker::ParseReceiverWord(payload).has_value()) << diagnostics::Quoted(payload);
  }
}

TEST(StateWords, NameEachStateAsItsCommandDoes) {
  selection::Receivers receivers;  // both manual
  EXPECT_EQ(broker::StateWord(receivers, 1), "manual");
  receivers.SetRxChannel(1, 3);
  receivers.SetRxNoSelect(2);
  EXPECT_EQ(broker::StateWord(receivers, 1), "3");
  EXPECT_EQ(broker::StateWord(receivers, 2), "none");
  // Under manual control the channel kept for remote control is not the state.
  receivers.SetRxManual(1);
  EXPECT_EQ(broker::StateWord(receivers, 1), "manual");
  for (int channel = 1; channel <= 6; ++channel) {
    receivers.SetRxChannel(2, channel);
    // For channel 4 the state word is "4", and parsing it gives back {Channel, 4}. A change to the
    // words on one side alone would fail here.
    EXPECT_EQ(broker::ParseReceiverWord(broker::StateWord(receivers, 2)),
              (broker::ReceiverWord{Kind::Channel, channel}));
  }
}

// At most 32 bytes of input are shown, counted before escaping: 32 letters stay whole, while 33
// lose the last one and gain the full length after the closing quote. Bytes outside printable
// ASCII are escaped even where they form valid UTF-8, as in caf\xc3\xa9.
TEST(QuotedInput, IsEscapedAndCutShort) {
  const struct {
    std::string payload;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"seven", R"("seven")"},
      {"say \"3\"", R"("say \"3\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\0"s, R"("\x00")"},
      {"3\0"s, R"("3\x00")"},
      {"line\r\n", R"("line\x0d\x0a")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"caf\xc3\xa9", R"("caf\xc3\xa9")"},
      {"\x7f", R"("\x7f")"},
      {std::string(32, 'a'), "\"" + std::string(32, 'a') + "\""},
      {std::string(33, 'a'), "\"" + std::string(32, 'a') + "\"... (33 bytes)"},
      {std::string(100000, '\0'), "\"" +
                                      [] {
                                        std::string escaped;
                                        // 32 NUL bytes at four characters each make 128 characters
                                        // between the quotes, out of an input of 100000 bytes.
                                        for (int i = 0; i < 32; ++i) {
                                          escaped += "\\x00";
                                        }
                                        return escaped;
                                      }() +
                                      "\"... (100000 bytes)"},
  };
  for (const auto& [payload, quoted] : cases) {
    EXPECT_EQ(diagnostics::Quoted(payload), quoted);
  }
}

}  // namespace
