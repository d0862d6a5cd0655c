#pragma once
#include "win/Win32.h"

#include "app/CFWUpdateManagerDlg.h"
#include "win/ScriptRunner.h"
#include "win/Win32DialogFonts.h"
#include "win/Win32DialogLayout.h"
#include "win/Win32DialogWindow.h"

#include <memory>

// The main dialog on Win32: template 102 run modally with DialogBoxParam, its window
// procedure forwarding the commands to CFWUpdateManagerDlg, which holds the state and
// the handlers. Enter and Escape are swallowed in the main dialog before the dialog
// manager sees them; the other dialogs of the thread (message boxes, the file dialog)
// keep them.
class Win32MainDialog {
  public:
    explicit Win32MainDialog(HINSTANCE instance);
    ~Win32MainDialog();
    Win32MainDialog(const Win32MainDialog&) = delete;
    Win32MainDialog& operator=(const Win32MainDialog&) = delete;

    // Runs the dialog until it ends; returns the exit code of a scripted run (0
    // otherwise).
    int DoModal();

    // The core and the window operations, for whoever starts the dialog (tests set
    // the core up before DoModal).
    kendral::app::CFWUpdateManagerDlg& Dialog() { return m_dlg; }
    Win32DialogWindow& Window() { return m_window; }
    const Win32DialogLayout& Layout() const { return m_layout; }
    // How many accessibility annotations the system took at the start.
    int Annotations() const { return m_annotations; }

    // True when a key message for this window is one the main dialog swallows: Enter
    // or Escape pressed in the dialog or one of its controls.
    static bool SwallowsKey(HWND dialog, const MSG& msg);

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK KeyFilter(int code, WPARAM wParam, LPARAM lParam);

    INT_PTR OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog(HWND hwnd);
    void OnCommand(WORD id, WORD code);
    bool OnPaint(HWND hwnd);
    // Ends the dialog: releases waiting workers, stops and joins the threads.
    void End(HWND hwnd);

    HINSTANCE m_instance;
    HICON m_hIcon = nullptr;      // the icon at its large size (window list, minimised)
    HICON m_hIconSmall = nullptr; // the icon at its small size (caption)
    Win32DialogWindow m_window;
    kendral::app::CFWUpdateManagerDlg m_dlg;
    Win32DialogFonts m_fonts;
    Win32DialogLayout m_layout;
    int m_annotations = 0;
    std::unique_ptr<ScriptRunner> m_script;
    HHOOK m_keyHook = nullptr;
};
