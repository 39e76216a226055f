#pragma once

#include <QByteArray>
#include <QString>

namespace bus_testing {

class ServedPanel;

// A last change, made the way a click makes it, after whatever a test did: the selector must
// then have got exactly the bytes expected and this one, and the script exactly the signals
// expected and this one. A byte or signal sent wrongly before it cannot still be on its way
// once this one has arrived, as the link writes and the bus delivers in order.
struct Barrier {
  QByteArray byte;
  QString signal;
};

// Flips RX2's remote toggle.
Barrier ClickRx2Remote(ServedPanel& panel);

}  // namespace bus_testing
