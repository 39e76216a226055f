#include "device/libftdi/libusb_bus_events.h"

#include <libusb.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "device/libftdi/ft232r_ids.h"

namespace device::libftdi {

namespace {

constexpr std::chrono::hours LONGEST_WAIT{24};

int LIBUSB_CALL OnHotplug(libusb_context* /*usb*/, libusb_device* device,
                          libusb_hotplug_event event, void* events) {
  static_cast<LibusbBusEvents*>(events)->Note(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;  // keep the callback
}

// The product id 0x6001 is shared by older chips; the release number tells the FT232R.
bool IsFt232r(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
         descriptor.bcdDevice == FT232R_RELEASE;
}

}  // namespace

LibusbBusEvents::LibusbBusEvents(libusb_context* usb, LibusbAttachments& attachments)
    : m_usb(usb), m_attachments(attachments) {
  if (m_usb != nullptr && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    m_registered = libusb_hotplug_register_callback(
                       m_usb,
                       static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) |
                           static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                       0, FTDI_VENDOR_ID, FT232R_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug,
                       this, &m_callback) == LIBUSB_SUCCESS;
  }
}

LibusbBusEvents::~LibusbBusEvents() {
  if (m_registered) {
    libusb_hotplug_deregister_callback(m_usb, m_callback);
  }
}

bool LibusbBusEvents::HasNews() const {
  return m_news.ft232rArrived || !m_news.departed.empty();
}

void LibusbBusEvents::WaitForReadable(std::chrono::microseconds timeout) const {
  std::vector<pollfd> watched;
  const libusb_pollfd** pollfds = libusb_get_pollfds(m_usb);
  for (const libusb_pollfd** entry = pollfds; entry != nullptr && *entry != nullptr; ++entry) {
    if (((*entry)->events & POLLIN) != 0) {
      watched.push_back({(*entry)->fd, POLLIN, 0});
    }
  }
  libusb_free_pollfds(pollfds);
  // Rounded up, so a wait never ends just before its deadline and spins on the remainder.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  poll(watched.data(), watched.size(), static_cast<int>(milliseconds));
}

void LibusbBusEvents::Wait(std::chrono::milliseconds timeout) {
  // A day is as good as for ever, and keeps the deadline from overflowing.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(LONGEST_WAIT));
  if (m_usb == nullptr) {
    std::unique_lock lock(m_idleMutex);
    m_idleWake.wait_until(lock, deadline, [this] { return m_wakeRequested.exchange(false); });
    return;
  }
  // libusb also returns for its own business (a device opened or closed, a transfer's end):
  // handle events again until news came, a Wake, or the deadline. News taken in during a
  // transfer, or a Wake meanwhile, ends the wait before it starts.
  while (!m_wakeRequested.exchange(false) && !HasNews()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    // Sleep on libusb's readable descriptors only: its event pipe (hotplug news, Wake) and
    // timer. No transfer is pending while the thread waits here, so the open chips' descriptors
    // have nothing to say; some usbfs emulations report them always ready, which would turn this
    // wait into a busy loop. They are read afresh each time, as they come and go with the chips.
    WaitForReadable(left);
    timeval noWait{};
    if (libusb_handle_events_timeout_completed(m_usb, &noWait, nullptr) != LIBUSB_SUCCESS) {
      return;
    }
  }
}

void LibusbBusEvents::Wake() {
  m_wakeRequested.store(true);
  if (m_usb != nullptr) {
    libusb_interrupt_event_handler(m_usb);
  } else {
    const std::lock_guard lock(m_idleMutex);
    m_idleWake.notify_all();
  }
}

BusNews LibusbBusEvents::TakeNews() {
  return std::exchange(m_news, BusNews{});
}

void LibusbBusEvents::Note(libusb_device* device, bool arrived) {
  if (arrived) {
    m_news.ft232rArrived = m_news.ft232rArrived || IsFt232r(device);
  } else if (const std::optional<std::uint64_t> attachment = m_attachments.Left(device)) {
    m_news.departed.push_back(*attachment);
  }
}

void LibusbBusEvents::NoteDeparted(const std::vector<std::uint64_t>& attachments) {
  m_news.departed.insert(m_news.departed.end(), attachments.begin(), attachments.end());
}

}  // namespace device::libftdi
