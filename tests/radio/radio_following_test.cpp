// Receivers that follow radios served by real rigctld daemons (Hamlib's dummy rig, -m 1), their
// frequencies set by rigctl as another program sets them, the selector a fake USB bus: one byte
// per band change and none within a band, a change by hand paused and kept, Follow applying the
// band, and a rigctld killed, hung, talking nonsense and restarted: one line each, the model's
// thread never held, following resumed by itself.

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <memory>

#include "fake_usb_bus.h"
#include "radio/following.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"

using device::testing::FakeUsbBus;
using state::Following;

namespace {

using namespace std::chrono_literals;

// Quick enough for a test, and a Hamlib timeout far longer than any answer of the dummy rig.
const radio::PollTuning TUNING{100ms, 1500ms, 200ms, 400ms};
constexpr int PATIENCE_MS = 15000;

int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0: the kernel picks one nothing listens on.
  const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(probe);
  return found ? ntohs(address.sin_port) : 0;
}

QString Rig(int port) {
  return QStringLiteral("127.0.0.1:%1").arg(port);
}

// rigctld, or a broken stand-in, on its own port.
class Daemon {
 public:
  explicit Daemon(int port) : m_port(port) {}
  ~Daemon() { Stop(); }

  bool StartRigctld() {
    m_process.start(QStringLiteral(RIGCTLD),
                    {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-T"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QString::number(m_port)});
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Ask({QStringLiteral("f")})) {
        return true;
      }
      QTest::qWait(100);
    }
    return false;
  }
  bool StartBroken(const char* mode) {
    m_process.start(QStringLiteral(PYTHON3), {QStringLiteral(BROKEN_RIGCTLD),
                                              QString::fromLatin1(mode), QString::number(m_port)});
    return m_process.waitForReadyRead(PATIENCE_MS);
  }
  // As another program sets the radio's frequency.
  bool SetFrequency(qint64 hertz) { return Ask({QStringLiteral("F"), QString::number(hertz)}); }
  // Hung: the kernel still accepts connections, nothing answers them.
  void Freeze(bool frozen) {
    kill(static_cast<pid_t>(m_process.processId()), frozen ? SIGSTOP : SIGCONT);
  }
  void Stop() {
    if (m_process.state() != QProcess::NotRunning) {
      Freeze(false);
      m_process.kill();
      m_process.waitForFinished(PATIENCE_MS);
    }
  }

 private:
  bool Ask(const QStringList& command) {
    QProcess rigctl;
    rigctl.start(QStringLiteral(RIGCTL), QStringList{QStringLiteral("-m"), QStringLiteral("2"),
                                                     QStringLiteral("-r"), Rig(m_port)} +
                                             command);
    return rigctl.waitForFinished(PATIENCE_MS) && rigctl.exitStatus() == QProcess::NormalExit &&
           rigctl.exitCode() == 0;
  }

  int m_port;
  QProcess m_process;
};

// Standard error, where the lines go, kept in a file while the test runs.
class CapturedLines {
 public:
  CapturedLines() : m_path(m_folder.filePath(QStringLiteral("stderr"))) {
    std::fflush(stderr);
    m_saved = dup(2);
    const int file = open(m_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
  }
  ~CapturedLines() {
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    const QString text = Text();
    if (!text.isEmpty()) {
      qInfo().noquote() << text;
    }
  }
  QString Text() const {
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  int Count(const QString& part) const { return static_cast<int>(Text().count(part)); }

 private:
  QTemporaryDir m_folder;
  QString m_path;
  int m_saved = -1;
};

radio::FollowSetup Setup(int port, std::initializer_list<selection::BandRange> ranges) {
  radio::FollowSetup setup;
  setup.rig.path = Rig(port).toStdString();
  for (const selection::BandRange& range : ranges) {
    setup.plan.Add(range);
  }
  return setup;
}

// RX1 on channel 3, RX2 on channel 1, both under remote control.
struct Selector {
  FakeUsbBus* usb = nullptr;
  std::unique_ptr<state::ReceiverModel> model;

  Selector() {
    auto bus = std::make_unique<FakeUsbBus>();
    usb = bus.get();
    usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
    usb->chips[0].lines = 0x64;
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
  }
  std::size_t Bytes() const { return usb->BytesWritten().size(); }
};

// Several polls: a change the radio made would have been seen by now.
void SeveralPolls() {
  QTest::qWait(static_cast<int>(TUNING.interval.count()) * 6);
}

}  // namespace

class RadioFollowingTest : public QObject {
  Q_OBJECT

