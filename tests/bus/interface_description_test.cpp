// What the panel tells of itself on a real bus: its introspection data lists the selector's
// interface and org.freedesktop.Application with their argument types, which is what gdbus
// reads to send plain numbers as bytes, and each property's value has the type declared.

#include <QDBusMetaType>
#include <QDBusVariant>
#include <QXmlStreamReader>
#include <QtTest>

#include "program.h"
#include "served_panel.h"

using bus_testing::ServedPanel;

namespace {

// Each interface as lines: "method SetRxChannel(yy)" (the types a call sends), "signal X(sv)",
// "property LinkUp b read".
QMap<QString, QStringList> Interfaces(const QString& xml) {
  // These variables carry over from one XML token to the next: a member's name comes with its
  // start tag, its arguments in tags of their own after it.
  QMap<QString, QStringList> interfaces;
  QXmlStreamReader reader(xml);
  QString interfaceName;
  QString kind;
  QString member;
  QString types;
  while (!reader.atEnd()) {
    reader.readNext();
    const QStringView element = reader.name();
    // A method or signal is written down at its end tag, once its arguments are known.
    // SetRxChannel has two arguments of type y, so types grows to "yy" and the line reads "method
    // SetRxChannel(yy)".
    if (reader.isEndElement() &&
        (element == QLatin1String("method") || element == QLatin1String("signal"))) {
      interfaces[interfaceName] << QStringLiteral("%1 %2(%3)").arg(kind, member, types);
    }
    if (!reader.isStartElement()) {
      continue;
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    if (element == QLatin1String("interface")) {
      interfaceName = attributes.value(QLatin1String("name")).toString();
      // Looking the name up creates its entry, so an interface without members is still listed.
      interfaces[interfaceName];
    } else if (element == QLatin1String("method") || element == QLatin1String("signal")) {
      kind = element.toString();
      member = attributes.value(QLatin1String("name")).toString();
      // Without this, a member would begin with the argument types of the one before it.
      types.clear();
    } else if (element == QLatin1String("arg") &&
               (kind == QLatin1String("signal") ||
                attributes.value(QLatin1String("direction")) != QLatin1String("out"))) {
      // A method's out arguments are skipped, while one with no direction counts as sent, which is
      // the D-Bus default for methods. Each argument of a signal counts.
      types += attributes.value(QLatin1String("type"));
    } else if (element == QLatin1String("property")) {
      // A property has its name, type and access in its own start tag, so its line can be written
      // at once.
      interfaces[interfaceName] << QStringLiteral("property %1 %2 %3")
                                       .arg(attributes.value(QLatin1String("name")),
                                            attributes.value(QLatin1String("type")),
                                            attributes.value(QLatin1String("access")));
    }
  }
  // Sorting makes the comparisons independent of the order in the XML, and the expected lists
  // below have to be in sorted order too.
  for (QStringList& lines : interfaces) {
    lines.sort();
  }
  return interfaces;
}

// If the reply has no arguments, value(0) gives an empty text, so the tests fail at their
// comparisons instead of reading past the end of the list.
QString Introspect(ServedPanel& panel) {
  const QDBusMessage reply = panel.Call(QStringLiteral("Introspect"), {},
                                        QStringLiteral("org.freedesktop.DBus.Introspectable"));
  return reply.arguments().value(0).toString();
}

}  // namespace

class IntrospectionTest : public QObject {
  Q_OBJECT

 private slots:
  void interfacesAreDescribed();
  void propertiesHaveTheirDeclaredTypes();
  void servedAsTheInstalledFileDescribesIt();
};

void IntrospectionTest::interfacesAreDescribed() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QMap<QString, QStringList> interfaces = Interfaces(Introspect(panel));

  // The list is compared whole, so a member added to the interface has to be added here as well.
  QCOMPARE(interfaces.value(panel.Names().selector),
           (QStringList{"method Follow(y)", "method SetRxChannel(yy)", "method SetRxManual(y)",
                        "method SetRxNoSelect(y)", "property ChannelNames as read",
                        "property LinkUp b read", "property PortImage y read",
                        "property Rx1Channel y read", "property Rx1Following s read",
                        "property Rx1Remote b read", "property Rx2Channel y read",
                        "property Rx2Following s read", "property Rx2Remote b read"}));
  QCOMPARE(interfaces.value(QStringLiteral("org.freedesktop.Application")),
           (QStringList{"method Activate(a{sv})", "method ActivateAction(sava{sv})",
                        "method Open(asa{sv})"}));
  const QStringList properties =
      interfaces.value(QStringLiteral("org.freedesktop.DBus.Properties"));
  // Only this signal is looked for, as the other members of the standard interface are not this
  // test's concern.
  QVERIFY2(properties.contains(QStringLiteral("signal PropertiesChanged(sa{sv}as)")),
           qPrintable(properties.join(QStringLiteral(", "))));
  QVERIFY(interfaces.contains(QStringLiteral("org.freedesktop.DBus.Introspectable")));
}

void IntrospectionTest::propertiesHaveTheirDeclaredTypes() {
  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QStringList declared = Interfaces(Introspect(panel)).value(panel.Names().selector);
  int checked = 0;
  for (const QString& line : declared) {
    // "property LinkUp b read" splits into the kind, the name to ask for and the type to expect.
    const QStringList words = line.split(QLatin1Char(' '));
    if (words.at(0) != QLatin1String("property")) {
      continue;
    }
    const QDBusMessage reply =
        panel.Call(QStringLiteral("Get"), {panel.Names().selector, words.at(1)},
                   QStringLiteral("org.freedesktop.DBus.Properties"));
    // Get wraps each value in a variant, so the reply's own signature is v whatever the property
    // is. The declared type has to be compared with the value inside.
    QCOMPARE(reply.signature(), QStringLiteral("v"));
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    QCOMPARE(QLatin1String(QDBusMetaType::typeToSignature(value.metaType())), words.at(2));
    ++checked;
  }
  // Guards against a loop that checked nothing: an empty description would otherwise pass. The
  // number must follow the count of property lines in interfacesAreDescribed.
  QCOMPARE(checked, 9);
}

// The description installed for tools and bindings is the one the object serves.
void IntrospectionTest::servedAsTheInstalledFileDescribesIt() {
  QFile file(QStringLiteral(SELECTOR_INTERFACE_XML));
  QVERIFY2(file.open(QIODevice::ReadOnly), SELECTOR_INTERFACE_XML);
  const QMap<QString, QStringList> installed = Interfaces(QString::fromUtf8(file.readAll()));
  // The file has to describe the selector's interface and no other; the standard ones are left out
  // of it.
  QCOMPARE(installed.keys(), QStringList{QStringLiteral(QTR57_APP_ID ".Selector1")});

  ServedPanel panel;
  QVERIFY(panel.Claimed());
  const QStringList served = Interfaces(Introspect(panel)).value(panel.Names().selector);
  // value() gives an empty list for a name it does not find, and two empty lists would compare
  // equal.
  QVERIFY(!served.isEmpty());
  QCOMPARE(served, installed.value(panel.Names().selector));
}

QTEST_MAIN(IntrospectionTest)
#include "interface_description_test.moc"
