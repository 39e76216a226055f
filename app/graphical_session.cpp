/*
 * Checks that there is a display to try, and controls what reaches standard error while Qt's
 * platform starts. A watch swaps in a message handler that stores messages in a list, and ends by
 * restoring the previous handler and then replaying or dropping them. The list, its mutex and the
 * previous handler are shared by the whole process, so only one watch may exist at a time.
 */
#include "app/graphical_session.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QMessageLogger>
#include <QString>
#include <QtGlobal>

#include "app/display_probe.h"
#include "program.h"

namespace app {

namespace {

// A variable set to an empty string counts as not set.
bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string DisplayVariables() {
  const auto describe = [](const char* variable) {
    return IsSet(variable) ? std::string(variable) + '=' + std::getenv(variable)
                           : std::string(variable) + " not set";
  };
  std::string description = IsSet("QT_QPA_PLATFORM") ? describe("QT_QPA_PLATFORM") + ", " : "";
  return description + describe("DISPLAY") + ", " + describe("WAYLAND_DISPLAY");
}

namespace {

// A message Qt gave while its platform was starting, kept to be passed on.
struct HeldMessage {
  QtMsgType type;
  // Copies, because the pointers in Qt's message context need not outlive the handler's call.
  std::string file;
  int line;
  std::string function;
  std::string category;
  QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> heldMessages;
QtMessageHandler previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard lock(heldMutex);
  if (type == QtFatalMsg) {
    // The failure is known only by Qt's wording; a fatal message without these words takes the
    // path below.
    if (text.contains(QLatin1String("platform plugin"))) {
      std::fprintf(stderr, "%s: needs a graphical session, but cannot open its display (%s)\n",
                   QTR57_PROGRAM_NAME, DisplayVariables().c_str());
      std::fflush(stderr);
      // Returning would let Qt abort; this ends with status 1 and runs no destructors or exit
      // handlers.
      std::_Exit(EXIT_FAILURE);
    }
    // Some other fatal error: say everything, as Qt would have, and let Qt end the program.
    for (const HeldMessage& held : heldMessages) {
      const QMessageLogContext heldContext(held.file.c_str(), held.line, held.function.c_str(),
                                           held.category.c_str());
      std::fprintf(stderr, "%s\n",
                   qPrintable(qFormatLogMessage(held.type, heldContext, held.text)));
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    return;
  }
  // A std::string must not be built from a null pointer, so absent context fields get a
  // substitute.
  heldMessages.push_back({type, context.file != nullptr ? context.file : "", context.line,
                          context.function != nullptr ? context.function : "",
                          context.category != nullptr ? context.category : "default", text});
}

}  // namespace

std::string MissingGraphicalSession(const std::vector<std::string>& arguments) {
  // An option counts even without variables: "-platform offscreen" alone gives an empty result.
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") ||
      PlatformOption(arguments)) {
    return {};
  }
  return std::string(QTR57_PROGRAM_NAME) +
         ": needs a graphical session, but neither DISPLAY nor WAYLAND_DISPLAY is set";
}

PlatformStartWatch::PlatformStartWatch() {
  previousHandler = qInstallMessageHandler(HoldMessage);
}

PlatformStartWatch::~PlatformStartWatch() {
  // Does nothing after Started or Discard, so discarded messages stay discarded.
  Started();
}

void PlatformStartWatch::Discard() {
  if (!m_watching) {
    return;
  }
  m_watching = false;
  const std::lock_guard lock(heldMutex);
  qInstallMessageHandler(previousHandler);
  heldMessages.clear();
}

void PlatformStartWatch::Started() {
  if (!m_watching) {
    return;
  }
  m_watching = false;
  std::vector<HeldMessage> held;
  {
    const std::lock_guard lock(heldMutex);
    qInstallMessageHandler(previousHandler);
    // Taken out under the lock but replayed after it is released, so the restored handler never
    // runs with heldMutex held.
    held.swap(heldMessages);
  }
  for (const HeldMessage& message : held) {
    QMessageLogger logger(message.file.c_str(), message.line, message.function.c_str(),
                          message.category.c_str());
    switch (message.type) {
      // The text is passed as an argument, not as the format, so a percent sign in it is harmless.
      case QtDebugMsg:
        logger.debug("%s", qPrintable(message.text));
        break;
      case QtInfoMsg:
        logger.info("%s", qPrintable(message.text));
        break;
      case QtWarningMsg:
        logger.warning("%s", qPrintable(message.text));
        break;
      // Critical messages end here; fatal ones are never held.
      default:
        logger.critical("%s", qPrintable(message.text));
        break;
    }
  }
}

}  // namespace app
