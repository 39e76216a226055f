// Connections let go of while their connects hang: each is freed, its socket and thread gone,
// once the attempt ends, rather than kept for the life of the process.

#include <QtTest>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_connection.h"
#include "broker/let_go.h"
#include "stderr_capture.h"
#include "test_broker.h"

using mqtt_testing::HangingPort;
using mqtt_testing::StderrCapture;

namespace {

// How many entries a /proc folder holds (open descriptors, threads).
int Entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

struct Counts {
  int descriptors = 0;
  int threads = 0;
};

Counts Now() {
  // Less the descriptor opendir holds while listing /proc/self/fd.
  return {Entries("/proc/self/fd") - 1, Entries("/proc/self/task")};
}

std::unique_ptr<broker::BrokerConnection> Connection(int port) {
  broker::Settings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.topic = "qtr57/let-go";
  settings.clientId = "qtr57-let-go";
  broker::ClientRole role;
  role.willTopic = "qtr57/let-go/availability";
  role.willPayload = "offline";
  return std::make_unique<broker::BrokerConnection>(
      broker::BrokerAccount{settings, std::nullopt, {}}, role, std::make_shared<broker::Inbox>());
}

}  // namespace

class LetGoTest : public QObject {
  Q_OBJECT

 private slots:
  void connectionsLetGoOfAreFreedWhenTheirAttemptsEnd();
  void fewConnectionsLetGoOfHangAtOnce();
};

void LetGoTest::connectionsLetGoOfAreFreedWhenTheirAttemptsEnd() {
  constexpr int CONNECTIONS = 20;
  const StderrCapture errors;
  {
    // The library loaded and set up once, as by the first connection of a program, before the
    // counting starts.
    auto first = Connection(1);
    QVERIFY(first->Ready());
  }
  const Counts before = Now();
  std::optional<HangingPort> hanging(std::in_place);
  const int port = hanging->Port();
  int letGo = 0;
  for (int made = 0; made < CONNECTIONS; ++made) {
    auto connection = Connection(port);
    QVERIFY(connection->Ready());
    connection->Start();
    // Its thread is in the connect that hangs before it is asked to stop.
    QTRY_VERIFY_WITH_TIMEOUT(Now().threads > before.threads + letGo, 10000);
    QTest::qWait(50);
    if (!broker::StopOrLetGo(connection, std::chrono::milliseconds(1))) {
      QVERIFY(!connection);
      ++letGo;
    }
  }
  QVERIFY2(letGo > 0, "no connection outlasted its stop: none was let go of");
  QVERIFY(Now().threads > before.threads);
  // The listener gone, each attempt is refused at its next try and its thread ends.
  hanging.reset();
  QTRY_VERIFY_WITH_TIMEOUT(Now().threads == before.threads, 120000);
  QTRY_COMPARE_WITH_TIMEOUT(Now().descriptors, before.descriptors, 10000);
}

// As reloads do: each connection given up on for a new one. Past a few still hanging, a new
// connection waits before its connect (said once), and so is stopped rather than let go of: the
// hanging ones stay few, whatever the number made.
void LetGoTest::fewConnectionsLetGoOfHangAtOnce() {
  constexpr int CONNECTIONS = 60;
  const StderrCapture errors;
  const Counts before = Now();
  std::optional<HangingPort> hanging(std::in_place);
  const int port = hanging->Port();
  int letGo = 0;
  int stopped = 0;
  Counts most = before;
  for (int made = 0; made < CONNECTIONS; ++made) {
    auto connection = Connection(port);
    QVERIFY(connection->Ready());
    connection->Start();
    QTRY_VERIFY_WITH_TIMEOUT(Now().threads > before.threads + letGo, 10000);
    QTest::qWait(20);
    const Counts now = Now();
    most = {std::max(most.descriptors, now.descriptors), std::max(most.threads, now.threads)};
    if (broker::StopOrLetGo(connection, std::chrono::milliseconds(250))) {
      ++stopped;
    } else {
      ++letGo;
    }
  }
  QVERIFY2(letGo > 0, "no connect hung: the test shows nothing");
  QVERIFY2(stopped > CONNECTIONS / 2, qPrintable(QString::number(stopped)));
  QVERIFY2(most.threads - before.threads < CONNECTIONS / 2,
           qPrintable(QString::number(most.threads)));
  QVERIFY2(most.descriptors - before.descriptors < CONNECTIONS * 3 / 2,
           qPrintable(QString::number(most.descriptors)));
  QCOMPARE(errors.LinesWith(QStringLiteral("waits until one of them ends")).size(), 1);
  // One made now waits too; once the hanging connects end, its own goes (refused: nothing listens
  // there any more).
  auto last = Connection(port);
  last->Start();
  hanging.reset();
  const QString refused =
      QStringLiteral("cannot reach the broker at 127.0.0.1:%1 (Connection refused)").arg(port);
  QTRY_VERIFY_WITH_TIMEOUT(!errors.LinesWith(refused).isEmpty(), 120000);
  QVERIFY(broker::StopOrLetGo(last, std::chrono::milliseconds(5000)));
  last.reset();
  QTRY_VERIFY_WITH_TIMEOUT(Now().threads == before.threads, 120000);
  QTRY_COMPARE_WITH_TIMEOUT(Now().descriptors, before.descriptors, 10000);
}

QTEST_GUILESS_MAIN(LetGoTest)
#include "let_go_test.moc"
