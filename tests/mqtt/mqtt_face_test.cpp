// The MQTT face in process against a real broker (Debian's mosquitto, started by the test on a
// free loopback port), with the receivers' model on the fake USB bus that records each byte:
// commands from an operator's mosquitto_pub reach the selector as the same changes a click
// makes, every change is published retained, and what is not a command is never acted on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtTest>

#include <sys/stat.h>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "broker/payload_words.h"
#include "face_panel.h"
#include "fake_usb_bus.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/open_face.h"
#include "operator_tools.h"
#include "selection/slot_table.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"
#include "stderr_capture.h"
#include "test_broker.h"

using mqtt_testing::FacePanel;
using mqtt_testing::Publish;
using mqtt_testing::Retained;
using mqtt_testing::StderrCapture;
using mqtt_testing::Subscriber;
using mqtt_testing::TestBroker;

namespace {

constexpr int PATIENCE_MS = 20000;
const QString PREFIX = QStringLiteral("qtr57_remote_interface: MQTT: ");

QString Topic(const char* below) {
  return FacePanel::Topic(below);
}

QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// The bytes the chip took, once they are `expected` or the patience ran out. A state is
// published as the model takes a change; its byte reaches the chip on the link's thread a moment
// later, so a test that saw the state waits for the byte.
QByteArray BytesOnceWritten(const FacePanel& panel, const QByteArray& expected) {
  static_cast<void>(QTest::qWaitFor([&] { return Bytes(panel.Bytes()) == expected; }, PATIENCE_MS));
  return Bytes(panel.Bytes());
}

// Waits until the face said it is online: its retained availability.
bool WaitOnline(Subscriber& watcher) {
  return watcher.WaitFor(Topic("availability"), "online", PATIENCE_MS);
}

// Every command sent before has been taken once the face complained about this one: both
// travel in order through the same subscription and the same inbox.
void Sync(const TestBroker& broker, const StderrCapture& errors) {
  static int round = 0;
  const QByteArray marker = "sync-" + QByteArray::number(++round);
  Publish(broker, Topic("rx1/set"), marker);
  QVERIFY2(QTest::qWaitFor([&] { return !errors.LinesWith(QString::fromLatin1(marker)).isEmpty(); },
                           PATIENCE_MS),
           "the face never took the marker");
}

QString StateOf(FacePanel& panel, int receiver) {
  return QString::fromStdString(broker::StateWord(panel.Model().Receivers(), receiver));
}

}  // namespace

class MqttFaceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void commandsAreChanges_data();
  void commandsAreChanges();
  void changesFromTheModelArePublished();
  void changesInOneTurnArePublishedOnce();
  void badPayloadsAreIgnored_data();
  void badPayloadsAreIgnored();
  void aRetainedCommandIsNeverActedOn();
  void withoutSelectorCommandsAreRefused();
  void discoveryConfigsAreRetained();
  void namesArePublishedAndTheirOptionsAreCommands();
  void aRestartedBrokerGetsEverythingAgain();
  void closingSaysOffline();
  void anUnreachableBrokerIsOneLineAndIsRetried();
  void aConnectThatHangsDoesNotHoldTheClose();
  void aBrokerThatHangsIsLostAfterAnUnansweredPing();
  void passwords();
  void aWrongPasswordIsOneLineAndSlowRetries();
  void theConfiguredFaceRefusesAPasswordFileOthersMayRead();
  void theConfiguredFaceRefusesABadFile();
  void tlsVerifiesTheBroker();
  void aFloodEndsOnTheLastCommand();
  void tlsNeverSendsPlaintext_data();
  void tlsNeverSendsPlaintext();
  void aGivenPasswordNeedsAUsername();
  void hostileFilesAreRefusedWithOneLine_data();
  void hostileFilesAreRefusedWithOneLine();
  void aChangedTopicClearsTheOldConfigs();
  void aBrokerThatKeepsDroppingIsAskedLessOften();
  void aFloodOfBadCommandsIsSummedUp();
  void aRetainedCommandSentWhileConnectedIsRefused();
  void aBrokerOfMqtt311IsSpokenTo();

 private:
  std::unique_ptr<TestBroker> m_broker;  // shared by the tests that need nothing special
  QTemporaryDir m_state;                 // the faces' state folder
};

void MqttFaceTest::initTestCase() {
  // What the faces remember stays in the test's own folder.
  qunsetenv("STATE_DIRECTORY");
  qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
  m_broker = std::make_unique<TestBroker>();
  m_broker->Start();
}

void MqttFaceTest::cleanupTestCase() {
  m_broker.reset();
}

// Each step is a command "rx1 3"; then the bytes the selector received and the states.
void MqttFaceTest::commandsAreChanges_data() {
  QTest::addColumn<QStringList>("commands");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("states");
  QTest::newRow("channel from manual")
      << QStringList{"rx1 3"} << QByteArray("\x04") << QStringList{"3", "manual"};
  QTest::newRow("every word on RX1")
      << QStringList{"rx1 none", "rx1 1", "rx1 2", "rx1 3", "rx1 4", "rx1 5", "rx1 6", "rx1 manual"}
      << QByteArray("\x16\x06\x14\x04\x12\x02\x10\x00", 8) << QStringList{"manual", "manual"};
  QTest::newRow("both receivers") << QStringList{"rx1 3", "rx2 none", "rx1 manual", "rx2 6"}
                                  << QByteArray("\x04\x65\x61\x01") << QStringList{"manual", "6"};
  QTest::newRow("a state already set is no change")
      << QStringList{"rx1 manual", "rx2 5", "rx2 5", "rx2 manual", "rx2 manual"}
      << QByteArray("\x20\x00", 2) << QStringList{"manual", "manual"};
}

void MqttFaceTest::commandsAreChanges() {
  QFETCH(QStringList, commands);
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, states);
  const StderrCapture errors;
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  for (const QString& command : commands) {
    const QStringList words = command.split(QLatin1Char(' '));
    const int receiver = words[0] == QLatin1String("rx1") ? 1 : 2;
    const bool changes = StateOf(panel, receiver) != words[1];
    const int idle = panel.Usb().IdleWaits();
    Publish(*m_broker, Topic(qPrintable(words[0] + QStringLiteral("/set"))), words[1].toUtf8());
    // One command at a time, as an operator sends them: the link goes straight to the latest
    // image when several wait, so a burst would not show one byte per change.
    if (changes) {
      QVERIFY(QTest::qWaitFor([&] { return StateOf(panel, receiver) == words[1]; }, PATIENCE_MS));
      QVERIFY(QTest::qWaitFor([&] { return panel.Usb().IdleWaits() > idle; }, PATIENCE_MS));
    }
  }
  Sync(*m_broker, errors);
  QVERIFY(QTest::qWaitFor(
      [&] { return panel.Usb().BytesWritten().size() >= std::size_t(bytes.size()); }, PATIENCE_MS));
  QTest::qWait(100);  // room for a byte too many to show
  QCOMPARE(Bytes(panel.Bytes()), bytes);
  QCOMPARE((QStringList{StateOf(panel, 1), StateOf(panel, 2)}), states);
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), states[0].toUtf8()));
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), states[1].toUtf8()));
  const auto retained = Retained(*m_broker, Topic("+/state"));
  QCOMPARE(retained.value(Topic("rx1/state")), states[0].toUtf8());
  QCOMPARE(retained.value(Topic("rx2/state")), states[1].toUtf8());
  QCOMPARE(errors.LinesWith(QStringLiteral("sync-")).size(), 1);
  QCOMPARE(errors.Lines().size(), 1);
}

