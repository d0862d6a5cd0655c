#include "gui/DialogFonts.h"

#include "app/ControlIds.h"

#include <wx/window.h>

#include <initializer_list>

DialogFonts::DialogFonts()
    : m_fontGroup(MakeFont(14, 6, 300)), m_fontButton(MakeFont(14, 7, 300)),
      m_fontTitle(MakeFont(23, 10, 900)), m_fontTitleSecond(MakeFont(18, 8, 900)),
      m_fontLabel(MakeFont(16, 8, 300)) {}

wxFont DialogFonts::MakeFont(int height, int width, int weight) {
    // The toolkit cannot stretch a face: given both, it takes the largest size whose
    // line fits the height and whose average character fits the width, so the texts
    // keep the room the template gives them.
    return wxFont(wxFontInfo(wxSize(width, height)).Family(wxFONTFAMILY_DEFAULT).Weight(weight));
}

void DialogFonts::Apply(const std::function<wxWindow*(int)>& control) const {
    const auto set = [&](const wxFont& font, std::initializer_list<int> ids) {
        for (int id : ids) {
            if (wxWindow* w = control(id)) {
                w->SetFont(font);
                w->Refresh();
            }
        }
    };
    set(m_fontGroup, {ctl::kGroupConnection, ctl::kGroupCurrentVersion, ctl::kGroupDownloadFile,
                      ctl::kAutoConnect, ctl::kRecoveryMode, ctl::kStatus});
    set(m_fontButton,
        {ctl::kOpen, ctl::kFileName, ctl::kStartDownload, ctl::kClose, ctl::kReadVersion});
    set(m_fontTitle, {ctl::kConnectionState, ctl::kLargeFont});
    set(m_fontTitleSecond, {ctl::kEdition});
    set(m_fontLabel,
        {ctl::kLabelModel, ctl::kLabelVersion, ctl::kLabelFileModel, ctl::kLabelFileVersion,
         ctl::kDeviceModel, ctl::kDeviceUi, ctl::kDeviceDsp, ctl::kDeviceGps, ctl::kFileModel,
         ctl::kFileUi, ctl::kFileDsp, ctl::kFileGps});
    set(m_fontButton, {ctl::kDeviceDb, ctl::kFileDb});
}
