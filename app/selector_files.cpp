#include "app/selector_files.h"

#include <filesystem>
#include <system_error>

namespace app {

std::string SelectorFilePath(const std::string& mqttConfPath, std::string_view stem,
                             const std::optional<std::string>& serial) {
  const std::filesystem::path folder = std::filesystem::path(mqttConfPath).parent_path();
  if (serial) {
    // The serial was checked by the options: it cannot name another folder.
    std::filesystem::path own = folder / (std::string(stem) + "-" + *serial + ".conf");
    std::error_code error;
    if (std::filesystem::exists(own, error)) {
      return own.string();
    }
  }
  return (folder / (std::string(stem) + ".conf")).string();
}

}  // namespace app
