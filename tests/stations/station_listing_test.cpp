// The stations a broker knows, listed from their retained messages on a real broker (Debian's
// mosquitto, started by the test): which bases count as stations, what each line shows of
// hostile topics and payloads, and that a broker out of reach is one line and an error in
// bounded time, never a hang.

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "face_panel.h"
#include "operator_tools.h"
#include "state/receiver_model.h"
#include "stations/station_listing.h"
#include "stderr_capture.h"
#include "test_broker.h"

using mqtt_testing::FacePanel;
using mqtt_testing::HangingPort;
using mqtt_testing::Publish;
using mqtt_testing::StderrCapture;
using mqtt_testing::Subscriber;
using mqtt_testing::TestBroker;

namespace {

constexpr int PATIENCE_MS = 20000;
// Far beyond the listing's own bound, for a loaded machine: what matters is that it returns.
constexpr qint64 WIDE_MARGIN_MS = 10000;

QStringList Lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) {
    list << QString::fromStdString(line);
  }
  return list;
}

// An MQTT 5 broker that accepts the connect, sends one station's retained words, and then either
// stalls as mosquitto 2.0.11 does once it has dropped messages queued for a slow client (sends
// nothing more, its answers to the subscriptions included, and keeps the connection open) or
// hangs up.
class StoppingBroker {
 public:
  enum class Then { FallSilent, HangUp };

  explicit StoppingBroker(Then then) : m_then(then) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listener, 1) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(address.sin_port);
    }
    m_thread = std::thread([this] { Serve(); });
  }
  ~StoppingBroker() {
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    close(m_listener);
  }
  StoppingBroker(const StoppingBroker&) = delete;
  StoppingBroker& operator=(const StoppingBroker&) = delete;

  int Port() const { return m_port; }

 private:
  static std::string Retained(const std::string& topic, const std::string& payload) {
    std::string body;
    body += static_cast<char>(topic.size() >> 8);
    body += static_cast<char>(topic.size() & 0xff);
    body += topic;
    body += '\0';  // no properties
    body += payload;
    return std::string{'\x31', static_cast<char>(body.size())} + body;
  }

  void Serve() {
    const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      return;
    }
    char taken[4096];
    if (read(client, taken, sizeof taken) > 0) {           // the CONNECT
      std::string sent{'\x20', '\x03', '\0', '\0', '\0'};  // CONNACK: accepted
      sent += Retained("fleet/one/availability", "online");
      sent += Retained("fleet/one/rx1/state", "3");
      static_cast<void>(write(client, sent.data(), sent.size()));
      if (m_then == Then::HangUp) {
        // The end of the stream after what was sent; a close alone, with the client's
        // subscriptions unread, would reset the connection and lose the words on the way.
        shutdown(client, SHUT_WR);
      }
      // Reads what the client sends (its subscriptions, its pings) and answers none of it,
      // until the client goes or the test ends.
      pollfd ends[] = {{client, POLLIN, 0}, {m_listener, POLLIN, 0}};
      while (poll(ends, 2, -1) > 0 && (ends[1].revents & (POLLHUP | POLLERR)) == 0 &&
             (ends[0].revents & POLLIN) != 0 && read(client, taken, sizeof taken) > 0) {
      }
    }
    close(client);
  }

  Then m_then;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace

class StationListingTest : public QObject {
  Q_OBJECT

 private slots:
  void listsTheStationsOnTheBroker();
  void withoutStationsOneLineSaysSo();
  void eachStationsNamesAreShownAsText();
  void aFailureIsOneLineAndAnError_data();
  void aFailureIsOneLineAndAnError();
  void aBrokerThatStopsEndsTheListingIncomplete_data();
  void aBrokerThatStopsEndsTheListingIncomplete();
};

