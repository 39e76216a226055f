// The floor the panel's start-up is measured against: the panel's dialog as Qt alone builds it.
// The same fixed-size window from the same template (ui/dialog_template), the same push buttons,
// toggles and labels in the same places, run by exec(); but no USB, no model, no button images
// and no window icon. What the panel takes beyond this is its own cost.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/resource_ids.h"

namespace {

// The panel's button image size, so the buttons lay out alike.
constexpr QSize ICON_SIZE{34, 28};

QWidget* CreateControl(const ui::ControlTemplate& control, QWidget* parent) {
  if (control.kind == ui::ControlKind::Label) {
    auto* label = new QLabel(QString::fromUtf8(control.text), parent);
    label->setAlignment(control.alignment == ui::TextAlignment::Centre
                            ? Qt::AlignHCenter | Qt::AlignTop
                            : Qt::AlignLeft | Qt::AlignTop);
    return label;
  }
  auto* button = new QPushButton(QString::fromUtf8(control.text), parent);
  button->setAutoDefault(false);
  button->setCheckable(control.kind == ui::ControlKind::RemoteToggle);
  button->setFlat(control.flat);
  button->setIconSize(ICON_SIZE);
  return button;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QDialog dialog;
  dialog.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.setWindowTitle(QStringLiteral("Startup floor"));

  const ui::DialogTemplate& dialogTemplate = ui::MainDialogTemplate();
  const ui::DialogUnits units = ui::DialogUnits::ForFont(dialog.font());
  dialog.setFixedSize(units.ToPixels(dialogTemplate.width, dialogTemplate.height));
  QWidget* previousTabStop = nullptr;
  for (const ui::ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = CreateControl(control, &dialog);
    widget->setObjectName(QString::fromUtf8(control.name));
    QRect geometry = units.ToPixels(control.x, control.y, control.width, control.height);
    if (control.kind == ui::ControlKind::Label) {
      geometry.setWidth(std::max(geometry.width(), widget->fontMetrics().horizontalAdvance(
                                                       QString::fromUtf8(control.text))));
    }
    widget->setGeometry(geometry);
    widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
    widget->setVisible(control.visible);
    if (control.tabStop) {
      if (previousTabStop != nullptr) {
        QWidget::setTabOrder(previousTabStop, widget);
      }
      previousTabStop = widget;
    }
    if (control.id == IDC_NO_CONNECTION) {
      QPalette palette = widget->palette();
      palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
      widget->setPalette(palette);
    }
    if (control.id == IDC_CLOSE) {
      QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, &dialog,
                       &QDialog::reject);
    }
  }
  dialog.exec();
  return 0;
}
