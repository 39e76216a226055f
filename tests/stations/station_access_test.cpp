// The panel driving a station on another machine through a real broker (Debian's mosquitto,
// started by the test). The station is the panel's own MQTT face on a fake USB bus, as the
// station service runs it, or words the test publishes as a station would: a change reaches the
// station's chip, the station's states are what the lamps show, the reach says why no change is
// taken, and nothing is ever sent but a change made here.

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "face_panel.h"
#include "operator_tools.h"
#include "selection/slot_table.h"
#include "state/receiver_model.h"
#include "stations/station_access.h"
#include "stderr_capture.h"
#include "test_broker.h"

using mqtt_testing::FacePanel;
using mqtt_testing::HangingPort;
using mqtt_testing::Publish;
using mqtt_testing::StderrCapture;
using mqtt_testing::Subscriber;
using mqtt_testing::TestBroker;
using state::Reach;

Q_DECLARE_METATYPE(state::Reach)

namespace {

constexpr int PATIENCE_MS = 20000;
using std::chrono::milliseconds;

QString Topic(const char* below) {
  return FacePanel::Topic(below);
}

// A panel in station mode: its model reaches the station under FacePanel::BASE through `broker`.
struct StationPanel {
  std::unique_ptr<state::ReceiverModel> model;

  explicit StationPanel(const TestBroker& broker, std::optional<std::string> password = {},
                        const std::string& user = {}) {
    broker::Settings settings = mqtt_testing::SettingsFor(broker);
    settings.username = user;
    stations::StationAccess::Tuning tuning;
    tuning.retry = mqtt_testing::QuickRetries();
    tuning.firstWords = milliseconds(300);
    tuning.answer = milliseconds(500);
    model = std::make_unique<state::ReceiverModel>(std::make_unique<stations::StationAccess>(
        broker::BrokerAccount{settings, std::move(password), {}}, FacePanel::BASE, tuning));
    model->Start();
  }

  bool WaitFor(Reach reach) const {
    return QTest::qWaitFor([&] { return model->Reach() == reach; }, PATIENCE_MS);
  }
  // "manual", "none" or the channel, as the station says it.
  QString Word(int receiver) const {
    const selection::Receivers& receivers = model->Receivers();
    if (!receivers.Remote(receiver)) {
      return QStringLiteral("manual");
    }
    return receivers.Channel(receiver) == 0 ? QStringLiteral("none")
                                            : QString::number(receivers.Channel(receiver));
  }
  bool WaitForWord(int receiver, const QString& word) const {
    return QTest::qWaitFor([&] { return Word(receiver) == word; }, PATIENCE_MS);
  }
};

// The station's words, retained as a station publishes them.
void Say(const TestBroker& broker, const char* below, const char* word) {
  Publish(broker, Topic(below), QByteArray(word), true);
}

void SayAll(const TestBroker& broker, const char* rx1, const char* rx2) {
  Say(broker, "availability", "online");
  Say(broker, "link", "up");
  Say(broker, "rx1/state", rx1);
  Say(broker, "rx2/state", rx2);
}

}  // namespace

class StationAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qRegisterMetaType<state::Reach>(); }
  void aChangeReachesTheStationsChipAndComesBack();
  void theReachSaysWhyNoChangeIsTaken();
  void theStationsWordStays();
  void aStationWhoseBeatStopsIsOutOfReach();
  void aBrokerOutOfReachOrRefusingIsTold();
  void aClientNotSetUpIsNoRefusal();
  void theStationsNamesAreShownAsText();
};

