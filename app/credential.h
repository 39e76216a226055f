#pragma once

#include <optional>
#include <string>

namespace app {

// A credential the service manager handed over (LoadCredential=, read from
// $CREDENTIALS_DIRECTORY): its first line; nothing when there is no such credential; or why it
// is there and cannot be used.
struct CredentialRead {
  std::optional<std::string> value;
  std::string error;
};

CredentialRead ReadCredential(const std::string& name);

}  // namespace app
