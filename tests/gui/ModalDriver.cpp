/*
 * Works through queued steps on a 20 ms timer while the dialog's own modal loop runs. Meanwhile
 * the toolkit's modal hook answers other dialogs without showing them. Steps are queued before
 * Run, which blocks until the dialog ends.
 */
#include "ModalDriver.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

ModalDriver::ModalDriver() : m_tick(this), m_watchdog(this) {
    Register();
    Bind(wxEVT_TIMER, &ModalDriver::OnTick, this);
}

ModalDriver::~ModalDriver() {
    Unregister();
}

ModalDriver& ModalDriver::Then(std::function<bool()> step) {
    m_steps.push_back(std::move(step));
    return *this;
}

int ModalDriver::Enter(wxDialog* dialog) {
    // wxID_NONE lets the driven dialog open; another value becomes ShowModal's result at once.
    if (dialog == m_dialog) {
        return wxID_NONE;
    }
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        m_boxes.push_back(Box{box->GetMessage().utf8_string(), box->GetTitle().utf8_string(),
                              box->GetMessageDialogStyle()});
        return wxID_OK;
    }
    return wxID_CANCEL; // any other dialog (a file dialog) is cancelled
}

bool ModalDriver::Run(wxDialog& dialog, std::chrono::seconds watchdog) {
    m_dialog = &dialog;
    m_tick.Start(20);
    m_watchdog.StartOnce(static_cast<int>(watchdog.count() * 1000));
    m_result = dialog.ShowModal();
    m_tick.Stop();
    m_watchdog.Stop();
    m_dialog = nullptr;
    return m_finished;
}

void ModalDriver::OnTick(wxTimerEvent& event) {
    if (!m_dialog || !m_dialog->IsModal()) {
        return;
    }
    // Comes before the m_inStep test, so the watchdog also works while a step is inside a nested
    // event loop.
    if (&event.GetTimer() == &m_watchdog) {
        ADD_FAILURE() << "the dialog's steps did not finish in time (step " << m_next << ")";
        m_dialog->EndModal(wxID_ABORT);
        return;
    }
    // Ticks arriving during such a loop would otherwise start the same step again, as m_next
    // advances only after it returns true.
    if (m_inStep) {
        return;
    }
    m_inStep = true;
    while (m_next < m_steps.size() && m_steps[m_next]()) {
        ++m_next;
    }
    m_inStep = false;
    if (m_next == m_steps.size() && !m_finished) {
        m_finished = true;
        // If a step has already ended the dialog, its result stands.
        if (m_dialog->IsModal()) {
            m_dialog->EndModal(wxID_OK);
        }
    }
}