// The station is a real one (the face on a fake chip): the station-mode panel's changes are bytes
// on the station's chip, never retained commands, and a change the station makes itself, or
// another station-mode panel makes, reaches the lamps.
void StationAccessTest::aChangeReachesTheStationsChipAndComesBack() {
  TestBroker broker;
  broker.Start();
  FacePanel station(mqtt_testing::SettingsFor(broker));
  StationPanel first(broker);
  StationPanel second(broker);
  QVERIFY(first.WaitFor(Reach::Ready));
  QVERIFY(second.WaitFor(Reach::Ready));

  // At an operator's pace: each change shown by the other window before the next click (the
  // station's link goes straight to the latest image when changes come faster).
  QVERIFY(first.model->SetRemote(1, true));
  QVERIFY(second.WaitForWord(1, QStringLiteral("none")));
  QVERIFY(first.model->ClickSlot(1, selection::FirstSlotOf(1) + 1));
  QVERIFY(second.WaitForWord(1, QStringLiteral("2")));
  QVERIFY(first.model->SetRxChannel(2, 3));
  QVERIFY(second.WaitForWord(2, QStringLiteral("3")));
  QTRY_COMPARE_WITH_TIMEOUT(station.Bytes(), (std::vector<std::uint8_t>{0x16, 0x14, 0x54}),
                            PATIENCE_MS);
  QVERIFY(mqtt_testing::Retained(broker, Topic("+/set")).isEmpty());

  // The station's own change, as from its window or its bus.
  QVERIFY(station.Model().SetRxManual(2));
  QVERIFY(first.WaitForWord(2, QStringLiteral("manual")));
  QVERIFY(second.WaitForWord(2, QStringLiteral("manual")));
  // The channel remote control brings back is the one the panel had.
  QVERIFY(first.model->SetRemote(2, true));
  QTRY_COMPARE_WITH_TIMEOUT(station.Bytes().back(), std::uint8_t{0x54}, PATIENCE_MS);

  // The station going away in order says "offline": no change is taken from then on.
  QVERIFY(station.Close());
  QVERIFY(first.WaitFor(Reach::StationOffline));
  QVERIFY(!first.model->SetRxChannel(1, 6));
  QVERIFY(!first.model->LinkUp());
}

// Each reason the station takes no change, in turn, from words the test publishes; the way back
// sends nothing.
void StationAccessTest::theReachSaysWhyNoChangeIsTaken() {
  TestBroker broker;
  StationPanel panel(broker);
  QSignalSpy linkChanges(panel.model.get(), &state::ReceiverModel::LinkChanged);
  QVERIFY(panel.WaitFor(Reach::BrokerUnreachable));
  QVERIFY(!panel.model->Usable());

  broker.Start();
  Subscriber commands(broker, Topic("+/set"));
  QVERIFY(panel.WaitFor(Reach::NothingPublished));
  // What is there, but no station's words, is told as such.
  Say(broker, "availability", "ONLINE");
  QVERIFY(panel.WaitFor(Reach::StationUnreadable));

  SayAll(broker, "3", "manual");
  QVERIFY(panel.WaitFor(Reach::Ready));
  QCOMPARE(panel.Word(1), QStringLiteral("3"));
  QCOMPARE(panel.Word(2), QStringLiteral("manual"));
  QCOMPARE(linkChanges.count(), 1);

  struct Step {
    const char* topic;
    const char* word;
    Reach reach;
  };
  const Step steps[] = {
      {"link", "down", Reach::StationLinkDown},
      {"link", "up", Reach::Ready},
      {"availability", "offline", Reach::StationOffline},
      {"availability", "online", Reach::Ready},
      // Words no station says: something publishes there, but it is no station.
      {"availability", "on line", Reach::StationUnreadable},
      {"availability", "online", Reach::Ready},
      {"link", "\x1b[2J", Reach::StationUnreadable},
      {"link", "up", Reach::Ready},
  };
  for (const Step& step : steps) {
    Say(broker, step.topic, step.word);
    QVERIFY2(panel.WaitFor(step.reach), step.word);
    QCOMPARE(panel.model->Usable(), step.reach == Reach::Ready);
    if (step.reach != Reach::Ready) {
      QVERIFY(!panel.model->SetRxChannel(2, 1));
    }
  }

  // A broker restarted without persistence has forgotten the station.
  broker.Kill();
  QVERIFY(panel.WaitFor(Reach::BrokerUnreachable));
  broker.Start();
  QVERIFY(panel.WaitFor(Reach::NothingPublished));
  SayAll(broker, "3", "manual");
  QVERIFY(panel.WaitFor(Reach::Ready));

  // Every way back sent nothing: the lamps show the station's state, and no command went out.
  QCOMPARE(panel.Word(1), QStringLiteral("3"));
  QCOMPARE(commands.Count(Topic("rx1/set")), 0);
  QCOMPARE(commands.Count(Topic("rx2/set")), 0);
}

