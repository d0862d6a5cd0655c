#include "gui/WxDialogWindow.h"

#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "gui/AppIcon.h"
#include "gui/AtkNames.h"
#include "gui/ControlNames.h"
#include "gui/GtkStyle.h"
#include "gui/Template102.h"
#include "wxsupport/RgbaImage.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>

// After <wx/msgdlg.h>, which it needs.
#include <wx/generic/msgdlgg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace tpl = kendral::gui::tpl;
namespace names = kendral::gui::names;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

namespace {

wxIconBundle MakeIconBundle() {
    wxIconBundle bundle;
    for (int size : AppIcon::kSizes) {
        const wxImage image = kendral::wxsupport::ImageFromRgba(AppIcon::Rgba(size), size);
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}

wxString ToWx(const std::string& s) {
    return wxString::FromUTF8(s.c_str());
}

} // namespace

WxDialogWindow::WxDialogWindow(wxWindow* parent, wxRect workArea) {
    // Create hidden so that the font is set before dialog units are taken.
    Create(parent, wxID_ANY, tpl::kCaption, wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    // The dialog's font sets the dialog units, so the layout follows the text scale of
    // the desktop as the template's font does; the fonts of the controls follow it too.
    // A window that would not fit the screen's work area is made smaller as a whole.
    if (workArea.IsEmpty()) {
        const int display = wxDisplay::GetFromWindow(this);
        workArea =
            wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    }
    const double textScale = GtkStyle::TextScale();
    // The dialog units of the template's font as a 96-dpi screen draws it, times the
    // scale: the layout is the one of 100 %, only larger, in both directions alike.
    SetFont(DialogFont(1.0 / textScale));
    m_unit = ConvertDialogToPixels(wxSize(4, 8)); // one average character, one line
    m_scale = textScale;
    m_fit =
        FitScale(DialogToPixels(wxSize(tpl::kWidth, tpl::kHeight)), textScale, workArea.GetSize());
    m_scale = textScale * m_fit;
    SetClientSize(DialogToPixels(wxSize(tpl::kWidth, tpl::kHeight)));
    // A fixed size: no resizing and, with it, no maximising by the window manager.
    SetSizeHints(GetSize(), GetSize());
    CreateControls();
    const tpl::ControlDef* edition = tpl::Find(ctl::kEdition);
    m_fonts.Create(this, m_scale, DialogToPixels(wxSize(edition->w, edition->h)));
    m_fonts.Apply([this](int id) { return Control(id); });
    AlignTextRows();
    NameControls();

    m_icons = MakeIconBundle();
    SetIcons(m_icons);

    Bind(wxEVT_BUTTON, &WxDialogWindow::OnButton, this);
    Bind(wxEVT_CHECKBOX, &WxDialogWindow::OnCheckBox, this);
    Bind(wxEVT_CHAR_HOOK, &WxDialogWindow::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &WxDialogWindow::OnClose, this);
    Bind(wxEVT_PAINT, &WxDialogWindow::OnPaint, this);
    Bind(wxEVT_SHOW, &WxDialogWindow::OnShow, this);
    Centre();
    // The keyboard starts on the first control of the tab order, "Open".
    Control(ctl::kOpen)->SetFocus();
}

wxPoint WxDialogWindow::DialogToPixels(wxPoint p) const {
    // As the toolkit converts dialog units (a quarter of the average character wide,
    // an eighth of a line high, rounded), at the window's scale.
    return wxPoint(static_cast<int>(std::lround(p.x * m_unit.x * m_scale / 4)),
                   static_cast<int>(std::lround(p.y * m_unit.y * m_scale / 8)));
}

wxSize WxDialogWindow::DialogToPixels(wxSize s) const {
    const wxPoint p = DialogToPixels(wxPoint(s.x, s.y));
    return wxSize(p.x, p.y);
}

wxFont WxDialogWindow::DialogFont(double fit) {
    wxFont font(wxFontInfo(tpl::kFontPoints).FaceName(tpl::kFontFace));
    if (fit != 1.0) {
        font.SetFractionalPointSize(tpl::kFontPoints * fit);
    }
    return font;
}

double WxDialogWindow::FitScale(wxSize client, double textScale, wxSize workArea) {
    // The frame the window manager adds: a caption about two lines of text high and
    // thin borders, growing with the text.
    const wxSize frame(static_cast<int>(8 * textScale), static_cast<int>(40 * textScale));
    if (workArea.x <= frame.x || workArea.y <= frame.y || client.x <= 0 || client.y <= 0) {
        return 1.0;
    }
    const double fx = static_cast<double>(workArea.x - frame.x) / client.x;
    const double fy = static_cast<double>(workArea.y - frame.y) / client.y;
    return std::min({1.0, fx, fy});
}

void WxDialogWindow::NameControls() {
    // Every link the toolkit guessed goes first, for all controls: a label handled
    // after its fields would otherwise drop the links they had just made to it.
    for (const names::ControlName& n : names::kNames) {
        if (wxWindow* w = Control(n.id)) {
            AtkNames::ClearLabelLinks(w);
        }
    }
    for (const names::ControlName& n : names::kNames) {
        wxWindow* w = Control(n.id);
        if (!w) {
            continue;
        }
        const tpl::ControlDef* def = tpl::Find(n.id);
        const std::string name = n.name ? n.name : (def ? def->text : "");
        if (!name.empty()) {
            AtkNames::SetName(w, name);
        }
        if (wxWindow* label = n.labelledBy ? Control(n.labelledBy) : nullptr) {
            AtkNames::SetLabelledBy(w, label);
        }
        switch (n.role) {
        case names::Role::Status:
            AtkNames::SetRole(w, "statusbar");
            break;
        case names::Role::Hidden:
            AtkNames::SetRole(w, "redundant object");
            break;
        case names::Role::Plain:
            break;
        }
    }
}

void WxDialogWindow::AlignTextRows() {
    // A field centred vertically in a rectangle taller than its label's would sit
    // lower than the label: the fields of a line share the label's baseline instead.
    for (const tpl::TextRow& row : tpl::TextRows()) {
        wxWindow* label = Control(row.label);
        for (int id : row.fields) {
            wxWindow* field = id ? Control(id) : nullptr;
            if (!label || !field) {
                continue;
            }
            const int line = DialogFonts::Measure(this, field->GetFont()).height;
            const int labelLine = DialogFonts::Measure(this, label->GetFont()).height;
            const int target = label->GetPosition().y + labelLine - line;
            const int room = field->GetSize().y - line;
            if (room > 0) {
                const float align =
                    static_cast<float>(target - field->GetPosition().y) / static_cast<float>(room);
                GtkStyle::SetLabelVerticalAlignment(field, std::clamp(align, 0.0f, 1.0f));
            }
        }
    }
}

void WxDialogWindow::OnShow(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown() && !m_focusSet) {
        m_focusSet = true;
        // The focus ring shows on "Open" before any key is pressed.
        GtkStyle::ShowFocusRing(this);
        // Once more when the window is on screen: the toolkit may have given the
        // focus to the control nearest the top.
        CallAfter([this] {
            // The toolkit links each label to the control created after it as the
            // window is shown: the links and names once more.
            NameControls();
            if (wxWindow* open = Control(ctl::kOpen)) {
                open->SetFocus();
            }
        });
    }
}

WxDialogWindow::~WxDialogWindow() {
    EndWindow();
}

void WxDialogWindow::CreateControls() {
    const auto controls = tpl::Controls();
    // Group boxes first, so that they lie under the controls they frame; then every
    // other control in template order, which is also the tab order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : controls) {
            const bool group = c.kind == tpl::Kind::GroupBox;
            if (group != (pass == 0)) {
                continue;
            }
            const wxPoint pos = DialogToPixels(wxPoint(c.x, c.y));
            const wxSize size = DialogToPixels(wxSize(c.w, c.h));
            const wxWindowID wid = c.id == ctl::kStatus ? wxID_ANY : c.id;
            const wxString text = wxString::FromUTF8(c.text);
            wxWindow* w = nullptr;
            switch (c.kind) {
            case tpl::Kind::PushButton:
                w = new wxButton(this, wid, text, pos, size);
                break;
            case tpl::Kind::Edit: {
                long style = wxTE_LEFT;
                if (c.style & tpl::kReadOnly) {
                    style |= wxTE_READONLY;
                }
                style |= (c.style & tpl::kBorder) ? wxBORDER_SUNKEN : wxBORDER_NONE;
                w = new wxTextCtrl(this, wid, text, pos, size, style);
                break;
            }
            case tpl::Kind::Progress: {
                long style = wxGA_HORIZONTAL;
                if (c.style & tpl::kSmooth) {
                    style |= wxGA_SMOOTH;
                }
                auto* gauge = new wxGauge(this, wid, 100, pos, size, style);
                GtkStyle::SetProgressBarHeight(size.GetHeight());
                w = gauge;
                break;
            }
            case tpl::Kind::Static: {
                long style = wxST_NO_AUTORESIZE;
                style |= (c.style & tpl::kRightAligned) ? wxALIGN_RIGHT : wxALIGN_LEFT;
                w = new wxStaticText(this, wid, text, pos, size, style);
                if (c.style & tpl::kVerticallyCentred) {
                    GtkStyle::CentreLabelVertically(w);
                }
                break;
            }
            case tpl::Kind::GroupBox:
                w = new wxStaticBox(this, wid, text, pos, size);
                break;
            case tpl::Kind::CheckBox:
                w = new wxCheckBox(this, wid, text, pos, size);
                break;
            }
            m_controls[c.id] = w;
        }
    }
}

