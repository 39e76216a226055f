#pragma once

#include <mosquitto.h>

namespace broker {

// The functions of libmosquitto the broker client calls, found when the first connection needs them
// (MosquittoLibrary): the library and the TLS libraries it brings are loaded only by a program
// that has a broker to talk to, so a panel without one starts as fast as without a client.
struct MosquittoFunctions {
  decltype(&::mosquitto_lib_init) lib_init;
  decltype(&::mosquitto_lib_cleanup) lib_cleanup;
  decltype(&::mosquitto_new) create;
  decltype(&::mosquitto_destroy) destroy;
  decltype(&::mosquitto_threaded_set) threaded_set;
  decltype(&::mosquitto_int_option) int_option;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set;
  decltype(&::mosquitto_message_callback_set) message_callback_set;
  decltype(&::mosquitto_publish_v5_callback_set) publish_v5_callback_set;
  decltype(&::mosquitto_subscribe_callback_set) subscribe_callback_set;
  decltype(&::mosquitto_unsubscribe_callback_set) unsubscribe_callback_set;
  decltype(&::mosquitto_log_callback_set) log_callback_set;
  decltype(&::mosquitto_will_set) will_set;
  decltype(&::mosquitto_username_pw_set) username_pw_set;
  decltype(&::mosquitto_tls_set) tls_set;
  decltype(&::mosquitto_connect) connect;
  decltype(&::mosquitto_disconnect) disconnect;
  decltype(&::mosquitto_loop) loop;
  decltype(&::mosquitto_socket) socket;
  decltype(&::mosquitto_publish) publish;
  decltype(&::mosquitto_subscribe) subscribe;
  decltype(&::mosquitto_unsubscribe) unsubscribe;
  decltype(&::mosquitto_subscribe_v5) subscribe_v5;
  decltype(&::mosquitto_strerror) strerror;
  decltype(&::mosquitto_connack_string) connack_string;
  decltype(&::mosquitto_reason_string) reason_string;
};

// The functions, once a MosquittoLibrary was made with them loaded; they stay loaded for the
// rest of the process.
const MosquittoFunctions& Mosquitto();

// libmosquitto's process-wide set-up, held while any client lives: the first holder loads the
// library and initialises it, the last one gone cleans it up. A library that cannot be loaded
// is one line on standard error, once, and no client is made.
class MosquittoLibrary {
 public:
  MosquittoLibrary();
  ~MosquittoLibrary();
  MosquittoLibrary(const MosquittoLibrary&) = delete;
  MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;

  // Whether the library's functions are there to call (through Mosquitto()).
  bool Loaded() const { return m_loaded; }

 private:
  bool m_loaded = false;
};

}  // namespace broker