// What a click or a bus call does to the model, and the link going down and up.
void MqttFaceTest::changesFromTheModelArePublished() {
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  QVERIFY(watcher.WaitFor(Topic("link"), "up"));
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "manual"));

  panel.Model().SetRxChannel(2, 4);  // a bus call
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), "4"));
  panel.Model().SetRemote(1, true);  // the remote toggle, clicked
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "none"));
  panel.Model().ClickSlot(1, selection::FirstSlotOf(1) + 2);  // channel 3's button
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "3"));
  panel.Model().SetRxManual(2);
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), "manual"));

  panel.Usb().Pull(0);
  QVERIFY(watcher.WaitFor(Topic("link"), "down"));
  panel.Usb().Plug(0);
  QVERIFY(watcher.WaitFor(Topic("link"), "up"));
  const auto retained = Retained(*m_broker, Topic("#"));
  QCOMPARE(retained.value(Topic("link")), QByteArray("up"));
  QCOMPARE(retained.value(Topic("rx1/state")), QByteArray("3"));
  QCOMPARE(retained.value(Topic("rx2/state")), QByteArray("manual"));
}

void MqttFaceTest::changesInOneTurnArePublishedOnce() {
  const StderrCapture errors;
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "manual"));
  const int before = watcher.Count(Topic("rx1/state"));
  // Fifty changes before the event loop turns: one message with the last state.
  for (int change = 0; change < 50; ++change) {
    panel.Model().SetRxChannel(1, change % 6 + 1);
  }
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "2"));
  Sync(*m_broker, errors);
  QTest::qWait(200);
  QCOMPARE(watcher.Count(Topic("rx1/state")) - before, 1);
}

void MqttFaceTest::badPayloadsAreIgnored_data() {
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<QString>("quoted");
  QTest::newRow("another word") << QByteArray("seven") << R"("seven")";
  QTest::newRow("channel 0") << QByteArray("0") << R"("0")";
  QTest::newRow("channel 7") << QByteArray("7") << R"("7")";
  QTest::newRow("capitals") << QByteArray("MANUAL") << R"("MANUAL")";
  QTest::newRow("trailing space") << QByteArray("3 ") << R"("3 ")";
  QTest::newRow("trailing newline") << QByteArray("none\r\n") << R"("none\x0d\x0a")";
  // Commands nothing and says nothing: it clears a stored command, or asks the broker's verdict.
  QTest::newRow("empty") << QByteArray() << QString();
  QTest::newRow("NUL") << QByteArray(1, '\0') << R"("\x00")";
  QTest::newRow("word and NUL") << QByteArray("3\0", 2) << R"("3\x00")";
  QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << R"("\xff\xfe")";
  QTest::newRow("quotes") << QByteArray("\"3\"") << R"("\"3\"")";
  QTest::newRow("long")
      << QByteArray(5000, '3')
      << QStringLiteral("\"%1\"... (5000 bytes)").arg(QString(32, QLatin1Char('3')));
}

void MqttFaceTest::badPayloadsAreIgnored() {
  QFETCH(QByteArray, payload);
  QFETCH(QString, quoted);
  const StderrCapture errors;
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  Publish(*m_broker, Topic("rx2/set"), payload);
  Sync(*m_broker, errors);
  const QStringList lines = errors.LinesWith(Topic("rx2/set"));
  QCOMPARE(lines.size(), quoted.isEmpty() ? 0 : 1);
  if (!quoted.isEmpty()) {
    QCOMPARE(lines[0], PREFIX + Topic("rx2/set") + QStringLiteral(": ignored ") + quoted +
                           QStringLiteral(": not manual, none or 1 to 6"));
  }
  QVERIFY(panel.Bytes().empty());
  QCOMPARE(StateOf(panel, 2), QStringLiteral("manual"));
}

void MqttFaceTest::aRetainedCommandIsNeverActedOn() {
  const StderrCapture errors;
  Publish(*m_broker, Topic("rx1/set"), "3", true);
  {
    Subscriber watcher(*m_broker, Topic("#"));
    FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
    QVERIFY(WaitOnline(watcher));
    QVERIFY(QTest::qWaitFor([&] { return !errors.LinesWith(QStringLiteral("retained")).isEmpty(); },
                            PATIENCE_MS));
    QCOMPARE(errors.Lines(),
             QStringList{PREFIX + Topic("rx1/set") +
                         QStringLiteral(": ignored the retained command \"3\": a stored command "
                                        "never switches the selector")});
    // A command sent now, not stored, is taken.
    Publish(*m_broker, Topic("rx1/set"), "5");
    QVERIFY(watcher.WaitFor(Topic("rx1/state"), "5"));
    QCOMPARE(BytesOnceWritten(panel, QByteArray("\x02")), QByteArray("\x02"));
  }
  Publish(*m_broker, Topic("rx1/set"), {}, true);  // clears the stored command
}

void MqttFaceTest::withoutSelectorCommandsAreRefused() {
  const StderrCapture errors;
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker), std::nullopt, false);
  QVERIFY(WaitOnline(watcher));
  QVERIFY(watcher.WaitFor(Topic("link"), "down"));
  Publish(*m_broker, Topic("rx1/set"), "3");
  Publish(*m_broker, Topic("rx2/set"), "manual");
  Sync(*m_broker, errors);
  const QStringList refused = errors.LinesWith(QStringLiteral("refused"));
  QCOMPARE(
      refused,
      (QStringList{PREFIX + Topic("rx1/set") +
                       QStringLiteral(": refused \"3\": no selector was found at start-up"),
                   PREFIX + Topic("rx2/set") +
                       QStringLiteral(": refused \"manual\": no selector was found at start-up")}));
  QVERIFY(panel.Bytes().empty());
  QCOMPARE(Retained(*m_broker, Topic("link")).value(Topic("link")), QByteArray("down"));
}

