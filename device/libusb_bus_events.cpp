/*
 * Collects libusb hotplug events as news for the owner to pick up. libusb calls OnHotplug while
 * its events are being handled, inside Wait or during a transfer; Note then adds to m_news, and
 * TakeNews hands over the batch and leaves it empty. Wake ends a Wait from another thread, or the
 * next one if none is running. Without a libusb context, Wait sleeps on a condition variable
 * instead.
 */
#include "device/libusb_bus_events.h"

#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <utility>

namespace device {

namespace {

constexpr int FTDI_VENDOR_ID = 0x0403;
constexpr int FT232R_PRODUCT_ID = 0x6001;
constexpr std::uint16_t FT232R_RELEASE = 0x0600;

int LIBUSB_CALL OnHotplug(libusb_context* /*usb*/, libusb_device* device,
                          libusb_hotplug_event event, void* events) {
  static_cast<LibusbBusEvents*>(events)->Note(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;  // keep the callback
}

// The product id 0x6001 is shared by older chips; the release number tells the FT232R.
bool IsFt232r(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  // A chip whose descriptor can't be read counts as no FT232R.
  return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
         descriptor.bcdDevice == FT232R_RELEASE;
}

}  // namespace

LibusbBusEvents::LibusbBusEvents(libusb_context* usb, LibusbAttachments& attachments)
    : m_usb(usb), m_attachments(attachments) {
  if (m_usb != nullptr && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    // The zero flags leave out chips already attached: only later arrivals and departures are
    // reported.
    m_registered = libusb_hotplug_register_callback(
                       m_usb,
                       static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) |
                           static_cast<int>(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                       0, FTDI_VENDOR_ID, FT232R_PRODUCT_ID, LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug,
                       this, &m_callback) == LIBUSB_SUCCESS;
  }
}

LibusbBusEvents::~LibusbBusEvents() {
  // The callback holds `this`, so it must be gone before the object is.
  if (m_registered) {
    libusb_hotplug_deregister_callback(m_usb, m_callback);
  }
}

void LibusbBusEvents::Wait(std::chrono::milliseconds timeout) {
  // News taken in during a transfer, or a Wake meanwhile, ends the wait before it starts.
  if (m_wakeRequested.exchange(false) || m_news.ft232rArrived || !m_news.departed.empty()) {
    return;
  }
  if (m_usb == nullptr) {
    std::unique_lock lock(m_idleMutex);
    m_idleWake.wait_for(lock, timeout, [this] { return m_wakeRequested.exchange(false); });
    return;
  }
  // A negative timeout becomes zero, a mere poll; 1500 ms splits into 1 s and 500000 us.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max(timeout, std::chrono::milliseconds(0)));
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(micros.count() / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(micros.count() % 1'000'000);
  libusb_handle_events_timeout_completed(m_usb, &limit, nullptr);
}

void LibusbBusEvents::Wake() {
  // Set before the interrupt, so a Wait that has yet to start sees it.
  m_wakeRequested.store(true);
  if (m_usb != nullptr) {
    libusb_interrupt_event_handler(m_usb);
  } else {
    // Taking the lock keeps the notification from falling between the waiter's check of the flag
    // and its sleep.
    const std::lock_guard lock(m_idleMutex);
    m_idleWake.notify_all();
  }
}

BusNews LibusbBusEvents::TakeNews() {
  return std::exchange(m_news, BusNews{});
}

void LibusbBusEvents::Note(libusb_device* device, bool arrived) {
  if (arrived) {
    // An arrival already noted survives a later one of an older chip.
    m_news.ft232rArrived = m_news.ft232rArrived || IsFt232r(device);
  } else if (const std::optional<std::uint64_t> attachment = m_attachments.Left(device)) {
    // Departures of devices that m_attachments has no number for are dropped.
    m_news.departed.push_back(*attachment);
  }
}

void LibusbBusEvents::NoteDeparted(const std::vector<std::uint64_t>& attachments) {
  m_news.departed.insert(m_news.departed.end(), attachments.begin(), attachments.end());
}

}  // namespace device
