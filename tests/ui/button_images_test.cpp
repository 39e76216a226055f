#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "ui/button_images.h"
#include "ui/resource_ids.h"

// The images as the buttons draw them. Run once at the normal pixel ratio and once at twice it,
// where the @2x drawings must take the plain ones' place.
class ButtonImagesTest : public QObject {
  Q_OBJECT

 private slots:
  void drawnAsDecodedInEveryMode_data() {
    QTest::addColumn<int>("imageId");
    QTest::addColumn<QString>("file");
    QTest::newRow("slot disabled") << IDB_SLOT_DISABLED << "slot_disabled";
    QTest::newRow("slot free") << IDB_SLOT_FREE << "slot_free";
    QTest::newRow("slot selected") << IDB_SLOT_SELECTED << "slot_selected";
    QTest::newRow("remote off") << IDB_REMOTE_OFF << "remote_off";
    QTest::newRow("remote on") << IDB_REMOTE_ON << "remote_on";
  }

  // Normal, disabled and hovered buttons all show the drawing itself: the washed-out slot is an
  // image of its own, never a greyed copy of another.
  void drawnAsDecodedInEveryMode() {
    QFETCH(int, imageId);
    QFETCH(QString, file);
    const bool dense = qGuiApp->devicePixelRatio() > 1.0;
    const QImage drawing = QImage(QStringLiteral(":/images/%1%2.png").arg(file, dense ? "@2x" : ""))
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(drawing.size(), ui::BUTTON_IMAGE_SIZE * (dense ? 2 : 1));

    const QIcon icon = ui::ButtonImage(imageId);
    QVERIFY(!icon.isNull());
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
      const QImage shown = icon.pixmap(ui::BUTTON_IMAGE_SIZE, mode)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QCOMPARE(shown.size(), drawing.size());
      QVERIFY2(shown == drawing, qPrintable(QStringLiteral("mode %1").arg(mode)));
    }
  }

  // Decoded once: every button showing an image shares its pixels.
  void decodedOnce() {
    const QIcon first = ui::ButtonImage(IDB_SLOT_FREE);
    const QIcon second = ui::ButtonImage(IDB_SLOT_FREE);
    QCOMPARE(first.pixmap(ui::BUTTON_IMAGE_SIZE).cacheKey(),
             second.pixmap(ui::BUTTON_IMAGE_SIZE).cacheKey());
    QVERIFY(ui::ButtonImage(IDB_SLOT_FREE).cacheKey() !=
            ui::ButtonImage(IDB_SLOT_SELECTED).cacheKey());
  }

  void unknownIdHasNoImage() { QVERIFY(ui::ButtonImage(IDD_MAIN).isNull()); }

  // The window icon offers the sizes window managers draw, each its own drawing.
  void applicationIconSizes() {
    const QIcon icon = ui::ApplicationIcon();
    QList<QSize> expected;
    for (const int size : {16, 24, 32, 48}) {
      expected << QSize(size, size);
      const QImage drawing = QImage(QStringLiteral(":/images/icon_%1.png").arg(size))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QPixmap shown = icon.pixmap(QSize(size, size), 1.0);
      QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), drawing);
    }
    QCOMPARE(icon.availableSizes(), expected);
  }
};

QTEST_MAIN(ButtonImagesTest)
#include "button_images_test.moc"