 private slots:
  void twoReceiversFollowTwoRadios();
  void aChangeByHandPausesUntilFollowedAgain();
  void aRadioThatFailsIsToldOnceAndFoundAgain();
};

void RadioFollowingTest::twoReceiversFollowTwoRadios() {
  const int firstPort = FreePort();
  const int secondPort = FreePort();
  Daemon first(firstPort);
  Daemon second(secondPort);
  QVERIFY(first.StartRigctld());
  QVERIFY(second.StartRigctld());
  // The dummy starts on 145 MHz: outside every range, so nothing moves at the start.
  Selector selector;
  radio::FollowingConfig config;
  config.receivers[0] = Setup(
      firstPort, {{3500000, 4000000, 2, 1}, {7000000, 7300000, 3, 2}, {14000000, 14350000, 4, 3}});
  config.receivers[1] = Setup(secondPort, {{7000000, 7300000, 5, 1}, {14000000, 14350000, 6, 2}});
  radio::Following following(*selector.model, config, TUNING);
  QCOMPARE(selector.model->FollowingOf(1), Following::On);
  QCOMPARE(selector.model->FollowingOf(2), Following::On);
  SeveralPolls();
  QCOMPARE(selector.Bytes(), 0U);

  // RX1's radio into each range in turn: one byte each; within a range and outside, none.
  const struct {
    qint64 hertz;
    int channel;
    std::size_t bytes;
  } steps[] = {{14074000, 4, 1}, {14200000, 4, 1}, {3573000, 2, 2}, {10136000, 2, 2},
               {7074000, 3, 3},  {7000000, 3, 3},  {7300000, 3, 3}, {14349999, 4, 4}};
  for (const auto& step : steps) {
    QVERIFY(first.SetFrequency(step.hertz));
    QTRY_COMPARE_WITH_TIMEOUT(selector.model->Receivers().Channel(1), step.channel, PATIENCE_MS);
    SeveralPolls();
    QCOMPARE(selector.Bytes(), step.bytes);
    QCOMPARE(selector.usb->BytesWritten().back(), selector.model->Receivers().PortImage());
  }
  // RX2's radio moves RX2 alone, by its own plan.
  QVERIFY(second.SetFrequency(7074000));
  QTRY_COMPARE_WITH_TIMEOUT(selector.model->Receivers().Channel(2), 5, PATIENCE_MS);
  QVERIFY(second.SetFrequency(14074000));
  QTRY_COMPARE_WITH_TIMEOUT(selector.model->Receivers().Channel(2), 6, PATIENCE_MS);
  SeveralPolls();
  QCOMPARE(selector.Bytes(), 6U);
  QCOMPARE(selector.model->Receivers().Channel(1), 4);
  QVERIFY(following.Stop(5s));
}

void RadioFollowingTest::aChangeByHandPausesUntilFollowedAgain() {
  const int port = FreePort();
  Daemon daemon(port);
  QVERIFY(daemon.StartRigctld());
  QVERIFY(daemon.SetFrequency(14074000));
  Selector selector;
  radio::FollowingConfig config;
  config.receivers[0] = Setup(port, {{7000000, 7300000, 3, 1}, {14000000, 14350000, 4, 2}});
  radio::Following following(*selector.model, config, TUNING);
  // The first answer puts RX1 on its band.
  QTRY_COMPARE_WITH_TIMEOUT(selector.model->Receivers().Channel(1), 4, PATIENCE_MS);
  QCOMPARE(selector.Bytes(), 1U);

  // A click: paused, and kept while the radio changes band.
  QVERIFY(selector.model->ClickSlot(1, 0));
  QCOMPARE(selector.model->FollowingOf(1), Following::Paused);
  QVERIFY(daemon.SetFrequency(7074000));
  SeveralPolls();
  QCOMPARE(selector.model->Receivers().Channel(1), 1);
  QCOMPARE(selector.model->FollowingOf(1), Following::Paused);
  QCOMPARE(selector.Bytes(), 2U);

  // On again: the band the radio is in now, one byte.
  QVERIFY(selector.model->Follow(1));
  QCOMPARE(selector.model->Receivers().Channel(1), 3);
  SeveralPolls();
  QCOMPARE(selector.Bytes(), 3U);
  QCOMPARE(selector.model->FollowingOf(1), Following::On);
  QVERIFY(following.Stop(5s));
}

void RadioFollowingTest::aRadioThatFailsIsToldOnceAndFoundAgain() {
  const int port = FreePort();
  auto daemon = std::make_unique<Daemon>(port);
  QVERIFY(daemon->StartRigctld());
  QVERIFY(daemon->SetFrequency(7074000));
  Selector selector;
  radio::FollowingConfig config;
  config.receivers[0] = Setup(port, {{7000000, 7300000, 3, 1}, {14000000, 14350000, 4, 2}});
  // RX2's "rigctld" talks nonsense from the start.
  const int nonsensePort = FreePort();
  Daemon nonsense(nonsensePort);
  QVERIFY(nonsense.StartBroken("nonsense"));
  config.receivers[1] = Setup(nonsensePort, {{1000000, 30000000, 6, 1}});
  CapturedLines lines;
  radio::Following following(*selector.model, config, TUNING);
  QTRY_VERIFY_WITH_TIMEOUT(lines.Count(QStringLiteral("follows rigctld at")) == 1, PATIENCE_MS);

  // The model's thread keeps turning whatever the radio does: the longest gap between ticks of
  // a 10 ms timer stays well below one Hamlib timeout.
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longestGap = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  ticks.start(10);

  const QString lost = QStringLiteral("RX1: rigctld at %1 out of reach").arg(Rig(port));
  const QString back = QStringLiteral("again: following");
  enum class Failure { Killed, Hung, Nonsense };
  int losses = 0;
  for (const Failure failure : {Failure::Killed, Failure::Hung, Failure::Nonsense}) {
    const char* name = failure == Failure::Killed ? "killed"
                       : failure == Failure::Hung ? "hung"
                                                  : "nonsense";
    const std::size_t bytesBefore = selector.Bytes();
    std::unique_ptr<Daemon> broken;
    if (failure == Failure::Hung) {
      daemon->Freeze(true);
    } else {
      daemon.reset();
    }
    if (failure == Failure::Nonsense) {
      broken = std::make_unique<Daemon>(port);
      QVERIFY(broken->StartBroken("nonsense"));
    }
    ++losses;
    QTRY_VERIFY2_WITH_TIMEOUT(selector.model->FollowingOf(1) == Following::OutOfReach, name,
                              PATIENCE_MS);
    // Retried for a while: still one line.
    QTest::qWait(static_cast<int>(TUNING.longestRetry.count()) * 4);
    QVERIFY2(lines.Count(lost) == losses, qPrintable(lines.Text()));
    QCOMPARE(selector.model->Receivers().Channel(1), 3);
    QCOMPARE(selector.Bytes(), bytesBefore);
    // The model still takes a change at once.
    QVERIFY(selector.model->SetRxChannel(2, 2 + losses));

    // rigctld back (restarted, its dummy on 145 MHz again): found by itself, and followed.
    if (failure == Failure::Hung) {
      daemon->Freeze(false);
    } else {
      broken.reset();
      daemon = std::make_unique<Daemon>(port);
      QVERIFY(daemon->StartRigctld());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(selector.model->FollowingOf(1) == Following::On, name, PATIENCE_MS);
    QVERIFY(daemon->SetFrequency(7100000));
    SeveralPolls();
    QVERIFY2(lines.Count(back) == losses, qPrintable(lines.Text()));
  }
  QVERIFY(daemon->SetFrequency(14100000));
  QTRY_COMPARE_WITH_TIMEOUT(selector.model->Receivers().Channel(1), 4, PATIENCE_MS);
  // Nonsense all along: one line, and RX2 moved only by hand.
  QVERIFY2(
      lines.Count(QStringLiteral("RX2: rigctld at %1 out of reach").arg(Rig(nonsensePort))) == 1,
      qPrintable(lines.Text()));
  QCOMPARE(selector.model->Receivers().Channel(2), 5);
  QVERIFY2(longestGap < TUNING.timeout.count() * 2 / 3,
           qPrintable(QStringLiteral("the model's thread stood still for %1 ms").arg(longestGap)));
  QVERIFY(following.Stop(5s));
}

QTEST_GUILESS_MAIN(RadioFollowingTest)
#include "radio_following_test.moc"
