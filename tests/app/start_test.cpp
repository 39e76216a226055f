// What is settled beside Qt's start: whether a display is certain before Qt opens one, and that
// USB is asked for only by the session's one panel once there is a display, on a real bus.

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/display_gate.h"
#include "app/display_probe.h"
#include "app/panel.h"
#include "bus/bus_names.h"
#include "bus/single_instance.h"
#include "program.h"

namespace {

using namespace std::chrono_literals;

// Checks how the panel judges, from the environment and the arguments, whether a display will be
// there, and how that judgement holds USB back. The data functions describe a desktop as rows; the
// test functions build it from environment variables and, where a compositor should answer, a
// listening Unix socket, then ask the code under test. The gate test puts its waiter on a second
// thread, so the order of release and checks matters there. The last test needs a session bus,
// because it takes the panel's name first and then starts a panel against it.
constexpr auto PATIENCE = 20s;
const QString APP_ID = QStringLiteral(QTR57_APP_ID);

// Sets environment variables for a test's lifetime, then puts back what was there.
class Environment {
 public:
  // Saves the old value before writing the new one, so the destructor can undo it; returning the
  // object lets calls be chained. The name is kept as a pointer and must outlive the object, as
  // string literals do.
  Environment& Set(const char* variable, const std::optional<QByteArray>& value) {
    // qgetenv gives an empty array for an unset variable too, so the separate question keeps unset
    // and empty apart for the way back.
    m_before.emplace_back(variable, qEnvironmentVariableIsSet(variable)
                                        ? std::optional<QByteArray>(qgetenv(variable))
                                        : std::nullopt);
    Apply(variable, value);
    return *this;
  }
  ~Environment() {
    // Last set, first put back: a variable set twice gets its first value back.
    std::for_each(m_before.rbegin(), m_before.rend(),
                  [](const auto& before) { Apply(before.first, before.second); });
  }

 private:
  static void Apply(const char* variable, const std::optional<QByteArray>& value) {
    if (value) {
      qputenv(variable, *value);
    } else {
      qunsetenv(variable);
    }
  }
  std::vector<std::pair<const char*, std::optional<QByteArray>>> m_before;
};

// A compositor's socket that accepts connections and never speaks: all a probe may ask of it.
class ListeningSocket {
 public:
  // Connecting to a listening Unix socket succeeds without accept being called, as long as the
  // queue has room, so no thread has to serve it.
  explicit ListeningSocket(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied into zeroed memory, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Each step runs only if the one before it worked; a failure leaves Listening() false for the
    // test to check.
    m_listening = m_fd >= 0 &&
                  bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  listen(m_fd, 4) == 0;
  }
  ~ListeningSocket() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  // A copy would close the same descriptor a second time.
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool Listening() const { return m_listening; }

