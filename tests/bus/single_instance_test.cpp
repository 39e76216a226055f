// One panel per session, on a real bus: the name is claimed without queueing, a second panel
// asks the first to come to the front and hands it the launcher's activation token, and
// without a session bus a panel runs on its own, silently.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "bus/application_activation.h"
#include "bus/bus_face.h"
#include "bus/bus_object.h"
#include "bus/panel_bus.h"
#include "bus/session_bus.h"
#include "bus/single_instance.h"
#include "fake_usb_bus.h"
#include "program.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"

namespace {

// Must stay well above the five seconds a second panel waits for a silent holder, or that row
// would run out of patience first.
constexpr int PATIENCE_MS = 20000;

const QString APP_ID = QStringLiteral(QTR57_APP_ID);

// Qt keeps connections by name within a process and returns the existing one when a name is used
// again. The counter gives each caller a separate client on the bus, also from one data row to the
// next.
QString FreshConnectionName() {
  static int made = 0;
  return QStringLiteral("connection-%1").arg(++made);
}

// A connection of its own to the test's session bus, gone with it.
class Connection {
 public:
  // m_connection is opened under m_name, so m_name has to be declared, and thereby initialised,
  // first.
  Connection()
      : m_name(FreshConnectionName()),
        m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {}
  // This only makes Qt forget the name. The connection closes when the last handle to it goes,
  // normally m_connection right after this body, and the bus then releases the names it owned.
  ~Connection() { QDBusConnection::disconnectFromBus(m_name); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  QDBusConnection& operator*() { return m_connection; }
  QDBusConnection* operator->() { return &m_connection; }

 private:
  QString m_name;
  QDBusConnection m_connection;
};

// Sets environment variables for a test's lifetime, then puts back what was there.
class EnvironmentChange {
 public:
  // std::nullopt unsets the variable. The old value is saved before the change, and
  // qEnvironmentVariableIsSet is asked first because qgetenv returns an empty array for an unset
  // variable as well as for an empty one.
  EnvironmentChange(const char* variable, const std::optional<QByteArray>& value)
      : m_variable(variable) {
    if (qEnvironmentVariableIsSet(variable)) {
      m_before = qgetenv(variable);
    }
    Apply(value);
  }
  ~EnvironmentChange() { Apply(m_before); }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;

 private:
  // An empty array is still a value and goes to qputenv; only std::nullopt removes the variable.
  // The row "set but empty" depends on this difference.
  void Apply(const std::optional<QByteArray>& value) {
    if (value) {
      qputenv(m_variable, *value);
    } else {
      qunsetenv(m_variable);
    }
  }
  // The pointer is kept, not the text, so pass a string literal or something else that outlives
  // this object.
  const char* m_variable;
  std::optional<QByteArray> m_before;
};

// The writer leaves the position at the end of the file, hence the rewind. The pieces of up to 255
// bytes are joined before decoding, so a UTF-8 character split between two of them stays whole.
QString Read(std::FILE* file) {
  std::rewind(file);
  QByteArray text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    text += buffer;
  }
  return QString::fromUtf8(text);
}

// The bus daemon answers this itself, from another process, so a plain blocking call does here,
// without the event loop that calls between two connections of this test need.
bool NameHasOwner(QDBusConnection& connection, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  call << name;
  return connection.call(call).arguments().value(0).toBool();
}

// How the name's holder answers Activate.
enum class Holder { Panel, ServesNothing, NeverAnswers };

}  // namespace

// QTest::addColumn and QFETCH need these types known to Qt's meta-type system. The macro
// specialises a template of the global namespace, so it has to stand outside the unnamed one.
Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(bus::PanelBus::Claim)

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs a slot once for each row made by the slot of the same name with _data added. The
  // tests build their connections and objects as locals, so rows share only the bus, the
  // environment and the name counter.
  void secondClaimIsRefusedAndNotQueued();
  void secondPanelRaisesTheFirst_data();
  void secondPanelRaisesTheFirst();
  void activationTokenIsInTheEnvironmentWhileActivating_data();
  void activationTokenIsInTheEnvironmentWhileActivating();
  void applicationCallsRefused_data();
  void applicationCallsRefused();
  void platformDataComesFromTheEnvironment_data();
  void platformDataComesFromTheEnvironment();
  void sessionBusIsFoundOrPanelRunsAlone_data();
  void sessionBusIsFoundOrPanelRunsAlone();
};