void MqttFaceTest::discoveryConfigsAreRetained() {
  Subscriber watcher(*m_broker, QStringLiteral("homeassistant/#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  const QString config = QStringLiteral("homeassistant/select/test_panel/rx%1/config");
  QVERIFY(QTest::qWaitFor([&] { return !watcher.Latest(config.arg(2)).isEmpty(); }, PATIENCE_MS));
  const auto retained = Retained(*m_broker, QStringLiteral("homeassistant/#"));
  for (const int receiver : {1, 2}) {
    const QJsonObject object =
        QJsonDocument::fromJson(retained.value(config.arg(receiver))).object();
    QCOMPARE(object[QStringLiteral("command_topic")].toString(),
             Topic(qPrintable(QStringLiteral("rx%1/set").arg(receiver))));
    QCOMPARE(object[QStringLiteral("state_topic")].toString(),
             Topic(qPrintable(QStringLiteral("rx%1/state").arg(receiver))));
  }
}

// The names retained on B/channels and in the select's options, each receiver's option beside
// its word; an option is a command as the number is; a rename replaces all of it, leaving no
// stale option that would still switch, and no names at all clears B/channels.
void MqttFaceTest::namesArePublishedAndTheirOptionsAreCommands() {
  const StderrCapture errors;
  Subscriber watcher(*m_broker, Topic("#"));
  Subscriber dashboard(*m_broker, QStringLiteral("homeassistant/#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "manual"));
  // Without names, the topics of names hold nothing.
  QVERIFY(!Retained(*m_broker, Topic("#")).contains(Topic("channels")));
  QVERIFY(!Retained(*m_broker, Topic("#")).contains(Topic("rx1/option")));

  state::ChannelNames names;
  names.SetName(3, QStringLiteral("Beverage NE"));
  names.SetName(6, QStringLiteral("Dip\u00f4le \"80\""));
  panel.Model().SetNames(names);
  const QByteArray named = "[\"\",\"\",\"Beverage NE\",\"\",\"\",\"Dip\xc3\xb4le \\\"80\\\"\"]";
  QVERIFY(watcher.WaitFor(Topic("channels"), named));
  const QString config = QStringLiteral("homeassistant/select/test_panel/rx1/config");
  QVERIFY(QTest::qWaitFor([&] { return dashboard.Latest(config).contains("3 Beverage NE"); },
                          PATIENCE_MS));
  QVERIFY(watcher.WaitFor(Topic("rx1/option"), "manual"));
  QCOMPARE(QJsonDocument::fromJson(dashboard.Latest(config))
               .object()[QStringLiteral("state_topic")]
               .toString(),
           Topic("rx1/option"));
  QCOMPARE(QJsonDocument::fromJson(Retained(*m_broker, config).value(config))
               .object()[QStringLiteral("options")]
               .toArray(),
           (QJsonArray{"manual", "none", "1", "2", "3 Beverage NE", "4", "5",
                       QStringLiteral("6 Dip\u00f4le \"80\"")}));

  Publish(*m_broker, Topic("rx1/set"), "3 Beverage NE");
  QVERIFY(watcher.WaitFor(Topic("rx1/option"), "3 Beverage NE"));
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "3"));
  Publish(*m_broker, Topic("rx2/set"), "4");
  QVERIFY(watcher.WaitFor(Topic("rx2/option"), "4"));
  Publish(*m_broker, Topic("rx2/set"), QString::fromUtf8("6 Dip\u00f4le \"80\"").toUtf8());
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), "6"));

  // Renamed (a reload): channel 3 has no name now, and its old option is no command.
  state::ChannelNames renamed;
  renamed.SetName(1, QStringLiteral("Loop"));
  panel.Model().SetNames(renamed);
  QVERIFY(watcher.WaitFor(Topic("channels"), R"(["Loop","","","","",""])"));
  QVERIFY(watcher.WaitFor(Topic("rx1/option"), "3"));
  QVERIFY(watcher.WaitFor(Topic("rx2/option"), "6"));
  QVERIFY(
      QTest::qWaitFor([&] { return dashboard.Latest(config).contains("1 Loop"); }, PATIENCE_MS));
  Publish(*m_broker, Topic("rx1/set"), "3 Beverage NE");
  Sync(*m_broker, errors);
  QCOMPARE(errors.LinesWith(QStringLiteral("Beverage")),
           QStringList{PREFIX + Topic("rx1/set") +
                       QStringLiteral(": ignored \"3 Beverage NE\": not manual, none, 1 to 6 or "
                                      "a channel with its name")});

  panel.Model().SetNames({});
  QVERIFY(
      QTest::qWaitFor([&] { return watcher.Latest(Topic("channels")).isEmpty(); }, PATIENCE_MS));
  QVERIFY(
      QTest::qWaitFor([&] { return watcher.Latest(Topic("rx1/option")).isEmpty(); }, PATIENCE_MS));
  QVERIFY(QTest::qWaitFor([&] { return dashboard.Latest(config).contains("/rx1/state"); },
                          PATIENCE_MS));
  const auto retained = Retained(*m_broker, Topic("#"));
  QVERIFY(!retained.contains(Topic("channels")));
  QVERIFY(!retained.contains(Topic("rx1/option")));
  QCOMPARE(retained.value(Topic("rx1/state")), QByteArray("3"));
  // One byte per command that switched; none for a rename or a stale option.
  QCOMPARE(BytesOnceWritten(panel, QByteArray("\x04\x25\x05", 3)), QByteArray("\x04\x25\x05", 3));
}

void MqttFaceTest::aRestartedBrokerGetsEverythingAgain() {
  const StderrCapture errors;
  TestBroker broker;
  broker.Start();
  std::unique_ptr<FacePanel> panel;
  {
    Subscriber watcher(broker, Topic("#"));
    panel = std::make_unique<FacePanel>(mqtt_testing::SettingsFor(broker));
    QVERIFY(WaitOnline(watcher));
    Publish(broker, Topic("rx2/set"), "4");
    QVERIFY(watcher.WaitFor(Topic("rx2/state"), "4"));
  }
  broker.Kill();
  broker.Start();  // without persistence: it remembers nothing
  QVERIFY(QTest::qWaitFor([&] { return Retained(broker, QStringLiteral("#")).size() == 9; },
                          PATIENCE_MS));
  const auto retained = Retained(broker, QStringLiteral("#"));
  QCOMPARE(retained.value(Topic("availability")), QByteArray("online"));
  // The beat, with the keepalive by default.
  QCOMPARE(retained.value(Topic("alive")), QByteArray("30"));
  QCOMPARE(retained.value(Topic("link")), QByteArray("up"));
  QCOMPARE(retained.value(Topic("rx1/state")), QByteArray("manual"));
  QCOMPARE(retained.value(Topic("rx2/state")), QByteArray("4"));
  // No radio configured here.
  QCOMPARE(retained.value(Topic("rx1/following")), QByteArray("off"));
  QCOMPARE(retained.value(Topic("rx2/following")), QByteArray("off"));
  QVERIFY(retained.contains(QStringLiteral("homeassistant/select/test_panel/rx1/config")));
  QVERIFY(retained.contains(QStringLiteral("homeassistant/select/test_panel/rx2/config")));
  // Subscribed again: commands still work.
  Subscriber watcher(broker, Topic("#"));
  Publish(broker, Topic("rx1/set"), "6");
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "6"));
  QCOMPARE(errors.LinesWith(QStringLiteral("lost the connection")).size(), 1);
  QCOMPARE(errors.LinesWith(QStringLiteral("connected to the broker")).size(), 1);
  QCOMPARE(errors.Lines().size(), 2);
}

