#include "mqtt/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace mqtt {

namespace {

// Longer than any password a person types or a generator makes.
constexpr std::size_t LONGEST_FILE = 4096;

}  // namespace

PasswordRead ReadPasswordFile(const std::string& path) {
  auto failed = [&path](const std::string& why) {
    return PasswordRead{std::nullopt, "password_file " + path + ": " + why};
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return failed(std::strerror(errno));
  }
  // The mode of the file opened, not of whatever the path names a moment later.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return failed("not a regular file");
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    close(fd);
    return failed("group or others may read it (chmod 600 it)");
  }
  std::array<char, LONGEST_FILE> buffer{};
  std::string text;
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0 && text.size() < LONGEST_FILE) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  if (got < 0) {
    return failed(std::strerror(errno));
  }
  std::string password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return {password, {}};
}

}  // namespace mqtt
