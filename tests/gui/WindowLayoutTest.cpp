// The window as laid out from template 102: controls, ids, texts, geometry, fonts,
// icon; and what the window itself does with keys and close requests.
#include "ModalDriver.h"
#include "X11Window.h"
#include "app/ControlIds.h"
#include "gui/GtkStyle.h"
#include "gui/Template102.h"
#include "gui/WxDialogWindow.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

// After <wx/msgdlg.h>, which it needs.
#include <wx/generic/msgdlgg.h>

#include <dlfcn.h>
#include <map>
#include <memory>

namespace tpl = kendral::gui::tpl;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;
namespace x11 = kendral::test::x11;

namespace {

bool KindMatches(tpl::Kind kind, wxWindow* w) {
    switch (kind) {
    case tpl::Kind::PushButton:
        return dynamic_cast<wxButton*>(w) != nullptr;
    case tpl::Kind::Edit:
        return dynamic_cast<wxTextCtrl*>(w) != nullptr;
    case tpl::Kind::Progress:
        return dynamic_cast<wxGauge*>(w) != nullptr;
    case tpl::Kind::Static:
        return dynamic_cast<wxStaticText*>(w) != nullptr;
    case tpl::Kind::GroupBox:
        return dynamic_cast<wxStaticBox*>(w) != nullptr;
    case tpl::Kind::CheckBox:
        return dynamic_cast<wxCheckBox*>(w) != nullptr;
    }
    return false;
}

class WindowLayoutTest : public ::testing::Test {
  protected:
    std::unique_ptr<WxDialogWindow> m_window = std::make_unique<WxDialogWindow>();
};

TEST_F(WindowLayoutTest, EveryControlOfTheTemplateExistsWithItsIdKindTextAndPlace) {
    EXPECT_EQ(m_window->GetTitle().utf8_string(), "Quorin Tessel(IL) Kendral V1.29");
    EXPECT_EQ(m_window->GetClientSize(), m_window->ConvertDialogToPixels(wxSize(253, 319)));
    ASSERT_EQ(tpl::Controls().size(), 30u);
    for (const auto& c : tpl::Controls()) {
        SCOPED_TRACE(c.id);
        wxWindow* w = m_window->Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(KindMatches(c.kind, w));
        if (c.id != ctl::kStatus) {
            EXPECT_EQ(w->GetId(), c.id);
            EXPECT_EQ(m_window->FindWindow(c.id), w);
        }
        EXPECT_EQ(w->GetParent(), m_window.get());
        if (c.kind != tpl::Kind::Progress) {
            EXPECT_EQ(m_window->ControlText(c.id), c.text);
        }
        EXPECT_EQ(w->GetPosition(), m_window->ConvertDialogToPixels(wxPoint(c.x, c.y)));
        EXPECT_EQ(w->GetSize(), m_window->ConvertDialogToPixels(wxSize(c.w, c.h)));
        EXPECT_TRUE(w->IsEnabled());
        EXPECT_TRUE(w->IsShown());
    }
}

TEST_F(WindowLayoutTest, GroupBoxesComeBeforeTheControlsTheyFrame) {
    // Creation order is the order of the parent's children.
    std::map<wxWindow*, int> order;
    int i = 0;
    for (wxWindow* child : m_window->GetChildren()) {
        order[child] = i++;
    }
    for (int group : {ctl::kGroupConnection, ctl::kGroupCurrentVersion, ctl::kGroupDownloadFile,
                      ctl::kGroupDownload}) {
        const wxRect frame = m_window->Control(group)->GetRect();
        for (const auto& c : tpl::Controls()) {
            wxWindow* w = m_window->Control(c.id);
            if (c.kind != tpl::Kind::GroupBox && frame.Contains(w->GetRect())) {
                EXPECT_LT(order[m_window->Control(group)], order[w])
                    << "group " << group << " control " << c.id;
            }
        }
    }
}

TEST_F(WindowLayoutTest, EditIsReadOnlyAndRightAlignedStaticsKeepTheirPlace) {
    auto* edit = dynamic_cast<wxTextCtrl*>(m_window->Control(ctl::kFileName));
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->IsEditable());
    for (int id : {ctl::kConnectionState, ctl::kStatus}) {
        wxWindow* w = m_window->Control(id);
        EXPECT_TRUE(w->HasFlag(wxALIGN_RIGHT));
        const wxRect before = w->GetRect();
        m_window->SetDlgItemText(id, "Searching....");
        m_window->SetDlgItemText(id, "Connected!");
        EXPECT_EQ(w->GetRect(), before) << id;
        EXPECT_EQ(m_window->ControlText(id), "Connected!");
    }
    // Text of the edit changes without a change notification of its own.
    int changes = 0;
    edit->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++changes; });
    m_window->SetDlgItemText(ctl::kFileName, "update.bin");
    EXPECT_EQ(edit->GetValue(), "update.bin");
    EXPECT_EQ(changes, 0);
}

