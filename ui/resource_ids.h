#pragma once

// Identifiers of the program's resources: the dialog, its controls, the button images, the icon.
// Handlers and tests reach every control by these ids.

inline constexpr int IDD_MAIN = 102;

inline constexpr int IDC_CLOSE = 2;  // the CLOSE button

inline constexpr int IDC_RX1_POS1 = 1000;
inline constexpr int IDC_RX1_REMOTE = 1002;
inline constexpr int IDC_RX1_POS2 = 1003;
inline constexpr int IDC_RX1_POS3 = 1004;
inline constexpr int IDC_RX1_POS4 = 1005;
inline constexpr int IDC_RX1_POS5 = 1006;
inline constexpr int IDC_RX1_POS6 = 1007;
inline constexpr int IDC_NO_CONNECTION = 1008;
inline constexpr int IDC_RX2_POS1 = 1009;
inline constexpr int IDC_RX2_POS2 = 1010;
inline constexpr int IDC_RX2_POS3 = 1011;
inline constexpr int IDC_RX2_POS4 = 1012;
inline constexpr int IDC_RX2_POS5 = 1013;
inline constexpr int IDC_RX2_POS6 = 1014;
inline constexpr int IDC_RX2_REMOTE = 1022;
inline constexpr int IDC_STATIC = -1;

inline constexpr int IDB_SLOT_DISABLED = 130;
inline constexpr int IDB_SLOT_FREE = 131;
inline constexpr int IDB_SLOT_SELECTED = 132;
inline constexpr int IDB_REMOTE_OFF = 133;
inline constexpr int IDB_REMOTE_ON = 134;
