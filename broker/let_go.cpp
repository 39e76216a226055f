#include "broker/let_go.h"

#include <algorithm>
#include <vector>

#include "broker/broker_connection.h"

namespace broker {

bool StopOrLetGo(std::unique_ptr<BrokerConnection>& connection,
                 std::chrono::milliseconds patience) {
  if (connection->Stop(std::max(patience, std::chrono::milliseconds(1)))) {
    return true;
  }
  static auto* abandoned = new std::vector<std::unique_ptr<BrokerConnection>>();
  abandoned->push_back(std::move(connection));
  return false;
}

}  // namespace broker