void MqttFaceTest::closingSaysOffline() {
  Subscriber watcher(*m_broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(*m_broker));
  QVERIFY(WaitOnline(watcher));
  QVERIFY(panel.Close());
  QVERIFY(watcher.WaitFor(Topic("availability"), "offline"));
  QCOMPARE(Retained(*m_broker, Topic("availability")).value(Topic("availability")),
           QByteArray("offline"));
}

void MqttFaceTest::anUnreachableBrokerIsOneLineAndIsRetried() {
  const StderrCapture errors;
  TestBroker broker;  // not started yet: nothing listens on its port
  FacePanel panel(mqtt_testing::SettingsFor(broker));
  QSignalSpy states(&panel.Face(), &mqtt::MqttFace::BrokerStateChanged);
  QVERIFY(QTest::qWaitFor([&] { return !errors.Lines().isEmpty(); }, PATIENCE_MS));
  QTest::qWait(1500);  // several retries
  QCOMPARE(
      errors.Lines(),
      QStringList{PREFIX + QStringLiteral("cannot reach the broker at 127.0.0.1:%1 "
                                          "(Connection refused); trying again in the background")
                               .arg(broker.Port())});
  // The model works meanwhile.
  QVERIFY(panel.Model().SetRxChannel(1, 1));
  broker.Start();
  Subscriber watcher(broker, Topic("#"));
  QVERIFY(WaitOnline(watcher));
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "1"));
  QCOMPARE(errors.Lines().size(), 2);
  QCOMPARE(errors.LinesWith(QStringLiteral("connected to the broker")).size(), 1);
  // The same news for a status line: one signal per line.
  QCOMPARE(states.size(), 2);
  QCOMPARE(states[0][0].toBool(), false);
  QVERIFY(states[0][1].toString().startsWith(QStringLiteral("cannot reach the broker at")));
  QCOMPARE(states[1][0].toBool(), true);
  QCOMPARE(states[1][1].toString(),
           QStringLiteral("connected to the broker at 127.0.0.1:%1").arg(broker.Port()));
}

// A broker that hangs with the connection open (stopped, as one behind a link that dropped
// without a word): lost once a ping goes unanswered for a keepalive, said in words, and taken up
// again once it answers.
void MqttFaceTest::aBrokerThatHangsIsLostAfterAnUnansweredPing() {
  const StderrCapture errors;
  TestBroker broker;
  broker.Start();
  broker::Settings settings = mqtt_testing::SettingsFor(broker);
  settings.keepalive = 5;
  FacePanel panel(settings);
  {
    Subscriber watcher(broker, Topic("#"));
    QVERIFY(WaitOnline(watcher));
  }
  broker.Freeze();
  // A ping after one keepalive, given up on after the next: 10 s, and a wide margin.
  const auto lost = [&] { return errors.LinesWith(QStringLiteral("lost the connection")); };
  QVERIFY(QTest::qWaitFor([&] { return !lost().isEmpty(); }, 60000));
  broker.Thaw();
  QCOMPARE(lost(), QStringList{PREFIX + QStringLiteral("lost the connection to the broker at "
                                                       "127.0.0.1:%1 (no answer from the broker "
                                                       "within the keepalive of 5 s); trying again")
                                            .arg(broker.Port())});
  QVERIFY(QTest::qWaitFor(
      [&] { return errors.LinesWith(QStringLiteral("connected to the broker")).size() == 1; },
      60000));
  Subscriber watcher(broker, Topic("#"));
  Publish(broker, Topic("rx1/set"), "2");
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "2"));
}

// A broker whose host never answers: the connect hangs (here, on a listening socket whose
// backlog is full, so that the kernel drops each SYN). Closing does not wait for it.
void MqttFaceTest::aConnectThatHangsDoesNotHoldTheClose() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  QVERIFY(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  QVERIFY(listen(listener, 0) == 0);
  QVERIFY(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  std::vector<int> fillers;
  for (int filler = 0; filler < 4; ++filler) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // In progress, never accepted: the answer does not matter.
    static_cast<void>(
        ::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  QTest::qWait(200);
  TestBroker unused;
  broker::Settings settings = mqtt_testing::SettingsFor(unused);
  settings.port = ntohs(address.sin_port);
  {
    const StderrCapture errors;
    FacePanel panel(settings);
    QTest::qWait(500);  // the connection's thread is in its connect by now
    QVERIFY(errors.Lines().isEmpty());
    QElapsedTimer closing;
    closing.start();
    QVERIFY2(!panel.Face().Close(std::chrono::milliseconds(250)),
             "the connect did not hang: the test shows nothing");
    // A wide margin for a loaded machine: without the patience, this would take minutes.
    QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
    // The model works on.
    QVERIFY(panel.Model().SetRxChannel(2, 2));
  }
  for (const int filler : fillers) {
    close(filler);
  }
  close(listener);
  // The connect let go of ends (refused now) without a word.
  const StderrCapture errors;
  QTest::qWait(1500);
  QVERIFY(errors.Lines().isEmpty());
}

void MqttFaceTest::passwords() {
  TestBroker broker({false, {{"panel", "right horse"}, {"operator", "battery staple"}}, false});
  broker.Start();
  Subscriber watcher(broker, Topic("#"));
  broker::Settings settings = mqtt_testing::SettingsFor(broker);
  settings.username = "panel";
  FacePanel panel(settings, std::string("right horse"));
  QVERIFY(WaitOnline(watcher));
}

void MqttFaceTest::aWrongPasswordIsOneLineAndSlowRetries() {
  const StderrCapture errors;
  TestBroker broker({false, {{"panel", "right horse"}}, false});
  broker.Start();
  broker::Settings settings = mqtt_testing::SettingsFor(broker);
  settings.username = "panel";
  FacePanel panel(settings, std::string("wrong horse"));
  // QuickRetries wait 300 ms after a refusal: several attempts in two seconds.
  QVERIFY(QTest::qWaitFor([&] { return broker.Log().count(QStringLiteral("New connection")) >= 3; },
                          PATIENCE_MS));
  QCOMPARE(errors.Lines(),
           QStringList{PREFIX + QStringLiteral("the broker at 127.0.0.1:%1 refused the panel "
                                               "(Connection Refused: not authorised.); trying "
                                               "again now and then")
                                    .arg(broker.Port())});
  QVERIFY(Retained(broker, Topic("#")).isEmpty());
  QVERIFY(panel.Close());
}

namespace {

// mqtt.conf in a configuration folder of the test's own, as the running panel reads it.
class ConfigFolder {
 public:
  explicit ConfigFolder(const QByteArray& text) {
    m_saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_folder.path().toUtf8());
    QDir(m_folder.path()).mkpath(QStringLiteral("qtr57_remote_interface"));
    QFile file(File());
    file.open(QIODevice::WriteOnly);
    file.write(text);
  }
  ~ConfigFolder() { qputenv("XDG_CONFIG_HOME", m_saved); }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  QString File() const {
    return m_folder.filePath(QStringLiteral("qtr57_remote_interface/mqtt.conf"));
  }
  QString Path(const char* name) const { return m_folder.filePath(QLatin1String(name)); }

 private:
  QTemporaryDir m_folder;
  QByteArray m_saved;
};

}  // namespace

void MqttFaceTest::theConfiguredFaceRefusesAPasswordFileOthersMayRead() {
  TestBroker broker({false, {{"panel", "right horse"}}, false});
  broker.Start();
  QTemporaryDir secrets;
  const QString passwordFile = secrets.filePath(QStringLiteral("password"));
  std::ofstream(passwordFile.toStdString()) << "right horse\n";
  const QByteArray text = QStringLiteral(
                              "[mqtt]\nhost = 127.0.0.1\nport = %1\nusername = panel\n"
                              "password_file = %2\ntopic = %3\n")
                              .arg(broker.Port())
                              .arg(passwordFile, QLatin1String(FacePanel::BASE))
                              .toUtf8();
  const ConfigFolder config(text);
  auto usb = std::make_unique<device::testing::FakeUsbBus>();
  state::ReceiverModel model(
      std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(usb))));
  model.Start();
  {
    const StderrCapture errors;
    chmod(passwordFile.toLocal8Bit().constData(), 0644);
    QVERIFY(mqtt::OpenFace(model, mqtt::PanelFaceSetup()).face == nullptr);
    QCOMPARE(errors.Lines(),
             QStringList{QStringLiteral("qtr57_remote_interface: password_file %1: group or "
                                        "others may read it (chmod 600 it); MQTT stays off")
                             .arg(passwordFile)});
  }
  {
    const StderrCapture errors;
    chmod(passwordFile.toLocal8Bit().constData(), 0600);
    Subscriber watcher(broker, Topic("#"));
    const std::unique_ptr<mqtt::MqttFace> face = mqtt::OpenFace(model, mqtt::PanelFaceSetup()).face;
    QVERIFY(face != nullptr);
    QVERIFY(WaitOnline(watcher));
    QVERIFY(errors.Lines().isEmpty());
  }
}

