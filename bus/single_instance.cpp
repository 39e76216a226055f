/*
 * Claims a name on the bus and, when another process holds it, asks that process to raise its
 * window. Raising looks up the owner of the name, then its process number, and then sends Activate
 * with the launcher's tokens. The calls block, and a reply of an unexpected kind counts as no
 * answer. The result carries a line for the user, unless no owner was found.
 */
#include "bus/single_instance.h"

#include <QDBusMessage>
#include <QtGlobal>

#include "program.h"

namespace bus {

namespace {

// RequestName takes its flags and returns its result as unsigned 32-bit numbers, so these are
// uint: an int would be sent as another D-Bus type.
constexpr uint DO_NOT_QUEUE = 0x4;
constexpr uint PRIMARY_OWNER = 1;
constexpr uint ALREADY_OWNER = 4;

// Calls the bus daemon itself. An error or a timeout comes back as a message that is not a reply,
// which FirstArgument turns into nothing.
QDBusMessage CallBus(const QDBusConnection& connection, const QString& method,
                     const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), method);
  call.setArguments(arguments);
  return connection.call(call);
}

// The reply's first argument, when the call succeeded with one of the type expected.
template <typename T>
std::optional<T> FirstArgument(const QDBusMessage& reply) {
  // The type must match exactly, without conversion: a string is not taken for a uint. The test
  // for an empty list comes before at(0), which needs an element.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
      reply.arguments().at(0).metaType() != QMetaType::fromType<T>()) {
    return std::nullopt;
  }
  return reply.arguments().at(0).value<T>();
}

}  // namespace

NameClaim ClaimName(const QDBusConnection& connection, const QString& name) {
  const std::optional<uint> result =
      FirstArgument<uint>(CallBus(connection, QStringLiteral("RequestName"), {name, DO_NOT_QUEUE}));
  if (!result) {
    return NameClaim::Refused;
  }
  // ALREADY_OWNER means that this same connection had the name before, so claiming it again still
  // gives Owned.
  return *result == PRIMARY_OWNER || *result == ALREADY_OWNER ? NameClaim::Owned : NameClaim::Taken;
}

QVariantMap PlatformDataFromEnvironment() {
  QVariantMap platformData;
  const auto take = [&](const char* variable, const QString& key) {
    if (const QString value = qEnvironmentVariable(variable); !value.isEmpty()) {
      platformData.insert(key, value);
    }
  };
  // The keys are those the desktop entry standard gives for platform data.
  take("XDG_ACTIVATION_TOKEN", QStringLiteral("activation-token"));
  take("DESKTOP_STARTUP_ID", QStringLiteral("desktop-startup-id"));
  return platformData;
}

std::optional<RaiseOutcome> RaiseRunningPanel(const QDBusConnection& connection,
                                              const BusNames& names,
                                              const QVariantMap& platformData) {
  // Both calls go to the owner's unique name, so they reach one and the same process.
  const std::optional<QString> owner =
      FirstArgument<QString>(CallBus(connection, QStringLiteral("GetNameOwner"), {names.service}));
  if (!owner) {
    // The owner left between the failed claim and this question, so the caller can try the claim
    // again.
    return std::nullopt;
  }
  // The process number only makes the message more exact; when the bus does not tell it, the raise
  // goes on.
  const std::optional<uint> pid = FirstArgument<uint>(
      CallBus(connection, QStringLiteral("GetConnectionUnixProcessID"), {*owner}));
  const QString running =
      pid ? QStringLiteral("%1: already running as process %2")
                .arg(QLatin1String(QTR57_PROGRAM_NAME))
                .arg(*pid)
          : QStringLiteral("%1: already running").arg(QLatin1String(QTR57_PROGRAM_NAME));

  QDBusMessage activate = QDBusMessage::createMethodCall(
      *owner, names.path, QLatin1String(APPLICATION_INTERFACE), QStringLiteral("Activate"));
  activate << platformData;
  // Qt times the call with a coarse timer, which may fire up to 5 % early: the call is given that
  // much more, so that "within 5 s" is never said before 5 s have passed.
  constexpr int CALL_TIMEOUT_MS = ACTIVATE_TIMEOUT_MS + ACTIVATE_TIMEOUT_MS / 20 + 50;
  // The wait comes to 5000 + 250 + 50 = 5300 ms. Fired 5 % early that is 5035 ms, still past the 5
  // s named in the message.
  const QDBusMessage reply = connection.call(activate, QDBus::Block, CALL_TIMEOUT_MS);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    return RaiseOutcome{running + QStringLiteral("; raised its window"), true};
  }
  // A timeout arrives as an error with this name, not as a missing reply.
  if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
    // `raised` keeps its default of false here and in the last return.
    return RaiseOutcome{
        running +
        QStringLiteral(", but it did not answer within %1 s").arg(ACTIVATE_TIMEOUT_MS / 1000)};
  }
  return RaiseOutcome{running + QStringLiteral(", but could not raise its window: ") +
                      reply.errorMessage()};
}

}  // namespace bus
