/*
 * Drives the real dialog with mouse and keyboard and checks both ends: what the window shows and
 * what leaves it. Most tests run the whole path from dialog through model and link to a FakeUsbBus
 * and compare the bytes that arrive; the station tests put a ScriptedAccess under the model and
 * compare the changes sent. Rows turns the window into a short string, and Click plays a string of
 * actions. The link writes on its own schedule, so the helpers call Settle before bytes are
 * compared; reading the fake directly is left for moments when nothing is expected to be on its
 * way.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>

#include "device/selector_link.h"
#include "fake_usb_bus.h"
#include "state/receiver_model.h"
#include "state/selector_access.h"
#include "state/usb_access.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/panel_dialog.h"
#include "ui/receiver_controls.h"
#include "ui/resource_ids.h"

using device::testing::FakeUsbBus;
using Dialog = ui::PanelDialog;

namespace {

// Converted to a plain int of milliseconds because QTest::qWait takes one.
constexpr int ATTEMPT_INTERVAL_MS =
    static_cast<int>(std::chrono::milliseconds(device::SelectorLink::ATTEMPT_INTERVAL).count());
// Generous: only a fault makes a test wait this long.
constexpr int PATIENCE_MS = 10000;

// Waits until the link has dealt with every image the window handed it so far.
void Settle(FakeUsbBus& fake) {
  // The count must be taken before the wake. Taken after it, the link might already have gone idle
  // again, and the loop would wait for a further idle wait that nobody provokes. A timeout only
  // warns here; the comparison that follows in the test shows the failure.
  const int idleWaits = fake.IdleWaits();
  fake.Wake();
  // qWaitFor keeps the event loop running, so signals queued for the window are delivered while
  // the link works.
  if (!QTest::qWaitFor([&] { return fake.IdleWaits() > idleWaits; }, PATIENCE_MS)) {
    qWarning("the link did not settle");
  }
}

// Every byte the fake chip received, in order, once the link has dealt with every image the
// window handed it so far.
QByteArray BytesWritten(FakeUsbBus& fake) {
  Settle(fake);
  QByteArray bytes;
  for (const std::uint8_t byte : fake.BytesWritten()) {
    bytes.append(static_cast<char>(byte));
  }
  return bytes;
}

// Runs "T1" (toggle RX1) and "C2:3" (click RX2 channel 3) actions with real mouse clicks, each
// at an operator's pace: the link has written a click's image before the next click comes (the
// link goes straight to the latest image when clicks come faster than that).
void Click(const Dialog& dialog, FakeUsbBus& fake, const QString& sequence) {
  for (const QString& action : sequence.split(' ', Qt::SkipEmptyParts)) {
    // The receiver is the second character and the channel starts at the fourth: "C2:3" gives
    // receiver 2 and button index 2, since channels count from 1 and the array from 0.
    const int receiver = action.mid(1, 1).toInt();
    const ui::ReceiverControls& controls = ui::ControlsOf(receiver);
    const int id =
        action.startsWith('T')
            ? controls.toggleId
            : controls.channelButtonIds[static_cast<std::size_t>(action.mid(3).toInt() - 1)];
    // Read before the click, because the click itself may change the button's state. A disabled
    // button hands the link nothing, so there is nothing to settle.
    const bool enabled = dialog.Button(id)->isEnabled();
    QTest::mouseClick(dialog.Button(id), Qt::LeftButton);
    if (enabled) {
      Settle(fake);
    }
  }
}

// Each receiver's row as seen: the toggle ('o' off, 'O' on, '-' disabled without image), then
// its six channel buttons ('d' disabled washed-out, 'f' lamp off, 's' lamp on).
QString Rows(const Dialog& dialog) {
  QStringList rows;
  for (const ui::ReceiverControls& controls : ui::RECEIVER_CONTROLS) {
    QString row;
    const QAbstractButton* toggle = dialog.Button(controls.toggleId);
    const int toggleImage = toggle->property(Dialog::IMAGE_ID_PROPERTY).toInt();
    // Enabled state, checked state and image must agree for a letter to appear; a mixed state
    // gives '?', so comparing the row also catches a lamp that contradicts its button.
    if (!toggle->isEnabled() && toggle->icon().isNull()) {
      row += '-';
    } else if (toggle->isEnabled() && !toggle->isChecked() && toggleImage == IDB_REMOTE_OFF) {
      row += 'o';
    } else if (toggle->isEnabled() && toggle->isChecked() && toggleImage == IDB_REMOTE_ON) {
      row += 'O';
    } else {
      row += '?';
    }
    for (const int id : controls.channelButtonIds) {
      const QAbstractButton* button = dialog.Button(id);
      const int image = button->property(Dialog::IMAGE_ID_PROPERTY).toInt();
      if (!button->isEnabled() && image == IDB_SLOT_DISABLED) {
        row += 'd';
      } else if (button->isEnabled() && image == IDB_SLOT_FREE) {
        row += 'f';
      } else if (button->isEnabled() && image == IDB_SLOT_SELECTED) {
        row += 's';
      } else {
        row += '?';
      }
    }
    rows << row;
  }
  return rows.join(' ');
}

// A selector reached as a station's is, with the test saying what it carries and why it takes
// no change; the changes sent are recorded.
class ScriptedAccess : public state::SelectorAccess {
 public:
  Start Begin() override { return {state::Reach::Connecting, 0x00}; }
  // Logs the change without reporting it back, so a lamp that moves after a click was moved by the
  // window's own side and not by an echo.
  void Send(int receiver, bool remote, int channel) override {
    sent.emplace_back(receiver, remote, channel);
  }
  bool Stop(std::chrono::milliseconds /*patience*/) override { return true; }

  // Say, Report and Name emit the inherited signals on the test's thread. Most tests compare
  // straight after them without running the event loop, so the model and the dialog have to react
  // within the call.
  void Say(state::Reach reach) { emit ReachChanged(reach); }
  void Report(int receiver, bool remote, int channel) { emit Reported(receiver, remote, channel); }
  void Name(const state::ChannelNames& names) { emit NamesReported(names); }

  std::vector<std::tuple<int, bool, int>> sent;
};

}  // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists, and
// calls cleanup after every run. Start is a plain helper and not an init slot because tests need
// different chips and lines, and some build their own model.
class DialogTest : public QObject {
  Q_OBJECT

