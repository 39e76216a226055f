#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct libusb_device;

namespace device::libftdi {

// Which attachment each device on the bus is: the same number for as long as it stays attached,
// a new one when it is plugged in again (libusb then makes a new device). Holds a libusb
// reference on every device it knows, so a device it knows is never confused with a newer one
// libusb made at the same address.
class LibusbAttachments {
 public:
  LibusbAttachments() = default;
  ~LibusbAttachments();
  LibusbAttachments(const LibusbAttachments&) = delete;
  LibusbAttachments& operator=(const LibusbAttachments&) = delete;

  // The attachment of a device now listed; `ft232r` is kept to tell departures of FT232R chips.
  std::uint64_t Of(libusb_device* device, bool ft232r);
  // The device of an attachment, or nullptr once it left.
  libusb_device* DeviceOf(std::uint64_t attachment) const;
  // A device left: the attachment it had, when it was a listed FT232R.
  std::optional<std::uint64_t> Left(libusb_device* device);
  // Every known device that is not among `present` left: the FT232R attachments among them.
  std::vector<std::uint64_t> KeepOnly(const std::vector<libusb_device*>& present);

 private:
  struct Known {
    std::uint64_t attachment = 0;
    bool ft232r = false;
  };

  std::map<libusb_device*, Known> m_known;
  std::uint64_t m_next = 1;  // 0 is never an attachment
};

}  // namespace device::libftdi
