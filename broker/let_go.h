#pragma once

#include <chrono>
#include <memory>

namespace broker {

class BrokerConnection;

// Stops `connection` within `patience`. When its thread outlasted it (blocked on the network),
// the connection is handed to that thread, which frees it as it ends, so that the thread never
// runs on freed memory: `connection` is then empty, and the result false.
bool StopOrLetGo(std::unique_ptr<BrokerConnection>& connection, std::chrono::milliseconds patience);

}  // namespace broker
