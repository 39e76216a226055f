#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace mqtt_testing {

// Standard error, the process's file descriptor 2, into a file while this lives: what the face
// and its connection's thread write there is read back line by line.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  QStringList Lines() const;
  // Lines holding `text`.
  QStringList LinesWith(const QString& text) const;

 private:
  QTemporaryFile m_file;
  int m_saved = -1;
};

}  // namespace mqtt_testing
