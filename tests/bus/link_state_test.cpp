// The link to the selector going down and coming back, as a script sees it on a real bus: LinkUp
// reads false before it is signalled false, changes made meanwhile are signalled but not sent,
// and when the selector is back it gets the latest state in one byte and LinkUp is true again.

#include <QtTest>

#include <cstdint>
#include <vector>

#include "barrier.h"
#include "fake_usb_bus.h"
#include "receiver_states.h"
#include "served_panel.h"

using bus_testing::ReceiverStates;
using bus_testing::ServedPanel;

namespace {

// Generous: the link tries to take the selector back once a second, on a machine maybe loaded.
constexpr int PATIENCE_MS = 20000;

QByteArray AsBytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

}  // namespace

class LinkStateTest : public QObject {
  Q_OBJECT

 private slots:
  void linkDownIsReadThenSignalled_data();
  void linkDownIsReadThenSignalled();
};

void LinkStateTest::linkDownIsReadThenSignalled_data() {
  QTest::addColumn<bool>("pulled");
  QTest::newRow("a write fails") << false;
  QTest::newRow("the selector is pulled out") << true;
}

void LinkStateTest::linkDownIsReadThenSignalled() {
  QFETCH(bool, pulled);
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QString selector = panel.Names().selector + QLatin1Char(' ');
  const auto changeSignal = [&](const ReceiverStates& from, const ReceiverStates& to) {
    return selector + bus_testing::Render(
                          bus_testing::Differences(from.Properties(true), to.Properties(true)));
  };
  ReceiverStates state = ReceiverStates::Parse(QStringLiteral("M0 M0"));
  QStringList expectedSignals;

  if (pulled) {
    panel.Usb().Pull(0);
  } else {
    panel.Usb().SetWriteFails(true);
    const ReceiverStates next = ReceiverStates::Parse(QStringLiteral("R3 M0"));
    QCOMPARE(panel.CallText(QStringLiteral("SetRxChannel 1 3")).errorMessage(), QString());
    expectedSignals << changeSignal(state, next);
    state = next;
  }
  expectedSignals << selector + QStringLiteral("LinkUp=b:false");
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedSignals, PATIENCE_MS);
  QCOMPARE(panel.ReadProperties(), state.Properties(false));

  // Down, a change is still the model's and the script's, and reaches the selector later.
  const ReceiverStates chosen = ReceiverStates::Parse(state.Text().left(2) + QStringLiteral(" R1"));
  QCOMPARE(panel.CallText(QStringLiteral("SetRxChannel 2 1")).errorMessage(), QString());
  expectedSignals << changeSignal(state, chosen);
  QCOMPARE(panel.ReadProperties(), chosen.Properties(false));

  if (pulled) {
    panel.Usb().Plug(0);
  } else {
    panel.Usb().SetWriteFails(false);
  }
  expectedSignals << selector + QStringLiteral("LinkUp=b:true");
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedSignals, PATIENCE_MS);
  QCOMPARE(panel.ReadProperties(), chosen.Properties(true));

  const bus_testing::Barrier barrier = bus_testing::ClickRx2Remote(panel);
  QTRY_COMPARE_WITH_TIMEOUT(AsBytes(panel.Usb().BytesWritten()),
                            QByteArray(1, static_cast<char>(chosen.Byte())) + barrier.byte,
                            PATIENCE_MS);
  QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedSignals + QStringList{barrier.signal},
                            PATIENCE_MS);
}

QTEST_MAIN(LinkStateTest)
#include "link_state_test.moc"
