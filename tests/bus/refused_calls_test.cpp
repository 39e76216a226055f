// What a panel served on a real bus refuses: calls with arguments out of range or of the wrong
// types, writes to its read-only properties, names it does not have, and every change when no
// selector was found. Each is an error reply that says what was wrong, and changes nothing: no
// byte, no signal, the same properties.

#include <QDBusVariant>
#include <QtTest>

#include <cstdint>
#include <vector>

#include "barrier.h"
#include "bus/bus_names.h"
#include "fake_usb_bus.h"
#include "program.h"
#include "receiver_states.h"
#include "served_panel.h"

using bus_testing::ServedPanel;

namespace {

constexpr int PATIENCE_MS = 15000;

const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");

QVariant Byte(int value) {
  return QVariant::fromValue(static_cast<uchar>(value));
}

QByteArray AsBytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

QString Error(const char* name) {
  return QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(name);
}

}  // namespace

class RefusedCallsTest : public QObject {
  Q_OBJECT

 private slots:
  void badCallsChangeNothing_data();
  void badCallsChangeNothing();
  void withoutSelectorChangesFail_data();
  void withoutSelectorChangesFail();
};

void RefusedCallsTest::badCallsChangeNothing_data() {
  const bus::BusNames names = bus::BusNames::For(QStringLiteral(QTR57_APP_ID));
  QTest::addColumn<QString>("interfaceName");
  QTest::addColumn<QString>("method");
  QTest::addColumn<QVariantList>("arguments");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("message");

  const auto selector = [&](const char* row, const char* method, const QVariantList& arguments,
                            const char* error, const QString& message) {
    QTest::newRow(row) << names.selector << method << arguments << Error(error) << message;
  };
  selector("receiver 0", "SetRxManual", {Byte(0)}, "InvalidArgs", "receiver must be 1 or 2, not 0");
  selector("receiver 3", "SetRxNoSelect", {Byte(3)}, "InvalidArgs",
           "receiver must be 1 or 2, not 3");
  selector("receiver 255", "SetRxChannel", {Byte(255), Byte(1)}, "InvalidArgs",
           "receiver must be 1 or 2, not 255");
  selector("channel 0", "SetRxChannel", {Byte(1), Byte(0)}, "InvalidArgs",
           "channel must be 1 to 6, not 0");
  selector("channel 7", "SetRxChannel", {Byte(2), Byte(7)}, "InvalidArgs",
           "channel must be 1 to 6, not 7");
  selector("strings", "SetRxChannel", {QStringLiteral("1"), QStringLiteral("3")}, "InvalidArgs",
           "SetRxChannel takes (yy), not (ss)");
  // 257 would be receiver 1 if it were cut to a byte.
  selector("uint32", "SetRxManual", {257U}, "InvalidArgs", "SetRxManual takes (y), not (u)");
  selector("int32", "SetRxChannel", {1, 3}, "InvalidArgs", "SetRxChannel takes (yy), not (ii)");
  selector("boolean", "SetRxNoSelect", {true}, "InvalidArgs", "SetRxNoSelect takes (y), not (b)");
  selector("no arguments", "SetRxManual", {}, "InvalidArgs", "SetRxManual takes (y), not ()");
  selector("channel missing", "SetRxChannel", {Byte(1)}, "InvalidArgs",
           "SetRxChannel takes (yy), not (y)");
  selector("one too many", "SetRxChannel", {Byte(1), Byte(3), Byte(3)}, "InvalidArgs",
           "SetRxChannel takes (yy), not (yyy)");
  selector("no such method", "SetRxVolume", {Byte(1)}, "UnknownMethod",
           "no method SetRxVolume in interface " + names.selector);

  const auto properties = [&](const char* row, const char* method, const QVariantList& arguments,
                              const char* error, const QString& message) {
    QTest::newRow(row) << PROPERTIES << method << arguments << Error(error) << message;
  };
  properties(
      "property set", "Set",
      {names.selector, QStringLiteral("Rx1Channel"), QVariant::fromValue(QDBusVariant(Byte(3)))},
      "PropertyReadOnly", "Rx1Channel is read-only");
  properties("no such property", "Get", {names.selector, QStringLiteral("Rx3Channel")},
             "UnknownProperty", "no property Rx3Channel in interface " + names.selector);
  properties("no such interface", "GetAll", {QStringLiteral("org.example.Nothing")},
             "UnknownInterface", "no interface org.example.Nothing at " + names.path);
  properties("property by number", "Get", {names.selector, 1U}, "InvalidArgs",
             "Get takes (ss), not (su)");
}

void RefusedCallsTest::badCallsChangeNothing() {
  QFETCH(QString, interfaceName);
  QFETCH(QString, method);
  QFETCH(QVariantList, arguments);
  QFETCH(QString, error);
  QFETCH(QString, message);
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QVariantMap before = panel.ReadProperties();

  const QDBusMessage reply = panel.Call(method, arguments, interfaceName);
  QCOMPARE(reply.errorName(), error);
  QCOMPARE(reply.errorMessage(), message);
  QCOMPARE(bus_testing::ReceiverStates::Of(panel.Model()).Text(), QStringLiteral("M0 M0"));
  QCOMPARE(panel.ReadProperties(), before);

  const bus_testing::Barrier barrier = bus_testing::ClickRx2Remote(panel);
  QTRY_COMPARE_WITH_TIMEOUT(AsBytes(panel.Usb().BytesWritten()), barrier.byte, PATIENCE_MS);
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), QStringList{barrier.signal}, PATIENCE_MS);
}

void RefusedCallsTest::withoutSelectorChangesFail_data() {
  QTest::addColumn<QString>("call");
  QTest::newRow("SetRxManual") << "SetRxManual 1";
  QTest::newRow("SetRxNoSelect") << "SetRxNoSelect 2";
  QTest::newRow("SetRxChannel") << "SetRxChannel 1 3";
}

void RefusedCallsTest::withoutSelectorChangesFail() {
  QFETCH(QString, call);
  ServedPanel panel(false);
  QVERIFY(panel.Claimed());
  QVERIFY(!panel.Model().Usable());
  const QVariantMap before = panel.ReadProperties();
  QCOMPARE(before.value(QStringLiteral("LinkUp")), QVariant(false));

  const QDBusMessage reply = panel.CallText(call);
  QCOMPARE(reply.errorName(), panel.Names().selector + QStringLiteral(".Error.NoSelector"));
  QCOMPARE(reply.errorMessage(), QStringLiteral("no selector was found at start-up"));
  QCOMPARE(panel.ReadProperties(), before);
  QVERIFY(panel.Usb().BytesWritten().empty());
  // Nothing can change here to stand behind a signal sent wrongly. The panel sends its signals
  // before its replies, though, and the script takes them in that order: once the reply to a
  // later call is in and the events it posted are delivered, such a signal would be too.
  QCOMPARE(panel.ReadProperties(), before);
  QCoreApplication::sendPostedEvents();
  QCOMPARE(panel.Signals(), QStringList());
}

QTEST_MAIN(RefusedCallsTest)
#include "refused_calls_test.moc"
