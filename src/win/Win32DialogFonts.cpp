#include "win/Win32DialogFonts.h"

#include "app/ControlIds.h"

#include <initializer_list>

Win32DialogFonts::~Win32DialogFonts() {
    for (HFONT f : {m_fontGroup, m_fontButton, m_fontTitle, m_fontTitleSecond, m_fontLabel}) {
        if (f) {
            ::DeleteObject(f);
        }
    }
}

HFONT Win32DialogFonts::Make(int height, int width, int weight) {
    return ::CreateFontA(height, width, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                         nullptr);
}

void Win32DialogFonts::Apply(HWND dialog, HWND statusLabel) {
    auto set = [&](HFONT font, std::initializer_list<int> ids) {
        for (int id : ids) {
            HWND c = id == ctl::kStatus ? statusLabel : ::GetDlgItem(dialog, id);
            if (c) {
                ::SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            }
        }
    };
    m_fontGroup = Make(14, 6, FW_LIGHT);
    set(m_fontGroup, {ctl::kGroupConnection, ctl::kGroupCurrentVersion, ctl::kGroupDownloadFile,
                      ctl::kAutoConnect, ctl::kRecoveryMode, ctl::kStatus});
    m_fontButton = Make(14, 7, FW_LIGHT);
    set(m_fontButton,
        {ctl::kOpen, ctl::kFileName, ctl::kStartDownload, ctl::kClose, ctl::kReadVersion});
    m_fontTitle = Make(23, 10, FW_HEAVY);
    set(m_fontTitle, {ctl::kConnectionState, ctl::kLargeFont});
    m_fontTitleSecond = Make(18, 8, FW_HEAVY);
    set(m_fontTitleSecond, {ctl::kEdition});
    m_fontLabel = Make(16, 8, FW_LIGHT);
    set(m_fontLabel,
        {ctl::kLabelModel, ctl::kLabelVersion, ctl::kLabelFileModel, ctl::kLabelFileVersion,
         ctl::kDeviceModel, ctl::kDeviceUi, ctl::kDeviceDsp, ctl::kDeviceGps, ctl::kFileModel,
         ctl::kFileUi, ctl::kFileDsp, ctl::kFileGps});
    set(m_fontButton, {ctl::kDeviceDb, ctl::kFileDb});
}
