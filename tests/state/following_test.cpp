// A receiver that follows its radio, in the model on a fake USB bus: a band entered puts it on
// the band's channel under remote control (one byte), the same band or a frequency outside every
// range writes nothing, the operator's own change pauses following until Follow turns it on and
// applies the band, and a radio out of reach leaves the channel alone.

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <memory>

#include "fake_usb_bus.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"

using device::testing::FakeUsbBus;
using state::Following;

namespace {

using namespace std::chrono_literals;

// RX1 on channel 3 and RX2 on channel 1, both under remote control; RX1 follows a radio.
struct Fixture {
  FakeUsbBus* usb = nullptr;
  std::unique_ptr<state::ReceiverModel> model;

  Fixture() {
    auto bus = std::make_unique<FakeUsbBus>();
    usb = bus.get();
    usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
    usb->chips[0].lines = 0x64;
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
    model->ConfigureFollowing(1, true);
  }
  // Bytes written once the link took every change asked so far.
  std::size_t Bytes() {
    QTest::qWait(50);
    return usb->BytesWritten().size();
  }
};

}  // namespace

class FollowingTest : public QObject {
  Q_OBJECT

 private slots:
  void aBandChangeIsOneByteAndNothingElseIs();
  void theOperatorPausesAndFollowAppliesTheBand();
  void aRadioOutOfReachKeepsTheChannel();
  void underManualControlTheRadioMovesNothing();
};

void FollowingTest::aBandChangeIsOneByteAndNothingElseIs() {
  Fixture fixture;
  QCOMPARE(fixture.model->FollowingOf(1), Following::On);
  QCOMPARE(fixture.model->FollowingOf(2), Following::Off);
  // Already on the band's channel: nothing.
  fixture.model->RadioInBand(1, 3);
  QCOMPARE(fixture.Bytes(), 0U);
  fixture.model->RadioInBand(1, 5);
  QVERIFY(fixture.usb->WaitForBytes(1, 10s));
  QCOMPARE(fixture.model->Receivers().Channel(1), 5);
  fixture.model->RadioInBand(1, 5);
  // Outside every range: the channel stays.
  fixture.model->RadioInBand(1, 0);
  QCOMPARE(fixture.Bytes(), 1U);
  QCOMPARE(fixture.model->Receivers().Channel(1), 5);
  // A receiver without a radio ignores any word of one.
  fixture.model->RadioInBand(2, 4);
  QCOMPARE(fixture.Bytes(), 1U);
  QCOMPARE(fixture.model->FollowingOf(1), Following::On);
}

void FollowingTest::theOperatorPausesAndFollowAppliesTheBand() {
  Fixture fixture;
  QSignalSpy following(fixture.model.get(), &state::ReceiverModel::FollowingChanged);
  fixture.model->RadioInBand(1, 2);
  QVERIFY(fixture.usb->WaitForBytes(1, 10s));
  // Each kind of change by hand pauses; a change that changes nothing does not.
  QVERIFY(!fixture.model->SetRxChannel(1, 2));
  QCOMPARE(fixture.model->FollowingOf(1), Following::On);
  QVERIFY(fixture.model->ClickSlot(1, 5));  // RX1's sixth button
  QCOMPARE(fixture.model->FollowingOf(1), Following::Paused);
  QCOMPARE(following.count(), 1);
  // Paused, the radio moves nothing and the pause stays, whatever band it enters.
  fixture.model->RadioInBand(1, 4);
  fixture.model->RadioOutOfReach(1);
  fixture.model->RadioInBand(1, 3);
  QCOMPARE(fixture.Bytes(), 2U);
  QCOMPARE(fixture.model->Receivers().Channel(1), 6);
  QCOMPARE(fixture.model->FollowingOf(1), Following::Paused);
  // On again: the band the radio is in now, at once.
  QVERIFY(fixture.model->Follow(1));
  QCOMPARE(fixture.model->FollowingOf(1), Following::On);
  QCOMPARE(fixture.model->Receivers().Channel(1), 3);
  QCOMPARE(fixture.Bytes(), 3U);
  // Manual control, no channel, the remote toggle: each pauses.
  for (const auto change :
       {+[](state::ReceiverModel& model) { return model.SetRxManual(1); },
        +[](state::ReceiverModel& model) { return model.SetRxNoSelect(1); },
        +[](state::ReceiverModel& model) { return model.SetRemote(1, false); }}) {
    QVERIFY(fixture.model->Follow(1));
    QVERIFY(change(*fixture.model));
    QCOMPARE(fixture.model->FollowingOf(1), Following::Paused);
  }
  // No radio, nothing to turn on.
  QVERIFY(!fixture.model->Follow(2));
  QCOMPARE(fixture.model->FollowingOf(2), Following::Off);
}

void FollowingTest::aRadioOutOfReachKeepsTheChannel() {
  Fixture fixture;
  fixture.model->RadioInBand(1, 4);
  QVERIFY(fixture.usb->WaitForBytes(1, 10s));
  fixture.model->RadioOutOfReach(1);
  QCOMPARE(fixture.model->FollowingOf(1), Following::OutOfReach);
  // No band known: turning it on changes nothing on the wire.
  QVERIFY(fixture.model->Follow(1));
  QCOMPARE(fixture.Bytes(), 1U);
  QCOMPARE(fixture.model->Receivers().Channel(1), 4);
  // Back, in another band: followed again.
  fixture.model->RadioInBand(1, 1);
  QCOMPARE(fixture.model->FollowingOf(1), Following::On);
  QCOMPARE(fixture.model->Receivers().Channel(1), 1);
  QCOMPARE(fixture.Bytes(), 2U);
}

void FollowingTest::underManualControlTheRadioMovesNothing() {
  Fixture fixture;
  QVERIFY(fixture.model->SetRxManual(1));  // pauses
  QVERIFY(fixture.model->Follow(1));
  QCOMPARE(fixture.Bytes(), 1U);  // no band known yet: still manual
  fixture.model->RadioInBand(1, 2);
  QCOMPARE(fixture.Bytes(), 1U);
  QVERIFY(!fixture.model->Receivers().Remote(1));
  // Turning following on asks for the band's channel, under remote control.
  QVERIFY(fixture.model->Follow(1));
  QVERIFY(fixture.model->Receivers().Remote(1));
  QCOMPARE(fixture.model->Receivers().Channel(1), 2);
  QCOMPARE(fixture.Bytes(), 2U);
}

QTEST_GUILESS_MAIN(FollowingTest)
#include "following_test.moc"
