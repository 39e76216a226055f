#pragma once

#include <optional>
#include <string>
#include <utility>

namespace app {

// One station service per serial number on the machine: a lock on a file named after the serial,
// which the kernel frees when the process ends, however it ends. Taken before the service
// connects to the broker or touches USB, so that a second instance leaves the chip, the broker's
// client id and the station's topics to the first.
//
// The folder the lock file lives in must be one that no other local user can create files in,
// or anyone could hold the lock and keep the station from starting:
//   $RUNTIME_DIRECTORY      under systemd (RuntimeDirectory=qtr57_selectord: /run/qtr57_selectord)
//   /run/qtr57_selectord    for root, and for any user once root or systemd made it, so that a
//                           copy started by hand meets the unit's lock
//   $XDG_RUNTIME_DIR        the user's own, which only the user and root can write to
//   the state folder        ($XDG_STATE_HOME or ~/.local/state, under the user's home)
class InstanceLock {
 public:
  // The lock for `serial` (none: the service that drives the scan's chip), or nothing and why
  // in `error` as one line, which names the PID of the instance that holds it when that is why.
  static std::optional<InstanceLock> Take(const std::optional<std::string>& serial,
                                          std::string& error);

  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& Path() const { return m_path; }

 private:
  InstanceLock(int descriptor, std::string path)
      : m_descriptor(descriptor), m_path(std::move(path)) {}

  int m_descriptor = -1;
  std::string m_path;
};

}  // namespace app
