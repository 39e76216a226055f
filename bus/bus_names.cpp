#include "bus/bus_names.h"

namespace bus {

BusNames BusNames::For(const QString& appId) {
  QString path = QLatin1Char('/') + appId;
  path.replace(QLatin1Char('.'), QLatin1Char('/'));
  return {appId, path, appId + QStringLiteral(".Selector1")};
}

}  // namespace bus
