#pragma once

#include <span>

namespace ui {

enum class ControlKind {
  RemoteToggle,   // push-like check box showing an image
  ImageButton,    // push button showing an image
  CommandButton,  // push button with text
  Label,          // static text
};

enum class TextAlignment { Left, Centre };

// One control of the main dialog. Places and sizes are in dialog units: a horizontal unit is a
// quarter of the dialog font's average character width, a vertical unit an eighth of its height.
struct ControlTemplate {
  int id;
  const char* name;  // empty for the static texts
  ControlKind kind;
  int x;
  int y;
  int width;
  int height;
  const char* text;  // empty for image buttons
  bool visible;
  bool flat;
  bool tabStop;
  TextAlignment alignment;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width;  // client area, dialog units
  int height;
  std::span<const ControlTemplate> controls;  // in creation and tab order
};

// The main dialog: a row of seven image buttons per receiver, the column numbers between the
// rows, CLOSE, and the hidden no-connection warning.
const DialogTemplate& MainDialogTemplate();

}  // namespace ui
