/*
 * Tries to stop a connection in the given time, at least 1 ms, and gives up ownership when that
 * fails.
 */
#include "broker/let_go.h"

#include <algorithm>
#include <utility>

#include "broker/broker_connection.h"

namespace broker {

bool StopOrLetGo(std::unique_ptr<BrokerConnection>& connection,
                 std::chrono::milliseconds patience) {
  if (connection->Stop(std::max(patience, std::chrono::milliseconds(1)))) {
    return true;
  }
  BrokerConnection::LetGo(std::move(connection));
  return false;
}

}  // namespace broker
