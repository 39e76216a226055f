#include "served_panel.h"

#include <QDBusArgument>

#include <utility>

#include "bus/session_bus.h"
#include "fake_usb_bus.h"
#include "program.h"
#include "receiver_states.h"
#include "state/usb_access.h"

namespace bus_testing {

namespace {

// Generous: a loaded machine may take a while, and a call that never returns fails the test.
constexpr int CALL_TIMEOUT_MS = 20000;

QString FreshConnectionName(const char* role) {
  static int made = 0;
  return QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++made);
}

}  // namespace

void SignalRecorder::Record(const QString& interfaceName, const QVariantMap& changed,
                            const QStringList& invalidated) {
  QString text = interfaceName + QLatin1Char(' ') + Render(changed);
  if (!invalidated.isEmpty()) {
    text += QStringLiteral(" invalidated: ") + invalidated.join(QLatin1Char(','));
  }
  received << text;
}

ServedPanel::ServedPanel(bool withSelector)
    : m_names(bus::BusNames::For(QStringLiteral(QTR57_APP_ID))),
      m_scriptName(FreshConnectionName("script")),
      m_script(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_scriptName)) {
  if (!m_script.isConnected()) {
    qFatal("no session bus: run the test under dbus-run-session");
  }
  // As the program does: the name first, then the model, whose construction starts the scan.
  m_bus = std::make_unique<bus::PanelBus>(QStringLiteral(QTR57_APP_ID),
                                          bus::ConnectToSessionBus(FreshConnectionName("panel")));
  m_claimed = m_bus->ClaimOrRaiseRunning() == bus::PanelBus::Claim::ThisPanel;
  auto usb = std::make_unique<device::testing::FakeUsbBus>();
  m_usb = usb.get();
  if (withSelector) {
    m_usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
  }
  m_model = std::make_unique<state::ReceiverModel>(
      std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(usb))));
  m_model->Start();
  m_face = m_bus->Serve(*m_model, [this] { ++m_raised; });

  // From any sender: the panel's unique name is not known here, and filtering on the
  // well-known name would drop signals sent before Qt learnt its owner.
  m_script.connect(QString(), m_names.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"), &m_recorder,
                   SLOT(Record(QString, QVariantMap, QStringList)));
}

ServedPanel::~ServedPanel() {
  QDBusConnection::disconnectFromBus(m_scriptName);
  // In the reverse order of building, as the program ends its parts.
  m_face.reset();
  m_model.reset();
  m_bus.reset();
}

QDBusMessage ServedPanel::Call(const QString& member, const QVariantList& arguments,
                               const QString& interfaceName) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      m_names.service, m_names.path, interfaceName.isEmpty() ? m_names.selector : interfaceName,
      member);
  call.setArguments(arguments);
  // The panel answers on this thread: wait with the event loop running.
  return m_script.call(call, QDBus::BlockWithGui, CALL_TIMEOUT_MS);
}

QDBusMessage ServedPanel::CallText(const QString& text) {
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString member = words.takeFirst();
  QVariantList arguments;
  for (const QString& word : words) {
    arguments << QVariant::fromValue(static_cast<uchar>(word.toUInt()));
  }
  return Call(member, arguments);
}

QVariantMap ServedPanel::ReadProperties() {
  const QDBusMessage reply = Call(QStringLiteral("GetAll"), {m_names.selector},
                                  QStringLiteral("org.freedesktop.DBus.Properties"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
    return {};
  }
  return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

}  // namespace bus_testing