// The second connection is declared outside the block so that it outlives the first. A repeated
// claim by the holder still counts as Owned, while another connection gets Taken. The bus notices
// the first one's departure in its own time, so the test polls until the name is free; the last
// claim then shows that the earlier refusal had no lasting effect.
void SingleInstanceTest::secondClaimIsRefusedAndNotQueued() {
  Connection second;
  const QString service = bus::BusNames::For(APP_ID).service;
  {
    Connection first;
    QCOMPARE(bus::ClaimName(*first, service), bus::NameClaim::Owned);
    QCOMPARE(bus::ClaimName(*first, service), bus::NameClaim::Owned);
    QCOMPARE(bus::ClaimName(*second, service), bus::NameClaim::Taken);
  }
  // Had the second one queued, the name would pass to it now.
  QTRY_VERIFY_WITH_TIMEOUT(!NameHasOwner(*second, service), PATIENCE_MS);
  QCOMPARE(bus::ClaimName(*second, service), bus::NameClaim::Owned);
}

// The outcome column is the end of the printed line, from right behind the process number. The
// text about the object path is the error reply Qt sends for a path at which nothing is
// registered.
void SingleInstanceTest::secondPanelRaisesTheFirst_data() {
  QTest::addColumn<Holder>("holder");
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<bus::PanelBus::Claim>("claim");
  QTest::newRow("first panel raised")
      << Holder::Panel << "; raised its window" << bus::PanelBus::Claim::RunningRaised;
  // A program holding the name without serving Activate: an answer, not a wait.
  QTest::newRow("holder does not serve Activate")
      << Holder::ServesNothing
      << ", but could not raise its window: No such object path '" +
             bus::BusNames::For(APP_ID).path + "'"
      << bus::PanelBus::Claim::RunningSilent;
  // A stopped or hung holder: the second start gives up after five seconds.
  QTest::newRow("holder never answers")
      << Holder::NeverAnswers << ", but it did not answer within 5 s"
      << bus::PanelBus::Claim::RunningSilent;
}

// Both panels live in this process, as two clients of the bus, so they share its environment and
// process number. The holder of the name is set up first, according to the row; the second panel
// then makes its claim on a thread of its own while this thread runs the event loop that lets the
// first one answer.
void SingleInstanceTest::secondPanelRaisesTheFirst() {
  QFETCH(Holder, holder);
  QFETCH(QString, outcome);
  QFETCH(bus::PanelBus::Claim, claim);
  const EnvironmentChange token("XDG_ACTIVATION_TOKEN", QByteArray("token-from-launcher"));
  // Cleared so that a startup id from the desktop running the test does not get into the call.
  const EnvironmentChange startupId("DESKTOP_STARTUP_ID", std::nullopt);

  int raised = 0;
  auto usb = std::make_unique<device::testing::FakeUsbBus>();
  usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
  // Locals are destroyed in reverse order, so the bus object goes before the connection it was
  // registered on, and the model before the panel that served it.
  std::optional<bus::PanelBus> first;
  Connection bare;
  // Its calls are delivered to a thread that never runs an event loop.
  QThread neverServed;
  std::optional<bus::BusObject> unanswered;
  // A full panel claims through PanelBus. The other two holders take only the name; the silent one
  // also registers an object, so that a call finds the path but gets no reply.
  if (holder == Holder::Panel) {
    first.emplace(APP_ID, bus::ConnectToSessionBus(FreshConnectionName()));
    QCOMPARE(first->ClaimOrRaiseRunning(), bus::PanelBus::Claim::ThisPanel);
  } else {
    QCOMPARE(bus::ClaimName(*bare, bus::BusNames::For(APP_ID).service), bus::NameClaim::Owned);
    if (holder == Holder::NeverAnswers) {
      unanswered.emplace(*bare, bus::BusNames::For(APP_ID).path);
      // Moved before it is registered, so that no call can be delivered to it on this thread,
      // where the event loop would answer it.
      unanswered->moveToThread(&neverServed);
      QVERIFY(unanswered->Register());
    }
  }
  // Built after the name is claimed, the order in which the program starts its parts. In the rows
  // without a first panel the model is not served to anyone.
  state::ReceiverModel model(
      std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(usb))));
  model.Start();
  std::unique_ptr<bus::BusFace> face;
  if (first) {
    face = first->Serve(model, [&raised] { ++raised; });
  }

  // The separate connection is what makes this a second panel: on the holder's own connection the
  // claim would simply be granted again.
  bus::PanelBus second(APP_ID, bus::ConnectToSessionBus(FreshConnectionName()));
  std::FILE* messages = std::tmpfile();
  QVERIFY(messages != nullptr);
  // The first panel answers on this thread: the second one waits for it on a thread of its own.
  std::atomic<bool> done = false;
  // No row expects ThisPanel here, so the comparison below fails if the claim leaves this value in
  // place.
  bus::PanelBus::Claim claimed = bus::PanelBus::Claim::ThisPanel;
  QElapsedTimer asking;
  qint64 asked = 0;
  asking.start();
  // The thread writes claimed and asked as plain variables. They are read only after join, which
  // makes them visible to this thread; done is atomic because it is polled while the thread still
  // runs.
  std::thread starting([&] {
    claimed = second.ClaimOrRaiseRunning(messages);
    asked = asking.elapsed();
    done = true;
  });
  // qWaitFor runs the event loop, without which the first panel could not answer. The join has to
  // come before any QVERIFY: a failed check returns from the function, and destroying a
  // std::thread that is still joinable ends the whole program.
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, PATIENCE_MS);
  starting.join();
  QVERIFY(finished);

  QCOMPARE(claimed, claim);
  // "Within 5 s" is said only once 5 s have passed: a busy machine makes it later, never sooner.
  if (holder == Holder::NeverAnswers) {
    QVERIFY2(asked >= 5000, qPrintable(QStringLiteral("gave up after %1 ms").arg(asked)));
  }
  // With process number 4711 and the first row this is "qtr57_remote_interface: already running as
  // process 4711; raised its window" and a line end.
  QCOMPARE(Read(messages),
           QStringLiteral("qtr57_remote_interface: already running as process %1%2\n")
               .arg(QCoreApplication::applicationPid())
               .arg(outcome));
  std::fclose(messages);
  QCOMPARE(raised, holder == Holder::Panel ? 1 : 0);
  // The first panel had the token while it came to the front, and dropped it then.
  QCOMPARE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"), holder != Holder::Panel);
  // The face was made from the model and the first panel, so it goes before either of them.
  face.reset();
  if (unanswered) {
    // Back to this thread, to be destroyed here.
    unanswered->moveToThread(QThread::currentThread());
  }
}

