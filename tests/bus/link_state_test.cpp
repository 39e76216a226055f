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

  const QString linkDown = selector + QStringLiteral("LinkUp=b:false");
  if (pulled) {
    panel.Usb().Pull(0);
    expectedSignals << linkDown;
    QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedSignals, PATIENCE_MS);
  } else {
    panel.Usb().SetWriteFails(true);
    const ReceiverStates next = ReceiverStates::Parse(QStringLiteral("R3 M0"));
    QCOMPARE(panel.CallText(QStringLiteral("SetRxChannel 1 3")).errorMessage(), QString());
    // The model hands the byte to the link before it signals the change, so on a busy machine
    // the failed write's news can reach the panel's thread before the change is published.
    // Both then share one signal, as changes within one turn of the event loop do; otherwise
    // the change comes first and the link's fall after it. Either way each value arrives once.
    const QStringList apart{changeSignal(state, next), linkDown};
    const QStringList together{selector + bus_testing::Render(bus_testing::Differences(
                                              state.Properties(true), next.Properties(false)))};
    const auto expectedForm = [&] { return panel.Signals().size() == 1 ? together : apart; };
    QTRY_COMPARE_WITH_TIMEOUT(panel.Signals(), expectedForm(), PATIENCE_MS);
    expectedSignals = panel.Signals();
    state = next;
  }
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