 private:
  // Set only by tests that build a fake bus. The station tests leave it alone, so Click and
  // BytesWritten, which need a bus, cannot be used there.
  FakeUsbBus* fake = nullptr;  // owned by `model`
  std::unique_ptr<state::ReceiverModel> model;
  std::unique_ptr<Dialog> dialog;

  // A fresh model on a fake bus (one FT232R unless told otherwise) and a dialog shown on it.
  void Start(bool withChip = true, std::uint8_t lines = 0x00, bool linesReadable = true) {
    auto bus = std::make_unique<FakeUsbBus>();
    // The raw pointer is kept before ownership moves into the link, as the test still needs to
    // reach the bus afterwards.
    fake = bus.get();
    if (withChip) {
      // The values are, in order, the FT232R flag, serial number, description, location ID and
      // chip ID. They have to be in place before model->Start(), since the first listing decides
      // which chips are attached.
      fake->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
      fake->chips[0].lines = lines;
      fake->chips[0].linesFail = !linesReadable;
    }
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
    dialog = std::make_unique<Dialog>(*model);
    dialog->show();
    // Keyboard focus is only given to widgets of an active window, so the focus tests depend on
    // this and on the wait below.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
  }

  bool WarningShown() const { return dialog->Control(IDC_NO_CONNECTION)->isVisible(); }

 private slots:
  void cleanup() {
    // The dialog was built on a reference to the model, so it must go first. Resetting the model
    // also destroys the bus, which leaves `fake` dangling until the next Start.
    dialog.reset();
    model.reset();
  }

