// mqtt.conf as the panel reads it: good files with the defaults they leave, and bad files, each
// refused with the one line that names the file, the line and the key.

#include <gtest/gtest.h>

#include <string>

#include "broker/settings.h"

namespace {

// Runs ParseSettings over texts from tables and compares the settings or the error line with what
// the row expects. The result takes three shapes: settings with an empty error, an error without
// settings, and neither when no host is given. The parameterised suites share one pattern, a row
// struct, a fixture that carries it and one test body, so a new case is a new row. The file name
// is passed in for the messages, and the host name or a SettingsDefaults supplies the topic and
// client id the text leaves out.
constexpr const char* FILE_NAME = "/home/op/.config/qtr57_remote_interface/mqtt.conf";
constexpr const char* HOST = "shack";

// Fields not set here, such as port, tls and keepalive, keep the values Settings initialises them
// with, so the rows expect those from a file that leaves them out.
broker::Settings Defaults(const std::string& host) {
  broker::Settings settings;
  settings.host = host;
  settings.topic = "qtr57/shack";
  settings.discoveryPrefix = "homeassistant";
  settings.clientId = "qtr57-shack";
  return settings;
}

struct GoodFile {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  const char* text;
  broker::Settings expected;
};

class GoodFiles : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodFiles, GiveTheirSettings) {
  const broker::ParsedSettings parsed = broker::ParseSettings(GetParam().text, FILE_NAME, HOST);
  // Checked first and without stopping, so a refused file shows its error line before the ASSERT
  // ends the test.
  EXPECT_EQ(parsed.error, "");
  ASSERT_TRUE(parsed.settings.has_value());
  EXPECT_EQ(*parsed.settings, GetParam().expected);
}

// Takes the settings by value and changes the copy. Lambdas without captures convert to the
// function pointer, so a row can name just the fields it differs in.
broker::Settings With(broker::Settings settings, void (*change)(broker::Settings&)) {
  change(settings);
  return settings;
}

// The every_key row also mixes in a carriage return, spaces around values, both comment marks and
// a last line without a newline. Its expected Settings is filled by position, so it depends on the
// order of the struct's fields. In "username = a=b c" the first equals sign splits the line, and
// the rest belongs to the value. A second [mqtt] header carries on with the same settings.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodFiles,
    testing::Values(
        GoodFile{"host_only", "[mqtt]\nhost = broker.lan\n", Defaults("broker.lan")},
        GoodFile{"keepalive_shortest", "[mqtt]\nhost=b\nkeepalive = 5\n",
                 With(Defaults("b"), [](broker::Settings& s) { s.keepalive = 5; })},
        GoodFile{"tls_takes_8883", "[mqtt]\nhost=b\ntls=true\n",
                 With(Defaults("b"),
                      [](broker::Settings& s) {
                        s.tls = true;
                        // No port in the text, so TLS alone moves it to 8883.
                        s.port = 8883;
                      })},
        GoodFile{"port_given_with_tls", "[mqtt]\nhost=b\ntls = true\nport = 9000\n",
                 With(Defaults("b"),
                      [](broker::Settings& s) {
                        s.tls = true;
                        // A port given in the file wins over the one TLS would bring.
                        s.port = 9000;
                      })},
        GoodFile{
            "every_key",
            "# the shack's broker\n"
            "; comments of both kinds\n"
            "\n"
            "[mqtt]\r\n"
            "  host = 10.0.0.2  \n"
            "port=1884\n"
            "tls = false\n"
            "ca_file = /etc/ssl/shack-ca.pem\n"
            "username = panel\n"
            "password_file = /home/op/.mqtt-password\n"
            "topic = shack/rf/selector\n"
            "discovery_prefix = ha\n"
            "client_id = panel-one",
            broker::Settings{"10.0.0.2", 1884, false, "/etc/ssl/shack-ca.pem", "panel",
                             "/home/op/.mqtt-password", "shack/rf/selector", "ha", "panel-one"}},
        GoodFile{"empty_discovery_prefix_turns_it_off", "[mqtt]\nhost=b\ndiscovery_prefix=\n",
                 With(Defaults("b"), [](broker::Settings& s) { s.discoveryPrefix = ""; })},
        GoodFile{"value_keeps_inner_equals_and_spaces", "[mqtt]\nhost=b\nusername = a=b c\n",
                 With(Defaults("b"), [](broker::Settings& s) { s.username = "a=b c"; })},
        GoodFile{"section_twice", "[mqtt]\nhost=b\n[mqtt]\nport=2000\n",
                 With(Defaults("b"), [](broker::Settings& s) { s.port = 2000; })}),
    [](const testing::TestParamInfo<GoodFile>& row) { return row.param.name; });