// A station that beats (B/alive, its keepalive in seconds) and then falls silent while its
// "online" stays retained, as it does on a broker whose bridge to the station dropped: out of
// reach after two keepalives, and back with its next word. A station that never beat is never
// taken to be out of reach.
void StationAccessTest::aStationWhoseBeatStopsIsOutOfReach() {
  TestBroker broker;
  broker.Start();
  SayAll(broker, "3", "manual");
  StationPanel panel(broker);
  QVERIFY(panel.WaitFor(Reach::Ready));
  QTest::qWait(2500);
  QCOMPARE(panel.model->Reach(), Reach::Ready);

  Say(broker, "alive", "1");
  QElapsedTimer silence;
  silence.start();
  QVERIFY(panel.WaitFor(Reach::StationOutOfReach));
  // Not before two keepalives; the upper side is the wait's own wide bound.
  QVERIFY2(silence.elapsed() >= 1900, qPrintable(QString::number(silence.elapsed())));
  QVERIFY(!panel.model->SetRxChannel(1, 2));
  Say(broker, "alive", "1");
  QVERIFY(panel.WaitFor(Reach::Ready));
  QCOMPARE(panel.Word(1), QStringLiteral("3"));
  // Offline outranks the silence.
  Say(broker, "availability", "offline");
  QVERIFY(panel.WaitFor(Reach::StationOffline));
  QTest::qWait(2500);
  QCOMPARE(panel.model->Reach(), Reach::StationOffline);
}

// The lamps end on what the station says: an answer to an earlier command does not flick them
// back, another operator's command wins, a command left unanswered gives way to the station's
// state, and a state that is no word is not shown.
void StationAccessTest::theStationsWordStays() {
  TestBroker broker;
  broker.Start();
  Subscriber commands(broker, Topic("+/set"));
  SayAll(broker, "manual", "manual");
  StationPanel panel(broker);
  QVERIFY(panel.WaitFor(Reach::Ready));
  // RX2's state goes back and forth so that the test knows the panel has taken what came before.
  bool rx2None = false;
  auto settled = [&] {
    rx2None = !rx2None;
    Say(broker, "rx2/state", rx2None ? "none" : "manual");
    return panel.WaitForWord(2, rx2None ? QStringLiteral("none") : QStringLiteral("manual"));
  };

  QVERIFY(panel.model->SetRxChannel(1, 4));
  QVERIFY(panel.model->SetRxChannel(1, 5));
  QVERIFY(commands.WaitFor(Topic("rx1/set"), "5"));
  QCOMPARE(commands.Count(Topic("rx1/set")), 2);
  Say(broker, "rx1/state", "4");
  QVERIFY(settled());
  QCOMPARE(panel.Word(1), QStringLiteral("5"));
  Say(broker, "rx1/state", "5");
  QVERIFY(settled());
  QCOMPARE(panel.Word(1), QStringLiteral("5"));

  // Another operator's command, taken by the station after this panel's.
  QVERIFY(panel.model->SetRxChannel(1, 6));
  Say(broker, "rx1/state", "2");
  QVERIFY(panel.WaitForWord(1, QStringLiteral("2")));

  // A command the station never answers: the station's state comes back by itself.
  QVERIFY(panel.model->SetRxChannel(1, 3));
  QCOMPARE(panel.Word(1), QStringLiteral("3"));
  QVERIFY(panel.WaitForWord(1, QStringLiteral("2")));

  for (const char* hostile : {"7", "\x1b[2J", "2 ", "MANUAL"}) {
    Say(broker, "rx1/state", hostile);
    QVERIFY(settled());
    QCOMPARE(panel.Word(1), QStringLiteral("2"));
  }

  // Manual from the station keeps the channel remote control brings back.
  Say(broker, "rx1/state", "manual");
  QVERIFY(panel.WaitForWord(1, QStringLiteral("manual")));
  QVERIFY(panel.model->SetRemote(1, true));
  QVERIFY(commands.WaitFor(Topic("rx1/set"), "2"));
}

