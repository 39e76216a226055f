/*
 * Numbers devices by libusb pointer, counting up from 1, with one reference held per map entry. Of
 * adds an entry, Left erases it and drops the reference, and KeepOnly sends each device missing
 * from a listing through Left. A departure is therefore reported at most once, whether an event or
 * a listing finds it first.
 */
#include "device/libftdi/libusb_attachments.h"

#include <libusb.h>

#include <algorithm>

namespace device::libftdi {

LibusbAttachments::~LibusbAttachments() {
  for (const auto& [device, known] : m_known) {
    libusb_unref_device(device);
  }
}

std::uint64_t LibusbAttachments::Of(libusb_device* device, bool ft232r) {
  // A known device keeps its number and its first ft232r value; the argument is then ignored.
  const auto [found, added] = m_known.try_emplace(device, Known{m_next, ft232r});
  if (added) {
    libusb_ref_device(device);
    ++m_next;
  }
  return found->second.attachment;
}

libusb_device* LibusbAttachments::DeviceOf(std::uint64_t attachment) const {
  const auto found = std::find_if(m_known.begin(), m_known.end(), [attachment](const auto& entry) {
    return entry.second.attachment == attachment;
  });
  return found != m_known.end() ? found->first : nullptr;
}

std::optional<std::uint64_t> LibusbAttachments::Left(libusb_device* device) {
  const auto found = m_known.find(device);
  if (found == m_known.end()) {
    return std::nullopt;  // never listed, or its departure was seen already
  }
  // Copied because erase invalidates found.
  const Known known = found->second;
  m_known.erase(found);
  libusb_unref_device(device);
  return known.ft232r ? std::optional(known.attachment) : std::nullopt;
}

std::vector<std::uint64_t> LibusbAttachments::KeepOnly(const std::vector<libusb_device*>& present) {
  // Collected first, since Left erases from m_known and would invalidate the loop's iterator.
  std::vector<libusb_device*> gone;
  for (const auto& [device, known] : m_known) {
    if (std::find(present.begin(), present.end(), device) == present.end()) {
      gone.push_back(device);
    }
  }
  std::vector<std::uint64_t> departed;
  for (libusb_device* device : gone) {
    if (const std::optional<std::uint64_t> attachment = Left(device)) {
      departed.push_back(*attachment);
    }
  }
  return departed;
}

}  // namespace device::libftdi
