#pragma once

#include <functional>
#include <memory>

#include "bus/bus_names.h"

namespace state {
class ReceiverModel;
}

namespace bus {

class ApplicationActivation;
class BusObject;
class SelectorInterface;

// What the session's one panel serves on its object for as long as it lives: Activate, which
// raises the window, and the receivers' interface. Built once the name is the panel's; the
// object and the model must outlive it.
class BusFace {
 public:
  BusFace(BusObject& object, const BusNames& names, state::ReceiverModel& model,
          std::function<void()> raise);
  // Takes both interfaces off the object: no call reaches the model from then on.
  ~BusFace();
  BusFace(const BusFace&) = delete;
  BusFace& operator=(const BusFace&) = delete;

 private:
  BusObject& m_object;
  std::unique_ptr<ApplicationActivation> m_activation;
  std::unique_ptr<SelectorInterface> m_selector;
};

}  // namespace bus
