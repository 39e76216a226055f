/*
 * Turns bus calls into changes of the receiver model, and changes of the model into property
 * signals. A call is matched by its member, its arguments are checked, and then one model function
 * runs. The two directions meet only in the model: its signals ask for a publish, which compares a
 * fresh snapshot of the properties with the last one and sends the differences.
 */
#include "bus/selector_interface.h"

#include <QDBusError>
#include <QFile>

#include <algorithm>
#include <array>

#include "bus/bus_arguments.h"
#include "bus/bus_object.h"
#include "selection/receiver.h"
#include "selection/receivers.h"
#include "selection/slot_table.h"
#include "state/receiver_model.h"

namespace bus {

namespace {

// Each method takes the receiver, SetRxChannel the channel too, and makes one model call.
struct Method {
  const char* name;
  bool takesChannel;
  // Entries that take no channel ignore the last argument, for which Call passes 0.
  bool (*apply)(state::ReceiverModel& model, int receiver, int channel);
};

// Call finds, checks and runs a method from its entry here alone, so the signature and the range
// checks follow from takesChannel.
constexpr std::array METHODS{
    Method{
        "SetRxManual", false,
        [](state::ReceiverModel& model, int receiver, int) { return model.SetRxManual(receiver); }},
    Method{"SetRxNoSelect", false,
           [](state::ReceiverModel& model, int receiver, int) {
             return model.SetRxNoSelect(receiver);
           }},
    Method{"SetRxChannel", true,
           [](state::ReceiverModel& model, int receiver, int channel) {
             return model.SetRxChannel(receiver, channel);
           }},
};

// D-Bus writes a byte as "y", so SetRxChannel expects "yy" and the other two "y".
QString SignatureOf(const Method& method) {
  return method.takesChannel ? QStringLiteral("yy") : QStringLiteral("y");
}

// The type inside the variant decides what goes out: an int would be sent as D-Bus type "i", while
// the uchar gives the byte "y". A value above 255 would keep only its low eight bits.
QVariant Byte(int value) {
  return QVariant::fromValue(static_cast<uchar>(value));
}

}  // namespace

SelectorInterface::SelectorInterface(state::ReceiverModel& model, BusObject& object,
                                     const QString& interfaceName)
    : m_model(model), m_object(object), m_name(interfaceName) {
  // What a script reads before the first change is what every later signal is compared with.
  m_sent = Properties();
  // The signals carry nothing into the publish: it reads the model afresh, so it does not matter
  // which of them came, or in what order.
  connect(&m_model, &state::ReceiverModel::Changed, this, [this] { m_publish.Ask(); });
  connect(&m_model, &state::ReceiverModel::LinkChanged, this, [this] { m_publish.Ask(); });
  connect(&m_model, &state::ReceiverModel::NamesChanged, this, [this] { m_publish.Ask(); });
  connect(&m_model, &state::ReceiverModel::FollowingChanged, this, [this] { m_publish.Ask(); });
  // Comes last, so that calls are routed here only once the first snapshot and the connections are
  // in place.
  m_object.Add(*this);
}

SelectorInterface::~SelectorInterface() {
  // The object keeps a plain pointer to this interface, which must not outlast it.
  m_object.Remove(*this);
}

QVariantMap SelectorInterface::Properties() const {
  const selection::Receivers& receivers = m_model.Receivers();
  QVariantMap properties;
  for (const int receiver : {1, 2}) {
    // For receiver 1 the keys are Rx1Remote, Rx1Channel and Rx1Following.
    const QString prefix = QStringLiteral("Rx%1").arg(receiver);
    properties.insert(prefix + QStringLiteral("Remote"), receivers.Remote(receiver));
    // Under manual control: the channel that remote control brings back.
    properties.insert(prefix + QStringLiteral("Channel"), Byte(receivers.Channel(receiver)));
    properties.insert(prefix + QStringLiteral("Following"),
                      QString::fromStdString(state::FollowingWord(m_model.FollowingOf(receiver))));
  }
  properties.insert(QStringLiteral("LinkUp"), m_model.LinkUp());
  properties.insert(QStringLiteral("PortImage"), Byte(receivers.PortImage()));
  properties.insert(QStringLiteral("ChannelNames"), m_model.Names().List());
  return properties;
}

QString SelectorInterface::IntrospectionXml() const {
  // The interface element of the installed description, as it stands there.
  QFile file(QStringLiteral(":/bus/Selector1.xml"));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QString document = QString::fromUtf8(file.readAll());
  // The two leading spaces are part of the match, so the element is found only while the resource
  // keeps this indentation.
  const qsizetype begin = document.indexOf(QLatin1String("  <interface "));
  const QLatin1String closing("</interface>\n");
  const qsizetype end = document.indexOf(closing, begin);
  // `end` is where the closing tag starts, so its 13 characters, newline included, are added: from
  // 100 to 400 gives 400 + 13 - 100 = 313 characters. When either mark is not found the result is
  // empty, as for a resource that does not open.
  return begin < 0 || end < 0 ? QString() : document.mid(begin, end + closing.size() - begin);
}

std::optional<QDBusMessage> SelectorInterface::Call(const QDBusMessage& call) {
  // Follow is kept out of the table: it is answered without asking whether the model is usable,
  // and its failure has an error name of its own.
  if (call.member() == QLatin1String("Follow")) {
    return CallFollow(call);
  }
  const auto method = std::find_if(METHODS.begin(), METHODS.end(), [&](const Method& candidate) {
    return call.member() == QLatin1String(candidate.name);
  });
  if (method == METHODS.end()) {
    // No reply instead of an error, because another interface of the same object may have the
    // method; the object makes the error when none has.
    return std::nullopt;
  }
  if (const QString wrong = WrongArguments(call, SignatureOf(*method)); !wrong.isEmpty()) {
    return call.createErrorReply(QDBusError::InvalidArgs, wrong);
  }
  const QVariantList arguments = call.arguments();
  const int receiver = arguments.at(0).value<uchar>();
  const int channel = method->takesChannel ? arguments.at(1).value<uchar>() : 0;
  // The arguments are judged before the state of the model, so receiver 3 gives InvalidArgs even
  // while no selector can be used.
  if (!selection::IsReceiver(receiver)) {
    return call.createErrorReply(QDBusError::InvalidArgs,
                                 QStringLiteral("receiver must be 1 or 2, not %1").arg(receiver));
  }
  // Tested only when the method takes a channel; the 0 passed for the others would fail here.
  if (method->takesChannel && (channel < 1 || channel > selection::CHANNELS_PER_RECEIVER)) {
    return call.createErrorReply(QDBusError::InvalidArgs,
                                 QStringLiteral("channel must be 1 to %1, not %2")
                                     .arg(selection::CHANNELS_PER_RECEIVER)
                                     .arg(channel));
  }
  if (!m_model.Usable()) {
    // One error name for every reason, so that a script handles a station out of reach as a
    // selector not found; the message says which it is.
    return call.createErrorReply(m_name + QStringLiteral(".Error.NoSelector"),
                                 QString::fromStdString(state::Describe(m_model.Reach())));
  }
  // A state already set is no change: the model writes nothing and signals nothing.
  method->apply(m_model, receiver, channel);
  return call.createReply();
}

QDBusMessage SelectorInterface::CallFollow(const QDBusMessage& call) {
  if (const QString wrong = WrongArguments(call, QStringLiteral("y")); !wrong.isEmpty()) {
    return call.createErrorReply(QDBusError::InvalidArgs, wrong);
  }
  const int receiver = call.arguments().at(0).value<uchar>();
  if (!selection::IsReceiver(receiver)) {
    return call.createErrorReply(QDBusError::InvalidArgs,
                                 QStringLiteral("receiver must be 1 or 2, not %1").arg(receiver));
  }
  if (!m_model.Follow(receiver)) {
    return call.createErrorReply(
        m_name + QStringLiteral(".Error.NoRadio"),
        QStringLiteral("receiver %1 follows no radio: following.conf names none").arg(receiver));
  }
  return call.createReply();
}

void SelectorInterface::Publish() {
  const QVariantMap now = Properties();
  QVariantMap changed;
  for (auto property = now.cbegin(); property != now.cend(); ++property) {
    // A key missing from m_sent gives an invalid QVariant, which differs from a valid value, so a
    // new property counts as changed. A channel that went from 3 to 4 and back to 3 before this
    // ran compares equal and is not sent.
    if (m_sent.value(property.key()) != property.value()) {
      changed.insert(property.key(), property.value());
    }
  }
  // The whole snapshot is kept, so the next comparison starts from the values just announced.
  m_sent = now;
  if (!changed.isEmpty()) {
    m_object.EmitPropertiesChanged(m_name, changed);
  }
}

}  // namespace bus
