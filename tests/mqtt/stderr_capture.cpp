/*
 * While an object lives, descriptor 2 writes into its temporary file; the destructor puts the
 * saved descriptor back before it prints the lines, so they reach the real stderr. Reads flush
 * first and open the file anew by name.
 */
#include "stderr_capture.h"

#include <unistd.h>

#include <QFile>

#include <cstdio>

namespace mqtt_testing {

StderrCapture::StderrCapture() {
  m_file.open();
  // Text buffered before the switch still belongs to the old stderr.
  std::fflush(stderr);
  m_saved = dup(STDERR_FILENO);
  dup2(m_file.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(m_saved, STDERR_FILENO);
  close(m_saved);
  // Shown with the test's own output, for whoever reads a failure.
  const QStringList lines = Lines();
  for (const QString& line : lines) {
    std::fprintf(stderr, "  [stderr] %s\n", qPrintable(line));
  }
}

QStringList StderrCapture::Lines() const {
  std::fflush(stderr);
  QFile file(m_file.fileName());
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList StderrCapture::LinesWith(const QString& text) const {
  return Lines().filter(text);
}

}  // namespace mqtt_testing
