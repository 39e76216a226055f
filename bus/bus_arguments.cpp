/*
 * Compares whole D-Bus signature strings, so a missing or extra argument fails like a wrong type.
 */
#include "bus/bus_arguments.h"

namespace bus {

QString WrongArguments(const QDBusMessage& call, const QString& signature) {
  if (call.signature() == signature) {
    return {};
  }
  return QStringLiteral("%1 takes (%2), not (%3)").arg(call.member(), signature, call.signature());
}

}  // namespace bus
