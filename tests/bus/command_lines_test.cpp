// The command lines docs/session-bus.md and the manual page give for scripting the panel, run
// for real with gdbus and busctl against a panel served on the test's bus.

#include <QProcess>
#include <QtTest>

#include "receiver_states.h"
#include "served_panel.h"

using bus_testing::ReceiverStates;
using bus_testing::ServedPanel;

namespace {

// The longest any single wait may take; a wait ends as soon as its condition holds.
constexpr int PATIENCE_MS = 20000;

// The documented form, with the panel's names put in (%service%, %path%, %selector%) and the
// tool found at configure time run for its name (tests/docs finds these lines as the pages show
// them).
QStringList Expand(const QString& commandLine, const bus::BusNames& names) {
  // The names go in before the split, so each becomes part of an argument just as if it had been
  // typed there.
  QString expanded = commandLine;
  expanded.replace(QStringLiteral("%service%"), names.service)
      .replace(QStringLiteral("%path%"), names.path)
      .replace(QStringLiteral("%selector%"), names.selector);
  QStringList command = QProcess::splitCommand(expanded);
  // The tool is exchanged only after the split, so a configured path with a space in it stays one
  // argument. Any other first word is left as it is.
  if (command.at(0) == QStringLiteral("gdbus")) {
    command[0] = QStringLiteral(GDBUS);
  } else if (command.at(0) == QStringLiteral("busctl")) {
    command[0] = QStringLiteral(BUSCTL);
  }
  return command;
}

// The exit code starts at -1, which no documented command is expected to return.
struct Outcome {
  int exitCode = -1;
  QString output;
  QString errors;
};

}  // namespace

class CommandLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void documentedCommandsWork_data();
  void documentedCommandsWork();
  void monitorShowsEachChange();
  void busctlReadsTheNames();

 private:
  // Runs the command while the panel keeps answering on this thread.
  static bool Run(const QStringList& command, Outcome& outcome);
};

// Returns false when the command does not start or does not end in time, and outcome then keeps
// what it held. Only a command that ended by itself or crashed fills it in.
bool CommandLinesTest::Run(const QStringList& command, Outcome& outcome) {
  QProcess process;
  process.start(command.at(0), command.mid(1));
  if (!process.waitForStarted(PATIENCE_MS)) {
    return false;
  }
  // qWaitFor keeps this thread's event loop turning, which the panel needs to answer the call. A
  // blocking waitForFinished here would leave the command waiting for a reply that cannot come.
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, PATIENCE_MS)) {
    // The process is ended and waited for, so that the QProcess is not destroyed while it still
    // runs.
    process.kill();
    process.waitForFinished(PATIENCE_MS);
    return false;
  }
  outcome = {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
             QString::fromUtf8(process.readAllStandardError())};
  return true;
}

// Each row gives a call to make first (or none), the documented command, the exit code, output and
// error text expected of the tool, and the receivers' state afterwards.
void CommandLinesTest::documentedCommandsWork_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("state");

  const QString gdbus =
      QStringLiteral("gdbus call --session --dest %service% --object-path %path% ");
  QTest::newRow("gdbus SetRxChannel")
      << ""
      << "gdbus call --session --dest %service% --object-path %path% --method "
         "%selector%.SetRxChannel 1 3"
      << 0 << "()\n"
      << ""
      << "R3 M0";
  QTest::newRow("gdbus SetRxNoSelect")
      << "" << gdbus + "--method %selector%.SetRxNoSelect 2" << 0 << "()\n"
      << ""
      << "M0 R0";
  // Channel 4 is set first so that the state can show it kept: M4 is manual control with channel 4
  // remembered, where a fresh panel would give M0.
  QTest::newRow("gdbus SetRxManual")
      << "SetRxChannel 1 4"
      << "gdbus call --session --dest %service% --object-path %path% --method "
         "%selector%.SetRxManual 1"
      << 0 << "()\n"
      << ""
      << "M4 M0";
  // busctl is told the argument types: yy is two bytes, here receiver 2 and channel 5. A method
  // without a result prints nothing here, where gdbus prints ().
  QTest::newRow("busctl SetRxChannel")
      << ""
      << "busctl --user call %service% %path% %selector% SetRxChannel yy 2 5" << 0 << ""
      << ""
      << "M0 R5";
  QTest::newRow("gdbus property")
      << "SetRxChannel 1 3"
      << gdbus + "--method org.freedesktop.DBus.Properties.Get %selector% Rx1Channel" << 0
      << "(<byte 0x03>,)\n"
      << ""
      << "R3 M0";
  // busctl prints one line for each property, type first, in the order they were asked for.
  QTest::newRow("busctl properties")
      << "SetRxChannel 1 3"
      << "busctl --user get-property %service% %path% %selector% Rx1Remote Rx1Channel LinkUp" << 0
      << "b true\ny 3\nb true\n"
      << ""
      << "R3 M0";
  // The reply is compared as one text, so a property added, renamed or put in another order makes
  // this row fail.
  QTest::newRow("gdbus all properties")
      << "SetRxChannel 2 6"
      << "gdbus call --session --dest %service% --object-path %path% --method "
         "org.freedesktop.DBus.Properties.GetAll %selector%"
      << 0
      << "({'ChannelNames': <['', '', '', '', '', '']>, 'LinkUp': <true>, "
         "'PortImage': <byte 0x01>, 'Rx1Channel': <byte 0x00>, 'Rx1Following': <'off'>, "
         "'Rx1Remote': <false>, 'Rx2Channel': <byte 0x06>, 'Rx2Following': <'off'>, "
         "'Rx2Remote': <true>},)\n"
      << ""
      << "M0 R6";
  // A refused call has to end with exit code 1, print nothing as output and leave both receivers
  // as they were.
  QTest::newRow("gdbus bad receiver")
      << "" << gdbus + "--method %selector%.SetRxChannel 3 1" << 1 << ""
      << "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: receiver must be 1 or 2, not 3"
      << "M0 M0";
  QTest::newRow("busctl bad channel")
      << ""
      << "busctl --user call %service% %path% %selector% SetRxChannel yy 1 7" << 1 << ""
      << "Call failed: channel must be 1 to 6, not 7"
      << "M0 M0";
}

