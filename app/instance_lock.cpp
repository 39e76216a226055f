#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "mqtt/discovery.h"

namespace app {

namespace {

// Made by root or by systemd for the unit: /run takes no one else's folders.
constexpr const char* SYSTEM_FOLDER = "/run/qtr57_selectord";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Each folder along `path` made when missing, for the user alone.
void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
}

std::vector<std::string> Folders() {
  std::vector<std::string> folders;
  if (const std::string runtime = Environment("RUNTIME_DIRECTORY"); !runtime.empty()) {
    folders.push_back(runtime.substr(0, runtime.find(':')));
    return folders;
  }
  struct stat system {};
  if (geteuid() == 0) {
    mkdir(SYSTEM_FOLDER, 0755);
    folders.emplace_back(SYSTEM_FOLDER);
  } else if (lstat(SYSTEM_FOLDER, &system) == 0 && S_ISDIR(system.st_mode)) {
    folders.emplace_back(SYSTEM_FOLDER);
  }
  if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
    folders.push_back(runtime);
  }
  const std::string state = mqtt::StateFolder();
  MakeFolders(state);
  folders.push_back(state);
  return folders;
}

// The lock file opened, created when it may be; -1 when this folder cannot hold it.
int OpenLockFile(const std::string& path) {
  int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (descriptor < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // Another user's folder that holds the file already: a lock needs no write access.
    descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  struct stat file {};
  if (descriptor >= 0 && fstat(descriptor, &file) == 0 && file.st_uid == geteuid()) {
    // Readable by all, so that a copy started by another user (root, or the unit's) can lock it
    // too; the umask of a unit would leave it to its owner.
    fchmod(descriptor, 0644);
  }
  return descriptor;
}

// The PID that holds a lock on the file, as /proc/locks tells it.
std::optional<long> LockHolder(int descriptor) {
  struct stat file {};
  if (fstat(descriptor, &file) != 0) {
    return std::nullopt;
  }
  std::ostringstream device;
  device << std::hex;
  device.width(2);
  device.fill('0');
  device << major(file.st_dev) << ':';
  device.width(2);
  device << minor(file.st_dev) << ':' << std::dec << file.st_ino;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the
    // number.
    std::istringstream fields(line);
    std::string number;
    std::string kind;
    std::string advice;
    std::string access;
    long pid = 0;
    std::string where;
    fields >> number >> kind;
    if (kind == "->") {
      continue;
    }
    fields >> advice >> access >> pid >> where;
    if (kind == "FLOCK" && where == device.str()) {
      return pid;
    }
  }
  // The PID the holder wrote, when the kernel's table is out of sight.
  char text[32] = {};
  if (const ssize_t got = pread(descriptor, text, sizeof(text) - 1, 0); got > 0) {
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end != text && pid > 0) {
      return pid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<InstanceLock> InstanceLock::Take(const std::optional<std::string>& serial,
                                               std::string& error) {
  const std::string name = serial ? "serial-" + *serial + ".lock" : "no-serial.lock";
  const std::string whose = serial ? "the selector " + *serial : "the selector (no --serial)";
  std::string lastError;
  for (const std::string& folder : Folders()) {
    std::string path = folder;
    path += '/';
    path += name;
    const int descriptor = OpenLockFile(path);
    if (descriptor < 0) {
      lastError = path + ": " + std::strerror(errno);
      continue;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int failure = errno;
      const std::optional<long> holder =
          failure == EWOULDBLOCK ? LockHolder(descriptor) : std::nullopt;
      close(descriptor);
      if (failure != EWOULDBLOCK) {
        lastError = path + ": " + std::strerror(failure);
        continue;
      }
      error = "another qtr57_selectord (PID ";
      error += holder ? std::to_string(*holder) : std::string("unknown");
      error += ") drives ";
      error += whose;
      error += " on this machine and holds ";
      error += path;
      error += "; only one instance per selector may run: this one ends";
      return std::nullopt;
    }
    // Said in the file too, for whoever cannot read the kernel's table of locks.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(descriptor, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(descriptor, pid.data(), pid.size(), 0);
    }
    return InstanceLock(descriptor, path);
  }
  error = "cannot make the lock that keeps one instance per selector: " + lastError;
  return std::nullopt;
}

InstanceLock::~InstanceLock() {
  if (m_descriptor >= 0) {
    close(m_descriptor);
  }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (m_descriptor >= 0) {
      close(m_descriptor);
    }
    m_descriptor = std::exchange(other.m_descriptor, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

}  // namespace app