void MqttFaceTest::theConfiguredFaceRefusesABadFile() {
  const ConfigFolder config("[mqtt]\nhost = 127.0.0.1\ntopic = qtr57/#\n");
  state::ReceiverModel model(std::make_unique<state::UsbAccess>(
      device::SelectorLink::Given(std::make_unique<device::testing::FakeUsbBus>())));
  model.Start();
  const StderrCapture errors;
  QVERIFY(mqtt::OpenFace(model, mqtt::PanelFaceSetup()).face == nullptr);
  QCOMPARE(errors.Lines(),
           QStringList{QStringLiteral("qtr57_remote_interface: %1:3: topic: \"qtr57/#\" holds an "
                                      "MQTT wildcard (+ or #); MQTT stays off")
                           .arg(config.File())});
}

void MqttFaceTest::tlsVerifiesTheBroker() {
  TestBroker broker({true, {}, true});
  broker.Start();
  broker::Settings settings = mqtt_testing::SettingsFor(broker);
  settings.tls = true;
  {
    const StderrCapture errors;
    settings.caFile = broker.OtherCaFile().toStdString();
    FacePanel panel(settings);
    QVERIFY(QTest::qWaitFor([&] { return !errors.Lines().isEmpty(); }, PATIENCE_MS));
    QVERIFY(QTest::qWaitFor(
        [&] { return broker.Log().count(QStringLiteral("New connection")) >= 3; }, PATIENCE_MS));
    const QStringList lines = errors.Lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(
                 PREFIX +
                 QStringLiteral("TLS with the broker at 127.0.0.1:%1 failed").arg(broker.Port())) &&
                 lines[0].contains(QStringLiteral("certificate verify failed")),
             qPrintable(lines[0]));
    QVERIFY(Retained(broker, Topic("#")).isEmpty());
  }
  {
    const StderrCapture errors;
    settings.caFile = broker.CaFile().toStdString();
    Subscriber watcher(broker, Topic("#"));
    FacePanel panel(settings);
    QVERIFY(WaitOnline(watcher));
    Publish(broker, Topic("rx1/set"), "2");
    QVERIFY(watcher.WaitFor(Topic("rx1/state"), "2"));
    QVERIFY(errors.Lines().isEmpty());
  }
}

// 10,000 commands from four clients at once, then one last command per receiver: the last
// commands are what the selector's last byte, the model and the retained states end with, and
// every byte on the way is a whole image (D3 and D7 are never driven). On a broker of its own
// that queues without limit: with mosquitto's default, a busy machine makes the broker drop
// what it holds beyond 1000 messages for the panel or the watcher, the last commands among
// them, which no client can prevent.
void MqttFaceTest::aFloodEndsOnTheLastCommand() {
  const StderrCapture errors;
  TestBroker::Options options;
  options.unlimitedQueues = true;
  TestBroker broker(options);
  broker.Start();
  Subscriber watcher(broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(broker));
  QVERIFY(WaitOnline(watcher));
  const char* words[] = {"manual", "none", "1", "2", "3", "4", "5", "6"};
  std::mt19937 random(57);
  std::vector<std::unique_ptr<QProcess>> clients;
  for (int client = 0; client < 4; ++client) {
    QByteArray lines;
    for (int command = 0; command < 2500; ++command) {
      lines += words[random() % 8];
      lines += '\n';
    }
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral("mosquitto_pub"),
                   broker.ClientArguments()
                       << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-t")
                       << Topic(client % 2 == 0 ? "rx1/set" : "rx2/set") << QStringLiteral("-l"));
    QVERIFY(process->waitForStarted());
    process->write(lines);
    process->closeWriteChannel();
    clients.push_back(std::move(process));
  }
  // The event loop keeps turning: a timer's ticks are counted (and the longest gap shown).
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longestGap = 0;
  int ticks = 0;
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceTick.restart());
    ++ticks;
  });
  ticker.start(10);
  QVERIFY(QTest::qWaitFor(
      [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& process) {
          return process->state() == QProcess::NotRunning;
        });
      },
      120000));
  for (const auto& process : clients) {
    QCOMPARE(process->exitCode(), 0);
  }
  Publish(broker, Topic("rx1/set"), "6");
  Publish(broker, Topic("rx2/set"), "1");
  Sync(broker, errors);
  ticker.stop();
  qInfo("event loop during the flood: %d ticks of 10 ms, longest gap %lld ms", ticks, longestGap);
  QCOMPARE(StateOf(panel, 1), QStringLiteral("6"));
  QCOMPARE(StateOf(panel, 2), QStringLiteral("1"));
  QVERIFY(QTest::qWaitFor([&] { return !panel.Bytes().empty() && panel.Bytes().back() == 0x70; },
                          PATIENCE_MS));
  const std::vector<std::uint8_t> bytes = panel.Bytes();
  QVERIFY(bytes.size() <= 10002);
  for (const std::uint8_t byte : bytes) {
    QVERIFY2((byte & 0x88) == 0, qPrintable(QString::number(byte, 16)));
  }
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "6"));
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), "1"));
  // On a busy machine the states of the flood may still queue behind the broker's window of
  // unacknowledged messages, and an earlier "6" satisfy the watcher: the retained states must
  // end on the last commands, however long the queue takes to drain.
  QMap<QString, QByteArray> retained;
  QVERIFY(QTest::qWaitFor(
      [&] {
        retained = Retained(broker, Topic("+/state"));
        return retained.value(Topic("rx1/state")) == "6" &&
               retained.value(Topic("rx2/state")) == "1";
      },
      PATIENCE_MS));
  QCOMPARE(retained.value(Topic("rx1/state")), QByteArray("6"));
  QCOMPARE(retained.value(Topic("rx2/state")), QByteArray("1"));
  QCOMPARE(errors.Lines().size(), 1);  // the marker's
  qInfo("%zu bytes reached the selector for 10,002 commands", bytes.size());
}

