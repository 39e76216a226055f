#include "ui/button_images.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMap>
#include <QPixmap>
#include <QString>

#include "ui/resource_ids.h"

namespace ui {

namespace {

QString ImagePath(int bitmapId) {
  switch (bitmapId) {
    case IDB_SLOT_DISABLED:
      return QStringLiteral(":/images/slot_disabled");
    case IDB_SLOT_FREE:
      return QStringLiteral(":/images/slot_free");
    case IDB_SLOT_SELECTED:
      return QStringLiteral(":/images/slot_selected");
    case IDB_REMOTE_OFF:
      return QStringLiteral(":/images/remote_off");
    case IDB_REMOTE_ON:
      return QStringLiteral(":/images/remote_on");
    default:
      return {};
  }
}

// Decodes one of the program's own PNG images. Qt's readers would first load every image-format
// plugin installed to ask whether it reads PNG better; that costs more than the decoding, and
// the images are known to be PNG.
QPixmap DecodePng(const QString& path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

// Decodes the image once and gives the same pixels to every mode a button draws in.
QIcon LoadButtonImage(const QString& path) {
  QIcon icon;
  QPixmap pixmap = DecodePng(path + QStringLiteral(".png"));
  // On a high-density screen the @2x drawing takes the place of the plain one.
  if (qGuiApp->devicePixelRatio() > 1.0) {
    QPixmap large = DecodePng(path + QStringLiteral("@2x.png"));
    if (!large.isNull()) {
      large.setDevicePixelRatio(2.0);
      pixmap = large;
    }
  }
  if (pixmap.isNull()) {
    return icon;
  }
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
    icon.addPixmap(pixmap, mode);
  }
  return icon;
}

}  // namespace

QIcon ButtonImage(int bitmapId) {
  // Each image is decoded the first time a button shows it: the first frame needs only one or two
  // of the five.
  static QMap<int, QIcon> loaded;
  const auto found = loaded.constFind(bitmapId);
  if (found != loaded.constEnd()) {
    return *found;
  }
  const QString path = ImagePath(bitmapId);
  if (path.isEmpty()) {
    return {};
  }
  return *loaded.insert(bitmapId, LoadButtonImage(path));
}

QIcon ApplicationIcon() {
  // Decoded once and shared by the application and the dialog. The window manager is given the
  // sizes it draws title bars, taskbars and switchers with; larger views use the installed theme.
  static const QIcon icon = [] {
    QIcon sizes;
    for (const int size : {16, 24, 32, 48}) {
      sizes.addPixmap(DecodePng(QStringLiteral(":/images/icon_%1.png").arg(size)));
    }
    return sizes;
  }();
  return icon;
}

}  // namespace ui