  // Each written byte carries both receivers: RX1 uses the bits of 0x16 and RX2 those of 0x61. A
  // receiver that is on without a channel sets all its bits, a channel sets only some of them, and
  // a receiver that is off sets none. RX1 on is therefore 0x16, RX1 on channel 2 is 0x14, and RX1
  // off is 0x00.
  void clickSequences_data() {
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("start-up") << ""
                              << "odddddd odddddd" << QByteArray();
    QTest::newRow("RX1 on") << "T1"
                            << "Offffff odddddd" << QByteArray::fromHex("16");
    QTest::newRow("RX1 channel 2") << "T1 C1:2"
                                   << "Ofsffff odddddd" << QByteArray::fromHex("1614");
    QTest::newRow("RX1 channel 2 again") << "T1 C1:2 C1:2"
                                         << "Offffff odddddd" << QByteArray::fromHex("161416");
    // Switching off clears the lamps and the bits but not the choice; the next row shows channel 2
    // coming back as 0x14.
    QTest::newRow("RX1 off keeps channel 2") << "T1 C1:2 T1"
                                             << "odddddd odddddd" << QByteArray::fromHex("161400");
    QTest::newRow("RX1 on again restores channel 2")
        << "T1 C1:2 T1 T1"
        << "Ofsffff odddddd" << QByteArray::fromHex("16140014");
    QTest::newRow("RX2 channel 3") << "T2 C2:3"
                                   << "odddddd Offsfff" << QByteArray::fromHex("6140");
    // Traced: 0x16, then 0x16 | 0x61 = 0x77, RX1 channel 6 as 0x10 | 0x61 = 0x71, RX2 channel 1 as
    // 0x10 | 0x60 = 0x70, and RX1 without a channel again as 0x16 | 0x60 = 0x76.
    QTest::newRow("both receivers") << "T1 T2 C1:6 C2:1 C1:6"
                                    << "Offffff Osfffff" << QByteArray::fromHex("1677717076");
    // Choosing another channel replaces the first in a single write; no byte with RX1 on and no
    // channel goes out in between.
    QTest::newRow("RX1 moves between channels")
        << "T1 C1:1 C1:4 C1:6"
        << "Offfffs odddddd" << QByteArray::fromHex("16061210");
    QTest::newRow("disabled channels ignore clicks") << "C1:3 C2:1"
                                                     << "odddddd odddddd" << QByteArray();
  }

  void clickSequences() {
    QFETCH(QString, clicks);
    QFETCH(QString, rows);
    QFETCH(QByteArray, bytes);
    Start();
    Click(*dialog, *fake, clicks);
    QCOMPARE(Rows(*dialog), rows);
    QCOMPARE(BytesWritten(*fake), bytes);
    QVERIFY(!WarningShown());
  }