wxWindow* WxDialogWindow::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

std::string WxDialogWindow::ControlText(int id) const {
    wxWindow* w = Control(id);
    if (!w) {
        return {};
    }
    if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
        return edit->GetValue().utf8_string();
    }
    if (auto* label = dynamic_cast<wxStaticText*>(w)) {
        return label->GetLabelText().utf8_string();
    }
    return w->GetLabel().utf8_string();
}

void WxDialogWindow::EndWindow() {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_gate.Close();
    if (m_core) {
        m_core->Shutdown();
    }
}

// ---- marshalling ----

void WxDialogWindow::RunOnUi(std::function<void()> fn) {
    if (wxIsMainThread()) {
        fn();
    } else {
        CallAfter(std::move(fn));
    }
}

bool WxDialogWindow::RunOnUiAndWait(std::function<void()> fn) {
    if (wxIsMainThread()) {
        fn();
        return true;
    }
    return m_gate.RunAndWait([this](std::function<void()> f) { CallAfter(std::move(f)); },
                             std::move(fn));
}

std::atomic<bool>* WxDialogWindow::CheckMirror(int id) {
    if (id == ctl::kAutoConnect) {
        return &m_checkAutoConnect;
    }
    if (id == ctl::kRecoveryMode) {
        return &m_checkRecoveryMode;
    }
    return nullptr;
}