void CommandLinesTest::documentedCommandsWork() {
  QFETCH(QString, before);
  QFETCH(QString, command);
  QFETCH(int, exitCode);
  QFETCH(QString, output);
  QFETCH(QString, error);
  QFETCH(QString, state);
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  // The preparing call must succeed, or the command would be judged from the wrong starting state.
  if (!before.isEmpty()) {
    QCOMPARE(panel.CallText(before).errorMessage(), QString());
  }

  Outcome outcome;
  QVERIFY(Run(Expand(command, panel.Names()), outcome));
  QCOMPARE(outcome.exitCode, exitCode);
  QCOMPARE(outcome.output, output);
  // Without an expected error the error stream must be empty. Otherwise it need only contain the
  // text, as the tools may put words of their own around it.
  if (error.isEmpty()) {
    QCOMPARE(outcome.errors, QString());
  } else {
    QVERIFY2(outcome.errors.contains(error), qPrintable(outcome.errors));
  }
  QCOMPARE(ReceiverStates::Of(panel.Model()).Text(), state);
}

// The channels' names as docs/session-bus.md shows them read; busctl escapes what is beyond
// ASCII.
void CommandLinesTest::busctlReadsTheNames() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  state::ChannelNames names;
  names.SetName(1, QStringLiteral("Beverage NE"));
  names.SetName(3, QStringLiteral("40 m dipole"));
  names.SetName(6, QStringLiteral("Dip\u00f4le 80 m"));
  panel.Model().SetNames(names);
  Outcome outcome;
  QVERIFY(Run(
      Expand(QStringLiteral("busctl --user get-property %service% %path% %selector% ChannelNames"),
             panel.Names()),
      outcome));
  QCOMPARE(outcome.exitCode, 0);
  // "as 6" is an array of six strings, so unnamed channels show as empty ones in their places. The
  // ô is two bytes in UTF-8, printed in octal as \303\264; the backslashes are doubled for C++
  // only.
  QCOMPARE(outcome.output,
           QStringLiteral(
               "as 6 \"Beverage NE\" \"\" \"40 m dipole\" \"\" \"\" \"Dip\\303\\264le 80 m\"\n"));
  QCOMPARE(outcome.errors, QString());
}

// A click shows as the line gdbus monitor prints for it. When the monitor starts listening is
// not something it says, so RX1's toggle is clicked on and off until it has seen one.
void CommandLinesTest::monitorShowsEachChange() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  QProcess monitor;
  const QStringList command =
      Expand(QStringLiteral("gdbus monitor --session --dest %service% --object-path %path%"),
             panel.Names());
  monitor.start(command.at(0), command.mid(1));
  QVERIFY(monitor.waitForStarted(PATIENCE_MS));
  // Both properties have to come in one signal, from a panel whose receivers are otherwise under
  // manual control. The selector's name is put in for %1 before the path is joined on.
  const QString expected =
      panel.Names().path + QStringLiteral(
                               ": org.freedesktop.DBus.Properties.PropertiesChanged ('%1', "
                               "{'PortImage': <byte 0x16>, 'Rx1Remote': <true>}, @as [])\n")
                               .arg(panel.Names().selector);

  // Output is gathered over all reads, since a line may arrive in pieces and a single read could
  // hold only part of it.
  QString seen;
  const auto shown = [&] {
    seen += QString::fromUtf8(monitor.readAllStandardOutput());
    return seen.contains(expected);
  };
  const QDeadlineTimer deadline(PATIENCE_MS);
  bool found = false;
  while (!found && !deadline.hasExpired()) {
    // Setting true is a change in each round, because the round before ended by setting false.
    QVERIFY(panel.Model().SetRemote(1, true));
    // Waiting also turns the event loop, which sends the signal. After a second without the line,
    // the next round tries again.
    found = QTest::qWaitFor(shown, 1000);
    QVERIFY(panel.Model().SetRemote(1, false));
    // Changes within one turn of the event loop share a signal: let this one go out alone.
    QCoreApplication::processEvents();
  }
  // The monitor runs until it is stopped, so it is ended before the check, which would leave the
  // function on failure.
  monitor.kill();
  monitor.waitForFinished(PATIENCE_MS);
  QVERIFY2(found, qPrintable(seen));
}

QTEST_MAIN(CommandLinesTest)
#include "command_lines_test.moc"
