// Draws the panel's button images and application icon.
// Usage: qtr57_image_generator <output folder>

#include "app_icon.h"
#include "button_images.h"
#include "ico_file.h"
#include "indexed_image.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

struct ButtonFile {
  const char* name;  // without ".png"
  artwork::ButtonLook look;
};

constexpr ButtonFile kButtonFiles[] = {
    {"slot_disabled", artwork::ButtonLook::kSlotDisabled},
    {"slot_free", artwork::ButtonLook::kSlotFree},
    {"slot_selected", artwork::ButtonLook::kSlotSelected},
    {"remote_off", artwork::ButtonLook::kRemoteOff},
    {"remote_on", artwork::ButtonLook::kRemoteOn},
};

// Each of these sizes enters the .ico at 4, 8 and 32 bits per pixel, the large one at 32 only: 4 *
// 3 + 1 = 13 pictures.
constexpr int kPaletteIconSizes[] = {16, 24, 32, 48};
constexpr int kLargeIconSize = 256;

// Reads the file back so that a silently wrong write cannot go unnoticed.
void SavePng(const QImage& image, const QDir& folder, const QString& file_name,
             QImage::Format expected_format) {
  const QString path = folder.filePath(file_name);
  if (!image.save(path, "PNG")) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
  const QImage written(path);
  // Compares size and pixel format, not the pixels themselves. A file that cannot be loaded gives
  // a null image, whose size is 0 by 0, and so fails here too.
  if (written.size() != image.size() || written.format() != expected_format) {
    throw std::runtime_error(path.toStdString() + " did not read back as written");
  }
}

void WriteFile(const QDir& folder, const QString& file_name, const QByteArray& contents) {
  QFile file(folder.filePath(file_name));
  // The write is tried only once the file is open. It returns the number of bytes taken, or -1 on
  // error, so a partial write is reported like a failed one.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(contents) != contents.size()) {
    throw std::runtime_error("cannot write " + file.fileName().toStdString());
  }
}

void WriteButtons(const QDir& folder) {
  for (const ButtonFile& button : kButtonFiles) {
    // Qt picks the @2x file by its name on high-density screens, so the suffix must go with the
    // image drawn at scale 2.
    for (const int scale : {1, 2}) {
      const QString file_name = QString::fromLatin1(button.name) +
                                (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
      // ToIndexed8 throws on a button that is not opaque or has too many colours, before its file
      // is written.
      SavePng(artwork::ToIndexed8(artwork::DrawButton(button.look, scale)), folder, file_name,
              QImage::Format_Indexed8);
    }
  }
}

void WriteIcon(const QDir& folder) {
  std::vector<artwork::IcoPicture> pictures;
  for (const int size : kPaletteIconSizes) {
    pictures.push_back({artwork::DrawAppIcon(size, artwork::IconDepth::kPalette16), 4});
    pictures.push_back({artwork::DrawAppIcon(size, artwork::IconDepth::kPalette256), 8});
    // Drawn once for two uses: the .ico entry and the separate PNG hold the same picture.
    const QImage true_colour = artwork::DrawAppIcon(size, artwork::IconDepth::kTrueColour);
    pictures.push_back({true_colour, 32});
    const QString file_name = QStringLiteral("icon_%1.png").arg(size);
    SavePng(true_colour, folder, file_name, QImage::Format_ARGB32);
  }
  const QImage large = artwork::DrawAppIcon(kLargeIconSize, artwork::IconDepth::kTrueColour);
  pictures.push_back({large, 32});
  const QString large_name = QStringLiteral("icon_%1.png").arg(kLargeIconSize);
  SavePng(large, folder, large_name, QImage::Format_ARGB32);

  // Comes last because it needs every picture collected above; an exception from any PNG means
  // that no .ico is written.
  WriteFile(folder, QStringLiteral("qtr57_remote_interface.ico"), artwork::BuildIcoFile(pictures));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Exit status 2 means wrong usage, 1 a failure while drawing or writing, and 0 that all files
  // were written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  try {
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The folder must exist beforehand, as it is not created here.
    if (!folder.exists()) {
      throw std::runtime_error("no such folder: " + folder.path().toStdString());
    }
    // The files are listed for Qt's resource compiler in qtr57_remote_interface/CMakeLists.txt.
    WriteButtons(folder);
    WriteIcon(folder);
  } catch (const std::exception& error) {
    // Files written before the failure stay in the folder.
    std::fprintf(stderr, "qtr57_image_generator: %s\n", error.what());
    return 1;
  }
  return 0;
}
