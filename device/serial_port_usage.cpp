#include "device/serial_port_usage.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace device {

namespace {

namespace fs = std::filesystem;

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A process that still exists, though perhaps another user's (EPERM).
bool IsAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

SystemSerialPortUsage::SystemSerialPortUsage(std::string procRoot,
                                             std::vector<std::string> lockDirectories)
    : m_procRoot(std::move(procRoot)), m_lockDirectories(std::move(lockDirectories)) {}

std::optional<SerialPortHolder> SystemSerialPortUsage::FindHolder(const std::string& devicePath) {
  if (auto opener = FindOpener(devicePath)) {
    return opener;
  }
  return FindLockOwner(devicePath);
}

std::optional<SerialPortHolder> SystemSerialPortUsage::FindOpener(
    const std::string& devicePath) const {
  std::error_code error;
  std::error_code canonicalError;
  const fs::path wanted = fs::weakly_canonical(devicePath, canonicalError);
  for (fs::directory_iterator process(m_procRoot, error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (!IsNumber(name)) {
      continue;
    }
    // Another user's descriptors are not readable: such a process is not seen.
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd->path(), linkError);
      if (!linkError && (target == devicePath || target == wanted)) {
        const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        return SerialPortHolder{pid, ProgramOf(pid)};
      }
    }
  }
  return std::nullopt;
}

std::optional<SerialPortHolder> SystemSerialPortUsage::FindLockOwner(
    const std::string& devicePath) const {
  const std::string lockName = "LCK.." + fs::path(devicePath).filename().string();
  for (const std::string& directory : m_lockDirectories) {
    // The lock holds the owner's pid as ASCII digits, padded with spaces.
    std::ifstream lock(fs::path(directory) / lockName);
    long pid = 0;
    if (lock >> pid && IsAlive(static_cast<pid_t>(pid))) {
      return SerialPortHolder{static_cast<pid_t>(pid), ProgramOf(static_cast<pid_t>(pid))};
    }
  }
  return std::nullopt;
}

std::string SystemSerialPortUsage::ProgramOf(pid_t pid) const {
  std::ifstream comm(fs::path(m_procRoot) / std::to_string(pid) / "comm");
  std::string program;
  std::getline(comm, program);
  return program;
}

}  // namespace device
