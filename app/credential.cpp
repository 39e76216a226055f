#include "app/credential.h"

#include <cstdlib>

#include "broker/settings.h"
#include "broker/small_file.h"

namespace app {

CredentialRead ReadCredential(const std::string& name) {
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  if (folder == nullptr || *folder == '\0') {
    return {};
  }
  const std::string path = std::string(folder) + "/" + name;
  // Read as the face reads its own files. Its mode bits are the service manager's affair: the
  // folder is the service's alone.
  const broker::FileText read = broker::ReadSmallFile(path, broker::Privacy::Any);
  if (!read.text) {
    if (read.missing) {
      return {};
    }
    return {std::nullopt, "credential " + path + ": " + read.error};
  }
  return {broker::PasswordLine(*read.text), {}};
}

}  // namespace app
