/*
 * Derives a bus name, an object path and an interface name from an application id. For a station,
 * the base topic is first escaped byte by byte into one more name element, or hashed when the
 * whole name would be too long.
 */
#include "bus/bus_names.h"

#include <QCryptographicHash>

namespace bus {

namespace {

// The longest bus name the message bus takes.
constexpr qsizetype LONGEST_NAME = 255;

QString StationPrefix(const QString& appId) {
  return appId + QStringLiteral(".station.");
}

}  // namespace

QString StationElement(const QString& appId, const QString& base) {
  const QByteArray bytes = base.toUtf8();
  QString element;
  for (qsizetype at = 0; at < bytes.size(); ++at) {
    const char byte = bytes.at(at);
    const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    const bool digit = byte >= '0' && byte <= '9';
    // A name element may not start with a digit, so a leading one is escaped, as is '_' itself to
    // keep topics distinct: "7_a" gives "_37_5fa".
    if (letter || (digit && at > 0)) {
      element += QLatin1Char(byte);
    } else {
      element += QStringLiteral("_%1").arg(static_cast<uint>(static_cast<unsigned char>(byte)), 2,
                                           16, QLatin1Char('0'));
    }
  }
  if (StationPrefix(appId).size() + element.size() > LONGEST_NAME) {
    // No escaped topic starts with "_h", since 'h' is no hex digit.
    return QStringLiteral("_h") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  }
  return element;
}

BusNames BusNames::ForStation(const QString& appId, const QString& base) {
  BusNames names = For(StationPrefix(appId) + StationElement(appId, base));
  // The receivers' interface is the one every panel serves.
  names.selector = For(appId).selector;
  return names;
}

BusNames BusNames::For(const QString& appId) {
  QString path = QLatin1Char('/') + appId;
  path.replace(QLatin1Char('.'), QLatin1Char('/'));
  return {appId, path, appId + QStringLiteral(".Selector1")};
}

}  // namespace bus
