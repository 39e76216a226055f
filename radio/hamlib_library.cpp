#include "radio/hamlib_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "diagnostics/log.h"

namespace radio {

namespace {

// The library's soname: the ABI the header was written for.
constexpr const char* LIBRARY = "libhamlib.so.4";

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  // POSIX lets a data pointer from dlsym be taken as a function pointer.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const HamlibFunctions* Load() {
  static HamlibFunctions functions{};
  // Never closed: the process keeps it until it ends, as a linked library would be kept.
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    diagnostics::Log(diagnostics::Priority::Error, std::string("cannot load ") + LIBRARY + " (" +
                                                       (why ? why : "") +
                                                       "); no receiver follows a radio");
    return nullptr;
  }
  HamlibFunctions& f = functions;
  const bool found = Find(library, "rig_set_debug", f.set_debug) &&
                     Find(library, "rig_init", f.init) && Find(library, "rig_cleanup", f.cleanup) &&
                     Find(library, "rig_token_lookup", f.token_lookup) &&
                     Find(library, "rig_set_conf", f.set_conf) &&
                     Find(library, "rig_open", f.open) && Find(library, "rig_close", f.close) &&
                     Find(library, "rig_get_freq", f.get_freq) &&
                     Find(library, "rigerror2", f.error_text);
  if (!found) {
    const char* why = dlerror();
    diagnostics::Log(diagnostics::Priority::Error,
                     std::string(LIBRARY) + " lacks a function following needs (" +
                         (why ? why : "") + "); no receiver follows a radio");
    return nullptr;
  }
  return &functions;
}

}  // namespace

const HamlibFunctions* Hamlib() {
  static const HamlibFunctions* const loaded = Load();
  return loaded;
}

}  // namespace radio
