#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

#include "bus/bus_interface.h"

namespace bus {

// org.freedesktop.Application on the panel's object: a panel started while this one runs asks
// it, through Activate, to come to the front instead. The launcher's activation token comes
// along in platform_data; it is in the environment while `activate` runs, where Qt's Wayland
// plugin takes it, and gone afterwards, so that no later activation reuses it. The panel opens
// no files and has no actions: Open and ActivateAction answer NotSupported.
class ApplicationActivation : public BusInterface {
 public:
  explicit ApplicationActivation(std::function<void()> activate);

  QString Name() const override;
  QString IntrospectionXml() const override;
  QVariantMap Properties() const override { return {}; }
  std::optional<QDBusMessage> Call(const QDBusMessage& call) override;

 private:
  std::function<void()> m_activate;
};

}  // namespace bus
