/*
 * Ties two bus interfaces to one lifetime: the activation is added and removed here, while the
 * selector is given the object itself and is destroyed first.
 */
#include "bus/bus_face.h"

#include <utility>

#include "bus/application_activation.h"
#include "bus/bus_object.h"
#include "bus/selector_interface.h"

namespace bus {

BusFace::BusFace(BusObject& object, const BusNames& names, state::ReceiverModel& model,
                 std::function<void()> raise)
    : m_object(object),
      m_activation(std::make_unique<ApplicationActivation>(std::move(raise))),
      m_selector(std::make_unique<SelectorInterface>(model, object, names.selector)) {
  m_object.Add(*m_activation);
}

BusFace::~BusFace() {
  m_selector.reset();
  m_object.Remove(*m_activation);
}

}  // namespace bus
