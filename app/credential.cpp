#include "app/credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Longer than any password a person types or a generator makes.
constexpr std::size_t LONGEST_CREDENTIAL = 4096;

}  // namespace

CredentialRead ReadCredential(const std::string& name) {
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  if (folder == nullptr || *folder == '\0') {
    return {};
  }
  const std::string path = std::string(folder) + "/" + name;
  auto failed = [&path](const std::string& why) {
    return CredentialRead{std::nullopt, "credential " + path + ": " + why};
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT ? CredentialRead{} : failed(std::strerror(errno));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return failed("not a regular file");
  }
  if (static_cast<std::size_t>(status.st_size) > LONGEST_CREDENTIAL) {
    close(fd);
    return failed("longer than " + std::to_string(LONGEST_CREDENTIAL) + " bytes");
  }
  std::array<char, LONGEST_CREDENTIAL> buffer{};
  std::size_t size = 0;
  ssize_t got = 0;
  while (size < buffer.size() && (got = read(fd, buffer.data() + size, buffer.size() - size)) > 0) {
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (got < 0) {
    return failed(std::strerror(errno));
  }
  std::string value(buffer.data(), size);
  value = value.substr(0, value.find('\n'));
  if (!value.empty() && value.back() == '\r') {
    value.pop_back();
  }
  return {value, {}};
}

}  // namespace app
