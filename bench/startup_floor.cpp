// The floor the panel's start-up is measured against: a minimal Qt 6 dialog built the same way
// (Widgets, one fixed-size modal dialog with a few buttons and labels, run by exec()).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QDialog dialog;
  dialog.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.setWindowTitle(QStringLiteral("Startup floor"));
  dialog.setFixedSize(480, 200);
  auto* label = new QLabel(QStringLiteral("Receiver 1"), &dialog);
  label->move(70, 30);
  auto* button = new QPushButton(QStringLiteral("CLOSE"), &dialog);
  button->setGeometry(410, 150, 52, 36);
  QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog.exec();
  return 0;
}