namespace {

const QString NAME = QStringLiteral("qtr57_remote_interface: ");

// Makes `path` what a hostile or careless hand left there.
void MakeHostile(const QString& path, const QString& kind) {
  const QByteArray file = path.toLocal8Bit();
  if (kind == QLatin1String("FIFO")) {
    QVERIFY(mkfifo(file.constData(), 0600) == 0);
  } else if (kind == QLatin1String("/dev/zero")) {
    QVERIFY(symlink("/dev/zero", file.constData()) == 0);
  } else if (kind == QLatin1String("directory")) {
    QVERIFY(QDir().mkpath(path));
  } else if (kind == QLatin1String("64 KiB and one byte")) {
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(64 * 1024 + 1, '#'));
    big.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  } else if (kind == QLatin1String("0602")) {
    std::ofstream(file.toStdString()) << "right horse\n";
    QVERIFY(chmod(file.constData(), 0602) == 0);
  } else if (kind == QLatin1String("empty")) {
    QFile(path).open(QIODevice::WriteOnly);
  } else {
    QCOMPARE(kind, QStringLiteral("missing"));
  }
}

// The protocol level an MQTT CONNECT asks for: 4 for 3.1.1, 5 for 5.
int ProtocolLevel(const QByteArray& connect) {
  if (connect.size() < 10 || static_cast<unsigned char>(connect[0]) != 0x10) {
    return -1;
  }
  qsizetype at = 1;
  while ((static_cast<unsigned char>(connect[at]) & 0x80U) != 0) {
    ++at;
  }
  ++at;  // past the remaining length; then the protocol's name, "MQTT"
  const int nameLength =
      (static_cast<unsigned char>(connect[at]) << 8) | static_cast<unsigned char>(connect[at + 1]);
  return at + 2 + nameLength < connect.size() ? connect[at + 2 + nameLength] : -1;
}

}  // namespace

// With tls = true, whatever ca_file names, the face either stays off with one line or speaks
// TLS from its first byte: never an MQTT CONNECT (0x10) with the password in clear. The
// listener is no broker, so no handshake ever succeeds; it records what each attempt sent.
void MqttFaceTest::tlsNeverSendsPlaintext_data() {
  QTest::addColumn<QString>("ca");
  QTest::addColumn<QString>("refusal");  // empty: the face tries, in TLS
  QTest::newRow("the system's authorities") << QString() << QString();
  QTest::newRow("the broker's CA") << QStringLiteral("broker") << QString();
  QTest::newRow("another CA") << QStringLiteral("other") << QString();
  QTest::newRow("missing") << QStringLiteral("missing")
                           << QStringLiteral("No such file or directory");
  QTest::newRow("a directory") << QStringLiteral("directory")
                               << QStringLiteral("not a regular file");
  QTest::newRow("a FIFO") << QStringLiteral("FIFO") << QStringLiteral("not a regular file");
  QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << QStringLiteral("not a regular file");
}

void MqttFaceTest::tlsNeverSendsPlaintext() {
  QFETCH(QString, ca);
  QFETCH(QString, refusal);
  const StderrCapture errors;
  const TestBroker certificates({true, {}, true});  // its CA files; never started
  QTemporaryDir folder;
  QString caFile;
  if (ca == QLatin1String("broker")) {
    caFile = certificates.CaFile();
  } else if (ca == QLatin1String("other")) {
    caFile = certificates.OtherCaFile();
  } else if (!ca.isEmpty()) {
    caFile = folder.filePath(QStringLiteral("ca.crt"));
    MakeHostile(caFile, ca);
  }
  mqtt_testing::RawListener listener;
  broker::Settings settings = mqtt_testing::SettingsFor(certificates);
  settings.port = listener.Port();
  settings.tls = true;
  settings.caFile = caFile.toStdString();
  settings.username = "panel";
  FacePanel panel(settings, std::string("right horse"));
  if (refusal.isEmpty()) {
    QVERIFY(panel.Face().Started());
    // Two attempts: the first and the one after the refusal.
    QVERIFY(QTest::qWaitFor([&] { return listener.Received().size() >= 2; }, PATIENCE_MS));
  } else {
    QTest::qWait(1000);
    QVERIFY(!panel.Face().Started());
    QCOMPARE(
        errors.Lines(),
        QStringList{NAME + QStringLiteral("ca_file %1: %2; MQTT stays off").arg(caFile, refusal)});
    QCOMPARE(listener.Received().size(), std::size_t(0));
  }
  for (const QByteArray& first : listener.Received()) {
    QVERIFY2(!first.isEmpty() && first[0] == 0x16,  // a TLS handshake record
             qPrintable(QString::fromLatin1(first.toHex())));
    QVERIFY(!first.contains("right horse"));
  }
}

