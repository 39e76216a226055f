/*
 * Keeps the receivers' state in step with a selector, with changes flowing two ways. Calls from
 * this side pass through Apply, which changes the state, sends it to the access and then signals.
 * What the access reports arrives by signal in SetReach, Take and Adopt, which update and signal
 * but send nothing, so a report is not echoed back as a command.
 */
#include "state/receiver_model.h"

#include <utility>

#include "state/usb_access.h"

namespace state {

ReceiverModel::ReceiverModel(std::unique_ptr<SelectorAccess> access, QObject* parent)
    : QObject(parent), m_access(access.release()) {
  // A child moves with the model to the thread it lives on.
  m_access->setParent(this);
  connect(m_access, &SelectorAccess::ReachChanged, this, &ReceiverModel::SetReach);
  connect(m_access, &SelectorAccess::Taken, this, &ReceiverModel::Take);
  connect(m_access, &SelectorAccess::Reported, this, &ReceiverModel::Adopt);
  connect(m_access, &SelectorAccess::UnchosenArrival, this, &ReceiverModel::UnchosenArrival);
}

void ReceiverModel::Start() {
  if (m_started) {
    return;
  }
  m_started = true;
  const SelectorAccess::Start start = m_access->Begin();
  // A selector taken after the scan, and told before this, is newer than what the scan found.
  if (m_taken) {
    return;
  }
  // Set without signals: whoever needs the starting state reads it after Start returns.
  m_reach = start.reach;
  m_receivers = selection::Receivers(start.image);
}

void ReceiverModel::SetReach(state::Reach reach) {
  if (reach == m_reach) {
    return;
  }
  const bool wasUp = LinkUp();
  // Stored before either signal, so a slot that asks Reach() or LinkUp() gets the new value. Going
  // from NoSelector to SelectorAwaited emits ReachChanged alone, as the link is down in both.
  m_reach = reach;
  emit ReachChanged(reach);
  if (LinkUp() != wasUp) {
    emit LinkChanged(LinkUp());
  }
}

void ReceiverModel::Take(std::uint8_t image) {
  m_taken = true;
  // Replaced before SetReach, so slots on ReachChanged already find the new selector's lines.
  m_receivers = selection::Receivers(image);
  // Found, and up once the link says so.
  SetReach(Reach::LinkDown);
  emit Changed(1);
  emit Changed(2);
  emit SelectorTaken();
}

void ReceiverModel::Adopt(int receiver, bool remote, int channel) {
  bool changed = false;
  if (!remote) {
    changed = m_receivers.SetRxManual(receiver);
  } else if (channel == 0) {
    changed = m_receivers.SetRxNoSelect(receiver);
  } else {
    changed = m_receivers.SetRxChannel(receiver, channel);
  }
  if (changed) {
    emit Changed(receiver);
  }
}

template <typename Change>
bool ReceiverModel::Apply(int receiver, Change change) {
  // The order matters: while the selector is not usable, `change` is not run at all and the state
  // stays as it was.
  if (!Usable() || !change(m_receivers)) {
    return false;
  }
  // Read back after the change, so a click on a slot is sent as the state it led to.
  m_access->Send(receiver, m_receivers.Remote(receiver), m_receivers.Channel(receiver));
  emit Changed(receiver);
  return true;
}

bool ReceiverModel::SetRemote(int receiver, bool remote) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRemote(receiver, remote); });
}

bool ReceiverModel::ClickSlot(int receiver, int slot) {
  return Apply(receiver, [=](auto& receivers) { return receivers.ClickSlot(receiver, slot); });
}

bool ReceiverModel::SetRxManual(int receiver) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRxManual(receiver); });
}

bool ReceiverModel::SetRxNoSelect(int receiver) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRxNoSelect(receiver); });
}

bool ReceiverModel::SetRxChannel(int receiver, int channel) {
  return Apply(receiver,
               [=](auto& receivers) { return receivers.SetRxChannel(receiver, channel); });
}

bool ReceiverModel::StopLink(std::chrono::milliseconds patience) {
  return m_access->Stop(patience);
}

}  // namespace state
