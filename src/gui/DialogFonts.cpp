#include "gui/DialogFonts.h"

#include "app/ControlIds.h"
#include "gui/GtkStyle.h"
#include "gui/Template102.h"

#include <wx/fontenum.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace tpl = kendral::gui::tpl;
namespace ctl = kendral::app::ctl;

namespace {

constexpr const char* kSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The sans-serif faces a font may take, narrowest proportions last. An empty name is
// the system's default sans-serif face.
constexpr const char* kFaces[] = {"",
                                  "DejaVu Sans Condensed",
                                  "Liberation Sans Narrow",
                                  "Nimbus Sans Narrow",
                                  "Liberation Sans",
                                  "Nimbus Sans"};

wxFont FontOf(const std::string& face, double points, int weight) {
    wxFontInfo info(10);
    if (face.empty()) {
        info.Family(wxFONTFAMILY_SWISS);
    } else {
        info.FaceName(face);
    }
    wxFont font(info.Weight(weight));
    font.SetFractionalPointSize(points);
    return font;
}

int TextWidth(wxWindow* window, const wxFont& font, const std::string& text) {
    int w = 0;
    int h = 0;
    window->GetTextExtent(wxString::FromUTF8(text), &w, &h, nullptr, nullptr, &font);
    return w;
}

} // namespace

DialogFonts::Cell DialogFonts::Measure(wxWindow* window, const wxFont& font) {
    int w = 0;
    int h = 0;
    window->GetTextExtent(kSample, &w, &h, nullptr, nullptr, &font);
    return Cell{h, w / 52.0};
}

wxFont DialogFonts::MakeFont(wxWindow* window, int height, int width, int weight,
                             const std::string& fit, int fitWidth) {
    wxFont best;
    double bestScore = std::numeric_limits<double>::max();
    for (const char* face : kFaces) {
        if (*face && !wxFontEnumerator::IsValidFacename(face)) {
            continue;
        }
        // A light weight falls back to regular where the face the system draws for it
        // is thinner than asked (an extra-light face).
        int w = weight;
        if (weight < wxFONTWEIGHT_NORMAL) {
            const int drawn = GtkStyle::DrawnWeight(FontOf(face, 10, weight));
            if (drawn > 0 && drawn < weight) {
                w = wxFONTWEIGHT_NORMAL;
            }
        }
        // The largest size (in quarter points) whose line fits the height and whose
        // fitting text fits its width; the line height grows with the size.
        const auto fits = [&](int quarters) {
            const wxFont font = FontOf(face, quarters / 4.0, w);
            return Measure(window, font).height <= height &&
                   (fit.empty() || TextWidth(window, font, fit) <= fitWidth);
        };
        int lo = 8; // 2 points: always fits
        int hi = 4 * 4 * height;
        if (!fits(lo)) {
            continue;
        }
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            (fits(mid) ? lo : hi) = mid;
        }
        const wxFont font = FontOf(face, lo / 4.0, w);
        const Cell cell = Measure(window, font);
        // Height first (a line lower than asked counts against the face), then the
        // average width.
        const double score =
            2.0 * (height - cell.height) / height + std::abs(cell.averageWidth - width) / width;
        if (score < bestScore - 1e-9) {
            bestScore = score;
            best = font;
        }
    }
    if (!best.IsOk()) {
        best = FontOf("", 9, weight);
    }
    return best;
}

void DialogFonts::Create(wxWindow* window, double scale, wxSize editionSize) {
    const auto px = [scale](int pixels) {
        return std::max(1, static_cast<int>(std::lround(pixels * scale)));
    };
    m_fontGroup = MakeFont(window, px(14), px(6), 300);
    m_fontButton = MakeFont(window, px(14), px(7), 300);
    m_fontTitle = MakeFont(window, px(23), px(10), 900);
    // The edition label has the least room: its text must stay whole on one line.
    const tpl::ControlDef* edition = tpl::Find(ctl::kEdition);
    if (editionSize.x <= 0 || editionSize.y <= 0) {
        editionSize = window->ConvertDialogToPixels(wxSize(edition->w, edition->h));
    }
    m_fontTitleSecond = MakeFont(window, std::min(px(18), std::max(editionSize.GetHeight(), 1)),
                                 px(8), 900, edition->text, editionSize.GetWidth());
    m_fontLabel = MakeFont(window, px(16), px(8), 300);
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