// Every file the face reads opened without waiting, and refused with one line unless it is a
// small regular file (and, for the password, private to its owner): never a frozen start.
// A password handed over by the service manager, with no username to go with it, would only
// earn "not authorised" from the broker: it is refused at once, saying why.
void MqttFaceTest::aGivenPasswordNeedsAUsername() {
  QTemporaryDir folder;
  const QString conf = folder.filePath(QStringLiteral("mqtt.conf"));
  QFile file(conf);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("[mqtt]\nhost = 127.0.0.1\n");
  file.close();
  const StderrCapture errors;
  QCOMPARE(mqtt::CheckFace({{conf.toStdString(), "test/panel", "qtr57-test", "secret"}, {}}),
           broker::Absence::Refused);
  QCOMPARE(errors.Lines(),
           QStringList{NAME + conf +
                       QStringLiteral(": username: a password was given, but no username; MQTT "
                                      "stays off")});
  QVERIFY(!errors.Lines().join(QLatin1Char(' ')).contains(QLatin1String("secret")));
}

void MqttFaceTest::hostileFilesAreRefusedWithOneLine_data() {
  QTest::addColumn<QString>("file");  // mqtt.conf, password_file or ca_file
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("why");  // empty: no face, and no line
  const QString notRegular = QStringLiteral("not a regular file");
  for (const char* file : {"mqtt.conf", "password_file", "ca_file"}) {
    for (const char* kind : {"FIFO", "/dev/zero", "directory"}) {
      QTest::addRow("%s: %s", file, kind) << file << kind << notRegular;
    }
    QTest::addRow("%s: too large", file)
        << file << QStringLiteral("64 KiB and one byte") << QStringLiteral("larger than 64 KiB");
  }
  QTest::newRow("mqtt.conf: missing") << "mqtt.conf"
                                      << "missing" << QString();
  QTest::newRow("password_file: missing")
      << "password_file"
      << "missing" << QStringLiteral("No such file or directory");
  QTest::newRow("password_file: others may write it")
      << "password_file"
      << "0602" << QStringLiteral("group or others may write it (chmod 600 it)");
  QTest::newRow("ca_file: missing") << "ca_file"
                                    << "missing" << QStringLiteral("No such file or directory");
}

void MqttFaceTest::hostileFilesAreRefusedWithOneLine() {
  QFETCH(QString, file);
  QFETCH(QString, kind);
  QFETCH(QString, why);
  QTemporaryDir folder;
  const QString conf = folder.filePath(QStringLiteral("mqtt.conf"));
  const QString password = folder.filePath(QStringLiteral("password"));
  const QString ca = folder.filePath(QStringLiteral("ca.crt"));
  std::ofstream(password.toStdString()) << "right horse\n";
  chmod(password.toLocal8Bit().constData(), 0600);
  std::ofstream(ca.toStdString()) << "not checked before the connect\n";
  const QString target = file == QLatin1String("mqtt.conf")       ? conf
                         : file == QLatin1String("password_file") ? password
                                                                  : ca;
  QFile::remove(target);
  if (file != QLatin1String("mqtt.conf")) {
    std::ofstream(conf.toStdString())
        << QStringLiteral(
               "[mqtt]\nhost = 127.0.0.1\nport = %1\ntls = true\nca_file = %2\n"
               "username = panel\npassword_file = %3\n")
               .arg(mqtt_testing::FreePort())
               .arg(ca, password)
               .toStdString();
  }
  MakeHostile(target, kind);
  const mqtt::FaceSetup setup{{conf.toStdString(), "test/panel", "qtr57-test", std::nullopt}, {}};
  {
    // The check a service makes before it touches USB tells the same, in the same one line.
    const StderrCapture checking;
    QCOMPARE(mqtt::CheckFace(setup),
             why.isEmpty() ? broker::Absence::NotConfigured : broker::Absence::Refused);
    QCOMPARE(checking.Lines().size(), why.isEmpty() ? 0 : 1);
  }
  state::ReceiverModel model(std::make_unique<state::UsbAccess>(
      device::SelectorLink::Given(std::make_unique<device::testing::FakeUsbBus>())));
  model.Start();
  const StderrCapture errors;
  QElapsedTimer opening;
  opening.start();
  const mqtt::OpenedFace opened = mqtt::OpenFace(model, setup);
  QVERIFY2(opening.elapsed() < 5000, "opening the face waited on a file");
  QVERIFY(opened.face == nullptr);
  if (why.isEmpty()) {
    QCOMPARE(opened.absence, broker::Absence::NotConfigured);
    QVERIFY(errors.Lines().isEmpty());
    return;
  }
  QCOMPARE(opened.absence, broker::Absence::Refused);
  const QString label = file == QLatin1String("mqtt.conf") ? QString() : file + QLatin1Char(' ');
  QCOMPARE(errors.Lines(), QStringList{NAME + label + target + QStringLiteral(": ") + why +
                                       QStringLiteral("; MQTT stays off")});
}

// A face whose topic changed clears the discovery configs it left under the old node id, and
// remembers only the new ones.
void MqttFaceTest::aChangedTopicClearsTheOldConfigs() {
  TestBroker broker;
  broker.Start();
  QTemporaryDir state;
  mqtt::FaceTuning tuning = mqtt_testing::QuickTuning();
  tuning.stateFolder = state.path().toStdString();
  broker::Settings settings = mqtt_testing::SettingsFor(broker);
  const QString config = QStringLiteral("homeassistant/select/%1/rx%2/config");
  settings.topic = "test/old";
  {
    Subscriber watcher(broker, QStringLiteral("homeassistant/#"));
    FacePanel old(settings, std::nullopt, true, tuning);
    QVERIFY(QTest::qWaitFor([&] { return !watcher.Latest(config.arg("test_old", "2")).isEmpty(); },
                            PATIENCE_MS));
    QVERIFY(old.Close());
  }
  settings.topic = "test/new.one";
  FacePanel now(settings, std::nullopt, true, tuning);
  // The '.' makes the node id carry the topic's hash: "test_new_one" could be another topic's.
  const QString node = QStringLiteral("test_new_one_c9c1c8a756f7");
  const QStringList expected{config.arg(node, "1"), config.arg(node, "2")};
  QVERIFY(QTest::qWaitFor(
      [&] { return Retained(broker, QStringLiteral("homeassistant/#")).keys() == expected; },
      PATIENCE_MS));
  QFile remembered(state.filePath(QStringLiteral("mqtt-discovery")));
  QVERIFY(QTest::qWaitFor(
      [&] {
        remembered.open(QIODevice::ReadOnly);
        const QByteArray text = remembered.readAll();
        remembered.close();
        return text == (expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
      },
      PATIENCE_MS));
  QCOMPARE(remembered.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadUser | QFileDevice::WriteUser),
           QFileDevice::Permissions());
}

