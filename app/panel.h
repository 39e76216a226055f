#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/parts.h"
#include "broker/broker_setup.h"
#include "device/selector_link.h"

namespace bus {
class PanelBus;
}

namespace app {

class DisplayGate;
class PlatformStartWatch;

// The panel as one process runs it: the parts every program is built from (app::Parts), with the
// display, the session bus and the window added. The steps, each using only what the earlier
// ones built:
//   BeginClaim  on a thread of its own: the name on the session bus; for the session's one
//               panel then the receivers' model, whose link scans once there is a display
//   StartQt     meanwhile on this thread: Qt's application, the longest step of the start
//   Claimed     the claim settled: a second panel has raised the first and ends here
//   Start       the window built while the scan may still run and shown on its result; the
//               receivers served on the session bus, and on an MQTT broker when mqtt.conf names one
//   Run         the event loop, until CLOSE, Escape or a termination signal
// Everything ends in the reverse order, by the members' order.
class Panel {
 public:
  // Makes the bus the link drives, called on the link's thread once there is a display.
  using UsbSource = std::function<std::unique_ptr<device::UsbBus>()>;
  // The station whose selector on another machine the panel drives, through its broker.
  struct Target {
    std::string base;              // the base topic the station publishes under
    broker::BrokerAccount broker;  // from the user's mqtt.conf
  };

  // `arguments` is the command line, which Qt takes its options out of.
  Panel(int& argc, char** argv, UsbSource usb);
  // The panel of `station`: no USB, no chip report, no MQTT face of its own; the window's caption
  // and its name on the session bus are the station's.
  Panel(int& argc, char** argv, Target target);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Begins the claim, and for the session's one panel the scan, on a thread of their own.
  void BeginClaim();
  // Builds Qt's application object meanwhile.
  void StartQt();
  // Waits for the claim. The exit status when another panel holds the name: 0 when it came to
  // the front, 1 when it did not answer. Nothing when this process is the session's panel.
  std::optional<int> Claimed();
  void Start();
  // Returns the exit status.
  int Run();

 private:
  int& m_argc;
  char** m_argv;
  std::vector<std::string> m_arguments;
  UsbSource m_usb;
  std::optional<Target> m_target;

  // Builds the bus, the model and the exit status of a second panel; joined before anything
  // reads them.
  std::thread m_claiming;
  std::optional<int> m_secondPanelStatus;

  // In the order of building.
  std::unique_ptr<DisplayGate> m_display;
  std::unique_ptr<bus::PanelBus> m_bus;
  // Holds Qt's messages from its start until the claim is settled.
  std::unique_ptr<PlatformStartWatch> m_qtStarting;
  Parts m_parts;
};

}  // namespace app
