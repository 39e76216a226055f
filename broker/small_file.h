#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace broker {

// The largest file the broker client reads: its settings, a password and a CA file are far smaller.
inline constexpr std::size_t LARGEST_FILE = std::size_t{64} * 1024;

// Who else may have access to a file: anyone, or its owner alone (a secret).
enum class Privacy { Any, OwnerOnly };

// A file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : m_fd(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : m_fd(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int Fd() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release();

 private:
  int m_fd = -1;
};

// A small file opened for reading as the broker client opens every file it reads: without waiting
// (a FIFO or a device never blocks), and only when what was opened is a regular file of at most
// LARGEST_FILE bytes, private to its owner when `privacy` asks for that. `error` says why not:
// "No such file or directory" (`missing` true), "not a regular file" (a directory, a FIFO, a
// device), "larger than 64 KiB", ...
struct OpenedFile {
  FileHandle file;
  bool missing = false;
  std::string error;
};
OpenedFile OpenSmallFile(const std::string& path, Privacy privacy);

// The whole text of such a file, or why it was refused.
struct FileText {
  std::optional<std::string> text;
  bool missing = false;
  std::string error;
};
FileText ReadSmallFile(const std::string& path, Privacy privacy);

// Replaces the file at `path` with `text`, readable by its owner alone, so that a reader sees
// either the old text or the new, never a part: written to a new file beside it, then renamed.
// Makes the folder (0700) when it is missing. Empty when done, else why not.
std::string WritePrivateFile(const std::string& path, std::string_view text);

}  // namespace broker