// Two faces with one client id kick each other off the broker: each loss soon after a connect
// makes the next wait longer, as when the broker cannot be reached, and the face says what is
// going on once.
void MqttFaceTest::aBrokerThatKeepsDroppingIsAskedLessOften() {
  const StderrCapture errors;
  TestBroker broker;
  broker.Start();
  mqtt::FaceTuning tuning = mqtt_testing::QuickTuning();
  tuning.retry.longest = std::chrono::minutes(1);
  const broker::Settings settings = mqtt_testing::SettingsFor(broker);
  Subscriber watcher(broker, QStringLiteral("homeassistant/#"));
  {
    FacePanel first(settings, std::nullopt, true, tuning);
    FacePanel second(settings, std::nullopt, true, tuning);
    QTest::qWait(6000);
  }
  const qsizetype connects = broker.Log().count(QStringLiteral(" as qtr57-test "));
  // Each face waits 0.1, 0.2, 0.4 ... 3.2 s: some 7 connects each in 6 s. Starting again from
  // 0.1 s after every loss, they made well over a hundred.
  QVERIFY2(connects >= 4 && connects <= 24, qPrintable(QString::number(connects)));
  const QStringList dropping = errors.LinesWith(QStringLiteral("keeps dropping this connection"));
  QVERIFY2(!dropping.isEmpty() && dropping.size() <= 2, qPrintable(errors.Lines().join('\n')));
  QVERIFY(dropping[0].contains(QStringLiteral("client_id \"qtr57-test\"")));
  QVERIFY(dropping[0].contains(QStringLiteral("max_packet_size")));
  QVERIFY2(errors.Lines().size() <= 6, qPrintable(errors.Lines().join('\n')));
  // Discovery configs are published once per connect, not every second.
  QVERIFY(watcher.Count(QStringLiteral("homeassistant/select/test_panel/rx1/config")) <= connects);
}

// 10,000 bad commands, the first a megabyte with a terminal's escape sequence: three lines quote
// the first three, escaped and cut short, and the rest are counted in summaries.
void MqttFaceTest::aFloodOfBadCommandsIsSummedUp() {
  const StderrCapture errors;
  TestBroker::Options options;
  options.unlimitedQueues = true;
  TestBroker broker(options);
  broker.Start();
  mqtt::FaceTuning tuning = mqtt_testing::QuickTuning();
  tuning.badInputSummary = std::chrono::milliseconds(500);
  Subscriber watcher(broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(broker), std::nullopt, true, tuning);
  QVERIFY(WaitOnline(watcher));
  Publish(broker, Topic("rx1/set"), "\x1b[2J" + QByteArray(1 << 20, 'x'));
  QByteArray lines;
  for (int command = 1; command < 10000; ++command) {
    lines += "bad\x1b[31m" + QByteArray::number(command) + '\n';
  }
  QCOMPARE(mqtt_testing::RunClient(QStringLiteral("mosquitto_pub"),
                                   broker.ClientArguments()
                                       << QStringLiteral("-q") << QStringLiteral("1")
                                       << QStringLiteral("-t") << Topic("rx1/set")
                                       << QStringLiteral("-l"),
                                   lines),
           0);
  Publish(broker, Topic("rx1/set"), "4");
  QVERIFY(watcher.WaitFor(Topic("rx1/state"), "4"));
  const QRegularExpression summary(QStringLiteral("(ignored|dropped) ([0-9,]+) (more bad )?comm"));
  auto counted = [&] {
    long long sum = 0;
    for (const QString& line : errors.Lines()) {
      const QRegularExpressionMatch match = summary.match(line);
      if (match.hasMatch()) {
        sum += match.captured(2).remove(QLatin1Char(',')).toLongLong();
      }
    }
    return sum;
  };
  QVERIFY2(QTest::qWaitFor([&] { return counted() >= 9997; }, PATIENCE_MS),
           qPrintable(QString::number(counted())));
  QTest::qWait(1200);  // room for a line too many
  QCOMPARE(counted(), 9997LL);
  const QStringList quoted = errors.LinesWith(QStringLiteral(": ignored \""));
  QCOMPARE(quoted.size(), 3);
  QCOMPARE(quoted[0], PREFIX + Topic("rx1/set") + QStringLiteral(": ignored \"\\x1b[2J") +
                          QString(28, QLatin1Char('x')) +
                          QStringLiteral("\"... (1048580 bytes): not manual, none or 1 to 6"));
  QCOMPARE(quoted[1],
           PREFIX + Topic("rx1/set") +
               QStringLiteral(": ignored \"bad\\x1b[31m1\": not manual, none or 1 to 6"));
  for (const QString& line : errors.Lines()) {
    QVERIFY(!line.contains(QLatin1Char('\x1b')));
    QVERIFY(line.size() < 300);
  }
  // A summary per period while the flood lasts, not a line per command.
  QVERIFY2(errors.Lines().size() <= 3 + 30, qPrintable(QString::number(errors.Lines().size())));
  QCOMPARE(BytesOnceWritten(panel, QByteArray("\x12")), QByteArray("\x12"));  // RX1 on channel 4
}

// A command published retained while the face is connected is shown as retained (MQTT 5, the
// subscription keeps the retain flag as published) and refused like a stored one.
void MqttFaceTest::aRetainedCommandSentWhileConnectedIsRefused() {
  const StderrCapture errors;
  TestBroker broker;
  broker.Start();
  Subscriber watcher(broker, Topic("#"));
  FacePanel panel(mqtt_testing::SettingsFor(broker));
  QVERIFY(WaitOnline(watcher));
  Publish(broker, Topic("rx1/set"), "3", true);
  QVERIFY(QTest::qWaitFor([&] { return !errors.LinesWith(QStringLiteral("retained")).isEmpty(); },
                          PATIENCE_MS));
  Publish(broker, Topic("rx2/set"), "5");
  QVERIFY(watcher.WaitFor(Topic("rx2/state"), "5"));
  QCOMPARE(errors.Lines(),
           QStringList{PREFIX + Topic("rx1/set") +
                       QStringLiteral(": ignored the retained command \"3\": a stored command "
                                      "never switches the selector")});
  QCOMPARE(BytesOnceWritten(panel, QByteArray("\x20")), QByteArray("\x20"));
  QCOMPARE(StateOf(panel, 1), QStringLiteral("manual"));
}

// A broker of MQTT 3.1.1 answers the face's MQTT 5 CONNECT with "unacceptable protocol
// version": the face asks again at once in 3.1.1, and says what that costs.
void MqttFaceTest::aBrokerOfMqtt311IsSpokenTo() {
  const StderrCapture errors;
  mqtt_testing::RawListener listener(QByteArray("\x20\x02\x00\x01", 4));
  const TestBroker unused;
  broker::Settings settings = mqtt_testing::SettingsFor(unused);
  settings.port = listener.Port();
  FacePanel panel(settings);
  QVERIFY(QTest::qWaitFor([&] { return listener.Received().size() >= 2; }, PATIENCE_MS));
  const std::vector<QByteArray> received = listener.Received();
  QCOMPARE(ProtocolLevel(received[0]), 5);
  QCOMPARE(ProtocolLevel(received[1]), 4);
  QCOMPARE(errors.LinesWith(QStringLiteral("speaks MQTT 3.1.1, not 5")).size(), 1);
}

QTEST_GUILESS_MAIN(MqttFaceTest)
#include "mqtt_face_test.moc"
