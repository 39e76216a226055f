/*
 * Toggles RX2's remote setting through the model and derives the barrier's byte and signal from
 * the states before and after; a change the model refuses gives an empty barrier.
 */
#include "barrier.h"

#include "receiver_states.h"
#include "served_panel.h"

namespace bus_testing {

Barrier ClickRx2Remote(ServedPanel& panel) {
  const QVariantMap before = ReceiverStates::Of(panel.Model()).Properties(true);
  if (!panel.Model().SetRemote(2, !panel.Model().Receivers().Remote(2))) {
    return {};
  }
  const ReceiverStates after = ReceiverStates::Of(panel.Model());
  return {QByteArray(1, static_cast<char>(after.Byte())),
          panel.Names().selector + QLatin1Char(' ') +
              Render(Differences(before, after.Properties(true)))};
}

}  // namespace bus_testing