// Stations, foreign programs and hostile publishers side by side on one broker, and the panel's
// own face among them, which the listing must not knock off the broker.
void StationListingTest::listsTheStationsOnTheBroker() {
  TestBroker broker;
  broker.Start();
  Subscriber watcher(broker, FacePanel::Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(broker));
  QVERIFY(panel.Model().SetRxChannel(1, 4));
  QVERIFY(watcher.WaitFor(FacePanel::Topic("rx1/state"), "4", PATIENCE_MS));

  const std::string rtl = "\xe2\x80\xae";  // RIGHT-TO-LEFT OVERRIDE: turns a terminal's text
  std::string longBase = "qtr57/";
  for (int character = 0; character < 300; ++character) {
    longBase += "\xc3\xa9";  // é
  }
  longBase += "/x";
  QString longBaseShown = QStringLiteral("\"qtr57/");
  for (int character = 0; character < 125; ++character) {
    longBaseShown += QStringLiteral("\\xc3\\xa9");
  }
  longBaseShown += QStringLiteral("\"... (608 bytes)");
  QString escapesShown = QStringLiteral("\"");
  for (int character = 0; character < 32; ++character) {
    escapesShown += QStringLiteral("\\x1b");
  }
  escapesShown += QStringLiteral("\"... (40 bytes)");

  const struct Row {
    std::string base;
    std::string availability, link, rx1, rx2;  // each published retained unless empty
    QString line;                              // empty: not listed
  } rows[] = {
      {"qtr57/shack/A50285BI", "online", "up", "3", "manual",
       QStringLiteral("qtr57/shack/A50285BI: online, link up, RX1 3, RX2 manual")},
      {"qtr57/attic", "offline", "down", "none", "",
       QStringLiteral("qtr57/attic: offline, link down, RX1 none, RX2 unknown")},
      {"solo", "online", "", "", "6",
       QStringLiteral("solo: online, link unknown, RX1 unknown, RX2 6")},
      {"a/b/c/d/e/f/g/h", "online", "up", "1", "2",
       QStringLiteral("a/b/c/d/e/f/g/h: online, link up, RX1 1, RX2 2")},
      {"zigbee2mqtt/lamp", "online", "", "", "", {}},
      {"qtr57/never-online", "", "up", "1", "1", {}},
      {"qtr57/bad", "\x1b[2Jonline", "up\r\n", "7", std::string(40, '\x1b'),
       QStringLiteral("qtr57/bad: \"\\x1b[2Jonline\", link \"up\\x0d\\x0a\", RX1 \"7\", RX2 ") +
           escapesShown},
      {"qtr57/" + rtl + "evil", "online", "up", "manual", "none",
       QStringLiteral("\"qtr57/\\xe2\\x80\\xaeevil\": online, link up, RX1 manual, RX2 none")},
      {longBase, "offline", "down", "5", "5",
       longBaseShown + QStringLiteral(": offline, link down, RX1 5, RX2 5")},
      {FacePanel::BASE,
       {},
       {},
       {},
       {},
       QStringLiteral("test/panel: online, link up, RX1 4, RX2 manual")},
  };
  std::vector<const Row*> listed;
  for (const Row& row : rows) {
    const std::pair<const char*, const std::string*> topics[] = {
        {"availability", &row.availability},
        {"link", &row.link},
        {"rx1/state", &row.rx1},
        {"rx2/state", &row.rx2}};
    for (const auto& [below, payload] : topics) {
      if (!payload->empty()) {
        Publish(broker, QString::fromStdString(row.base + "/" + below),
                QByteArray::fromStdString(*payload), true);
      }
    }
    if (!row.line.isEmpty()) {
      listed.push_back(&row);
    }
  }
  // Sorted by the base topic's bytes, not by the line.
  std::sort(listed.begin(), listed.end(),
            [](const Row* a, const Row* b) { return a->base < b->base; });
  QStringList expected;
  for (const Row* row : listed) {
    expected << row->line;
  }

  const StderrCapture errors;
  QElapsedTimer timer;
  timer.start();
  const stations::StationListing listing =
      stations::ListStations({mqtt_testing::SettingsFor(broker), std::nullopt, {}});
  QVERIFY2(timer.elapsed() < WIDE_MARGIN_MS, qPrintable(QString::number(timer.elapsed())));
  QCOMPARE(QString::fromStdString(listing.error), QString());
  QCOMPARE(Lines(stations::ListingLines(listing.stations, mqtt_testing::SettingsFor(broker))),
           expected);
  // The face kept its connection: no line about losing it, and it still takes commands.
  QVERIFY(panel.Model().SetRxChannel(2, 6));
  QVERIFY(watcher.WaitFor(FacePanel::Topic("rx2/state"), "6", PATIENCE_MS));
  QCOMPARE(errors.Lines(), QStringList());
}

