// The receivers' model on a fake USB bus, with nothing but QtCore: it starts from what the
// selector's lines carry, each change is one Changed and one byte, a change that changes nothing
// is neither, every change is refused without a selector, and a failed write reaches the model's
// thread as the link going down.

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "fake_usb_bus.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"

using device::testing::FakeUsbBus;

namespace {

using namespace std::chrono_literals;
constexpr auto PATIENCE = 10s;

// A started model on a fake bus with one FT232R whose lines carry `lines`, or with no chip.
struct Fixture {
  FakeUsbBus* usb = nullptr;  // owned by the model
  std::unique_ptr<state::ReceiverModel> model;

  explicit Fixture(bool withChip = true, std::uint8_t lines = 0x00) {
    auto bus = std::make_unique<FakeUsbBus>();
    usb = bus.get();
    if (withChip) {
      usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
      usb->chips[0].lines = lines;
    }
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
  }
};

}  // namespace

class ReceiverModelTest : public QObject {
  Q_OBJECT

 private slots:
  void startsFromTheSelectorsLines();
  void eachChangeIsOneSignalAndOneByte();
  void everyChangeIsRefusedWithoutASelector();
  void aFailedWriteTakesTheLinkDown();
  void aChosenSelectorPluggedInLaterIsLearnt();
  void anUnchosenArrivalIsToldOnce();
};

void ReceiverModelTest::startsFromTheSelectorsLines() {
  // RX1 on channel 3, RX2 on channel 1, as a previous run left them.
  Fixture fixture(true, 0x64);
  QVERIFY(fixture.model->Usable());
  QVERIFY(fixture.model->LinkUp());
  const selection::Receivers& receivers = fixture.model->Receivers();
  QCOMPARE(receivers.Remote(1), true);
  QCOMPARE(receivers.Channel(1), 3);
  QCOMPARE(receivers.Remote(2), true);
  QCOMPARE(receivers.Channel(2), 1);
  QCOMPARE(receivers.PortImage(), std::uint8_t{0x64});
  QVERIFY2(fixture.usb->BytesWritten().empty(), "nothing is written at start-up");
}

void ReceiverModelTest::eachChangeIsOneSignalAndOneByte() {
  Fixture fixture;
  QSignalSpy changed(fixture.model.get(), &state::ReceiverModel::Changed);
  QVERIFY(fixture.model->SetRxChannel(1, 3));
  QVERIFY(!fixture.model->SetRxChannel(1, 3));  // already so: no change
  QVERIFY(fixture.model->SetRxNoSelect(2));
  QVERIFY(fixture.model->SetRxManual(1));
  QVERIFY(!fixture.model->SetRxManual(1));
  QCOMPARE(changed.count(), 3);
  QCOMPARE(changed.at(0).at(0).toInt(), 1);
  QCOMPARE(changed.at(1).at(0).toInt(), 2);
  QCOMPARE(changed.at(2).at(0).toInt(), 1);
  // The link may go straight to the latest image when several wait; the last one written is
  // always the model's.
  QVERIFY(fixture.usb->WaitForBytes(1, PATIENCE));
  QTRY_COMPARE_WITH_TIMEOUT(fixture.usb->BytesWritten().back(), std::uint8_t{0x61}, 10000);
  QCOMPARE(fixture.model->Receivers().PortImage(), std::uint8_t{0x61});
}

void ReceiverModelTest::everyChangeIsRefusedWithoutASelector() {
  Fixture fixture(false);
  QVERIFY(!fixture.model->Usable());
  QVERIFY(!fixture.model->LinkUp());
  QSignalSpy changed(fixture.model.get(), &state::ReceiverModel::Changed);
  QVERIFY(!fixture.model->SetRxChannel(1, 3));
  QVERIFY(!fixture.model->SetRxNoSelect(2));
  QVERIFY(!fixture.model->SetRemote(1, true));
  QVERIFY(!fixture.model->ClickSlot(2, 7));
  QCOMPARE(changed.count(), 0);
  QCOMPARE(fixture.model->Receivers().PortImage(), std::uint8_t{0x00});
}

