// Changes from scripts and from clicks on a panel served on a real bus: each is one byte to the
// selector and one PropertiesChanged carrying what changed, and the model and the properties
// say the same; a step that changes nothing is neither.

#include <QtTest>

#include <cstdint>
#include <vector>

#include "barrier.h"
#include "fake_usb_bus.h"
#include "receiver_states.h"
#include "selection/slot_table.h"
#include "served_panel.h"

using bus_testing::ReceiverStates;
using bus_testing::ServedPanel;

namespace {

constexpr int PATIENCE_MS = 15000;

QByteArray AsBytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Waits until the link has dealt with every image handed to it so far: each step comes at an
// operator's or a script's pace, after the chip took the step before (the link goes straight to
// the latest image when changes come faster than that).
void Settle(device::testing::FakeUsbBus& usb) {
  const int idleWaits = usb.IdleWaits();
  usb.Wake();
  QVERIFY2(QTest::qWaitFor([&] { return usb.IdleWaits() > idleWaits; }, PATIENCE_MS),
           "the link did not settle");
}

// "bus SetRxChannel 1 3" is a script's call; "SetRemote 1 1" and "ClickSlot 1 3" (RX1's button
// of channel 3) are what the window calls on a click.
void Take(ServedPanel& panel, const QString& action) {
  QStringList words = action.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString kind = words.takeFirst();
  if (kind == QLatin1String("bus")) {
    const QDBusMessage reply = panel.CallText(words.join(QLatin1Char(' ')));
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QVERIFY2(reply.arguments().isEmpty(), "the methods return nothing");
    return;
  }
  const int receiver = words.at(0).toInt();
  const int value = words.at(1).toInt();
  if (kind == QLatin1String("SetRemote")) {
    panel.Model().SetRemote(receiver, value != 0);
  } else if (kind == QLatin1String("ClickSlot")) {
    panel.Model().ClickSlot(receiver, selection::FirstSlotOf(receiver) + value - 1);
  } else {
    QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
  }
}

}  // namespace

class ChangesTest : public QObject {
  Q_OBJECT

 private slots:
  void eachChangeIsOneByteAndOneSignal_data();
  void eachChangeIsOneByteAndOneSignal();
  void renamedChannelsAreOneSignalAndNoByte();
};

// Each step: an action, then the state it leaves ("R3 M0": see receiver_states.h).
void ChangesTest::eachChangeIsOneByteAndOneSignal_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::newRow("channel from manual") << QStringList{"bus SetRxChannel 1 3 -> R3 M0"};
  QTest::newRow("no channel from manual") << QStringList{"bus SetRxNoSelect 2 -> M0 R0"};
  QTest::newRow("channel, then none")
      << QStringList{"bus SetRxChannel 1 3 -> R3 M0", "bus SetRxNoSelect 1 -> R0 M0"};
  QTest::newRow("another channel")
      << QStringList{"bus SetRxChannel 1 2 -> R2 M0", "bus SetRxChannel 1 5 -> R5 M0"};
  QTest::newRow("manual keeps the channel")
      << QStringList{"bus SetRxChannel 2 6 -> M0 R6", "bus SetRxManual 2 -> M0 M6"};
  QTest::newRow("channel from manual with a channel kept")
      << QStringList{"bus SetRxChannel 2 6 -> M0 R6", "bus SetRxManual 2 -> M0 M6",
                     "bus SetRxChannel 2 1 -> M0 R1"};
  QTest::newRow("no channel from manual with a channel kept")
      << QStringList{"bus SetRxChannel 1 4 -> R4 M0", "bus SetRxManual 1 -> M4 M0",
                     "bus SetRxNoSelect 1 -> R0 M0"};
  QTest::newRow("both receivers on one channel")
      << QStringList{"bus SetRxChannel 1 4 -> R4 M0", "bus SetRxChannel 2 4 -> R4 R4"};
  QTest::newRow("a state already set is no change")
      << QStringList{"bus SetRxManual 1 -> M0 M0",    "bus SetRxChannel 1 5 -> R5 M0",
                     "bus SetRxChannel 1 5 -> R5 M0", "bus SetRxNoSelect 2 -> R5 R0",
                     "bus SetRxNoSelect 2 -> R5 R0",  "bus SetRxManual 2 -> R5 M0",
                     "bus SetRxManual 2 -> R5 M0"};
  QTest::newRow("click on a toggle") << QStringList{"SetRemote 1 1 -> R0 M0"};
  QTest::newRow("clicks on a channel button")
      << QStringList{"SetRemote 2 1 -> M0 R0", "ClickSlot 2 3 -> M0 R3", "ClickSlot 2 3 -> M0 R0"};
  QTest::newRow("click under manual control") << QStringList{"ClickSlot 1 2 -> M0 M0"};
  QTest::newRow("clicks and calls in turn") << QStringList{
      "SetRemote 1 1 -> R0 M0", "bus SetRxChannel 1 4 -> R4 M0", "ClickSlot 1 2 -> R2 M0",
      "bus SetRxManual 1 -> M2 M0", "SetRemote 1 1 -> R2 M0"};
}

