// Resource identifiers of the Windows front end (used by the resource script and the
// code; the control identifiers are those of app/ControlIds.h).
#pragma once
#define IDD_KENDRAL_DIALOG 102
#define IDR_MAINFRAME 147
