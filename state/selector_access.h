#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <string>

#include "state/channel_names.h"

namespace state {

// Whether the selector takes a change now, and when it does not, why.
enum class Reach {
  Ready,              // it takes changes and says what it carries
  NoSelector,         // no chip on this machine's USB was found or taken
  SelectorAwaited,    // the chosen chip was not found at the start; the link watches for it
  LinkDown,           // the chip was found, but its last write failed or it was pulled out
  Connecting,         // the station's broker or its first word on the station is awaited
  BrokerUnreachable,  // the station's broker cannot be reached
  BrokerRefused,      // the station's broker refused the station window (user, password, TLS)
  NoClient,           // no client for the station's broker could be set up (said in one line)
  NothingPublished,   // the broker holds nothing of a station under the topic asked for
  StationUnreadable,  // something under the topic says words no station says
  StationOffline,     // the station said "offline", or the broker said it for a lost station
  StationOutOfReach,  // "online" stands, but no beat came from the station for two keepalives
  StationLinkDown,    // the station runs, but its own selector does not take writes
};

// Why the selector does not take changes, for a log line or a script's error: "the station is
// offline". Empty for Ready.
std::string Describe(Reach reach);

// The way the receivers' state reaches a selector and comes back from it: a chip on this
// machine's USB, or a station's selector through its MQTT broker. It lives on the model's thread
// and signals there; nothing it does waits on USB or the network, but Begin once on USB.
class SelectorAccess : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  struct Start {
    Reach reach = Reach::NoSelector;
    std::uint8_t image = 0x00;  // what the receivers' lines carry, as far as known
  };

  // Starts the access and says what the selector carries now. Called once.
  virtual Start Begin() = 0;
  // A change made on this side: `receiver` is now under remote control on `channel` (0 for
  // none), or under manual control (`remote` false; `channel` is then the one remote control
  // brings back).
  virtual void Send(int receiver, bool remote, int channel) = 0;
  // Ends the access, waiting at most `patience` for a call in progress; false when it outlasted
  // it (the process should then end without waiting).
  virtual bool Stop(std::chrono::milliseconds patience) = 0;

 signals:
  void ReachChanged(state::Reach reach);
  // A selector absent at the start was taken with its lines read back: both receivers as
  // `image` has them. ReachChanged follows.
  void Taken(std::uint8_t image);
  // The selector says what one receiver is set to: manual control, or remote control on
  // `channel` (0 for none).
  void Reported(int receiver, bool remote, int channel);
  // An FT232R was plugged in that is not taken (no serial number chosen); once at most.
  void UnchosenArrival();
  // The selector says what its channels are named (a station's retained names).
  void NamesReported(const state::ChannelNames& names);
};

}  // namespace state