// Without a host there is nothing to connect to, so neither settings nor an error comes back. An
// empty host value counts as none, and other good keys do not change that.
TEST(SettingsWithoutHost, LeaveTheFaceOffWithoutComplaint) {
  for (const char* text :
       {"", "# nothing yet\n", "[mqtt]\n", "[mqtt]\nport = 1884\n", "[mqtt]\nhost =\n"}) {
    const broker::ParsedSettings parsed = broker::ParseSettings(text, FILE_NAME, HOST);
    EXPECT_FALSE(parsed.settings.has_value()) << text;
    EXPECT_EQ(parsed.error, "") << text;
  }
}

struct BadFile {
  const char* name;
  const char* text;
  // Begins with the colon and line number; the test compares the whole text, so a second line of
  // output would fail.
  const char* line;  // after the file's name
};

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithOneLine) {
  const broker::ParsedSettings parsed = broker::ParseSettings(GetParam().text, FILE_NAME, HOST);
  EXPECT_FALSE(parsed.settings.has_value());
  EXPECT_EQ(parsed.error, std::string(FILE_NAME) + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    testing::Values(
        BadFile{"unknown_key", "[mqtt]\nhost=b\nhots=c\n", ":3: hots: unknown key"},
        BadFile{"no_equals", "[mqtt]\nhost b\n", ":2: not a \"key = value\" line"},
        BadFile{"no_key", "[mqtt]\n= b\n", ":2: not a \"key = value\" line"},
        BadFile{"key_before_section", "host=b\n[mqtt]\n", ":1: host: outside the [mqtt] section"},
        BadFile{"other_section", "[mqtt]\nhost=b\n[broker]\n", ":3: unknown section [broker]"},
        BadFile{"unclosed_section", "[mqtt\n", ":1: a section header must end with ']'"},
        BadFile{"key_twice", "[mqtt]\nhost=b\n\nhost=c\n",
                ":4: host: given twice (first on line 2)"},
        BadFile{"port_zero", "[mqtt]\nhost=b\nport=0\n",
                ":3: port: \"0\" is not a port number (1 to 65535)"},
        BadFile{"port_too_large", "[mqtt]\nport=65536\nhost=b\n",
                ":2: port: \"65536\" is not a port number (1 to 65535)"},
        BadFile{"port_not_a_number", "[mqtt]\nport=18x3\n",
                ":2: port: \"18x3\" is not a port number (1 to 65535)"},
        BadFile{"port_empty", "[mqtt]\nport=\n",
                ":2: port: \"\" is not a port number (1 to 65535)"},
        BadFile{"port_negative", "[mqtt]\nport=-1\n",
                ":2: port: \"-1\" is not a port number (1 to 65535)"},
        BadFile{"keepalive_too_short", "[mqtt]\nhost=b\nkeepalive=4\n",
                ":3: keepalive: \"4\" is not a number of seconds from 5 to 3600"},
        BadFile{"keepalive_too_long", "[mqtt]\nkeepalive=3601\n",
                ":2: keepalive: \"3601\" is not a number of seconds from 5 to 3600"},
        BadFile{"keepalive_with_unit", "[mqtt]\nkeepalive=30s\n",
                ":2: keepalive: \"30s\" is not a number of seconds from 5 to 3600"},
        BadFile{"tls_yes", "[mqtt]\ntls = yes\n", ":2: tls: \"yes\" is neither true nor false"},
        BadFile{"tls_capitalised", "[mqtt]\ntls = True\n",
                ":2: tls: \"True\" is neither true nor false"},
        BadFile{"topic_empty", "[mqtt]\nhost=b\ntopic =\n", ":3: topic: must not be empty"},
        BadFile{"topic_multi_level_wildcard", "[mqtt]\ntopic = shack/#\n",
                ":2: topic: \"shack/#\" holds an MQTT wildcard (+ or #)"},
        BadFile{"topic_single_level_wildcard", "[mqtt]\ntopic = shack/+/rf\n",
                ":2: topic: \"shack/+/rf\" holds an MQTT wildcard (+ or #)"},
        BadFile{"discovery_prefix_wildcard", "[mqtt]\ndiscovery_prefix = #\n",
                ":2: discovery_prefix: \"#\" holds an MQTT wildcard (+ or #)"},
        BadFile{"client_id_empty", "[mqtt]\nclient_id=\n", ":2: client_id: must not be empty"},
        BadFile{"password_without_username", "[mqtt]\nhost=b\npassword_file=/p\n",
                ":3: password_file: a password needs a username"}),
    [](const testing::TestParamInfo<BadFile>& row) { return row.param.name; });

// Topics and client ids that MQTT, mosquitto or a dashboard cannot take, each refused with the
// file, the line and the key, whether the file gave the value or the program's default did.
struct HostileValue {
  const char* name;
  // A std::string, unlike the tables above, because some texts hold NUL bytes and others are built
  // at run time.
  std::string text;
  std::string line;  // after the file's name
};

class HostileValues : public testing::TestWithParam<HostileValue> {};

TEST_P(HostileValues, AreRefusedWithOneLine) {
  const broker::ParsedSettings parsed = broker::ParseSettings(GetParam().text, FILE_NAME, HOST);
  EXPECT_FALSE(parsed.settings.has_value());
  EXPECT_EQ(parsed.error, std::string(FILE_NAME) + GetParam().line);
}

using std::string_literals::operator""s;
// The suffix has 18 bytes, so the longest topic is 65535 - 18 = 65517 bytes and this one has
// 65518, the number the error line quotes.
const std::string LONG_TOPIC(65535 - 18 + 1, 'a');  // one byte too many with "/rx1/following/set"
const std::string LONGEST_TOPIC(65535 - 18, 'a');

// The bad UTF-8 comes in four kinds: bytes that occur nowhere in UTF-8, a slash in the overlong
// form c0 af, the surrogate ed a0 80, and c3 without its second byte. Long values in these errors
// are cut at 64 bytes. In the long discovery row the topic alone just fits, at 65517 bytes; prefix
// and topic together do not, so the error names discovery_prefix. Rows with a NUL need the s
// suffix, or the text would end there.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileValues,
    testing::Values(
        HostileValue{"topic_not_utf8", "[mqtt]\nhost=b\ntopic = shack/\xff\xfe\n",
                     ":3: topic: \"shack/\\xff\\xfe\" is not UTF-8"},
        HostileValue{"topic_overlong_utf8", "[mqtt]\nhost=b\ntopic = \xc0\xaf\n",
                     ":3: topic: \"\\xc0\\xaf\" is not UTF-8"},
        HostileValue{"topic_surrogate", "[mqtt]\nhost=b\ntopic = \xed\xa0\x80\n",
                     ":3: topic: \"\\xed\\xa0\\x80\" is not UTF-8"},
        HostileValue{"topic_cut_utf8", "[mqtt]\nhost=b\ntopic = caf\xc3\n",
                     ":3: topic: \"caf\\xc3\" is not UTF-8"},
        HostileValue{"topic_nul", "[mqtt]\nhost=b\ntopic = sh\0ack\n"s,
                     ":3: topic: \"sh\\x00ack\" holds a NUL byte"},
        HostileValue{"topic_escape", "[mqtt]\nhost=b\ntopic = a\x1b[2Jb\n",
                     ":3: topic: \"a\\x1b[2Jb\" holds a control character"},
        HostileValue{"topic_dollar", "[mqtt]\nhost=b\ntopic = $SYS/shack\n",
                     ":3: topic: \"$SYS/shack\" begins with '$', which brokers keep for their own "
                     "topics"},
        HostileValue{
            "topic_too_long_with_suffix", "[mqtt]\nhost=b\ntopic = " + LONG_TOPIC + "\n",
            ":3: topic: \"" + std::string(64, 'a') +
                "\"... (65518 bytes) is too long: "
                "with what the face adds, its topics would pass MQTT's limit of 65535 bytes"},
        HostileValue{"discovery_too_long_with_topic",
                     "[mqtt]\nhost=b\ndiscovery_prefix=ha\ntopic = " + LONGEST_TOPIC + "\n",
                     ":3: discovery_prefix: \"ha\" is too long: with what the face adds, its "
                     "topics would pass MQTT's limit of 65535 bytes"},
        HostileValue{"discovery_prefix_dollar", "[mqtt]\nhost=b\ndiscovery_prefix=$ha\n",
                     ":3: discovery_prefix: \"$ha\" begins with '$', which brokers keep for their "
                     "own topics"},
        HostileValue{"client_id_not_utf8", "[mqtt]\nhost=b\nclient_id = panel\xe9\n",
                     ":3: client_id: \"panel\\xe9\" is not UTF-8"},
        HostileValue{"client_id_nul", "[mqtt]\nhost=b\nclient_id = pa\0nel\n"s,
                     ":3: client_id: \"pa\\x00nel\" holds a NUL byte"},
        HostileValue{"client_id_too_long",
                     "[mqtt]\nhost=b\nclient_id = " + std::string(65536, 'c') + "\n",
                     ":3: client_id: \"" + std::string(64, 'c') +
                         "\"... (65536 bytes) is longer than MQTT allows (65535 bytes)"},
        HostileValue{"username_not_utf8", "[mqtt]\nhost=b\nusername = op\xff\n",
                     ":3: username: \"op\\xff\" is not UTF-8"},
        HostileValue{"host_nul", "[mqtt]\nhost=b\0c\n"s, ":2: host: \"b\\x00c\" holds a NUL byte"}),
    [](const testing::TestParamInfo<HostileValue>& row) { return row.param.name; });