// A broker that refuses, and a host whose connect hangs: each is told for what it is, the hang
// within a few seconds rather than the system's TCP timeout.
void StationAccessTest::aBrokerOutOfReachOrRefusingIsTold() {
  const StderrCapture errors;
  {
    const HangingPort hanging;
    TestBroker elsewhere;
    broker::Settings settings = mqtt_testing::SettingsFor(elsewhere);
    settings.port = hanging.Port();
    state::ReceiverModel model(std::make_unique<stations::StationAccess>(
        broker::BrokerAccount{settings, std::nullopt, {}}, FacePanel::BASE));
    model.Start();
    QCOMPARE(model.Reach(), Reach::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(model.Reach(), Reach::BrokerUnreachable, PATIENCE_MS);
  }
  TestBroker::Options options;
  options.anonymous = false;
  options.users = {{QStringLiteral("operator"), QStringLiteral("right")}};
  TestBroker broker(options);
  broker.Start();
  StationPanel wrong(broker, std::string("wrong"), "operator");
  QVERIFY(wrong.WaitFor(Reach::BrokerRefused));
  StationPanel right(broker, std::string("right"), "operator");
  QVERIFY(right.WaitFor(Reach::NothingPublished));
}

// A client that could not be set up (here a CA file that is not there) asked no broker anything:
// it is told as that, never as the broker's refusal.
void StationAccessTest::aClientNotSetUpIsNoRefusal() {
  const StderrCapture errors;
  broker::Settings settings;
  settings.host = "127.0.0.1";
  settings.port = 8883;
  settings.tls = true;
  settings.caFile = "/nonexistent/qtr57-ca.crt";
  settings.clientId = "qtr57-test";
  state::ReceiverModel model(std::make_unique<stations::StationAccess>(
      broker::BrokerAccount{settings, std::nullopt, {}}, FacePanel::BASE));
  model.Start();
  QCOMPARE(model.Reach(), Reach::NoClient);
  QCOMPARE(state::Describe(model.Reach()),
           std::string("no client for the station's broker could be set up"));
  QVERIFY(!model.SetRxManual(1));
  QCOMPARE(errors.Lines().size(), 1);
  QVERIFY2(errors.Lines().at(0).contains(QStringLiteral("ca_file /nonexistent/qtr57-ca.crt")),
           qPrintable(errors.Lines().join('\n')));
}

// The names are the station's, as its face publishes them, never the local ones; a hostile
// broker's bytes become text cut to 32 characters, and names cleared are none.
void StationAccessTest::theStationsNamesAreShownAsText() {
  TestBroker broker;
  broker.Start();
  Subscriber watcher(broker, Topic("#"));
  auto station = std::make_unique<FacePanel>(mqtt_testing::SettingsFor(broker));
  state::ChannelNames names;
  names.SetName(2, QStringLiteral("Beverage NE"));
  names.SetName(5, QStringLiteral("Dip\u00f4le"));
  station->Model().SetNames(names);
  QVERIFY(watcher.WaitFor(Topic("channels"),
                          "[\"\",\"Beverage NE\",\"\",\"\",\"Dip\xc3\xb4le\",\"\"]"));
  StationPanel panel(broker);
  QVERIFY(panel.WaitFor(Reach::Ready));
  QTRY_COMPARE_WITH_TIMEOUT(panel.model->Names(), names, PATIENCE_MS);
  station.reset();

  // What no station publishes: escapes, an override, 10 kB, bytes that are no UTF-8, a number,
  // a seventh entry.
  const QByteArray hostile = "[\"\\u001b[2Jx\", \"abc\\u202edef\", \"" +
                             QByteArray(qsizetype{10} * 1024, 'k') +
                             "\", \"caf\xe9\", 42, \"\\u0000\", \"seventh\"]";
  Publish(broker, Topic("channels"), hostile, true);
  state::ChannelNames shown;
  const QChar replaced(0xfffd);
  shown.SetName(1, replaced + QStringLiteral("[2Jx"));
  shown.SetName(2, QStringLiteral("abc") + replaced + QStringLiteral("def"));
  shown.SetName(3, QString(32, QLatin1Char('k')));
  shown.SetName(4, QStringLiteral("caf") + replaced);
  shown.SetName(6, QString(replaced));
  QTRY_COMPARE_WITH_TIMEOUT(panel.model->Names().List(), shown.List(), PATIENCE_MS);

  // No array at all: no names, rather than the last ones.
  Publish(broker, Topic("channels"), "Beverage NE", true);
  QTRY_VERIFY_WITH_TIMEOUT(panel.model->Names().Empty(), PATIENCE_MS);
  Publish(broker, Topic("channels"), R"(["a"])", true);
  QTRY_COMPARE_WITH_TIMEOUT(panel.model->Names().Name(1), QStringLiteral("a"), PATIENCE_MS);
  Publish(broker, Topic("channels"), {}, true);
  QTRY_VERIFY_WITH_TIMEOUT(panel.model->Names().Empty(), PATIENCE_MS);
}

QTEST_GUILESS_MAIN(StationAccessTest)
#include "station_access_test.moc"
