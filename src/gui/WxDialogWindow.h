#pragma once
#include "app/DialogWindow.h"
#include "gui/DialogFonts.h"
#include "gui/UiCallGate.h"

#include <wx/dialog.h>
#include <wx/iconbndl.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kendral::app {
class CFWUpdateManagerDlg;
}

// The main dialog on screen: a wxDialog laid out from template 102 that implements the
// window operations for the dialog's core and forwards the clicks to it.
//
// Threads: calls made on the user-interface thread run at once; calls from a worker
// are posted to the user-interface thread. Only SendCommand, MessageBox and ChooseFile
// wait for it, and they return at once once the window has begun to end (EndWindow),
// so the user-interface thread never waits on a worker that waits on it.
class WxDialogWindow : public wxDialog, public DialogWindow {
  public:
    // workArea: the part of the screen the window must fit in; empty: the work area
    // of the display it opens on.
    explicit WxDialogWindow(wxWindow* parent = nullptr, wxRect workArea = {});
    ~WxDialogWindow() override;

    // The core that receives the commands; set before the dialog runs.
    void Attach(kendral::app::CFWUpdateManagerDlg* core) { m_core = core; }

    // Ends the window's part in the program: releases workers waiting on it, then has
    // the core stop and join its threads. Called on the user-interface thread after
    // the modal loop has ended (and by the destructor, if not before).
    void EndWindow();

    // ---- DialogWindow ----
    void SetDlgItemText(int id, const std::string& text) override;
    void EnableWindow(int id, bool enable) override;
    bool GetCheck(int id) override;
    void SetCheck(int id, bool checked) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void EnableCloseCommand(bool enable) override;
    int MessageBox(const std::string& text, unsigned style) override;
    void SendCommand(int id) override;
    std::optional<std::string> ChooseFile(const std::string& filter) override;
    void EndProcess(int exitCode) override;

    // ---- for the user-interface thread ----
    // The control of an identifier of template 102 (kendral::app::ctl::kStatus included).
    wxWindow* Control(int id) const;
    // Text shown by a control (label, edit value).
    std::string ControlText(int id) const;
    bool CloseCommandEnabled() const { return m_closeEnabled; }
    const wxIconBundle& Icons() const { return m_icons; }

    // Replaces the file dialog (a scripted run, tests). Empty: the file dialog.
    using FileChooser = std::function<std::optional<std::string>(const std::string& filter)>;
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // Replaces the end of the process (tests). Empty: the process ends.
    using ProcessEnder = std::function<void(int exitCode)>;
    void SetProcessEnder(ProcessEnder ender) { m_processEnder = std::move(ender); }

    // A place or size in dialog units of template 102 in pixels of this window.
    wxPoint DialogToPixels(wxPoint p) const;
    wxSize DialogToPixels(wxSize s) const;
    // The scale of the fonts over the 96-dpi pixels of the fonts table: the desktop's
    // text scale, times the fit below.
    double Scale() const { return m_scale; }
    // 1, or less when the window at the desktop's scale would not fit its work area.
    double Fit() const { return m_fit; }
    // The fit of a client area of this size (frame added) in a work area.
    static double FitScale(wxSize client, double textScale, wxSize workArea);
    // The text of a message box as it is shown: a line break is one line break,
    // whether written CR LF, LF or CR.
    static std::string MessageText(const std::string& text);
    // The sound of a refused request (the close box during a download); tests count it.
    using RefusalSound = std::function<void()>;
    void SetRefusalSound(RefusalSound sound) { m_refusalSound = std::move(sound); }

    // The caption of the message boxes: the executable's name without extension.
    static wxString MessageCaption();
    // The file dialog's caption and size.
    static wxString FileDialogTitle();
    static wxSize FileDialogSize(wxWindow* window);
    // The file dialog's wildcard for a filter in the "text|pattern|" form.
    static wxString Wildcard(const std::string& filter);
    // The icon flag (wxICON_...) of a message box style (kendral::app::mb::kIcon...); 0 for none.
    static long MessageIcon(unsigned style);
    // What a reader calls that icon ("Error"); nullptr for none.
    static const char* MessageIconName(unsigned style);

  private:
    void CreateControls();
    void NameControls();
    static wxFont DialogFont(double size);
    void AlignTextRows();
    void OnShow(wxShowEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPaint(wxPaintEvent& event);

    // Runs fn now on the user-interface thread, or posts it from a worker.
    void RunOnUi(std::function<void()> fn);
    // Runs fn on the user-interface thread and waits for it; false when the window
    // ended first.
    bool RunOnUiAndWait(std::function<void()> fn);
    std::atomic<bool>* CheckMirror(int id);

    void DoSetText(int id, const std::string& text);
    void DoEnable(int id, bool enable);
    // The focus of a control being disabled goes to the next enabled control in tab
    // order; the control takes it back when it is enabled again, unless the focus has
    // been put elsewhere meanwhile.
    void HandFocusOn(wxWindow* from);
    wxWindow* NextInTabOrder(wxWindow* from) const;
    // The control that has the window's focus (whether or not the window is active).
    wxWindow* FocusedControl() const;
    static void GiveFocus(wxWindow* control);
    int DoMessageBox(const std::string& text, unsigned style);
    std::optional<std::string> DoChooseFile(const std::string& filter);

    kendral::app::CFWUpdateManagerDlg* m_core = nullptr;
    std::map<int, wxWindow*> m_controls;
    DialogFonts m_fonts;
    wxIconBundle m_icons;
    bool m_closeEnabled = true;
    int m_progressLower = 0;
    bool m_ended = false;
    bool m_focusSet = false;
    wxWindow* m_focusOwner = nullptr;  // disabled with the focus, to get it back
    wxWindow* m_focusHolder = nullptr; // where its focus went meanwhile
    // The check boxes' states, readable from any thread without waiting.
    std::atomic<bool> m_checkAutoConnect{false};
    std::atomic<bool> m_checkRecoveryMode{false};
    UiCallGate m_gate;
    FileChooser m_fileChooser;
    ProcessEnder m_processEnder;
    RefusalSound m_refusalSound;
    wxSize m_unit{1, 1}; // the template font's average character and line at 96 dpi
    double m_scale = 1.0;
    double m_fit = 1.0;
};