TEST_F(WindowLayoutTest, ProgressBarIsAsTallAsItsTemplateHeight) {
    wxWindow* gauge = m_window->Control(ctl::kProgress);
    const int height = m_window->ConvertDialogToPixels(wxSize(0, 12)).y;
    // Without the style rule the toolkit asks for a bar a few pixels high.
    EXPECT_GE(gauge->GetBestSize().y, height - 2);
    m_window->SetProgressRange(0, 100);
    m_window->SetProgressPos(100);
    EXPECT_EQ(static_cast<wxGauge*>(gauge)->GetValue(), static_cast<wxGauge*>(gauge)->GetRange());
}

TEST_F(WindowLayoutTest, FontsFollowTheFontsTable) {
    const auto font = [&](int id) { return m_window->Control(id)->GetFont(); };
    EXPECT_EQ(font(ctl::kLargeFont), font(ctl::kConnectionState));
    // The title font's second creation goes to the edition label only.
    EXPECT_NE(font(ctl::kEdition), font(ctl::kConnectionState));
    EXPECT_EQ(font(ctl::kGroupConnection), font(ctl::kStatus));
    EXPECT_EQ(font(ctl::kOpen), font(ctl::kDeviceDb));
    EXPECT_EQ(font(ctl::kOpen), font(ctl::kFileDb));
    EXPECT_EQ(font(ctl::kLabelModel), font(ctl::kFileGps));
    EXPECT_NE(font(ctl::kLabelModel), font(ctl::kOpen));
    // Weights as the faces are drawn: heavy ones bold or heavier; light ones light or,
    // where the system has no light face, regular, never an extra-light face.
    for (int id : {ctl::kConnectionState, ctl::kEdition}) {
        EXPECT_GE(GtkStyle::DrawnWeight(font(id)), 700) << id;
    }
    for (int id : {ctl::kGroupConnection, ctl::kGroupCurrentVersion, ctl::kGroupDownloadFile,
                   ctl::kAutoConnect, ctl::kRecoveryMode, ctl::kStatus, ctl::kOpen,
                   ctl::kLabelModel, ctl::kDeviceUi, ctl::kFileGps, ctl::kDeviceDb}) {
        const int drawn = GtkStyle::DrawnWeight(font(id));
        EXPECT_GE(drawn, 300) << id;
        EXPECT_LE(drawn, 400) << id;
    }
}