// ---- DialogWindow ----

void WxDialogWindow::SetDlgItemText(int id, const std::string& text) {
    RunOnUi([this, id, text] { DoSetText(id, text); });
}

void WxDialogWindow::DoSetText(int id, const std::string& text) {
    wxWindow* w = Control(id);
    if (!w) {
        return;
    }
    const wxString value = ToWx(text);
    if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
        // The core raises the change notification itself (SetFileNameText).
        if (edit->GetValue() != value) {
            edit->ChangeValue(value);
        }
    } else if (auto* label = dynamic_cast<wxStaticText*>(w)) {
        if (label->GetLabelText() != value) {
            label->SetLabelText(value);
            // The connection state and the item being written are read out as they
            // change.
            const names::ControlName* n = names::Find(id);
            if (n && n->role == names::Role::Status) {
                AtkNames::Announce(w, text);
            }
        }
    } else if (w->GetLabel() != value) {
        w->SetLabel(value);
    }
}

void WxDialogWindow::EnableWindow(int id, bool enable) {
    RunOnUi([this, id, enable] { DoEnable(id, enable); });
}

void WxDialogWindow::DoEnable(int id, bool enable) {
    wxWindow* w = Control(id);
    if (!w) {
        return;
    }
    if (!enable) {
        // The toolkit takes the focus from a control as it is disabled and gives it to
        // none: it goes on to the next control, and comes back with the enabling.
        const bool hadFocus = GtkStyle::IsFocusInWindow(w);
        w->Enable(false);
        if (hadFocus) {
            HandFocusOn(w);
        }
        return;
    }
    w->Enable(true);
    if (w == m_focusOwner) {
        wxWindow* holder = m_focusHolder;
        m_focusOwner = nullptr;
        m_focusHolder = nullptr;
        // Unless the user has put the focus somewhere else meanwhile.
        if (!holder || GtkStyle::IsFocusInWindow(holder) || !FocusedControl()) {
            GiveFocus(w);
        }
    }
}

