/*
 * Loads libmosquitto at run time and counts who uses it. The first MosquittoLibrary made tries to
 * load it and fills one process-wide function table; later ones reuse that result, whether success
 * or failure. The holder count decides when the library's own init and cleanup run, which can
 * happen several times in one process while the table stays filled. Mosquitto() returns the table
 * without locking, so a caller first needs a holder whose Loaded() is true.
 */
#include "broker/mosquitto_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "diagnostics/log.h"

namespace broker {

namespace {

// The library's soname: the ABI the header was written for.
constexpr const char* LIBRARY = "libmosquitto.so.1";

std::mutex g_mutex;  // guards what follows
// Counts only holders that found the library loaded.
int g_holders = 0;
// Set before the single attempt, so a library that is missing is looked for and logged once, not
// once per holder.
bool g_tried = false;
bool g_found = false;
MosquittoFunctions g_functions{};

// Function is deduced from the table's field, so the cast takes the type that mosquitto.h declares
// for it.
template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  // POSIX lets a data pointer from dlsym be taken as a function pointer.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool Load() {
  // Never closed: the process keeps it until it ends, as a linked library would be kept.
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, and a null pointer must not be added to a std::string.
    const char* why = dlerror();
    diagnostics::Log(diagnostics::Priority::Error, std::string("MQTT: cannot load ") + LIBRARY +
                                                       " (" + (why ? why : "") +
                                                       "); MQTT stays off");
    return false;
  }
  MosquittoFunctions& f = g_functions;
  // The chain stops at the first name not found, so dlerror below speaks of that one and the
  // fields after it are not filled.
  const bool found =
      Find(library, "mosquitto_lib_init", f.lib_init) &&
      Find(library, "mosquitto_lib_cleanup", f.lib_cleanup) &&
      Find(library, "mosquitto_new", f.create) && Find(library, "mosquitto_destroy", f.destroy) &&
      Find(library, "mosquitto_threaded_set", f.threaded_set) &&
      Find(library, "mosquitto_int_option", f.int_option) &&
      Find(library, "mosquitto_connect_callback_set", f.connect_callback_set) &&
      Find(library, "mosquitto_message_callback_set", f.message_callback_set) &&
      Find(library, "mosquitto_publish_v5_callback_set", f.publish_v5_callback_set) &&
      Find(library, "mosquitto_subscribe_callback_set", f.subscribe_callback_set) &&
      Find(library, "mosquitto_unsubscribe_callback_set", f.unsubscribe_callback_set) &&
      Find(library, "mosquitto_log_callback_set", f.log_callback_set) &&
      Find(library, "mosquitto_will_set", f.will_set) &&
      Find(library, "mosquitto_username_pw_set", f.username_pw_set) &&
      Find(library, "mosquitto_tls_set", f.tls_set) &&
      Find(library, "mosquitto_connect", f.connect) &&
      Find(library, "mosquitto_disconnect", f.disconnect) &&
      Find(library, "mosquitto_loop", f.loop) && Find(library, "mosquitto_socket", f.socket) &&
      Find(library, "mosquitto_publish", f.publish) &&
      Find(library, "mosquitto_subscribe", f.subscribe) &&
      Find(library, "mosquitto_unsubscribe", f.unsubscribe) &&
      Find(library, "mosquitto_subscribe_v5", f.subscribe_v5) &&
      Find(library, "mosquitto_strerror", f.strerror) &&
      Find(library, "mosquitto_connack_string", f.connack_string) &&
      Find(library, "mosquitto_reason_string", f.reason_string);
  if (!found) {
    const char* why = dlerror();
    diagnostics::Log(diagnostics::Priority::Error, std::string("MQTT: ") + LIBRARY +
                                                       " lacks a function the face needs (" +
                                                       (why ? why : "") + "); MQTT stays off");
  }
  return found;
}

}  // namespace

const MosquittoFunctions& Mosquitto() {
  return g_functions;
}

MosquittoLibrary::MosquittoLibrary() {
  // mosquitto_lib_init is the one call of the library that is not thread-safe.
  const std::scoped_lock lock(g_mutex);
  if (!g_tried) {
    g_tried = true;
    g_found = Load();
  }
  m_loaded = g_found;
  // m_loaded is tested first, so a failed holder leaves the count alone. With two holders, the
  // step from 0 to 1 initialises and the step from 1 to 2 does not.
  if (m_loaded && g_holders++ == 0) {
    g_functions.lib_init();
  }
}

MosquittoLibrary::~MosquittoLibrary() {
  // The lock also covers the cleanup, so a new holder cannot initialise the library halfway
  // through it.
  const std::scoped_lock lock(g_mutex);
  if (m_loaded && --g_holders == 0) {
    g_functions.lib_cleanup();
  }
}

}  // namespace broker
