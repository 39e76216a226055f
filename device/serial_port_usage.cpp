#include "device/serial_port_usage.h"
#include "program.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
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

bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Calls `visit` with the name of each entry of the directory open as `directory` (taken over and
// closed; a negative one has no entries), but "." and "..", until it returns false.
template <typename Visit>
void ForEachEntry(int directory, Visit visit) {
  DIR* entries = directory >= 0 ? fdopendir(directory) : nullptr;
  if (entries == nullptr) {
    if (directory >= 0) {
      close(directory);
    }
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != ".." && !visit(entry->d_name)) {
      break;
    }
  }
  closedir(entries);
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
  std::error_code canonicalError;
  const std::string wanted = fs::weakly_canonical(devicePath, canonicalError).string();
  // Every descriptor of every process is looked at, so each look is one system call relative to
  // an open directory, with no path to build: a desktop has thousands of descriptors open.
  const int proc = open(m_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) {
    return std::nullopt;
  }
  std::optional<SerialPortHolder> holder;
  ForEachEntry(dup(proc), [&](const char* process) {
    if (!IsNumber(process)) {
      return true;
    }
    // Another user's descriptors are not readable: such a process is not seen.
    const int descriptors =
        openat(proc, (std::string(process) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::array<char, PATH_MAX> target{};
    ForEachEntry(descriptors, [&](const char* descriptor) {
      const ssize_t length = readlinkat(descriptors, descriptor, target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return true;
      }
      const std::string_view link(target.data(), static_cast<std::size_t>(length));
      if (link == devicePath || link == wanted) {
        const auto pid = static_cast<pid_t>(std::strtol(process, nullptr, 10));
        holder = SerialPortHolder{pid, ProgramOf(pid)};
      }
      return !holder;
    });
    return !holder;
  });
  close(proc);
  return holder;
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
    std::fprintf(m_notices, QTR57_PROGRAM_NAME ": ignoring %s: %s\n", path.c_str(), reason);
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
