#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/parts.h"
#include "app/service_options.h"
#include "device/selector_link.h"
#include "state/channel_names.h"

namespace app {

// The station service as one process runs it: the parts every program is built from
// (app::Parts), with no window and no session bus, its only face the MQTT face, and systemd told
// how it goes. Before the parts, mqtt.conf, the password and the CA file are read, once, so that
// a fault in the configuration ends the service before it touches USB.
class StationService {
 public:
  using UsbSource = std::function<std::unique_ptr<device::UsbBus>()>;

  StationService(int& argc, char** argv, ServiceOptions options, UsbSource usb);
  ~StationService();
  StationService(const StationService&) = delete;
  StationService& operator=(const StationService&) = delete;

  // What a reload did: the face opened again, or the running one kept and why.
  struct Reloaded {
    bool reopened = false;
    Parts::Face face;
  };

  // The exit status: 0 once asked to end; 1 when no broker is configured or the configuration
  // was refused.
  int Run();

 private:
  // The face's setup as the options and the credentials say now; nothing, said in one line, when
  // the password credential cannot be read.
  std::optional<mqtt::FaceSetup> FaceSetupNow() const;
  // SIGHUP: the face opened again from the files as they are now, read once; when they cannot
  // be used, the running face is kept.
  Reloaded Reload();
  // The channel names as channels.conf says them now; nothing, said in one line, when refused.
  std::optional<state::ChannelNames> ChannelNamesNow() const;

  int& m_argc;
  char** m_argv;
  ServiceOptions m_options;
  UsbSource m_usb;
  Parts m_parts;
};

}  // namespace app