void WxDialogWindow::HandFocusOn(wxWindow* from) {
    // A control that holds the focus for another one passes that one on.
    if (!m_focusOwner || from != m_focusHolder) {
        m_focusOwner = from;
    }
    m_focusHolder = NextInTabOrder(from);
    if (m_focusHolder) {
        GiveFocus(m_focusHolder);
    }
}

wxWindow* WxDialogWindow::NextInTabOrder(wxWindow* from) const {
    const auto controls = tpl::Controls();
    std::size_t start = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (Control(controls[i].id) == from) {
            start = i;
        }
    }
    for (std::size_t k = 1; k < controls.size(); ++k) {
        wxWindow* c = Control(controls[(start + k) % controls.size()].id);
        if (c && c != from && c->IsShown() && c->IsEnabled() && c->AcceptsFocus()) {
            return c;
        }
    }
    return nullptr;
}

wxWindow* WxDialogWindow::FocusedControl() const {
    for (const auto& [id, w] : m_controls) {
        if (GtkStyle::IsFocusInWindow(w)) {
            return w;
        }
    }
    return nullptr;
}

void WxDialogWindow::GiveFocus(wxWindow* control) {
    control->SetFocus();
    // The read-only file name takes the focus with its text unselected.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
        edit->SelectNone();
    }
}

bool WxDialogWindow::GetCheck(int id) {
    std::atomic<bool>* mirror = CheckMirror(id);
    return mirror && mirror->load();
}

void WxDialogWindow::SetCheck(int id, bool checked) {
    if (std::atomic<bool>* mirror = CheckMirror(id)) {
        mirror->store(checked);
    }
    RunOnUi([this, id, checked] {
        if (auto* box = dynamic_cast<wxCheckBox*>(Control(id))) {
            box->SetValue(checked);
        }
    });
}

void WxDialogWindow::SetProgressRange(int lower, int upper) {
    RunOnUi([this, lower, upper] {
        if (auto* gauge = dynamic_cast<wxGauge*>(Control(ctl::kProgress))) {
            gauge->SetRange(std::max(1, upper - lower));
            m_progressLower = lower;
        }
    });
}

void WxDialogWindow::SetProgressPos(int pos) {
    RunOnUi([this, pos] {
        if (auto* gauge = dynamic_cast<wxGauge*>(Control(ctl::kProgress))) {
            gauge->SetValue(std::clamp(pos - m_progressLower, 0, gauge->GetRange()));
        }
    });
}

void WxDialogWindow::EnableCloseCommand(bool enable) {
    RunOnUi([this, enable] {
        m_closeEnabled = enable;
        // Where the window manager honours it, the close box is greyed or removed; a
        // close request is refused in any case while the command is greyed.
        SetWindowStyleFlag(enable ? GetWindowStyleFlag() | wxCLOSE_BOX
                                  : GetWindowStyleFlag() & ~wxCLOSE_BOX);
        EnableCloseButton(enable);
    });
}

