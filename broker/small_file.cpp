/*
 * Reads small files and replaces private ones through descriptors that close themselves. A read
 * opens the path once, makes its checks on that descriptor and reads from the same one, so the
 * bytes come from the file that was checked. A write makes the missing folders, fills a temporary
 * file beside the target and renames it over the target last. Failures come back as text taken
 * from errno or as a fixed phrase.
 */
#include "broker/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace broker {

namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

// Makes `folder` and the folders above it that are missing, each private to its owner.
bool MakeFolders(const std::string& folder) {
  // The search starts at 1 so that a leading '/' gives no empty first part: "/a/b" makes "/a",
  // then "/a/b".
  std::size_t slash = folder.find('/', 1);
  while (true) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
    slash = folder.find('/', slash + 1);
  }
}

}  // namespace

FileHandle::~FileHandle() {
  if (m_fd >= 0) {
    close(m_fd);
  }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (m_fd >= 0) {
      close(m_fd);
    }
    m_fd = other.Release();
  }
  return *this;
}

// The caller must close what it gets: the handle is left at -1, so its destructor closes nothing.
int FileHandle::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

OpenedFile OpenSmallFile(const std::string& path, Privacy privacy) {
  OpenedFile opened;
  // O_NONBLOCK: opening a FIFO with no writer, or a device, returns at once instead of waiting.
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.Valid()) {
    opened.missing = errno == ENOENT;
    opened.error = ErrnoText();
    return opened;
  }
  // What was opened, not whatever the path names a moment later.
  struct stat status {};
  if (fstat(file.Fd(), &status) != 0) {
    opened.error = ErrnoText();
    return opened;
  }
  if (!S_ISREG(status.st_mode)) {
    opened.error = "not a regular file";
    return opened;
  }
  // A file of exactly 65536 bytes still passes.
  if (static_cast<std::size_t>(status.st_size) > LARGEST_FILE) {
    opened.error = "larger than 64 KiB";
    return opened;
  }
  if (privacy == Privacy::OwnerOnly) {
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      opened.error = "group or others may read it (chmod 600 it)";
      return opened;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      opened.error = "group or others may write it (chmod 600 it)";
      return opened;
    }
  }
  // The file is handed over only here, so a valid handle means that the checks passed; on the
  // earlier returns the local handle closes it.
  opened.file = std::move(file);
  return opened;
}

FileText ReadSmallFile(const std::string& path, Privacy privacy) {
  OpenedFile opened = OpenSmallFile(path, privacy);
  if (!opened.file.Valid()) {
    return {std::nullopt, opened.missing, opened.error};
  }
  std::string text;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = read(opened.file.Fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return {std::nullopt, false, ErrnoText()};
    }
    // An empty file ends here at once and gives an empty text, not nullopt.
    if (got == 0) {
      return {std::move(text), false, {}};
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > LARGEST_FILE) {
      return {std::nullopt, false, "larger than 64 KiB"};
    }
  }
}

std::string WritePrivateFile(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  // A bare name, or one directly under '/', has no folder to make.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
    return ErrnoText();
  }
  std::string temporary = path + ".XXXXXX";
  // mkostemp writes the name it chose over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const FileHandle file(mkostemp(name.data(), O_CLOEXEC));  // 0600
  if (!file.Valid()) {
    return ErrnoText();
  }
  temporary.assign(name.data());
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = write(file.Fd(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // The reason is taken before unlink, which may change errno.
      std::string error = ErrnoText();
      unlink(temporary.c_str());
      return error;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // The text is flushed before the rename, so that a crash does not leave the final name on
  // unwritten data.
  if (fsync(file.Fd()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    std::string error = ErrnoText();
    unlink(temporary.c_str());
    return error;
  }
  return {};
}

}  // namespace broker
