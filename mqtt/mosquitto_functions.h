#pragma once

#include <mosquitto.h>

namespace mqtt {

// The functions of libmosquitto the panel calls, found when the first connection needs them
// (MosquittoLibrary): the library and the TLS libraries it brings are loaded only by a panel
// that has a broker to talk to, so a panel without one starts as fast as before the face existed.
struct MosquittoFunctions {
  decltype(&::mosquitto_lib_init) lib_init;
  decltype(&::mosquitto_lib_cleanup) lib_cleanup;
  decltype(&::mosquitto_new) create;
  decltype(&::mosquitto_destroy) destroy;
  decltype(&::mosquitto_threaded_set) threaded_set;
  decltype(&::mosquitto_int_option) int_option;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set;
  decltype(&::mosquitto_message_callback_set) message_callback_set;
  decltype(&::mosquitto_publish_callback_set) publish_callback_set;
  decltype(&::mosquitto_log_callback_set) log_callback_set;
  decltype(&::mosquitto_will_set) will_set;
  decltype(&::mosquitto_username_pw_set) username_pw_set;
  decltype(&::mosquitto_tls_set) tls_set;
  decltype(&::mosquitto_connect) connect;
  decltype(&::mosquitto_disconnect) disconnect;
  decltype(&::mosquitto_loop) loop;
  decltype(&::mosquitto_publish) publish;
  decltype(&::mosquitto_subscribe) subscribe;
  decltype(&::mosquitto_strerror) strerror;
  decltype(&::mosquitto_connack_string) connack_string;
};

// The functions, once a MosquittoLibrary was made with them loaded; they stay loaded for the
// rest of the process.
const MosquittoFunctions& Mosquitto();

}  // namespace mqtt
