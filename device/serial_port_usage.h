#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdio>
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
  // A process that has the node open, such as a USB device's /dev/bus/usb/BBB/DDD: the program
  // that keeps a chip from being opened.
  virtual std::optional<SerialPortHolder> FindOpener(const std::string& /*devicePath*/) {
    return std::nullopt;
  }
};

// The system's answer: a port is held when a process this one can see has it open (its file
// descriptors in /proc), or when a UUCP lock file for it (LCK..ttyUSB0, the convention serial
// programs follow) names a process that is still alive.
//
// Every user may write to the lock directories, so a lock file is read as untrusted input: only
// a regular file of lock-file size is read, never through a symbolic link, and anything else
// (a FIFO would block the open for ever) is ignored with a line on `notices`.
class SystemSerialPortUsage : public SerialPortUsage {
 public:
  // A UUCP lock file holds a process id of ten columns and a newline; one larger is not a lock.
  static constexpr std::size_t MAX_LOCK_FILE_SIZE = 128;

  explicit SystemSerialPortUsage(std::string procRoot = "/proc",
                                 std::vector<std::string> lockDirectories = {"/run/lock",
                                                                             "/var/lock"},
                                 std::FILE* notices = stderr);

  std::optional<SerialPortHolder> FindHolder(const std::string& devicePath) override;
  std::optional<SerialPortHolder> FindOpener(const std::string& devicePath) override;

 private:
  std::optional<SerialPortHolder> FindLockOwner(const std::string& devicePath) const;
  // The process id a lock file names, or 0 when it names none or is not a lock file.
  pid_t ReadLock(const std::string& path) const;
  void Ignore(const std::string& path, const char* reason) const;
  std::string ProgramOf(pid_t pid) const;

  std::string m_procRoot;
  std::vector<std::string> m_lockDirectories;
  std::FILE* m_notices;
};

}  // namespace device