  // Without a chip the toggles lose their image and every receiver control is disabled, while
  // CLOSE must still work. Neither clicks nor a key may produce a byte or change a row.
  void startupWithoutDevice() {
    Start(false);
    QVERIFY(WarningShown());
    auto* warning = qobject_cast<QLabel*>(dialog->Control(IDC_NO_CONNECTION));
    QCOMPARE(warning->text(), QStringLiteral("No connection with KALDO RB07 Device!"));
    QCOMPARE(warning->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(Rows(*dialog), QStringLiteral("-dddddd -dddddd"));
    QVERIFY(dialog->Button(IDC_CLOSE)->isEnabled());

    Click(*dialog, *fake, "T1 T2 C1:1 C1:3 C2:6");
    QTest::keyClick(dialog.get(), Qt::Key_Space);
    // Read from the fake without settling, since disabled controls hand the link nothing.
    QVERIFY(fake->BytesWritten().empty());
    QCOMPARE(Rows(*dialog), QStringLiteral("-dddddd -dddddd"));
  }

  // A failed write shows the warning; clicks still update the lamps but write nothing until the
  // chip is back, which then gets the latest image for both receivers, once.
  void failedWriteShowsWarningUntilTheChipIsBack() {
    Start();
    Click(*dialog, *fake, "T1");
    QVERIFY(!WarningShown());

    QCOMPARE(BytesWritten(*fake), QByteArray::fromHex("16"));

    fake->SetWriteFails(true);
    // The click settles although its write fails: the link keeps the image and goes idle again.
    // The warning arrives separately, hence the retrying check below.
    Click(*dialog, *fake, "C1:3");
    QTRY_VERIFY_WITH_TIMEOUT(WarningShown(), PATIENCE_MS);
    Click(*dialog, *fake, "T2 C2:6");
    QCOMPARE(Rows(*dialog), QStringLiteral("Offsfff Offfffs"));  // the choices still show
    QCOMPARE(BytesWritten(*fake), QByteArray::fromHex("16"));
    // Two attempt intervals leave the link time to try again while writes still fail; the warning
    // has to outlast that.
    QTest::qWait(2 * ATTEMPT_INTERVAL_MS);
    QVERIFY(WarningShown());  // the chip has not come back yet

    fake->SetWriteFails(false);
    QTRY_VERIFY_WITH_TIMEOUT(!WarningShown(), PATIENCE_MS);
    // The three clicks made since the failure arrive as one byte: 0x04 for RX1 channel 3 with 0x01
    // for RX2 channel 6 gives 0x05.
    QCOMPARE(BytesWritten(*fake), QByteArray::fromHex("1605"));  // RX1 channel 3, RX2 channel 6
    Click(*dialog, *fake, "C1:3");
    // RX1 without a channel is 0x16, and with RX2's 0x01 kept that makes 0x17.
    QCOMPARE(BytesWritten(*fake), QByteArray::fromHex("160517"));  // channel 3 off again
  }

  // The lamps start as the selector's lines read at start-up; nothing is written.
  void startupFromTheLines_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0x00") << 0x00 << true << "odddddd odddddd"
                          << "T1" << QByteArray::fromHex("16");
    // Split by receiver, 0x64 gives 0x04 for RX1, channel 3, and 0x60 for RX2, channel 1. Clicking
    // RX2 channel 1 releases it, so its part becomes 0x61 and the byte 0x04 | 0x61 = 0x65.
    QTest::newRow("0x64") << 0x64 << true << "Offsfff Osfffff"
                          << "C2:1" << QByteArray::fromHex("65");
    // Both receivers read as on without a channel; switching RX1 off leaves RX2's 0x61 alone.
    QTest::newRow("0x77") << 0x77 << true << "Offffff Offffff"
                          << "T1" << QByteArray::fromHex("61");
    // The bits 0x88 belong to neither receiver. They do not affect the lamps and are gone from the
    // next write: 0x10 | 0x61 = 0x71.
    QTest::newRow("0xFF") << 0xFF << true << "Offffff Offffff"
                          << "C1:6" << QByteArray::fromHex("71");
    // A channel read from the lines is remembered like a clicked one: off writes 0x00 and on again
    // writes 0x10.
    QTest::newRow("0x10 RX1 channel 6") << 0x10 << true << "Offfffs odddddd"
                                        << "T1 T1" << QByteArray::fromHex("0010");
    // The fake still holds 0x64 but refuses to read it, so both receivers start off and the first
    // write is built from that state, 0x61.
    QTest::newRow("unreadable") << 0x64 << false << "odddddd odddddd"
                                << "T2" << QByteArray::fromHex("61");
  }

  void startupFromTheLines() {
    QFETCH(int, lines);
    QFETCH(bool, readable);
    QFETCH(QString, rows);
    QFETCH(QString, clicks);
    QFETCH(QByteArray, bytes);
    Start(true, static_cast<std::uint8_t>(lines), readable);
    QCOMPARE(Rows(*dialog), rows);
    // Checked before the first click, which would hide a byte written at start-up.
    QVERIFY(fake->BytesWritten().empty());
    QVERIFY(!WarningShown());
    Click(*dialog, *fake, clicks);
    QCOMPARE(BytesWritten(*fake), bytes);
  }

