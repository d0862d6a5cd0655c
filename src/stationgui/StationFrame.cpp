#include "stationgui/StationFrame.h"

#include "stationgui/Accessible.h"
#include "stationgui/StationIcon.h"
#include "stationgui/StationSettings.h"
#include "stationgui/TilePanel.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>

namespace kendral::stationgui {

namespace {

// A scroll bar that is always drawn (GTK otherwise shows an overlay only while the
// pointer moves over the grid, and a bench's technician would not know there is more).
void KeepScrollBarShown(wxWindow* window) {
    using IsA = int (*)(void*, unsigned long);
    using TypeGet = unsigned long (*)();
    using SetOverlay = void (*)(void*, int);
    const auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    const auto type =
        reinterpret_cast<TypeGet>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_type"));
    const auto set = reinterpret_cast<SetOverlay>(
        dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
    void* widget = window->GetHandle();
    if (isA && type && set && widget && isA(widget, type())) {
        set(widget, 0);
    }
}

wxString Utf8(const std::string& text) {
    return wxString::FromUTF8(text.c_str());
}
std::string ToUtf8(const wxString& text) {
    return std::string(text.utf8_str());
}

wxIconBundle Icons() {
    wxIconBundle icons;
    for (int size : kIconSizes) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(StationIconImage(size)));
        icons.AddIcon(icon);
    }
    return icons;
}

std::string PlanText(const std::vector<std::string>& files) {
    if (files.empty()) {
        return "Add the package files for the bench.";
    }
    if (const std::optional<std::string> why = RefuseFiles(files)) {
        return "These files make no bench: " + *why + ".";
    }
    std::string text;
    for (const PlanLine& line : PlanByModel(files)) {
        if (!text.empty()) {
            text += "\n";
        }
        text += line.model + ": ";
        if (line.files.empty()) {
            text += "no package";
            continue;
        }
        for (std::size_t i = 0; i < line.files.size(); ++i) {
            text += (i ? ", " : "") + line.files[i];
        }
    }
    return text;
}

} // namespace

StationFrame::StationFrame(const StationStart& start)
    : wxFrame(nullptr, wxID_ANY, kTitle), m_start(start) {
    const StationSettings remembered = ReadStationSettings(m_start.settingsPath);
    m_files = m_start.files.empty() ? remembered.files : m_start.files;
    m_report = m_start.report.empty() ? remembered.report : m_start.report;
    SetIcons(Icons());

    auto* root = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const int gap = FromDIP(8);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    // The package files.
    auto* filesBox = new wxStaticBoxSizer(wxVERTICAL, root, "Package files");
    m_fileList = new wxListBox(filesBox->GetStaticBox(), wxID_ANY, wxDefaultPosition,
                               wxSize(FromDIP(300), FromDIP(72)));
    filesBox->Add(m_fileList, 1, wxEXPAND | wxALL, FromDIP(4));
    auto* fileButtons = new wxBoxSizer(wxHORIZONTAL);
    m_add = new wxButton(filesBox->GetStaticBox(), wxID_ANY, "Add files...");
    m_remove = new wxButton(filesBox->GetStaticBox(), wxID_ANY, "Remove");
    fileButtons->Add(m_add, 0, wxRIGHT, FromDIP(4));
    fileButtons->Add(m_remove);
    filesBox->Add(fileButtons, 0, wxALL, FromDIP(4));
    top->Add(filesBox, 3, wxEXPAND | wxRIGHT, gap);

    // The plan by model.
    auto* planBox = new wxStaticBoxSizer(wxVERTICAL, root, "Plan by model");
    m_plan = new wxStaticText(planBox->GetStaticBox(), wxID_ANY, "");
    planBox->Add(m_plan, 1, wxEXPAND | wxALL, FromDIP(4));
    top->Add(planBox, 3, wxEXPAND | wxRIGHT, gap);

    // The report and the bench's buttons.
    auto* runBox = new wxStaticBoxSizer(wxVERTICAL, root, "Bench");
    auto* reportRow = new wxBoxSizer(wxHORIZONTAL);
    auto* reportLabel = new wxStaticText(runBox->GetStaticBox(), wxID_ANY, "Report file:");
    reportRow->Add(reportLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
    m_reportPath = new wxTextCtrl(runBox->GetStaticBox(), wxID_ANY, "", wxDefaultPosition,
                                  wxSize(FromDIP(220), -1), wxTE_READONLY);
    reportRow->Add(m_reportPath, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
    m_chooseReport = new wxButton(runBox->GetStaticBox(), wxID_ANY, "Choose...");
    reportRow->Add(m_chooseReport, 0, wxALIGN_CENTER_VERTICAL);
    runBox->Add(reportRow, 0, wxEXPAND | wxALL, FromDIP(4));
    auto* runRow = new wxBoxSizer(wxHORIZONTAL);
    m_startButton = new wxButton(runBox->GetStaticBox(), wxID_ANY, "Start");
    m_stopButton = new wxButton(runBox->GetStaticBox(), wxID_ANY, "Stop");
    runRow->Add(m_startButton, 0, wxRIGHT, FromDIP(4));
    runRow->Add(m_stopButton, 0);
    runBox->Add(runRow, 0, wxALL, FromDIP(4));
    m_status = new wxStaticText(runBox->GetStaticBox(), wxID_ANY, "");
    runBox->Add(m_status, 0, wxEXPAND | wxALL, FromDIP(4));
    top->Add(runBox, 4, wxEXPAND);
    column->Add(top, 0, wxEXPAND | wxALL, gap);

    // The totals.
    auto* totals = new wxBoxSizer(wxHORIZONTAL);
    for (wxStaticText** t : {&m_updated, &m_current, &m_noPackage, &m_failed}) {
        *t = new wxStaticText(root, wxID_ANY, "");
        wxFont font = (*t)->GetFont();
        font.MakeBold();
        (*t)->SetFont(font);
        totals->Add(*t, 0, wxRIGHT, FromDIP(24));
    }
    column->Add(totals, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap);

    // The tiles.
    m_grid = new wxScrolledWindow(root, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxVSCROLL | wxBORDER_NONE | wxTAB_TRAVERSAL);
    m_grid->SetScrollRate(0, FromDIP(20));
    KeepScrollBarShown(m_grid);
    m_gridSizer = new wxFlexGridSizer(1, gap, gap);
    m_grid->SetSizer(m_gridSizer);
    column->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    root->SetSizer(column);

    SetAccessibleName(m_fileList, "Package files");
    SetAccessibleName(m_reportPath, "Report file");
    SetAccessibleName(m_plan, "Plan by model");
    SetAccessibleRole(m_status, "status bar");
    SetAccessibleName(m_status, "Bench state");

    m_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddFiles(); });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveFile(); });
    m_chooseReport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseReport(); });
    m_startButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStart(); });
    m_stopButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); });
    m_fileList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
    m_grid->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { OnGridSize(); });
    });
    Bind(wxEVT_CLOSE_WINDOW, &StationFrame::OnClose, this);

    ShowFiles();
    ShowTotals({});
    SetStatus("Not started.");
    SetMinSize(FromDIP(wxSize(640, 480)));
    // As large as the bench needs, within the screen's work area.
    const wxRect area = wxDisplay(wxDisplay::GetFromWindow(this) == wxNOT_FOUND
                                      ? 0u
                                      : static_cast<unsigned>(wxDisplay::GetFromWindow(this)))
                            .GetClientArea();
    const wxSize want = FromDIP(wxSize(1600, 1120));
    SetSize(wxSize(std::min(want.x, area.width - FromDIP(16)),
                   std::min(want.y, area.height - FromDIP(48))));
    Centre();
    UpdateButtons();
    if (m_start.start) {
        CallAfter([this] { OnStart(); });
    }
}

