/*
 * Turns a Reach into the words for a log line or a script's error. The switch has no default, so a
 * compiler that warns about unhandled enumerators points here when one is added.
 */
#include "state/selector_access.h"

namespace state {

std::string Describe(Reach reach) {
  switch (reach) {
    case Reach::Ready:
      return {};
    case Reach::NoSelector:
      return "no selector was found at start-up";
    case Reach::SelectorAwaited:
      return "the chosen selector is awaited: it was not plugged in at start-up";
    // Speaks of writes, not changes: ReceiverModel still takes changes in this state, while it
    // refuses them in StationLinkDown.
    case Reach::LinkDown:
      return "the selector does not take writes";
    case Reach::Connecting:
      return "the station has not been heard from yet";
    case Reach::BrokerUnreachable:
      return "the station's broker cannot be reached";
    case Reach::BrokerRefused:
      return "the station's broker refused the station window";
    case Reach::NoClient:
      return "no client for the station's broker could be set up";
    case Reach::NothingPublished:
      return "no station publishes under this topic";
    case Reach::StationUnreadable:
      return "what is published under this topic is no station's words";
    case Reach::StationOffline:
      return "the station is offline";
    case Reach::StationOutOfReach:
      return "the station is out of reach: nothing came from it for two of its keepalives";
    case Reach::StationLinkDown:
      return "the station's selector does not take writes";
  }
  // Reached only by a value outside the enumerators, which then reads like Ready.
  return {};
}

}  // namespace state
