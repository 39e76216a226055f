#pragma once

#include <QDBusMessage>
#include <QString>

namespace bus {

// What an InvalidArgs reply says when a call's arguments are not of the types `signature`
// declares, e.g. "SetRxChannel takes (yy), not (su)"; empty when they are. Checked before any
// argument is read, so that no value is ever converted from another type.
QString WrongArguments(const QDBusMessage& call, const QString& signature);

}  // namespace bus