void ReceiverModelTest::aFailedWriteTakesTheLinkDown() {
  Fixture fixture;
  QSignalSpy linkChanged(fixture.model.get(), &state::ReceiverModel::LinkChanged);
  fixture.usb->SetWriteFails(true);
  QVERIFY(fixture.model->SetRxChannel(2, 6));
  // Told on the link's thread, delivered on the model's.
  QTRY_COMPARE_WITH_TIMEOUT(linkChanged.count(), 1, 10000);
  QCOMPARE(linkChanged.at(0).at(0).toBool(), false);
  QVERIFY(!fixture.model->LinkUp());
  // The choice is kept for when the selector is back.
  QCOMPARE(fixture.model->Receivers().Channel(2), 6);
}

void ReceiverModelTest::aChosenSelectorPluggedInLaterIsLearnt() {
  auto bus = std::make_unique<FakeUsbBus>();
  FakeUsbBus* usb = bus.get();
  usb->chips = {{true, "OTHER", "FT232R USB UART", 0x1011, 0x1},
                {true, "SEL1", "Selector", 0x1012, 0x2}};
  usb->chips[1].lines = 0x64;  // RX1 on channel 3, RX2 on channel 1
  usb->chips[1].attachedAtStart = false;
  state::ReceiverModel model(std::make_unique<state::UsbAccess>(
      device::SelectorLink::Given(std::move(bus)), device::ChipChoice{"SEL1"}));
  QSignalSpy changed(&model, &state::ReceiverModel::Changed);
  QSignalSpy taken(&model, &state::ReceiverModel::SelectorTaken);
  QSignalSpy linkChanged(&model, &state::ReceiverModel::LinkChanged);
  model.Start();
  QVERIFY(!model.Usable());
  QVERIFY(!model.LinkUp());
  // Awaited, not "not found": the link watches for the chosen chip.
  QCOMPARE(model.Reach(), state::Reach::SelectorAwaited);
  QVERIFY(!model.SetRxChannel(1, 2));

  usb->Plug(1);
  QTRY_COMPARE_WITH_TIMEOUT(linkChanged.count(), 1, 10000);
  QCOMPARE(linkChanged.at(0).at(0).toBool(), true);
  QCOMPARE(taken.count(), 1);
  QCOMPARE(changed.count(), 2);
  QCOMPARE(changed.at(0).at(0).toInt(), 1);
  QCOMPARE(changed.at(1).at(0).toInt(), 2);
  QVERIFY(model.Usable());
  QVERIFY(model.LinkUp());
  QCOMPARE(model.Receivers().Channel(1), 3);
  QCOMPARE(model.Receivers().Channel(2), 1);
  QVERIFY2(usb->BytesWritten().empty(), "nothing written on taking it");

  QVERIFY(model.SetRxChannel(1, 2));
  QVERIFY(usb->WaitForBytes(1, PATIENCE));
  QCOMPARE(usb->writes.at(0).chip, 1);
  QCOMPARE(usb->writes.at(0).bytes, std::vector<std::uint8_t>{0x74});
}

void ReceiverModelTest::anUnchosenArrivalIsToldOnce() {
  auto bus = std::make_unique<FakeUsbBus>();
  FakeUsbBus* usb = bus.get();
  usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
  usb->chips[0].attachedAtStart = false;
  state::ReceiverModel model(
      std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
  QSignalSpy arrival(&model, &state::ReceiverModel::UnchosenArrival);
  model.Start();
  usb->Plug(0);
  QTRY_COMPARE_WITH_TIMEOUT(arrival.count(), 1, 10000);
  QVERIFY(!model.Usable());
  QCOMPARE(usb->CallsStartingWith("Open"), 0);
}

QTEST_GUILESS_MAIN(ReceiverModelTest)
#include "receiver_model_test.moc"