 private:
  int m_fd;
  bool m_listening = false;
};

std::vector<std::string> Arguments(std::initializer_list<const char*> options) {
  std::vector<std::string> arguments{"qtr57_remote_interface"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

}  // namespace

// Qt Test stores table columns through the metatype system, which has to know these types; the
// macro belongs at global scope.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class PanelStartTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls the slot ending in _data first and then runs the slot without the ending once
  // for each row.
  void platformsQtWillTry_data();
  void platformsQtWillTry();
  void waylandSocketIsFoundAsTheClientLibraryFindsIt_data();
  void waylandSocketIsFoundAsTheClientLibraryFindsIt();
  void displayIsCertainOnlyWhenItsServerAnswers_data();
  void displayIsCertainOnlyWhenItsServerAnswers();
  void usbWaitsForADisplay_data();
  void usbWaitsForADisplay();
  void secondPanelNeverGetsUsb();
};

void PanelStartTest::platformsQtWillTry_data() {
  QTest::addColumn<std::optional<QByteArray>>("variable");
  QTest::addColumn<std::vector<std::string>>("arguments");
  QTest::addColumn<std::vector<std::string>>("candidates");
  using List = std::vector<std::string>;
  QTest::newRow("none named") << std::optional<QByteArray>() << Arguments({})
                              << List{"wayland", "xcb"};
  QTest::newRow("variable") << std::optional<QByteArray>("xcb") << Arguments({}) << List{"xcb"};
  // The semicolon separates platforms, and what follows a colon is dropped:
  // "wayland-egl:foo=1;xcb" gives wayland-egl and xcb.
  QTest::newRow("list with options") << std::optional<QByteArray>("wayland-egl:foo=1;xcb")
                                     << Arguments({}) << List{"wayland-egl", "xcb"};
  QTest::newRow("option over variable")
      << std::optional<QByteArray>("xcb") << Arguments({"-platform", "offscreen"})
      << List{"offscreen"};
  QTest::newRow("double-dash option")
      << std::optional<QByteArray>() << Arguments({"--platform", "wayland"}) << List{"wayland"};
  // With nothing after it the option names no platform, so the variable still decides.
  QTest::newRow("option without a value")
      << std::optional<QByteArray>("xcb") << Arguments({"-platform"}) << List{"xcb"};
}

void PanelStartTest::platformsQtWillTry() {
  QFETCH(std::optional<QByteArray>, variable);
  QFETCH(std::vector<std::string>, arguments);
  QFETCH(std::vector<std::string>, candidates);
  Environment environment;
  environment.Set("QT_QPA_PLATFORM", variable);
  QCOMPARE(app::PlatformCandidates(arguments), candidates);
}

// A plain name is joined to the runtime directory, an absolute path stands alone, and a name
// without a directory gives an empty path.
void PanelStartTest::waylandSocketIsFoundAsTheClientLibraryFindsIt_data() {
  QTest::addColumn<std::optional<QByteArray>>("display");
  QTest::addColumn<std::optional<QByteArray>>("runtimeDirectory");
  QTest::addColumn<QString>("path");
  QTest::newRow("name") << std::optional<QByteArray>("wayland-1")
                        << std::optional<QByteArray>("/run/user/1000")
                        << "/run/user/1000/wayland-1";
  QTest::newRow("default name") << std::optional<QByteArray>()
                                << std::optional<QByteArray>("/run/user/1000")
                                << "/run/user/1000/wayland-0";
  QTest::newRow("path") << std::optional<QByteArray>("/tmp/compositor")
                        << std::optional<QByteArray>() << "/tmp/compositor";
  QTest::newRow("no runtime directory")
      << std::optional<QByteArray>("wayland-1") << std::optional<QByteArray>() << "";
}

void PanelStartTest::waylandSocketIsFoundAsTheClientLibraryFindsIt() {
  QFETCH(std::optional<QByteArray>, display);
  QFETCH(std::optional<QByteArray>, runtimeDirectory);
  QFETCH(QString, path);
  Environment environment;
  // Both are set in each row, even to nothing, so the values of the session running the test
  // cannot leak in.
  environment.Set("WAYLAND_DISPLAY", display).Set("XDG_RUNTIME_DIR", runtimeDirectory);
  QCOMPARE(QString::fromStdString(app::WaylandSocketPath()), path);
}

void PanelStartTest::displayIsCertainOnlyWhenItsServerAnswers_data() {
  QTest::addColumn<QByteArray>("platform");
  QTest::addColumn<bool>("compositorListens");
  QTest::addColumn<std::optional<QByteArray>>("waylandSocket");
  QTest::addColumn<bool>("certain");
  const std::optional<QByteArray> none;
  QTest::newRow("offscreen needs no display") << QByteArray("offscreen") << false << none << true;
  QTest::newRow("compositor listening") << QByteArray("wayland") << true << none << true;
  QTest::newRow("no compositor") << QByteArray("wayland") << false << none << false;
  QTest::newRow("X server unreachable") << QByteArray("xcb") << true << none << false;
  // One candidate that answers is enough, even after one that does not.
  QTest::newRow("unreachable X server, then a compositor")
      << QByteArray("xcb;wayland") << true << none << true;
  // A compositor listens here, yet the answer is false: WAYLAND_SOCKET being set is enough to make
  // it uncertain.
  QTest::newRow("connection handed over by descriptor")
      << QByteArray("wayland") << true << std::optional<QByteArray>("3") << false;
  QTest::newRow("platform not known here") << QByteArray("vnc") << true << none << false;
}

void PanelStartTest::displayIsCertainOnlyWhenItsServerAnswers() {
  QFETCH(QByteArray, platform);
  QFETCH(bool, compositorListens);
  QFETCH(std::optional<QByteArray>, waylandSocket);
  QFETCH(bool, certain);
  QTemporaryDir runtimeDirectory;
  QVERIFY(runtimeDirectory.isValid());
  std::optional<ListeningSocket> compositor;
  if (compositorListens) {
    // The file name has to match WAYLAND_DISPLAY below, or the probe would look elsewhere.
    compositor.emplace(runtimeDirectory.filePath(QStringLiteral("wayland-test")).toStdString());
    QVERIFY(compositor->Listening());
  }
  Environment environment;
  environment.Set("QT_QPA_PLATFORM", platform)
      .Set("XDG_RUNTIME_DIR", runtimeDirectory.path().toUtf8())
      .Set("WAYLAND_DISPLAY", QByteArray("wayland-test"))
      .Set("WAYLAND_SOCKET", waylandSocket)
      .Set("DISPLAY", QByteArray(":987"));
  QCOMPARE(app::DisplayIsCertain(Arguments({})), certain);
}

// Without a display known beforehand, USB waits for Qt's platform; a panel that ends first lets
// the wait go without one.
void PanelStartTest::usbWaitsForADisplay_data() {
  QTest::addColumn<bool>("displayComes");
  QTest::newRow("Qt's platform comes up") << true;
  QTest::newRow("the panel ends first") << false;
}

void PanelStartTest::usbWaitsForADisplay() {
  QFETCH(bool, displayComes);
  Environment environment;
  // A platform the probe does not know, so the gate starts closed.
  environment.Set("QT_QPA_PLATFORM", QByteArray("nowhere"));
  app::DisplayGate display(Arguments({}));
  // The future's destructor waits for the thread and runs before the gate's, which is declared
  // earlier, so the thread never uses a destroyed gate.
  auto allowed = std::async(std::launch::async, [&display] { return display.WaitUntilUp(); });
  // A timeout after 200 ms is the good result: the waiter is still held. It is measured before the
  // gate is released, since afterwards it would prove nothing.
  const bool waited = allowed.wait_for(200ms) == std::future_status::timeout;
  if (displayComes) {
    display.Up();
  } else {
    display.Close();
  }
  QVERIFY2(waited, "USB allowed before there was a display");
  QVERIFY(allowed.wait_for(PATIENCE) == std::future_status::ready);
  QCOMPARE(allowed.get(), displayComes);
}

// A second panel is told so by the claim and ends there: it never asks for USB, whether the
// holder of the name answers or not.
void PanelStartTest::secondPanelNeverGetsUsb() {
  // A connection of its own makes this a different owner from the panel, whose claim then meets a
  // name already taken.
  QDBusConnection first =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
  QCOMPARE(bus::ClaimName(first, bus::BusNames::For(APP_ID).service), bus::NameClaim::Owned);
  Environment environment;
  // Offscreen makes the display certain, so a missing USB request can be laid to the claim and not
  // to the gate.
  environment.Set("QT_QPA_PLATFORM", QByteArray("offscreen"));
  char program[] = "qtr57_remote_interface";
  char* argv[] = {program, nullptr};
  int argc = 1;
  int usbAsked = 0;
  {
    app::Panel panel(argc, argv, [&usbAsked] {
      ++usbAsked;
      return std::unique_ptr<device::UsbBus>();
    });
    // The holder serves nothing, so the running "panel" could not be raised: status 1. (Qt's
    // application is this test's own.)
    panel.BeginClaim();
    QCOMPARE(panel.Claimed(), std::optional<int>(1));
  }
  // Checked after the panel is destroyed, so a request made as late as its shutdown would count
  // too.
  QCOMPARE(usbAsked, 0);
  QDBusConnection::disconnectFromBus(QStringLiteral("first"));
}

// Supplies main and one Qt application for the whole run. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(PanelStartTest)
#include "start_test.moc"
