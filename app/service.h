#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/parts.h"
#include "app/service_options.h"
#include "device/selector_link.h"

namespace app {

// The station service as one process runs it: the parts every program is built from
// (app::Parts), with no window and no session bus, its only face the MQTT face, and systemd told
// how it goes. Before the parts, the password is read, so that a fault in the configuration ends
// the service before it touches USB.
class Service {
 public:
  using UsbSource = std::function<std::unique_ptr<device::UsbBus>()>;

  Service(int& argc, char** argv, ServiceOptions options, UsbSource usb);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The exit status: 0 once asked to end; 1 when no broker is configured or the configuration
  // was refused.
  int Run();

 private:
  // The face's setup as the options and the credentials say now; nothing, said in one line, when
  // the password credential cannot be read.
  std::optional<mqtt::FaceSetup> FaceSetupNow() const;
  // SIGHUP: the face opened again from the files as they are now.
  mqtt::Absence Reload();

  int& m_argc;
  char** m_argv;
  ServiceOptions m_options;
  UsbSource m_usb;
  Parts m_parts;
};

}  // namespace app
