// Connections let go of while their connects hang: each is freed, its socket and thread gone,
// once the attempt ends, rather than kept for the life of the process.

#include <QtTest>

#include <dirent.h>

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

QTEST_GUILESS_MAIN(LetGoTest)
#include "let_go_test.moc"
