#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "device/selector_port.h"

namespace device {

// The one owner of the selector: a thread of its own makes the bus, then runs the start-up scan,
// every write, the read-back, the bus's events and the attempts to take the selector back, so no
// other thread ever waits on USB. The window hands it port images; the link going down and
// coming back is told to `linkChanged`, called on the link's thread.
//
// Which selector: by default the scan's (the last FT232R set up). With a serial number chosen
// (ChipChoice) only the FT232R with that serial number is ever opened, and when it is not there at
// the start the link waits for it: it watches the bus's arrivals, tries every ATTEMPT_INTERVAL
// too, and takes it as the scan would, writing nothing until an image is posted.
class SelectorLink {
 public:
  // How often an attempt to take the selector back starts while the link is down; an FT232R
  // plugged in starts one at once.
  static constexpr std::chrono::milliseconds ATTEMPT_INTERVAL{1000};

  struct StartState {
    bool found = false;         // a chip to drive was set up
    std::uint8_t image = 0x00;  // what the receivers' lines carried
  };

  using LinkChanged = std::function<void(bool up)>;
  // The chosen selector, absent at the start, was taken: its lines were read back into `image`
  // (what the receivers' six lines carry, as StartState::image) and nothing was written. Called
  // on the link's thread, right before linkChanged(true).
  using SelectorTaken = std::function<void(std::uint8_t image)>;
  // With no serial number chosen and no selector found at the start, an FT232R was plugged in; it
  // is not taken. Called once at most, on the link's thread.
  using UnchosenArrival = std::function<void()>;
  // Makes the bus to drive, called once on the link's thread before anything touches USB. It may
  // wait until the program may use USB at all; a null bus ends the thread with no USB call.
  using BusSource = std::function<std::unique_ptr<UsbBus>()>;

  SelectorLink(BusSource source, LinkChanged linkChanged, std::FILE* report = stdout,
               ChipChoice choice = {});
  // A link on a bus made already.
  SelectorLink(std::unique_ptr<UsbBus> bus, LinkChanged linkChanged, std::FILE* report = stdout,
               ChipChoice choice = {});
  // The source that hands over `bus`, made already.
  static BusSource Given(std::unique_ptr<UsbBus> bus);
  // Stops the thread, waiting for a USB call in progress; writes nothing.
  ~SelectorLink();
  SelectorLink(const SelectorLink&) = delete;
  SelectorLink& operator=(const SelectorLink&) = delete;

  // Each is called as its type says; set before Start. Without an UnchosenArrival the link's
  // thread ends after a scan that found nothing (with no serial number chosen), as it has
  // nothing to do.
  void OnSelectorTaken(SelectorTaken selectorTaken);
  void OnUnchosenArrival(UnchosenArrival unchosenArrival);

  // Starts the thread, which begins with the bus, then the scan and its report.
  void Start();
  // Waits for the scan to end and returns what it found; nothing found when there was no bus.
  StartState WaitForScan();

  // Hands over a new image, which replaces any image not yet written: the link always goes
  // straight to the latest. Every byte written is one whole image, none is written after a newer
  // one, and the last image posted is the last written while the link is up. While it is down
  // nothing queues: the chip gets only the latest image when it is back. Never waits on USB.
  void Post(std::uint8_t image);

  // Asks the thread to end and waits up to `patience` for it. False when a USB call in progress
  // outlasted it; the thread then still runs, and the link must not be destroyed before it ends.
  bool Stop(std::chrono::milliseconds patience);

 private:
  void Run();
  void Scan();
  void Finish();
  bool Stopping() const;
  // Wakes the link's wait in the USB library's event handling, once there is a bus.
  void WakeEvents();
  // Drives the selector, found at the start or not yet, until stopped.
  void Serve(bool found);
  // Watches for an FT232R plugged in, to tell UnchosenArrival once.
  void WatchArrivals();
  void SetLinkUp(bool up);
  // Says in the report which chips with the selector's serial number were left alone, and why.
  void ReportLeftAlone();
  // The image posted since the last one taken, if any.
  std::optional<std::uint8_t> TakeImage();
  // Waits for news, an image or a stop; false once stopping.
  bool WaitForWork(std::optional<std::chrono::steady_clock::time_point> attemptDue);

  BusSource m_source;
  std::optional<SelectorPort> m_port;  // made and used by the link's thread only
  LinkChanged m_linkChanged;
  SelectorTaken m_selectorTaken;
  UnchosenArrival m_unchosenArrival;
  std::FILE* m_report;
  ChipChoice m_choice;
  std::thread m_thread;

  mutable std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  std::optional<std::uint8_t> m_image;  // posted, not yet taken
  BusEvents* m_events = nullptr;        // the port's, once it is made
  std::optional<StartState> m_startState;
  bool m_stopping = false;
  bool m_finished = false;
};

}  // namespace device