  void keyboard_data() {
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<int>("focusId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");  // -1: still open
    QTest::addColumn<QByteArray>("bytes");
    // QDialog::Rejected is 0 and QDialog::Accepted is 1, so -1 cannot be mistaken for a result.
    const int open = -1;
    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    // The keys are cast to int because a row's values must have exactly the type its column
    // declares.
    QTest::newRow("Return on CLOSE")
        << "" << IDC_CLOSE << int(Qt::Key_Return) << rejected << QByteArray();
    QTest::newRow("Space on CLOSE")
        << "" << IDC_CLOSE << int(Qt::Key_Space) << rejected << QByteArray();
    QTest::newRow("Escape on CLOSE")
        << "" << IDC_CLOSE << int(Qt::Key_Escape) << rejected << QByteArray();
    // Channel rows first switch the receiver on, since a disabled button cannot take the focus.
    // That click accounts for the leading byte.
    QTest::newRow("Escape on a channel")
        << "T1" << IDC_RX1_POS2 << int(Qt::Key_Escape) << rejected << QByteArray::fromHex("16");
    // On a channel, Return presses the button instead of closing the dialog: RX1 on is 0x16, then
    // channel 2 is 0x14.
    QTest::newRow("Return on a channel")
        << "T1" << IDC_RX1_POS2 << int(Qt::Key_Return) << open << QByteArray::fromHex("1614");
    QTest::newRow("keypad Enter on a channel")
        << "T2" << IDC_RX2_POS6 << int(Qt::Key_Enter) << open << QByteArray::fromHex("6101");
    // On a toggle, Return closes with Accepted and leaves the receiver unchanged, unlike Space,
    // which flips it. CLOSE itself ends with Rejected.
    QTest::newRow("Return on a toggle closes")
        << "" << IDC_RX1_REMOTE << int(Qt::Key_Return) << accepted << QByteArray();
    QTest::newRow("Space on a toggle flips it")
        << "" << IDC_RX2_REMOTE << int(Qt::Key_Space) << open << QByteArray::fromHex("61");
    QTest::newRow("F1 does nothing")
        << "" << IDC_RX1_REMOTE << int(Qt::Key_F1) << open << QByteArray();
  }