int WxDialogWindow::MessageBox(const std::string& text, unsigned style) {
    int answer = mb::kIdCancel;
    auto result = std::make_shared<int>(mb::kIdCancel);
    if (RunOnUiAndWait([this, result, text, style] { *result = DoMessageBox(text, style); })) {
        answer = *result;
    }
    return answer;
}

long WxDialogWindow::MessageIcon(unsigned style) {
    switch (style & 0xF0) {
    case mb::kIconError:
        return wxICON_ERROR;
    case mb::kIconQuestion:
        return wxICON_QUESTION;
    case mb::kIconWarning:
        return wxICON_WARNING;
    case mb::kIconInformation:
        return wxICON_INFORMATION;
    default:
        return 0; // no icon (the message dialog shows none without an icon flag)
    }
}

const char* WxDialogWindow::MessageIconName(unsigned style) {
    switch (style & 0xF0) {
    case mb::kIconError:
        return "Error";
    case mb::kIconQuestion:
        return "Question";
    case mb::kIconWarning:
        return "Warning";
    case mb::kIconInformation:
        return "Information";
    default:
        return nullptr;
    }
}

namespace {

// What a reader finds in a message box: its icon named by what it means, and its
// message, one label for each line, as one description of the alert instead of labels
// that the toolkit links to the control made after each (the OK button).
void DescribeBox(wxWindow* box, const std::string& message, const char* iconName) {
    std::vector<wxWindow*> lines;
    std::vector<wxWindow*> pending(box->GetChildren().begin(), box->GetChildren().end());
    while (!pending.empty()) {
        wxWindow* w = pending.front();
        pending.erase(pending.begin());
        pending.insert(pending.end(), w->GetChildren().begin(), w->GetChildren().end());
        AtkNames::ClearLabelLinks(w);
        if (dynamic_cast<wxStaticBitmap*>(w) && iconName) {
            AtkNames::SetName(w, iconName);
        } else if (dynamic_cast<wxStaticText*>(w)) {
            lines.push_back(w);
        }
    }
    AtkNames::SetDescription(box, message);
    for (wxWindow* line : lines) {
        AtkNames::SetDescribedBy(box, line);
    }
}

} // namespace

int WxDialogWindow::DoMessageBox(const std::string& text, unsigned style) {
    // The toolkit's own message dialog on GTK 3 shows no icon whatever its style: this
    // one draws the icon of the style beside the text.
    const std::string message = MessageText(text);
    wxGenericMessageDialog box(IsShown() ? this : nullptr, ToWx(message), MessageCaption(),
                               wxOK | wxCENTRE | MessageIcon(style));
    // Laid out when shown: then it gets its fixed size (no maximising), the role of an
    // alert for screen readers with its icon's name and its message, and the focus
    // ring on its button.
    box.Bind(wxEVT_SHOW, [&box, &message, style](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) {
            box.SetSizeHints(box.GetSize(), box.GetSize());
            GtkStyle::MoveAndCloseOnly(&box);
            AtkNames::SetRole(&box, "alert");
            DescribeBox(&box, message, MessageIconName(style));
            GtkStyle::ShowFocusRing(&box);
        }
    });
    GtkStyle::MoveAndCloseOnly(&box);
    // The focus goes back where it was when the box closes (the toolkit leaves it on
    // no control when that one was disabled meanwhile and has been handed on).
    wxWindow* focused = FocusedControl();
    const int id = box.ShowModal();
    if (focused && focused->IsEnabled() && !m_ended) {
        GiveFocus(focused);
    }
    return id == wxID_CANCEL ? mb::kIdCancel : mb::kIdOk;
}

void WxDialogWindow::SendCommand(int id) {
    RunOnUiAndWait([this, id] {
        if (m_core) {
            m_core->OnCommand(id);
        }
    });
}