TEST_F(WindowLayoutTest, TextIsDrawnAtTheCellSizesOfTheFontsTable) {
    // The rendered extent of the letters a-z, A-Z in a control: its height is the
    // line (cell) height of the table, its width over 52 the average character width.
    struct Row {
        int id;
        int height, width;
    };
    const Row rows[] = {{ctl::kGroupConnection, 14, 6},
                        {ctl::kAutoConnect, 14, 6},
                        {ctl::kOpen, 14, 7},
                        {ctl::kStartDownload, 14, 7},
                        {ctl::kConnectionState, 23, 10},
                        {ctl::kLabelVersion, 16, 8},
                        {ctl::kDeviceUi, 16, 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        wxWindow* w = m_window->Control(row.id);
        int width = 0;
        int height = 0;
        w->GetTextExtent("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", &width, &height);
        EXPECT_LE(height, row.height);
        EXPECT_GE(height, row.height - 1);
        const double average = width / 52.0;
        EXPECT_NEAR(average, row.width, row.width * 0.2) << "average character " << average;
    }
}

TEST_F(WindowLayoutTest, EditionLabelShowsWholeOnOneLine) {
    wxWindow* edition = m_window->Control(ctl::kEdition);
    EXPECT_EQ(m_window->ControlText(ctl::kEdition), "Sirra IL");
    int width = 0;
    int height = 0;
    edition->GetTextExtent("Sirra IL", &width, &height);
    EXPECT_LE(width, edition->GetSize().x);
    // As the label lays itself out: one line, as high as one line of its font.
    EXPECT_EQ(edition->GetBestSize().y, height);
    EXPECT_GE(height, 14); // still a title font, not shrunk to nothing
    EXPECT_LE(height, 18);
}

TEST_F(WindowLayoutTest, VersionDigitsShareTheBaselineOfTheirLabel) {
    // Same font on both: the text tops meet when the baselines do. The field's text
    // top is where its vertical alignment puts a line in its rectangle.
    using GetYAlign = float (*)(void*);
    const auto yalign = reinterpret_cast<GetYAlign>(dlsym(RTLD_DEFAULT, "gtk_label_get_yalign"));
    ASSERT_NE(yalign, nullptr);
    for (const tpl::TextRow& row : tpl::TextRows()) {
        wxWindow* label = m_window->Control(row.label);
        const int labelTop = label->GetPosition().y +
                             static_cast<int>((label->GetSize().y - label->GetCharHeight()) *
                                              yalign(label->GetHandle()));
        for (int id : row.fields) {
            if (!id) {
                continue;
            }
            wxWindow* field = m_window->Control(id);
            ASSERT_EQ(field->GetFont(), label->GetFont());
            const int top = field->GetPosition().y +
                            static_cast<int>((field->GetSize().y - field->GetCharHeight()) *
                                             yalign(field->GetHandle()));
            EXPECT_NEAR(top, labelTop, 1) << "field " << id << " beside " << row.label;
        }
    }
}

TEST_F(WindowLayoutTest, WindowHasNoMaximiseAndNoResize) {
    EXPECT_FALSE(m_window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(m_window->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(m_window->GetMinSize(), m_window->GetSize());
    EXPECT_EQ(m_window->GetMaxSize(), m_window->GetSize());
    ModalDriver driver;
    int ticks = 0;
    driver.Then([&] { return ++ticks > 15; }).Then([&] {
        // What the window manager makes of it.
        EXPECT_TRUE(x11::WindowManagerRuns());
        const auto actions = x11::AllowedActions(m_window.get());
        EXPECT_FALSE(actions.empty());
        for (const std::string& a : actions) {
            EXPECT_EQ(a.find("MAXIMIZE"), std::string::npos) << a;
            EXPECT_NE(a, "_NET_WM_ACTION_RESIZE");
        }
        return true;
    });
    EXPECT_TRUE(driver.Run(*m_window));
}

TEST_F(WindowLayoutTest, MessageBoxesShowTheIconOfTheirStyle) {
    // The boxes are dialogs that draw their icon themselves (the toolkit's own
    // message dialog shows none on GTK 3), with the icon of the style.
    std::vector<std::string> kinds;
    std::vector<long> icons;
    struct Recorder : wxModalDialogHook {
        std::vector<std::string>* kinds;
        std::vector<long>* icons;
        int Enter(wxDialog* dialog) override {
            auto* box = dynamic_cast<wxGenericMessageDialog*>(dialog);
            kinds->push_back(box ? "generic" : "other");
            icons->push_back(box ? box->GetMessageDialogStyle() & wxICON_MASK : -1);
            return wxID_OK;
        }
        void Exit(wxDialog*) override {}
    } recorder;
    recorder.kinds = &kinds;
    recorder.icons = &icons;
    recorder.Register();
    for (unsigned style : {mb::kIconError, mb::kOk, mb::kIconInformation}) {
        m_window->MessageBox("Download completed!", style);
    }
    recorder.Unregister();
    EXPECT_EQ(kinds, (std::vector<std::string>{"generic", "generic", "generic"}));
    EXPECT_EQ(icons, (std::vector<long>{wxICON_ERROR, 0, wxICON_INFORMATION}));
    // The icon theme has the pictures the boxes draw.
    for (long icon : {wxICON_ERROR, wxICON_INFORMATION}) {
        const wxBitmap bitmap = wxArtProvider::GetMessageBoxIcon(static_cast<int>(icon));
        EXPECT_TRUE(bitmap.IsOk()) << icon;
        EXPECT_GE(bitmap.GetWidth(), 16) << icon;
    }
}

TEST_F(WindowLayoutTest, IconHasItsThreeSizesAndIsTheWindowsIcon) {
    const wxIconBundle& icons = m_window->Icons();
    ASSERT_EQ(icons.GetIconCount(), 3u);
    for (int size : {16, 32, 48}) {
        const wxIcon icon = icons.GetIconOfExactSize(wxSize(size, size));
        EXPECT_TRUE(icon.IsOk()) << size;
    }
    EXPECT_EQ(m_window->GetIcons().GetIconCount(), 3u);
}

TEST_F(WindowLayoutTest, EnterAndEscapeDoNothing) {
    // Enter on the focused button must not press it, Escape must not end the dialog.
    int clicks = 0;
    m_window->Control(ctl::kOpen)->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    wxUIActionSimulator sim;
    ModalDriver driver;
    int ticks = 0;
    driver
        .Then([&] {
            m_window->Raise();
            m_window->Control(ctl::kOpen)->SetFocus();
            sim.MouseMove(m_window->GetScreenRect().GetTopLeft() + wxPoint(5, 5));
            return true;
        })
        .Then([&] { return ++ticks > 10; })
        .Then([&] {
            // Through the window's key hook, as the toolkit delivers a key first.
            for (int key : {WXK_RETURN, WXK_NUMPAD_ENTER, WXK_ESCAPE}) {
                wxKeyEvent hook(wxEVT_CHAR_HOOK);
                hook.m_keyCode = key;
                hook.SetEventObject(m_window->Control(ctl::kOpen));
                m_window->Control(ctl::kOpen)->GetEventHandler()->ProcessEvent(hook);
                EXPECT_FALSE(hook.GetSkipped()) << key;
            }
            // And as real keys from the X server.
            sim.Char(WXK_RETURN);
            sim.Char(WXK_ESCAPE);
            ticks = 0;
            return true;
        })
        .Then([&] { return ++ticks > 25; })
        .Then([&] {
            EXPECT_TRUE(m_window->IsModal());
            EXPECT_EQ(clicks, 0);
            return true;
        });
    EXPECT_TRUE(driver.Run(*m_window));
    EXPECT_EQ(driver.ModalResult(), wxID_OK);
}

TEST_F(WindowLayoutTest, CloseRequestIsRefusedWhileTheCloseCommandIsGreyed) {
    ModalDriver driver;
    driver
        .Then([&] {
            m_window->EnableCloseCommand(false);
            EXPECT_FALSE(m_window->CloseCommandEnabled());
            EXPECT_FALSE(m_window->Close());
            return true;
        })
        .Then([&] {
            EXPECT_TRUE(m_window->IsModal());
            m_window->EnableCloseCommand(true);
            m_window->Close();
            return true;
        });
    driver.Run(*m_window);
    EXPECT_EQ(driver.ModalResult(), wxID_CANCEL);
}

} // namespace
