#pragma once
// Drives a modal dialog from inside its own loop: steps run one after the other on
// timer ticks (a step returns false while it waits for something), message boxes are
// answered by a hook that records them, and a watchdog ends the dialog if the steps
// do not finish in time.
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ModalDriver : public wxEvtHandler, private wxModalDialogHook {
  public:
    struct Box {
        std::string text;
        std::string caption;
        long style;
    };

    ModalDriver();
    ~ModalDriver() override;

    ModalDriver& Then(std::function<bool()> step);
    // Runs dialog modally until every step is done (the dialog then ends with
    // wxID_OK unless a step ended it) or the watchdog fires. True when all steps ran.
    bool Run(wxDialog& dialog, std::chrono::seconds watchdog = std::chrono::seconds(60));
    int ModalResult() const { return m_result; }

    std::vector<Box> Boxes() const { return m_boxes; }

  private:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
    void OnTick(wxTimerEvent&);

    std::vector<std::function<bool()>> m_steps;
    std::size_t m_next = 0;
    bool m_inStep = false;
    bool m_finished = false;
    wxDialog* m_dialog = nullptr;
    wxTimer m_tick;
    wxTimer m_watchdog;
    int m_result = 0;
    std::vector<Box> m_boxes;
};
