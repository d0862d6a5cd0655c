#pragma once
// <windows.h> for the front end, without the macros that would rename the window
// operations of DialogWindow (MessageBox, SetDlgItemText): the code calls the A
// functions by their own names.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#undef MessageBox
#undef SetDlgItemText