// The startup id does not stand in for a missing token, and a token of another type than string
// counts as none. An empty expected text covers an unset variable too, since qEnvironmentVariable
// returns an empty string for both.
void SingleInstanceTest::activationTokenIsInTheEnvironmentWhileActivating_data() {
  QTest::addColumn<QVariantMap>("platformData");
  QTest::addColumn<QString>("tokenWhileActivating");
  QTest::newRow("token") << QVariantMap{{"activation-token", "wayland-token"}} << "wayland-token";
  QTest::newRow("token and startup id")
      << QVariantMap{{"activation-token", "wayland-token"}, {"desktop-startup-id", "x11-id"}}
      << "wayland-token";
  QTest::newRow("startup id only") << QVariantMap{{"desktop-startup-id", "x11-id"}} << "";
  QTest::newRow("nothing") << QVariantMap{} << "";
  QTest::newRow("token not a string") << QVariantMap{{"activation-token", 5}} << "";
}

// The callback reads the variable at the moment of activation, and the check after the reply shows
// that it is unset again. The variable starts out unset, so a token seen in between can only have
// come with the call.
void SingleInstanceTest::activationTokenIsInTheEnvironmentWhileActivating() {
  QFETCH(QVariantMap, platformData);
  QFETCH(QString, tokenWhileActivating);
  const EnvironmentChange token("XDG_ACTIVATION_TOKEN", std::nullopt);
  Connection panel;
  Connection script;
  QStringList seen;
  bus::ApplicationActivation activation(
      [&] { seen << qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); });
  const QString path = bus::BusNames::For(APP_ID).path;
  bus::BusObject object(*panel, path);
  QVERIFY(object.Register());
  object.Add(activation);

  // Addressed to the connection's unique name, so no well-known name has to be claimed for this
  // test.
  QDBusMessage call = QDBusMessage::createMethodCall(panel->baseService(), path,
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Activate"));
  call << platformData;
  // Caller and callee share this thread. BlockWithGui keeps the event loop running during the
  // wait; a plain blocking call would keep the panel from answering until the timeout.
  const QDBusMessage reply = script->call(call, QDBus::BlockWithGui, PATIENCE_MS);
  QCOMPARE(reply.errorMessage(), QString());
  // The list must hold exactly one entry. In the rows without a usable token that is one empty
  // string, not an empty list: the panel is activated all the same.
  QCOMPARE(seen, QStringList{tokenWhileActivating});
  QVERIFY2(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"), "the token is used once");
}

// Two kinds of refusal: Activate with the wrong argument types gets InvalidArgs with both
// signatures, while Open and ActivateAction are called with well-formed arguments and get
// NotSupported.
void SingleInstanceTest::applicationCallsRefused_data() {
  QTest::addColumn<QString>("method");
  QTest::addColumn<QVariantList>("arguments");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("message");
  QTest::newRow("Activate without platform data")
      << "Activate" << QVariantList{} << "org.freedesktop.DBus.Error.InvalidArgs"
      << "Activate takes (a{sv}), not ()";
  QTest::newRow("Activate with a string") << "Activate" << QVariantList{QStringLiteral("token")}
                                          << "org.freedesktop.DBus.Error.InvalidArgs"
                                          << "Activate takes (a{sv}), not (s)";
  // The inner QStringList is sent as an array of strings; the outer list only holds the two
  // arguments.
  QTest::newRow("Open") << "Open" << QVariantList{QStringList{"file:///tmp/x"}, QVariantMap{}}
                        << "org.freedesktop.DBus.Error.NotSupported"
                        << "the panel opens no files";
  QTest::newRow("ActivateAction") << "ActivateAction"
                                  << QVariantList{QStringLiteral("quit"),
                                                  QVariant::fromValue(QVariantList{}),
                                                  QVariantMap{}}
                                  << "org.freedesktop.DBus.Error.NotSupported"
                                  << "the panel has no actions";
}

// The counter shows that a refused call does not reach the activation callback, whichever error it
// gets.
void SingleInstanceTest::applicationCallsRefused() {
  QFETCH(QString, method);
  QFETCH(QVariantList, arguments);
  QFETCH(QString, error);
  QFETCH(QString, message);
  Connection panel;
  Connection script;
  int activations = 0;
  bus::ApplicationActivation activation([&] { ++activations; });
  const QString path = bus::BusNames::For(APP_ID).path;
  bus::BusObject object(*panel, path);
  QVERIFY(object.Register());
  object.Add(activation);

  QDBusMessage call = QDBusMessage::createMethodCall(
      panel->baseService(), path, QStringLiteral("org.freedesktop.Application"), method);
  call.setArguments(arguments);
  const QDBusMessage reply = script->call(call, QDBus::BlockWithGui, PATIENCE_MS);
  QCOMPARE(reply.errorName(), error);
  QCOMPARE(reply.errorMessage(), message);
  QCOMPARE(activations, 0);
}

// An unset variable and an empty one both leave their key out of the map, so the receiver is not
// handed an empty token.
void SingleInstanceTest::platformDataComesFromTheEnvironment_data() {
  QTest::addColumn<std::optional<QByteArray>>("token");
  QTest::addColumn<std::optional<QByteArray>>("startupId");
  QTest::addColumn<QVariantMap>("platformData");
  const std::optional<QByteArray> unset;
  QTest::newRow("neither") << unset << unset << QVariantMap{};
  QTest::newRow("token") << std::optional<QByteArray>("t1") << unset
                         << QVariantMap{{"activation-token", "t1"}};
  QTest::newRow("startup id") << unset << std::optional<QByteArray>("s1")
                              << QVariantMap{{"desktop-startup-id", "s1"}};
  QTest::newRow("both") << std::optional<QByteArray>("t1") << std::optional<QByteArray>("s1")
                        << QVariantMap{{"activation-token", "t1"}, {"desktop-startup-id", "s1"}};
  QTest::newRow("set but empty") << std::optional<QByteArray>("") << std::optional<QByteArray>("")
                                 << QVariantMap{};
}

// Both variables are changed in every row, also when only to unset them, so values inherited from
// the desktop cannot alter the result.
void SingleInstanceTest::platformDataComesFromTheEnvironment() {
  QFETCH(std::optional<QByteArray>, token);
  QFETCH(std::optional<QByteArray>, startupId);
  QFETCH(QVariantMap, platformData);
  const EnvironmentChange tokenVariable("XDG_ACTIVATION_TOKEN", token);
  const EnvironmentChange startupVariable("DESKTOP_STARTUP_ID", startupId);
  QCOMPARE(bus::PlatformDataFromEnvironment(), platformData);
}

// Where the panel looks for the session bus. "test bus" is the address of the bus the test runs
// on; a bus "in the runtime directory" is one this test starts at $XDG_RUNTIME_DIR/bus.
void SingleInstanceTest::sessionBusIsFoundOrPanelRunsAlone_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("runtimeDirectory");
  QTest::addColumn<bool>("found");
  // Empty text in either column means that the variable is unset, not set to nothing.
  QTest::newRow("address given") << "test bus"
                                 << "" << true;
  QTest::newRow("address unreachable") << "unix:path=/nonexistent/bus"
                                       << "" << false;
  QTest::newRow("address of nothing like a bus") << "no-such-transport:"
                                                 << "" << false;
  QTest::newRow("no address, no runtime directory") << ""
                                                    << "" << false;
  // The word only has to be non-empty and different from "with a bus": the directory then exists
  // but holds no socket.
  QTest::newRow("no address, no bus in the runtime directory") << ""
                                                               << "empty" << false;
  QTest::newRow("no address, a bus in the runtime directory") << ""
                                                              << "with a bus" << true;
}