void ChangesTest::eachChangeIsOneByteAndOneSignal() {
  QFETCH(QStringList, steps);
  ServedPanel panel;
  QVERIFY(panel.Claimed());

  ReceiverStates state = ReceiverStates::Parse(QStringLiteral("M0 M0"));
  QCOMPARE(ReceiverStates::Of(panel.Model()).Text(), state.Text());
  QCOMPARE(panel.ReadProperties(), state.Properties(true));
  QByteArray expectedBytes;
  QStringList expectedSignals;
  for (const QString& step : steps) {
    const QStringList parts = step.split(QStringLiteral(" -> "));
    const ReceiverStates next = ReceiverStates::Parse(parts.at(1));
    Take(panel, parts.at(0));
    Settle(panel.Usb());
    if (QTest::currentTestFailed()) {
      return;
    }
    QCOMPARE(ReceiverStates::Of(panel.Model()).Text(), next.Text());
    QCOMPARE(panel.ReadProperties(), next.Properties(true));
    if (!(next == state)) {
      expectedBytes.append(static_cast<char>(next.Byte()));
      expectedSignals << panel.Names().selector + QLatin1Char(' ') +
                             bus_testing::Render(bus_testing::Differences(state.Properties(true),
                                                                          next.Properties(true)));
    }
    state = next;
  }

  const bus_testing::Barrier barrier = bus_testing::ClickRx2Remote(panel);
  QTRY_COMPARE_WITH_TIMEOUT(AsBytes(panel.Usb().BytesWritten()), expectedBytes + barrier.byte,
                            PATIENCE_MS);
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedSignals + QStringList{barrier.signal},
                            PATIENCE_MS);
}

// New names (a station service's reload) reach the bus as one PropertiesChanged carrying them
// alone; the same names again are no change, and nothing reaches the selector.
void ChangesTest::renamedChannelsAreOneSignalAndNoByte() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  state::ChannelNames names;
  names.SetName(1, QStringLiteral("Beverage NE"));
  names.SetName(6, QStringLiteral("Dip\u00f4le 80 m"));
  panel.Model().SetNames(names);
  panel.Model().SetNames(names);
  const QString renamed = panel.Names().selector +
                          QStringLiteral(" ChannelNames=as:[Beverage NE|||||Dip\u00f4le 80 m]");
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), QStringList{renamed}, PATIENCE_MS);
  QStringList named(6);
  named[0] = QStringLiteral("Beverage NE");
  named[5] = QStringLiteral("Dip\u00f4le 80 m");
  QCOMPARE(panel.ReadProperties().value(QStringLiteral("ChannelNames")).toStringList(), named);

  // Names gone, and back before the event loop turns: no change to tell.
  panel.Model().SetNames({});
  panel.Model().SetNames(names);
  const bus_testing::Barrier barrier = bus_testing::ClickRx2Remote(panel);
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), (QStringList{renamed, barrier.signal}), PATIENCE_MS);
  // The byte reaches the chip on the link's thread, a moment after the signal.
  QTRY_COMPARE_WITH_TIMEOUT(AsBytes(panel.Usb().BytesWritten()), barrier.byte, PATIENCE_MS);
}

QTEST_MAIN(ChangesTest)
#include "changes_test.moc"