// Each station's own names, as its face publishes them; a hostile broker's as text that cannot
// turn a terminal's text around or clear it, cut to 32 characters.
void StationListingTest::eachStationsNamesAreShownAsText() {
  TestBroker broker;
  broker.Start();
  Subscriber watcher(broker, QStringLiteral("#"));
  FacePanel panel(mqtt_testing::SettingsFor(broker));
  state::ChannelNames names;
  names.SetName(1, QStringLiteral("Beverage NE"));
  names.SetName(3, QStringLiteral("\"40 m\" \\ dip\u00f4le"));
  panel.Model().SetNames(names);
  QVERIFY(watcher.WaitFor(FacePanel::Topic("rx2/option"), "manual", PATIENCE_MS));
  QVERIFY(QTest::qWaitFor([&] { return !watcher.Latest(FacePanel::Topic("channels")).isEmpty(); },
                          PATIENCE_MS));
  const struct {
    const char* base;
    QByteArray channels;
  } hostile[] = {
      {"qtr57/evil", "[\"\\u001b[2J\\u202e" + QByteArray(5000, 'x') + "\", \"caf\xe9\"]"},
      {"qtr57/junk", "\x1b[2J not JSON"},
  };
  for (const auto& station : hostile) {
    const QString base = QString::fromLatin1(station.base);
    Publish(broker, base + QStringLiteral("/availability"), "online", true);
    Publish(broker, base + QStringLiteral("/link"), "up", true);
    Publish(broker, base + QStringLiteral("/channels"), station.channels, true);
  }
  const stations::StationListing listing =
      stations::ListStations({mqtt_testing::SettingsFor(broker), std::nullopt, {}});
  QCOMPARE(QString::fromStdString(listing.error), QString());
  const QString replaced(QChar(0xfffd));
  QCOMPARE(
      Lines(stations::ListingLines(listing.stations, mqtt_testing::SettingsFor(broker))),
      (QStringList{
          QStringLiteral("qtr57/evil: online, link up, RX1 unknown, RX2 unknown; channels 1 \"") +
              replaced + QStringLiteral("[2J") + replaced + QString(27, QLatin1Char('x')) +
              QStringLiteral("\", 2 \"caf") + replaced + QStringLiteral("\""),
          QStringLiteral(
              "qtr57/junk: online, link up, RX1 unknown, RX2 unknown; channels unreadable"),
          QStringLiteral("test/panel: online, link up, RX1 manual, RX2 manual; channels 1 "
                         "\"Beverage NE\", 3 \"\\\"40 m\\\" \\\\ dip\u00f4le\"")}));
}

void StationListingTest::withoutStationsOneLineSaysSo() {
  TestBroker broker;
  broker.Start();
  Publish(broker, QStringLiteral("zigbee2mqtt/lamp/availability"), "online", true);
  const broker::Settings settings = mqtt_testing::SettingsFor(broker);
  const stations::StationListing listing = stations::ListStations({settings, std::nullopt, {}});
  QCOMPARE(QString::fromStdString(listing.error), QString());
  QCOMPARE(
      Lines(stations::ListingLines(listing.stations, settings)),
      QStringList{
          QStringLiteral("no station found on the broker at 127.0.0.1:%1").arg(broker.Port())});
}

void StationListingTest::aFailureIsOneLineAndAnError_data() {
  QTest::addColumn<QString>("broker");
  QTest::addColumn<QString>("said");
  QTest::newRow("nothing listens") << "stopped"
                                   << "cannot reach the broker at 127.0.0.1:";
  QTest::newRow("refused") << "users only"
                           << "Connection Refused: not authorised.";
  QTest::newRow("the connect hangs") << "hanging"
                                     << "no answer from the broker at 127.0.0.1:";
}