// The refused topic comes from the defaults and not from the text, so the error has no line number
// and says "(the default)" after the key.
TEST(HostileDefaults, AreRefusedNamingTheKey) {
  const broker::ParsedSettings parsed =
      broker::ParseSettings("[mqtt]\nhost = b\n", FILE_NAME, broker::SettingsDefaults{"$x", "id"});
  EXPECT_EQ(parsed.error, std::string(FILE_NAME) +
                              ": topic (the default): \"$x\" begins with '$', which brokers keep "
                              "for their own topics");
}

// The empty discovery prefix turns discovery off, which leaves the topic's own suffix to decide:
// 65517 + 18 = 65535 bytes just pass. The second topic shows that valid sequences of two and four
// bytes and a space are taken.
TEST(TopicsAtTheLimits, AreAccepted) {
  for (const std::string& topic : {LONGEST_TOPIC, "caf\xc3\xa9/\xf0\x9f\x93\xbb radio"s}) {
    const broker::ParsedSettings parsed = broker::ParseSettings(
        "[mqtt]\nhost=b\ndiscovery_prefix=\ntopic=" + topic + "\n", FILE_NAME, HOST);
    ASSERT_TRUE(parsed.settings.has_value()) << parsed.error;
    EXPECT_EQ(parsed.settings->topic, topic);
  }
}

}  // namespace
