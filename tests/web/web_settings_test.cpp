// webd.conf: a good file with what it leaves to the defaults, bad files each refused with one line
// naming the file, the line and the key, and the start refused for plain HTTP on the network.

#include <gtest/gtest.h>

#include <string>

#include "web/web_settings.h"

namespace {

// The text to parse is passed separately from this name, so here the name mainly serves as the
// prefix that each expected error starts with.
constexpr const char* FILE_NAME = "/etc/qtr57_remote_interface/webd.conf";

TEST(WebSettings, GoodFileGivesItsSettingsAndTheDefaults) {
  // The text leaves out listen, the broker's port and username, the session idle time and the
  // overall connection limit, so the values expected for those below are defaults. A changed
  // default has to be changed here too.
  const web::ParsedWebSettings parsed = web::ParseWebSettings(
      "# the web program\n[web]\nport = 8443\ntls_certificate = /etc/c.pem\n"
      "tls_key = /etc/k.pem\norigin = https://selector.example.org/\n"
      "most_connections_per_address = 8\nidle_seconds = 12\n\n"
      "[broker]\nhost = broker.example.org\ntls = true\nstations = shack/#\n",
      FILE_NAME);
  // Checked before the settings so that a refused text prints its error; the next assertion then
  // stops the test before an empty optional is dereferenced.
  ASSERT_EQ(parsed.error, "");
  ASSERT_TRUE(parsed.settings);
  const web::WebSettings& settings = *parsed.settings;
  EXPECT_EQ(settings.listen, "127.0.0.1");
  EXPECT_EQ(settings.port, 8443);
  EXPECT_TRUE(settings.Tls());
  // The text gives the origin with a trailing slash, and the stored form has none. A browser's
  // Origin header carries no slash either.
  EXPECT_EQ(settings.origin, "https://selector.example.org");
  EXPECT_EQ(web::PageOrigin(settings), "https://selector.example.org");
  EXPECT_EQ(settings.broker.host, "broker.example.org");
  // No port is given in the text; 8883 is the registered port for MQTT over TLS, which this broker
  // section turns on.
  EXPECT_EQ(settings.broker.port, 8883);
  EXPECT_TRUE(settings.broker.tls);
  EXPECT_EQ(settings.broker.username, "");
  EXPECT_EQ(settings.stations, "shack/#");
  EXPECT_EQ(settings.sessionIdle, std::chrono::minutes(30));
  EXPECT_EQ(settings.mostConnectionsPerAddress, 8U);
  EXPECT_EQ(settings.idle, std::chrono::seconds(12));
  EXPECT_EQ(settings.mostConnections, 256U);
}

// One refused text and the error expected for it without the file name. The error goes on with
// ":line: key: reason", or with ": key: reason" when the fault lies on no line, as with a missing
// host.
struct BadFile {
  const char* text;
  const char* error;
};

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreRefusedWithOneLine) {
  const web::ParsedWebSettings parsed = web::ParseWebSettings(GetParam().text, FILE_NAME);
  EXPECT_FALSE(parsed.settings);
  // Compares the whole string, so a second message or a changed wording fails too.
  EXPECT_EQ(parsed.error, std::string(FILE_NAME) + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    WebSettings, BadFiles,
    testing::Values(
        BadFile{"[web]\n", ": host: no broker: write its host under [broker]"},
        BadFile{"port = 80\n", ":1: port: outside the [web] and [broker] sections"},
        BadFile{"[mqtt]\n", ":1: unknown section [mqtt]"},
        BadFile{"[broker]\nhost = b\nusername = op\n", ":3: username: unknown key in [broker]"},
        BadFile{"[broker]\nhost = b\npassword_file = /p\n",
                ":3: password_file: unknown key in [broker]"},
        BadFile{"[web]\nport = 0\n", ":2: port: \"0\" is not a number from 1 to 65535"},
        BadFile{"[web]\nport = 80\nport = 81\n", ":3: port: given twice (first on line 2)"},
        BadFile{"[web]\nunsafe_plain_http_on_network = yes\n",
                ":2: unsafe_plain_http_on_network: \"yes\" is neither true nor false"},
        BadFile{"[web]\ntls_certificate = /c.pem\n[broker]\nhost = b\n",
                ":2: tls_key: TLS needs both tls_certificate and tls_key"},
        BadFile{"[web]\nmost_sessions = 1000000\n",
                ":2: most_sessions: \"1000000\" is not a number from 1 to 10000"},
        BadFile{"[web]\norigin = evil.example\n",
                ":2: origin: \"evil.example\" is no origin (\"https://host[:port]\")"},
        BadFile{"[broker]\nhost = b\nstations = $SYS/#\n",
                ":3: stations: \"$SYS/#\" is no topic filter the stations can lie under"},
        BadFile{"[web]\nidle_seconds = 1\n",
                ":2: idle_seconds: \"1\" is not a number from 5 to 3600"},
        BadFile{"[web\n", ":1: a section header must end with ']'"}));

// One combination of listen address, TLS and the unsafe switch, and whether the program may start
// with it.
struct Start {
  const char* listen;
  bool tls;
  bool unsafe;
  bool allowed;
};

class Starts : public testing::TestWithParam<Start> {};

TEST_P(Starts, PlainHttpOnlyOnLoopbackUnlessSaidUnsafe) {
  web::WebSettings settings;
  settings.listen = GetParam().listen;
  if (GetParam().tls) {
    settings.tlsCertificate = "/c.pem";
    settings.tlsKey = "/k.pem";
  }
  settings.unsafePlainHttpOnNetwork = GetParam().unsafe;
  const std::string problem = web::StartProblem(settings, FILE_NAME);
  // An empty problem means the start is allowed; otherwise the text says why not and is printed
  // when the expectation fails.
  EXPECT_EQ(problem.empty(), GetParam().allowed) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    WebSettings, Starts,
    testing::Values(Start{"127.0.0.1", false, false, true}, Start{"127.8.9.1", false, false, true},
                    Start{"::1", false, false, true}, Start{"localhost", false, false, true},
                    Start{"0.0.0.0", false, false, false}, Start{"::", false, false, false},
                    Start{"192.168.1.20", false, false, false},
                    Start{"::ffff:127.0.0.1", false, false, false},
                    Start{"192.168.1.20", true, false, true}, Start{"0.0.0.0", false, true, true}));

}  // namespace
