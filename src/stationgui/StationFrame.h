#pragma once
// The bench window: the package files and their plan by model, the report file, Start
// and Stop, the totals, and a grid of tiles, one per watched port, that reflows with
// the window's width. Everything it does with devices goes through Bench.h.
#include "stationgui/Bench.h"

#include <wx/frame.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class wxButton;
class wxFlexGridSizer;
class wxListBox;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;

namespace kendral::stationgui {

class TilePanel;

struct StationStart {
    std::vector<std::string> files; // from the command line; empty: the remembered ones
    std::vector<std::string> ports; // named ports (exactly these are watched)
    std::string report;             // from the command line; empty: the remembered one
    bool start = false;             // Start at once
    std::string settingsPath;       // the window's settings file
    // Makes the bench (MakeBench; tests give their own).
    std::function<std::unique_ptr<Bench>(const BenchSetup&, std::string&)> makeBench = MakeBench;
};

class StationFrame : public wxFrame {
  public:
    explicit StationFrame(const StationStart& start);
    ~StationFrame() override;

    static constexpr const char* kTitle = "Kendral Station";

    // The tiles' panels, in the order their ports appeared.
    std::vector<wxWindow*> Tiles() const;
    wxWindow* TileGrid() const;
    // The bench's line: what it is doing, or why it did not start.
    std::string Status() const;
    // Stop, as the button does.
    void StopBench() { OnStop(); }

  private:
    void OnAddFiles();
    void OnRemoveFile();
    void OnChooseReport();
    void OnStart();
    void OnStop();
    void OnClose(wxCloseEvent& e);
    void OnGridSize();
    void OnTile(const Tile& tile);
    void OnEnded();
    // Asks, while writes are in progress, whether to stop them; true when nothing is
    // being written any more or the user confirmed (the writes then stop).
    bool StopSafely();

    void ShowFiles();
    void ShowTotals(const BenchTotals& totals);
    void Remember();
    void SetStatus(const std::string& text);
    void UpdateButtons();

    StationStart m_start;
    std::vector<std::string> m_files;
    std::string m_report;
    std::unique_ptr<Bench> m_bench;
    bool m_closing = false;

    wxListBox* m_fileList = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_remove = nullptr;
    wxStaticText* m_plan = nullptr;
    wxTextCtrl* m_reportPath = nullptr;
    wxButton* m_chooseReport = nullptr;
    wxButton* m_startButton = nullptr;
    wxButton* m_stopButton = nullptr;
    wxStaticText* m_status = nullptr;
    wxStaticText* m_updated = nullptr;
    wxStaticText* m_current = nullptr;
    wxStaticText* m_noPackage = nullptr;
    wxStaticText* m_failed = nullptr;
    wxScrolledWindow* m_grid = nullptr;
    wxFlexGridSizer* m_gridSizer = nullptr;
    std::map<std::string, TilePanel*> m_tiles;
};

} // namespace kendral::stationgui