// Each row checks the same surroundings twice: ConnectToSessionBus must find a bus or not as the
// row says, and a PanelBus must in either case report itself as the session's panel without
// printing anything.
void SingleInstanceTest::sessionBusIsFoundOrPanelRunsAlone() {
  QFETCH(QString, address);
  QFETCH(QString, runtimeDirectory);
  QFETCH(bool, found);
  // Not even a warning: a session without a bus is normal.
  QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

  QTemporaryDir directory;
  QVERIFY(directory.isValid());
  // The variable has the name of the namespace, but lookup before :: ignores variables, so
  // bus::PanelBus below still means the namespace.
  QProcess bus;
  if (runtimeDirectory == QLatin1String("with a bus")) {
    const QString socket = directory.filePath(QStringLiteral("bus"));
    // With --nofork the daemon stays the process that QProcess started, so the kill at the end
    // reaches it.
    bus.start(QStringLiteral(DBUS_DAEMON),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--nopidfile"), QStringLiteral("--address=unix:path=") + socket});
    QVERIFY(bus.waitForStarted(PATIENCE_MS));
    // A started process is not yet listening; the socket file shows that the daemon has got that
    // far.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), PATIENCE_MS);
  }
  // For "test bus" the present address is read while the argument is evaluated, before the
  // constructor changes the variable, so the row sets it to the value it already had.
  const EnvironmentChange addressVariable(
      "DBUS_SESSION_BUS_ADDRESS",
      address.isEmpty()
          ? std::nullopt
          : std::optional(address == QLatin1String("test bus") ? qgetenv("DBUS_SESSION_BUS_ADDRESS")
                                                               : address.toUtf8()));
  // Unset or pointed at the temporary directory in every row, so that a bus of the real session is
  // not found by accident.
  const EnvironmentChange runtimeVariable(
      "XDG_RUNTIME_DIR",
      runtimeDirectory.isEmpty() ? std::nullopt : std::optional(directory.path().toUtf8()));

  const QString name = FreshConnectionName();
  std::optional<QDBusConnection> connection = bus::ConnectToSessionBus(name);
  QCOMPARE(connection.has_value(), found);
  if (connection) {
    QVERIFY(connection->isConnected());
    QDBusConnection::disconnectFromBus(name);
  }

  // As the program starts: it goes on to run its panel, and says nothing.
  std::FILE* messages = std::tmpfile();
  QVERIFY(messages != nullptr);
  {
    // The block ends the panel before the daemon it may be connected to is killed. The name is
    // free again by now, as the earlier holders are gone, so ThisPanel is expected with a bus too.
    bus::PanelBus panel(APP_ID, bus::ConnectToSessionBus(FreshConnectionName()));
    QCOMPARE(panel.ClaimOrRaiseRunning(messages), bus::PanelBus::Claim::ThisPanel);
  }
  QCOMPARE(Read(messages), QString());
  std::fclose(messages);

  // Only the last row starts a daemon. Waiting for its end matters because QProcess warns when it
  // is destroyed with its process running, and any warning fails this test.
  if (bus.state() != QProcess::NotRunning) {
    bus.kill();
    bus.waitForFinished(PATIENCE_MS);
  }
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
