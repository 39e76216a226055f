#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "device/libftdi/libusb_attachments.h"
#include "device/usb_bus.h"

struct libusb_context;
struct libusb_device;

namespace device::libftdi {

// BusEvents on libusb's hotplug callbacks for FT232R chips (vendor 0x0403, product 0x6001).
//
// libusb runs the callbacks on whichever thread handles its events, and only the thread that
// owns the bus ever does: in Wait, and inside every synchronous transfer it makes (a write, a
// listing). So the callback only records the news into this object, with no lock, and news that
// came during a write is still there for TakeNews.
class LibusbBusEvents : public BusEvents {
 public:
  // `attachments` tells which attachment a departed device was; it must outlive this object.
  LibusbBusEvents(libusb_context* usb, LibusbAttachments& attachments);
  ~LibusbBusEvents() override;
  LibusbBusEvents(const LibusbBusEvents&) = delete;
  LibusbBusEvents& operator=(const LibusbBusEvents&) = delete;

  void Wait(std::chrono::milliseconds timeout) override;
  void Wake() override;
  BusNews TakeNews() override;

  // From the hotplug callback: a device arrived or left.
  void Note(libusb_device* device, bool arrived);
  // FT232R chips the bus found gone by listing before their departure was handled.
  void NoteDeparted(const std::vector<std::uint64_t>& attachments);

 private:
  bool HasNews() const;
  // Waits until one of libusb's readable descriptors is ready, or `timeout` passes.
  void WaitForReadable(std::chrono::microseconds timeout) const;

  libusb_context* m_usb;
  LibusbAttachments& m_attachments;
  int m_callback = 0;
  bool m_registered = false;
  BusNews m_news;
  // Set by Wake from any thread: a Wake whose interruption a transfer swallowed still ends the
  // next Wait.
  std::atomic<bool> m_wakeRequested{false};
  // Without a libusb context a Wait still lasts until Wake or its timeout.
  std::mutex m_idleMutex;
  std::condition_variable m_idleWake;
};

}  // namespace device::libftdi
