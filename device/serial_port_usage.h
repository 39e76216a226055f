#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

namespace device {

// A program that has a serial port open, as far as this process can tell.
struct SerialPortHolder {
  pid_t pid = 0;
  std::string program;  // empty when it cannot be read
};

// Answers whether another program is using a serial port, so the panel never takes a chip out
// from under a terminal, a modem or a receiver's control program.
class SerialPortUsage {
 public:
  virtual ~SerialPortUsage() = default;
  // `devicePath` is the port's node, such as /dev/ttyUSB0.
  virtual std::optional<SerialPortHolder> FindHolder(const std::string& devicePath) = 0;
};

// The system's answer: a port is held when a process this one can see has it open (its file
// descriptors in /proc), or when a UUCP lock file for it (LCK..ttyUSB0, the convention serial
// programs follow) names a process that is still alive.
class SystemSerialPortUsage : public SerialPortUsage {
 public:
  explicit SystemSerialPortUsage(std::string procRoot = "/proc",
                                 std::vector<std::string> lockDirectories = {"/run/lock",
                                                                             "/var/lock"});

  std::optional<SerialPortHolder> FindHolder(const std::string& devicePath) override;

 private:
  std::optional<SerialPortHolder> FindOpener(const std::string& devicePath) const;
  std::optional<SerialPortHolder> FindLockOwner(const std::string& devicePath) const;
  std::string ProgramOf(pid_t pid) const;

  std::string m_procRoot;
  std::vector<std::string> m_lockDirectories;
};

}  // namespace device