std::optional<std::string> WxDialogWindow::ChooseFile(const std::string& filter) {
    std::optional<std::string> chosen;
    auto result = std::make_shared<std::optional<std::string>>();
    if (RunOnUiAndWait([this, result, filter] { *result = DoChooseFile(filter); })) {
        chosen = *result;
    }
    return chosen;
}

std::optional<std::string> WxDialogWindow::DoChooseFile(const std::string& filter) {
    if (m_fileChooser) {
        return m_fileChooser(filter);
    }
    wxFileDialog dialog(this, FileDialogTitle(), wxEmptyString, wxEmptyString, Wildcard(filter),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // The filter's first pattern is the one in use, and the dialog has a size of its
    // own (the toolkit's default fills the screen).
    dialog.SetFilterIndex(0);
    dialog.SetSize(FileDialogSize(this));
    if (dialog.ShowModal() != wxID_OK) {
        return std::nullopt;
    }
    return dialog.GetPath().utf8_string();
}

void WxDialogWindow::EndProcess(int exitCode) {
    if (m_processEnder) {
        m_processEnder(exitCode);
        return;
    }
    // At once: no dialog end, no destructors; the threads are cut off with the process.
    std::fflush(nullptr);
    _exit(exitCode);
}

wxString WxDialogWindow::MessageCaption() {
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName();
}

std::string WxDialogWindow::MessageText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

wxString WxDialogWindow::FileDialogTitle() {
    return "Open";
}

wxSize WxDialogWindow::FileDialogSize(wxWindow* window) {
    // About 90 by 30 lines of text, at most four fifths of the work area.
    const int display = wxDisplay::GetFromWindow(window);
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const int ch = window->GetCharHeight();
    return wxSize(std::min(ch * 50, area.width * 4 / 5), std::min(ch * 30, area.height * 4 / 5));
}

wxString WxDialogWindow::Wildcard(const std::string& filter) {
    // The filter ends with a separator; the file dialog wants pairs only.
    std::string f = filter;
    while (!f.empty() && f.back() == '|') {
        f.pop_back();
    }
    return ToWx(f);
}

// ---- events ----

void WxDialogWindow::OnButton(wxCommandEvent& event) {
    if (m_core && Control(event.GetId()) == event.GetEventObject()) {
        m_core->OnCommand(event.GetId());
    }
}

void WxDialogWindow::OnCheckBox(wxCommandEvent& event) {
    if (std::atomic<bool>* mirror = CheckMirror(event.GetId())) {
        mirror->store(event.IsChecked());
    }
    if (m_core) {
        m_core->OnCommand(event.GetId());
    }
}

void WxDialogWindow::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_ESCAPE:
        return; // swallowed: Enter presses no button, Escape does not close
    default:
        event.Skip();
    }
}

void WxDialogWindow::OnClose(wxCloseEvent& event) {
    const bool downloading = m_core && m_core->m_bDownloading.load() != 0;
    if ((!m_closeEnabled || downloading) && event.CanVeto()) {
        event.Veto();
        // Refused with the system's warning sound.
        if (m_refusalSound) {
            m_refusalSound();
        } else {
            wxBell();
        }
        return;
    }
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        Hide();
    }
}

void WxDialogWindow::OnPaint(wxPaintEvent& event) {
    if (!IsIconized()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    const int cx = wxSystemSettings::GetMetric(wxSYS_ICON_X, this);
    const int cy = wxSystemSettings::GetMetric(wxSYS_ICON_Y, this);
    const wxSize client = GetClientSize();
    const wxIcon icon = m_icons.GetIcon(wxSize(cx > 0 ? cx : 32, cy > 0 ? cy : 32),
                                        wxIconBundle::FALLBACK_NEAREST_LARGER);
    dc.Clear();
    dc.DrawIcon(icon, (client.GetWidth() - icon.GetWidth() + 1) / 2,
                (client.GetHeight() - icon.GetHeight() + 1) / 2);
}
