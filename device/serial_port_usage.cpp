#include "device/serial_port_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace device {

namespace {

namespace fs = std::filesystem;

// Linux pids stay below 2^22; ten digits would not fit every pid_t.
constexpr std::size_t MAX_PID_DIGITS = 9;

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A process that still exists, though perhaps another user's (EPERM).
bool IsAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

SystemSerialPortUsage::SystemSerialPortUsage(std::string procRoot,
                                             std::vector<std::string> lockDirectories,
                                             std::FILE* notices)
    : m_procRoot(std::move(procRoot)),
      m_lockDirectories(std::move(lockDirectories)),
      m_notices(notices) {}

std::optional<SerialPortHolder> SystemSerialPortUsage::FindHolder(const std::string& devicePath) {
  if (auto opener = FindOpener(devicePath)) {
    return opener;
  }
  return FindLockOwner(devicePath);
}

std::optional<SerialPortHolder> SystemSerialPortUsage::FindOpener(const std::string& devicePath) {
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
    const pid_t pid = ReadLock((fs::path(directory) / lockName).string());
    if (IsAlive(pid)) {
      return SerialPortHolder{pid, ProgramOf(pid)};
    }
  }
  return std::nullopt;
}

pid_t SystemSerialPortUsage::ReadLock(const std::string& path) const {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const int lock = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) {
    if (errno == ELOOP) {
      Ignore(path, "a symbolic link");
    }
    return 0;  // no lock file, or not ours to read
  }
  std::array<char, MAX_LOCK_FILE_SIZE> text{};
  std::size_t length = 0;
  struct stat status {};
  if (fstat(lock, &status) != 0 || !S_ISREG(status.st_mode)) {
    Ignore(path, "not a regular file");
  } else if (static_cast<std::size_t>(status.st_size) > MAX_LOCK_FILE_SIZE) {
    Ignore(path, "too large for a lock file");
  } else {
    const ssize_t got = read(lock, text.data(), text.size());
    length = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  close(lock);

  // The owner's pid as ASCII digits, padded with spaces; whatever follows is not read.
  const std::string_view content(text.data(), length);
  const std::size_t first = content.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return 0;
  }
  const std::string_view digits =
      content.substr(first, content.find_first_not_of("0123456789", first) - first);
  if (digits.empty() || digits.size() > MAX_PID_DIGITS) {
    return 0;
  }
  return static_cast<pid_t>(std::strtol(std::string(digits).c_str(), nullptr, 10));
}

void SystemSerialPortUsage::Ignore(const std::string& path, const char* reason) const {
  if (m_notices != nullptr) {
    std::fprintf(m_notices, "qtr57_remote_interface: ignoring %s: %s\n", path.c_str(), reason);
    std::fflush(m_notices);
  }
}

std::string SystemSerialPortUsage::ProgramOf(pid_t pid) const {
  std::ifstream comm(fs::path(m_procRoot) / std::to_string(pid) / "comm");
  std::string program;
  std::getline(comm, program);
  return program;
}

}  // namespace device