void StationListingTest::aFailureIsOneLineAndAnError() {
  QFETCH(QString, broker);
  QFETCH(QString, said);
  TestBroker::Options options;
  if (broker == QLatin1String("users only")) {
    options.anonymous = false;
    options.users = {{QStringLiteral("operator"), QStringLiteral("battery staple")}};
  }
  TestBroker testBroker(options);
  if (broker != QLatin1String("stopped")) {
    testBroker.Start();
  }
  std::optional<HangingPort> hanging;
  broker::Settings settings = mqtt_testing::SettingsFor(testBroker);
  if (broker == QLatin1String("hanging")) {
    hanging.emplace();
    settings.port = hanging->Port();
  }

  const StderrCapture errors;
  QElapsedTimer timer;
  timer.start();
  const stations::StationListing listing = stations::ListStations({settings, std::nullopt, {}});
  QVERIFY2(timer.elapsed() < WIDE_MARGIN_MS, qPrintable(QString::number(timer.elapsed())));
  const QString error = QString::fromStdString(listing.error);
  QVERIFY2(error.contains(said), qPrintable(error));
  QVERIFY(listing.stations.empty());
  // Said once: the error is the very line on standard error, not a second one.
  QCOMPARE(errors.Lines().size(), 1);
  QVERIFY2(errors.Lines().front().endsWith(QStringLiteral("MQTT: ") + error),
           qPrintable(errors.Lines().front()));
  // The listing ends here: its line promises no retry.
  QVERIFY2(!error.contains(QStringLiteral("trying again")), qPrintable(error));
}

// A broker that falls silent or hangs up before the end of what it retains: the listing ends
// there, not on its far bound, lists what came, and says why and how many it saw.
void StationListingTest::aBrokerThatStopsEndsTheListingIncomplete_data() {
  QTest::addColumn<bool>("hangsUp");
  QTest::addColumn<QString>("incomplete");
  QTest::addColumn<QString>("said");  // by the connection, before the listing's own line
  QTest::newRow("falls silent") << false
                                << QStringLiteral(
                                       "the broker sent nothing for 5 s before the end "
                                       "of its retained messages")
                                << QString();
  QTest::newRow("hangs up") << true
                            << QStringLiteral(
                                   "the connection was lost before the end of the "
                                   "broker's retained messages")
                            << QStringLiteral("MQTT: lost the connection to the broker at ");
}

void StationListingTest::aBrokerThatStopsEndsTheListingIncomplete() {
  QFETCH(bool, hangsUp);
  QFETCH(QString, incomplete);
  QFETCH(QString, said);
  const StoppingBroker stopping(hangsUp ? StoppingBroker::Then::HangUp
                                        : StoppingBroker::Then::FallSilent);
  QVERIFY(stopping.Port() != 0);
  TestBroker unused;
  broker::Settings settings = mqtt_testing::SettingsFor(unused);
  settings.port = stopping.Port();
  const StderrCapture errors;
  QElapsedTimer timer;
  timer.start();
  const stations::StationListing listing =
      stations::ListStations({settings, std::nullopt, {}}, std::chrono::minutes(10));
  // The silence takes 5 s; the bound is 10 minutes.
  QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
  QCOMPARE(QString::fromStdString(listing.error), QString());
  QVERIFY(listing.cut != stations::StationListing::Cut::None);
  QCOMPARE(Lines(stations::ListingLines(listing.stations, settings)),
           QStringList{QStringLiteral("fleet/one: online, link unknown, RX1 3, RX2 unknown")});
  QCOMPARE(QString::fromStdString(stations::IncompleteLine(listing, std::chrono::minutes(10))),
           incomplete + QStringLiteral(": the listing is incomplete, 1 station(s) seen"));
  if (said.isEmpty()) {
    QCOMPARE(errors.Lines(), QStringList());
  } else {
    QCOMPARE(errors.Lines().size(), 1);
    QVERIFY2(errors.Lines().front().contains(said), qPrintable(errors.Lines().front()));
  }
}

QTEST_GUILESS_MAIN(StationListingTest)
#include "station_listing_test.moc"
