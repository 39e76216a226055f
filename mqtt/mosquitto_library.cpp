#include "mqtt/mosquitto_library.h"

#include <mosquitto.h>

#include <mutex>

namespace mqtt {

namespace {

std::mutex g_mutex;
int g_holders = 0;

}  // namespace

MosquittoLibrary::MosquittoLibrary() {
  // mosquitto_lib_init is the one call of the library that is not thread-safe.
  const std::scoped_lock lock(g_mutex);
  if (g_holders++ == 0) {
    mosquitto_lib_init();
  }
}

MosquittoLibrary::~MosquittoLibrary() {
  const std::scoped_lock lock(g_mutex);
  if (--g_holders == 0) {
    mosquitto_lib_cleanup();
  }
}

}  // namespace mqtt