  void keyboard() {
    QFETCH(QString, clicks);
    QFETCH(int, focusId);
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(QByteArray, bytes);
    Start();
    Click(*dialog, *fake, clicks);
    // The spy must exist before the key is sent, or a finished signal emitted during the key press
    // would be missed.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->Control(focusId)->setFocus();
    QCOMPARE(QApplication::focusWidget(), dialog->Control(focusId));

    // The key goes to the focused widget, as it would from a real keyboard; one the widget ignores
    // travels up to the dialog.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    if (result == -1) {
      QVERIFY(dialog->isVisible());
      QCOMPARE(finished.count(), 0);
    } else {
      QVERIFY(!dialog->isVisible());
      QCOMPARE(finished.count(), 1);
      QCOMPARE(finished.at(0).at(0).toInt(), result);
    }
    // Still works after the dialog has closed, because the model and its link live until cleanup.
    QCOMPARE(BytesWritten(*fake), bytes);
  }

  // The click must leave the focus on the channel button, so that Return releases channel 4 again
  // and the row shows the receiver on with no lamp lit.
  void clickedChannelTakesFocus() {
    Start();
    Click(*dialog, *fake, "T1 C1:4");
    QCOMPARE(QApplication::focusWidget(), dialog->Control(IDC_RX1_POS4));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // presses it again
    QCOMPARE(Rows(*dialog), QStringLiteral("Offffff odddddd"));
  }

  void accessibleNamesDescribeEachButton() {
    Start();
    Click(*dialog, *fake, "T2 C2:3");
    QCOMPARE(dialog->Control(IDC_RX2_POS3)->accessibleName(),
             QStringLiteral("Receiver 2, channel 3"));
    QCOMPARE(dialog->Control(IDC_RX2_POS3)->accessibleDescription(), QStringLiteral("selected"));
    QCOMPARE(dialog->Control(IDC_RX2_POS4)->accessibleDescription(),
             QStringLiteral("not selected"));
    QCOMPARE(dialog->Control(IDC_RX1_REMOTE)->accessibleName(),
             QStringLiteral("Receiver 1 remote control"));
    // Only the first word is checked; the wording after it is left open.
    QVERIFY(dialog->Control(IDC_RX1_REMOTE)->accessibleDescription().startsWith("off"));
    QVERIFY(dialog->Control(IDC_RX2_REMOTE)->accessibleDescription().startsWith("on"));
  }

  // The names of the channels: each channel button's and column number's tooltip, and read by a
  // screen reader after the button's name; a change of names reaches them at once, and a name
  // that looks like markup is shown as it is.
  void namesShowInTooltipsAndDescriptions() {
    // Built by hand instead of with Start, because the names have to be in the model before the
    // dialog is created. This covers names present at construction; the second half covers a
    // change while shown.
    auto bus = std::make_unique<FakeUsbBus>();
    fake = bus.get();
    fake->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
    model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
    model->Start();
    state::ChannelNames names;
    names.SetName(3, QStringLiteral("Beverage NE"));
    names.SetName(6, QStringLiteral("<b>40 m</b> & co"));
    model->SetNames(names);
    dialog = std::make_unique<Dialog>(*model);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    Click(*dialog, *fake, "T1 C1:3 T2");

    QLabel* column3 = nullptr;
    // The column numbers are labels, so the one for channel 3 is found by its text and not by a
    // control ID.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("3")) {
        column3 = label;
      }
    }
    QVERIFY(column3 != nullptr);
    QCOMPARE(column3->toolTip(), QStringLiteral("3 Beverage NE"));
    QCOMPARE(dialog->Control(IDC_RX1_POS3)->toolTip(), QStringLiteral("3 Beverage NE"));
    QCOMPARE(dialog->Control(IDC_RX2_POS3)->toolTip(), QStringLiteral("3 Beverage NE"));
    // Qt would render a tooltip that looks like markup, so such a name is escaped and wrapped in
    // <qt>. A plain name is passed as it is, and the accessible description below keeps the
    // unescaped text.
    QCOMPARE(dialog->Control(IDC_RX1_POS6)->toolTip(),
             QStringLiteral("<qt>6 &lt;b&gt;40 m&lt;/b&gt; &amp; co</qt>"));
    QCOMPARE(dialog->Control(IDC_RX1_POS2)->toolTip(), QString());
    QCOMPARE(dialog->Control(IDC_RX1_POS3)->accessibleName(),
             QStringLiteral("Receiver 1, channel 3"));
    QCOMPARE(dialog->Control(IDC_RX1_POS3)->accessibleDescription(),
             QStringLiteral("Beverage NE, selected"));
    QCOMPARE(dialog->Control(IDC_RX2_POS3)->accessibleDescription(),
             QStringLiteral("Beverage NE, not selected"));
    QCOMPARE(dialog->Control(IDC_RX1_POS6)->accessibleDescription(),
             QStringLiteral("<b>40 m</b> & co, not selected"));
    QCOMPARE(dialog->Control(IDC_RX1_POS2)->accessibleDescription(),
             QStringLiteral("not selected"));

    // Renamed while shown: channel 3 loses its name, channel 2 gets one.
    state::ChannelNames renamed;
    // SetNames replaces the whole set, so a fresh object naming only channel 2 takes the names of
    // channels 3 and 6 away.
    renamed.SetName(2, QStringLiteral("Loop"));
    model->SetNames(renamed);
    QCOMPARE(column3->toolTip(), QString());
    QCOMPARE(dialog->Control(IDC_RX1_POS3)->toolTip(), QString());
    QCOMPARE(dialog->Control(IDC_RX1_POS3)->accessibleDescription(), QStringLiteral("selected"));
    QCOMPARE(dialog->Control(IDC_RX2_POS2)->toolTip(), QStringLiteral("2 Loop"));
    QCOMPARE(dialog->Control(IDC_RX2_POS2)->accessibleDescription(),
             QStringLiteral("Loop, not selected"));
    // Renaming must not touch the choices: RX1 stays on channel 3 and RX2 stays on without one.
    QCOMPARE(Rows(*dialog), QStringLiteral("Offsfff Offffff"));
  }

  // A station's names, as its access reports them, are the window's.
  void aStationsNamesAreShown() {
    auto owned = std::make_unique<ScriptedAccess>();
    // The reference is taken before ownership moves to the model, which keeps the object alive for
    // the rest of the test.
    ScriptedAccess& access = *owned;
    model = std::make_unique<state::ReceiverModel>(std::move(owned));
    model->Start();
    dialog = std::make_unique<Dialog>(*model);
    dialog->show();
    state::ChannelNames names;
    names.SetName(1, QStringLiteral("Station's dipole"));
    // No Ready was said, so the controls are still disabled; the name shows all the same and comes
    // first in the description, before the reason the button is unavailable.
    access.Name(names);
    QCOMPARE(dialog->Control(IDC_RX2_POS1)->toolTip(), QStringLiteral("1 Station's dipole"));
    QCOMPARE(dialog->Control(IDC_RX2_POS1)->accessibleDescription(),
             QStringLiteral("Station's dipole, unavailable, receiver under manual control"));
  }

  // A station's selector: while it takes no change the receivers' controls are disabled and the
  // red line says why, on one line between the margin and CLOSE; once it does, the window is as
  // for a chip on this machine, to the eye and to a screen reader.
  void aStationShowsWhyItTakesNoChange() {
    auto owned = std::make_unique<ScriptedAccess>();
    ScriptedAccess& access = *owned;
    model = std::make_unique<state::ReceiverModel>(std::move(owned));
    model->Start();
    dialog = std::make_unique<Dialog>(*model);
    dialog->show();
    auto* warning = qobject_cast<QLabel*>(dialog->Control(IDC_NO_CONNECTION));
    // Taken once as the right limit that each warning text below must stay clear of.
    const int closeLeft = dialog->Control(IDC_CLOSE)->geometry().left();

    const std::pair<state::Reach, const char*> reasons[] = {
        {state::Reach::Connecting, "Waiting for the station..."},
        {state::Reach::BrokerUnreachable, "No connection with the MQTT broker!"},
        {state::Reach::BrokerRefused, "The MQTT broker refused the panel!"},
        {state::Reach::NothingPublished, "No station publishes under this topic!"},
        {state::Reach::StationUnreadable, "What this topic holds is no station's words!"},
        {state::Reach::StationOffline, "The station is offline!"},
        {state::Reach::StationOutOfReach, "The station is out of reach!"},
        {state::Reach::StationLinkDown, "The station has no connection with its device!"},
    };
    for (const auto& [reach, text] : reasons) {
      access.Say(reach);
      QVERIFY(WarningShown());
      QCOMPARE(warning->text(), QString::fromUtf8(text));
      // The text must fit the label's own width and the label must end before CLOSE, so a longer
      // message can neither be clipped nor run under the button.
      QVERIFY(warning->width() >= warning->fontMetrics().horizontalAdvance(warning->text()));
      QVERIFY(warning->geometry().right() < closeLeft);
      QCOMPARE(Rows(*dialog), QStringLiteral("-dddddd -dddddd"));
      QVERIFY(dialog->Button(IDC_CLOSE)->isEnabled());
    }
    QTest::mouseClick(dialog->Button(IDC_RX1_REMOTE), Qt::LeftButton);
    QVERIFY(access.sent.empty());

    // The state is reported before Ready, so the rows are right as soon as the controls become
    // available.
    access.Report(1, true, 3);
    access.Report(2, false, 0);
    access.Say(state::Reach::Ready);
    QVERIFY(!WarningShown());
    QCOMPARE(Rows(*dialog), QStringLiteral("Offsfff odddddd"));
    QTest::mouseClick(dialog->Button(IDC_RX1_POS5), Qt::LeftButton);
    QCOMPARE(Rows(*dialog), QStringLiteral("Offffsf odddddd"));
    // One click sends one change with the receiver's full state: receiver 1, on, channel 5 in
    // place of 3.
    QCOMPARE(access.sent, (std::vector<std::tuple<int, bool, int>>{{1, true, 5}}));
    QCOMPARE(dialog->Control(IDC_RX1_POS5)->accessibleName(),
             QStringLiteral("Receiver 1, channel 5"));
    QCOMPARE(dialog->Control(IDC_RX1_POS5)->accessibleDescription(), QStringLiteral("selected"));
    QCOMPARE(dialog->Control(IDC_RX1_REMOTE)->accessibleName(),
             QStringLiteral("Receiver 1 remote control"));
    QVERIFY(dialog->Control(IDC_RX1_REMOTE)->accessibleDescription().startsWith("on"));

    // The station's word reaches the lamps; nothing goes back.
    access.Report(2, true, 6);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(*dialog), QStringLiteral("Offffsf Offfffs"), PATIENCE_MS);
    QCOMPARE(access.sent.size(), std::size_t{1});

    access.Say(state::Reach::StationOffline);
    // The lamps disappear although RX1 and RX2 had channels a moment ago, and a click while
    // offline is dropped: the count of sent changes stays at 1.
    QCOMPARE(Rows(*dialog), QStringLiteral("-dddddd -dddddd"));
    QTest::mouseClick(dialog->Button(IDC_RX2_POS1), Qt::LeftButton);
    QCOMPARE(access.sent.size(), std::size_t{1});
  }

  // Horizontal units are quarters of the font's average width and vertical ones eighths of its
  // height, rounded to the nearest pixel. With (7, 16), x 96 gives 96 * 7 / 4 = 168 and width 274
  // gives 479.5, so 480. With (6, 13), x 47 gives 70.5, so 71, and y 77 gives 125.125, so 125.
  void dialogUnitsFollowTheFont() {
    const ui::DialogUnits units(7, 16);
    QCOMPARE(units.ToPixels(96, 12, 24, 19), QRect(168, 24, 42, 38));
    QCOMPARE(units.ToPixels(274, 99), QSize(480, 198));
    QCOMPARE(ui::DialogUnits(6, 13).ToPixels(47, 77, 170, 8), QRect(71, 125, 255, 13));
  }

  void templateBuildsEveryControl() {
    Start();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("QTR57 Remote Interface V001"));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowMinMaxButtonsHint));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    const ui::DialogUnits units = ui::DialogUnits::ForFont(dialog->font());
    QCOMPARE(dialog->size(), units.ToPixels(274, 99));

    // Controls exist in template order and each sits where its dialog units put it.
    QList<int> ids;
    int row = 0;
    // Direct children come in the order they were created, which lets the loop pair each widget
    // with the template entry at the same position. An extra direct child ahead of them would
    // shift every pair.
    const auto children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const ui::ControlTemplate& control : ui::MainDialogTemplate().controls) {
      QWidget* widget = children.at(row++);
      ids << widget->property(Dialog::CONTROL_ID_PROPERTY).toInt();
      const QRect expected = units.ToPixels(control.x, control.y, control.width, control.height);
      QCOMPARE(widget->pos(), expected.topLeft());
      QCOMPARE(widget->height(), expected.height());
      // Position and height must match exactly, but a control may be wider than its template where
      // its text needs more room.
      QVERIFY(widget->width() >= expected.width());
      QCOMPARE(widget->isVisible(), control.visible);
    }
    QCOMPARE(ids,
             (QList<int>{1002, 1003, 1004, 1005, 1006, 1007, 1009, 1010, 1011, 1012, 1013, 1014,
                         1000, -1,   -1,   2,    -1,   -1,   -1,   -1,   -1,   -1,   1022, 1008}));

    // Tab order is template order over the tab stops (all enabled once both receivers are on).
    Click(*dialog, *fake, "T1 T2");
    QList<int> tabOrder;
    QWidget* widget = dialog->Control(IDC_RX1_REMOTE);
    // The focus chain is a ring that also holds widgets Tab does not stop at and children nested
    // deeper. The inner loop skips those, and the outer one ends when it is back at the first
    // toggle.
    do {
      tabOrder << widget->property(Dialog::CONTROL_ID_PROPERTY).toInt();
      widget = widget->nextInFocusChain();
      while (!(widget->focusPolicy() & Qt::TabFocus) || widget->parentWidget() != dialog.get()) {
        widget = widget->nextInFocusChain();
      }
    } while (widget != dialog->Control(IDC_RX1_REMOTE));
    QCOMPARE(tabOrder, (QList<int>{1002, 1003, 1004, 1005, 1006, 1007, 1009, 1010, 1011, 1012, 1013,
                                   1014, 1000, 2, 1022}));
  }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
