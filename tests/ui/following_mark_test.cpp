// A receiver's following in the window: a mark in the row's gap that moves no control, its
// tooltip and what a screen reader reads with the remote toggle; a click pauses following, and
// Ctrl+1 or the row's context menu turns it on again, applying the radio's band.

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QtTest>

#include <memory>

#include "fake_usb_bus.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"
#include "ui/panel_dialog.h"
#include "ui/receiver_controls.h"
#include "ui/resource_ids.h"

using device::testing::FakeUsbBus;

namespace {

constexpr int PATIENCE_MS = 10000;

// RX1 on channel 3, RX2 on channel 1, both under remote control; RX1 follows a radio when asked.
struct Window {
  FakeUsbBus* usb = nullptr;
  std::unique_ptr<state::ReceiverModel> model;
  std::unique_ptr<ui::PanelDialog> dialog;

  explicit Window(bool following) {
    auto bus = std::make_unique<FakeUsbBus>();
    usb = bus.get();
    usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
    usb->chips[0].lines = 0x64;
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
    dialog = std::make_unique<ui::PanelDialog>(*model);
    if (following) {
      model->ConfigureFollowing(1, true);
    }
    dialog->show();
    dialog->activateWindow();
  }
  QLabel* Mark(int receiver) const {
    return dialog->findChild<QLabel*>(QStringLiteral("FOLLOWING_RX%1").arg(receiver));
  }
  QString ToggleDescription() const {
    return dialog->Button(IDC_RX1_REMOTE)->accessibleDescription();
  }
};

}  // namespace

class FollowingMarkTest : public QObject {
  Q_OBJECT

 private slots:
  void theMarkMovesNoControl();
  void aClickPausesAndCtrlOneFollowsAgain();
  void theRowsContextMenuFollowsAgain();
};

void FollowingMarkTest::theMarkMovesNoControl() {
  const Window plain(false);
  const Window following(true);
  QVERIFY(QTest::qWaitForWindowExposed(following.dialog.get()));
  const QList<QWidget*> before = plain.dialog->findChildren<QWidget*>();
  // Every control where it is without following, and the marks overlap none of them.
  for (QWidget* control : following.dialog->findChildren<QWidget*>()) {
    if (control->objectName().startsWith(QLatin1String("FOLLOWING_RX"))) {
      continue;
    }
    const int index = static_cast<int>(following.dialog->findChildren<QWidget*>().indexOf(control));
    QCOMPARE(control->geometry(), before.at(index)->geometry());
    for (const int receiver : {1, 2}) {
      QVERIFY2(!following.Mark(receiver)->geometry().intersects(control->geometry()),
               qPrintable(control->objectName() + QStringLiteral(" under the mark")));
    }
  }
  QVERIFY(following.Mark(1)->isVisible());
  QCOMPARE(following.Mark(1)->text(), QStringLiteral("\u21bb"));
  QVERIFY(following.Mark(1)->toolTip().contains(QStringLiteral("follows its radio")));
  QCOMPARE(following.Mark(1)->accessibleName(), QStringLiteral("Receiver 1 following its radio"));
  QCOMPARE(following.ToggleDescription(),
           QStringLiteral("on, receiver 1 under remote control; follows its radio"));
  // RX2 follows nothing: no mark, and its toggle says what it always said.
  QVERIFY(!following.Mark(2)->isVisible());
  QCOMPARE(following.dialog->Button(IDC_RX2_REMOTE)->accessibleDescription(),
           QStringLiteral("on, receiver 2 under remote control"));
  QCOMPARE(plain.ToggleDescription(), QStringLiteral("on, receiver 1 under remote control"));
}

void FollowingMarkTest::aClickPausesAndCtrlOneFollowsAgain() {
  Window window(true);
  QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
  window.model->RadioInBand(1, 4);
  QCOMPARE(window.model->Receivers().Channel(1), 4);
  QTest::mouseClick(window.dialog->Button(ui::ControlsOf(1).channelButtonIds[5]), Qt::LeftButton);
  QCOMPARE(window.model->Receivers().Channel(1), 6);
  QCOMPARE(window.model->FollowingOf(1), state::Following::Paused);
  QTRY_COMPARE_WITH_TIMEOUT(window.Mark(1)->text(), QStringLiteral("\u2016"), PATIENCE_MS);
  QVERIFY(window.Mark(1)->toolTip().contains(QStringLiteral("Ctrl+1")));
  QTRY_COMPARE_WITH_TIMEOUT(
      window.ToggleDescription(),
      QStringLiteral(
          "on, receiver 1 under remote control; following paused, Control+1 follows the radio "
          "again"),
      PATIENCE_MS);
  // Kept while the radio changes band.
  window.model->RadioInBand(1, 2);
  QCOMPARE(window.model->Receivers().Channel(1), 6);

  QTest::keyClick(window.dialog.get(), Qt::Key_1, Qt::ControlModifier);
  QCOMPARE(window.model->FollowingOf(1), state::Following::On);
  QCOMPARE(window.model->Receivers().Channel(1), 2);
  QTRY_COMPARE_WITH_TIMEOUT(window.Mark(1)->text(), QStringLiteral("\u21bb"), PATIENCE_MS);
  // Ctrl+2 is RX2's, which follows nothing: nothing changes.
  QTest::keyClick(window.dialog.get(), Qt::Key_2, Qt::ControlModifier);
  QCOMPARE(window.model->Receivers().Channel(2), 1);

  window.model->RadioOutOfReach(1);
  QTRY_COMPARE_WITH_TIMEOUT(window.Mark(1)->text(), QStringLiteral("\u26a0"), PATIENCE_MS);
  QTRY_VERIFY_WITH_TIMEOUT(window.ToggleDescription().endsWith(
                               QStringLiteral("; its radio is out of reach, the channel stays")),
                           PATIENCE_MS);
}

void FollowingMarkTest::theRowsContextMenuFollowsAgain() {
  Window window(true);
  QVERIFY(QTest::qWaitForWindowActive(window.dialog.get()));
  QVERIFY(window.model->SetRxNoSelect(1));
  QCOMPARE(window.model->FollowingOf(1), state::Following::Paused);
  window.model->RadioInBand(1, 5);
  QList<QWidget*> row{window.dialog->Button(IDC_RX1_REMOTE), window.Mark(1)};
  for (const int id : ui::ControlsOf(1).channelButtonIds) {
    row << window.dialog->Button(id);
  }
  for (QWidget* control : row) {
    QCOMPARE(control->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(control->actions().size(), 1);
    QCOMPARE(control->actions().at(0)->text(), QStringLiteral("Follow the radio"));
    QVERIFY(control->actions().at(0)->isVisible());
  }
  // RX2's row offers nothing: it follows no radio.
  QVERIFY(!window.dialog->Button(IDC_RX2_REMOTE)->actions().at(0)->isVisible());
  row.at(0)->actions().at(0)->trigger();
  QCOMPARE(window.model->FollowingOf(1), state::Following::On);
  QCOMPARE(window.model->Receivers().Channel(1), 5);
}

QTEST_MAIN(FollowingMarkTest)
#include "following_mark_test.moc"