StationFrame::~StationFrame() {
    if (m_bench) {
        m_bench->Stop();
        m_bench->StopWrites();
        m_bench->Join();
    }
}

void StationFrame::ShowFiles() {
    m_fileList->Clear();
    for (const std::string& f : m_files) {
        m_fileList->Append(Utf8(f));
    }
    m_plan->SetLabel(Utf8(PlanText(m_files)));
    m_plan->Wrap(FromDIP(380));
    m_reportPath->SetValue(Utf8(m_report));
    Layout();
}

void StationFrame::ShowTotals(const BenchTotals& t) {
    m_updated->SetLabel(wxString::Format("Updated: %d", t.updated));
    m_current->SetLabel(wxString::Format("Current: %d", t.current));
    m_noPackage->SetLabel(wxString::Format("No package: %d", t.noPackage));
    m_failed->SetLabel(wxString::Format("Failed: %d", t.failed));
}

void StationFrame::Remember() {
    WriteStationSettings(m_start.settingsPath, StationSettings{m_files, m_report});
}

void StationFrame::SetStatus(const std::string& text) {
    if (ToUtf8(m_status->GetLabel()) == text) {
        return;
    }
    m_status->SetLabel(Utf8(text));
    m_status->Wrap(FromDIP(380));
    Announce(m_status, text);
}

void StationFrame::UpdateButtons() {
    const bool idle = !m_bench;
    m_add->Enable(idle);
    m_remove->Enable(idle && m_fileList->GetSelection() != wxNOT_FOUND);
    m_chooseReport->Enable(idle);
    m_startButton->Enable(idle && !m_files.empty());
    m_stopButton->Enable(!idle);
}

void StationFrame::OnAddFiles() {
    wxFileDialog dialog(this, "Add package files", "", "",
                        "Package files (*.bin)|*.bin|All files|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (dialog.ShowModal() != wxID_OK) {
        return;
    }
    wxArrayString paths;
    dialog.GetPaths(paths);
    for (const wxString& p : paths) {
        const std::string path = ToUtf8(p);
        if (std::find(m_files.begin(), m_files.end(), path) == m_files.end()) {
            m_files.push_back(path);
        }
    }
    ShowFiles();
    Remember();
    UpdateButtons();
}

