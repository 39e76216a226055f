/*
 * Holds the main dialog's layout as constant data, built at compile time and handed out by
 * reference. The dialog record refers to the control table through a span, so both need static
 * storage. Rows stand in creation and tab order, not by position: the first image button of
 * receiver 1 comes after those of receiver 2, and sorting the table would change how the Tab key
 * moves. The receiver rows lie 36 units apart, at y 12 and 48, with the column numbers at 36
 * between them.
 */
#include "ui/dialog_template.h"

#include <array>

#include "ui/resource_ids.h"

namespace ui {

namespace {

using enum ControlKind;
using enum TextAlignment;

// These names stand for the three neighbouring bool columns of the table. Since all are plain
// bools, a value put in the wrong column still compiles, so the order must stay visible, flat, tab
// stop.
constexpr bool VISIBLE = true;
// Used by the no-connection warning alone. It spans x 47 to 217 and so ends before CLOSE, which
// starts at 237; a longer text needs that gap.
constexpr bool HIDDEN = false;
// Carried by the image buttons except IDC_RX1_POS1, which is raised.
constexpr bool FLAT = true;
constexpr bool RAISED = false;
constexpr bool TAB_STOP = true;
// Given to every label, as static text takes no keyboard input; the toggles, image buttons and
// CLOSE are all tab stops.
constexpr bool NO_TAB_STOP = false;

// clang-format off
constexpr std::array MAIN_DIALOG_CONTROLS = {
  //              id                 name               kind           x    y   w   h   text   visible  flat    tab stop     alignment
  ControlTemplate{IDC_RX1_REMOTE,    "IDC_RX1_REMOTE",  RemoteToggle,   6, 12, 24, 19, "",     VISIBLE, RAISED, TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS2,      "IDC_RX1_POS2",    ImageButton,  126, 12, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS3,      "IDC_RX1_POS3",    ImageButton,  155, 12, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS4,      "IDC_RX1_POS4",    ImageButton,  186, 12, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS5,      "IDC_RX1_POS5",    ImageButton,  215, 12, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS6,      "IDC_RX1_POS6",    ImageButton,  245, 12, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS1,      "IDC_RX2_POS1",    ImageButton,   96, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS2,      "IDC_RX2_POS2",    ImageButton,  126, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS3,      "IDC_RX2_POS3",    ImageButton,  155, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS4,      "IDC_RX2_POS4",    ImageButton,  186, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS5,      "IDC_RX2_POS5",    ImageButton,  215, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX2_POS6,      "IDC_RX2_POS6",    ImageButton,  245, 48, 24, 19, "",     VISIBLE, FLAT,   TAB_STOP,    Left},
  ControlTemplate{IDC_RX1_POS1,      "IDC_RX1_POS1",    ImageButton,   96, 12, 24, 19, "",     VISIBLE, RAISED, TAB_STOP,    Left},
  ControlTemplate{IDC_STATIC,        "",                Label,         42, 18, 35,  8, "Receiver 1", VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,         42, 54, 35,  8, "Receiver 2", VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_CLOSE,          "IDC_CLOSE",        CommandButton, 237, 74, 30, 18, "CLOSE", VISIBLE, RAISED, TAB_STOP,    Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        104, 36,  8,  8, "1",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        133, 36,  8,  8, "2",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        163, 36,  8,  8, "3",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        193, 36,  8,  8, "4",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        223, 36,  8,  8, "5",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_STATIC,        "",                Label,        253, 36,  8,  8, "6",    VISIBLE, RAISED, NO_TAB_STOP, Left},
  ControlTemplate{IDC_RX2_REMOTE,    "IDC_RX2_REMOTE",  RemoteToggle,   6, 48, 24, 19, "",     VISIBLE, RAISED, TAB_STOP,    Left},
  ControlTemplate{IDC_NO_CONNECTION, "IDC_NO_CONNECTION", Label,       47, 77, 170, 8, "No connection with KALDO RB07 Device!", HIDDEN, RAISED, NO_TAB_STOP, Centre},
};
// clang-format on

constexpr DialogTemplate MAIN_DIALOG = {IDD_MAIN, "QTR57 Remote Interface V001", 274, 99,
                                        MAIN_DIALOG_CONTROLS};

}  // namespace

// The reference stays valid for the whole run, and so do the span and the strings reached through
// it, so callers may keep pointers to single controls. Nothing is built on a call.
const DialogTemplate& MainDialogTemplate() {
  return MAIN_DIALOG;
}

}  // namespace ui
