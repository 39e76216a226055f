#pragma once

#include <optional>
#include <string>

namespace mqtt {

// The password the file at `path` holds (its first line), or the reason it was refused: it
// cannot be read, or its group or others may read it.
struct PasswordRead {
  std::optional<std::string> password;
  std::string error;
};

PasswordRead ReadPasswordFile(const std::string& path);

}  // namespace mqtt