void StationFrame::OnRemoveFile() {
    const int i = m_fileList->GetSelection();
    if (i == wxNOT_FOUND || static_cast<std::size_t>(i) >= m_files.size()) {
        return;
    }
    m_files.erase(m_files.begin() + i);
    ShowFiles();
    Remember();
    UpdateButtons();
}

void StationFrame::OnChooseReport() {
    const std::filesystem::path now(m_report);
    wxFileDialog dialog(this, "Report file", Utf8(now.parent_path().string()),
                        Utf8(now.filename().string()), "JSON lines (*.jsonl)|*.jsonl|All files|*",
                        wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) {
        return;
    }
    m_report = ToUtf8(dialog.GetPath());
    ShowFiles();
    Remember();
}

void StationFrame::OnStart() {
    if (m_bench) {
        return;
    }
    if (const std::optional<std::string> why = RefuseFiles(m_files)) {
        SetStatus("Not started: " + *why + ".");
        return;
    }
    BenchSetup setup;
    setup.files = m_files;
    setup.ports = m_start.ports;
    setup.extra = DialogExtraPorts();
    setup.report = m_report;
    std::string error;
    m_bench = m_start.makeBench(setup, error);
    if (!m_bench) {
        SetStatus("Not started: " + error + ".");
        return;
    }
    Remember();
    // A new bench begins with no tiles.
    for (auto& [port, tile] : m_tiles) {
        tile->Destroy();
    }
    m_tiles.clear();
    m_gridSizer->Clear();
    ShowTotals({});
    SetStatus("Running: every device plugged in is updated.");
    UpdateButtons();
    m_bench->Start([this](const Tile& tile) { CallAfter([this, tile] { OnTile(tile); }); },
                   [this] { CallAfter([this] { OnEnded(); }); });
}

bool StationFrame::StopSafely() {
    m_bench->Stop();
    const int busy = m_bench->Busy();
    if (busy == 0) {
        return true;
    }
    const wxString text = wxString::Format(
        "%d device%s being written. Stopping now may leave %s without working "
        "software, so the writes go on and the bench stops when they end.\n\n"
        "Stop the writes anyway? (Then write %s again.)",
        busy, busy == 1 ? " is" : "s are", busy == 1 ? "it" : "them", busy == 1 ? "it" : "them");
    wxMessageDialog ask(this, text, kTitle, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    ask.SetYesNoLabels("Stop the writes", "Let them finish");
    if (ask.ShowModal() != wxID_YES) {
        SetStatus("Stopping: no device is begun; the bench stops when the writes in progress "
                  "end.");
        return false;
    }
    m_bench->StopWrites();
    SetStatus("Stopping: the writes in progress stop at their next block.");
    return true;
}

void StationFrame::OnStop() {
    if (!m_bench) {
        return;
    }
    StopSafely();
}

void StationFrame::OnClose(wxCloseEvent& e) {
    if (m_bench && e.CanVeto() && !StopSafely()) {
        e.Veto();
        return;
    }
    if (m_bench) {
        // The bench's last calls are answered before the window goes.
        m_closing = true;
        m_bench->Join();
        m_bench.reset();
    }
    Destroy();
}

std::vector<wxWindow*> StationFrame::Tiles() const {
    std::vector<wxWindow*> out;
    for (wxSizerItem* item : m_gridSizer->GetChildren()) {
        out.push_back(item->GetWindow());
    }
    return out;
}

wxWindow* StationFrame::TileGrid() const {
    return m_grid;
}

std::string StationFrame::Status() const {
    return ToUtf8(m_status->GetLabel());
}

void StationFrame::OnGridSize() {
    const int width = m_grid->GetClientSize().GetWidth();
    const int gap = FromDIP(8);
    const int cols = std::max(1, (width + gap) / (TilePanel::Width(this) + gap));
    if (cols != m_gridSizer->GetCols()) {
        // Every column takes its share of the width; rows keep their tiles' height.
        for (int c = 0; c < m_gridSizer->GetCols(); ++c) {
            if (m_gridSizer->IsColGrowable(c)) {
                m_gridSizer->RemoveGrowableCol(c);
            }
        }
        m_gridSizer->SetCols(cols);
        for (int c = 0; c < cols; ++c) {
            m_gridSizer->AddGrowableCol(c, 1);
        }
    }
    m_grid->FitInside();
    m_grid->Layout();
}

void StationFrame::OnTile(const Tile& tile) {
    if (m_closing) {
        return;
    }
    auto at = m_tiles.find(tile.port);
    if (at == m_tiles.end()) {
        auto* panel = new TilePanel(m_grid, tile.port);
        m_gridSizer->Add(panel, 0, wxEXPAND);
        at = m_tiles.emplace(tile.port, panel).first;
        OnGridSize();
    }
    at->second->ShowTile(tile);
    ShowTotals(m_bench ? m_bench->Totals() : BenchTotals{});
    m_grid->FitInside();
}

void StationFrame::OnEnded() {
    if (!m_bench || m_closing) {
        return;
    }
    m_bench->Join();
    ShowTotals(m_bench->Totals());
    m_bench.reset();
    SetStatus("Stopped.");
    UpdateButtons();
}

} // namespace kendral::stationgui
