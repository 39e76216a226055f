// Following on the session bus: RxNFollowing follows the model (paused by a script's own change,
// on again by Follow, which applies the radio's band), each change in a PropertiesChanged, and
// Follow refused for a receiver without a radio or out of range.

#include <QtTest>

#include "fake_usb_bus.h"
#include "served_panel.h"

using bus_testing::ServedPanel;

class FollowingCallsTest : public QObject {
  Q_OBJECT

 private slots:
  void followingIsReadPausedAndTurnedOn();
  void followIsRefusedWithoutARadio();
};

void FollowingCallsTest::followingIsReadPausedAndTurnedOn() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  panel.Model().ConfigureFollowing(2, true);
  QTRY_COMPARE(panel.ReadProperties().value(QStringLiteral("Rx2Following")).toString(),
               QStringLiteral("following"));
  QCOMPARE(panel.ReadProperties().value(QStringLiteral("Rx1Following")).toString(),
           QStringLiteral("off"));
  panel.Model().RadioInBand(2, 4);  // under manual control: it stays so
  QVERIFY(panel.CallText(QStringLiteral("SetRxChannel 2 6")).type() == QDBusMessage::ReplyMessage);
  QTRY_COMPARE(panel.ReadProperties().value(QStringLiteral("Rx2Following")).toString(),
               QStringLiteral("paused"));
  QVERIFY(panel.CallText(QStringLiteral("Follow 2")).type() == QDBusMessage::ReplyMessage);
  const QVariantMap now = panel.ReadProperties();
  QCOMPARE(now.value(QStringLiteral("Rx2Following")).toString(), QStringLiteral("following"));
  QCOMPARE(now.value(QStringLiteral("Rx2Channel")).value<uchar>(), uchar{4});
  // Each state was signalled on its own turn.
  QTRY_VERIFY(
      panel.Signals().join(QLatin1Char('\n')).contains(QStringLiteral("Rx2Following=s:paused")));
  QVERIFY2(
      panel.Signals().join(QLatin1Char('\n')).contains(QStringLiteral("Rx2Following=s:following")),
      qPrintable(panel.Signals().join(QLatin1Char('\n'))));
}

void FollowingCallsTest::followIsRefusedWithoutARadio() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QDBusMessage none = panel.CallText(QStringLiteral("Follow 1"));
  QCOMPARE(none.errorName(), panel.Names().selector + QStringLiteral(".Error.NoRadio"));
  QCOMPARE(none.errorMessage(),
           QStringLiteral("receiver 1 follows no radio: following.conf names none"));
  QCOMPARE(panel.CallText(QStringLiteral("Follow 3")).errorName(),
           QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
  QCOMPARE(panel.Call(QStringLiteral("Follow")).errorName(),
           QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
  QVERIFY(panel.Usb().BytesWritten().empty());
}

QTEST_MAIN(FollowingCallsTest)
#include "following_calls_test.moc"
