#include "ui/button_images.h"

#include <QPixmap>
#include <QString>

#include "ui/resource_ids.h"

namespace ui {

namespace {

QString ImagePath(int bitmapId) {
  switch (bitmapId) {
    case IDB_SLOT_DISABLED:
      return QStringLiteral(":/images/slot_disabled.png");
    case IDB_SLOT_FREE:
      return QStringLiteral(":/images/slot_free.png");
    case IDB_SLOT_SELECTED:
      return QStringLiteral(":/images/slot_selected.png");
    case IDB_REMOTE_OFF:
      return QStringLiteral(":/images/remote_off.png");
    case IDB_REMOTE_ON:
      return QStringLiteral(":/images/remote_on.png");
    default:
      return {};
  }
}

}  // namespace

QIcon ButtonImage(int bitmapId) {
  const QString path = ImagePath(bitmapId);
  if (path.isEmpty()) {
    return {};
  }
  QIcon icon;
  // addFile picks up the @2x variant next to the image for high-density screens.
  icon.addFile(path, BUTTON_IMAGE_SIZE, QIcon::Normal);
  icon.addFile(path, BUTTON_IMAGE_SIZE, QIcon::Disabled);
  icon.addFile(path, BUTTON_IMAGE_SIZE, QIcon::Active);
  return icon;
}

QIcon ApplicationIcon() {
  // Decoded once and shared by the application and the dialog. The window manager is given the
  // sizes it draws title bars, taskbars and switchers with; larger views use the installed theme.
  static const QIcon icon = [] {
    QIcon sizes;
    for (const int size : {16, 24, 32, 48}) {
      sizes.addFile(QStringLiteral(":/images/icon_%1.png").arg(size), QSize(size, size));
    }
    return sizes;
  }();
  return icon;
}

}  // namespace ui
