// Fuzzes both package inspections of the dialog (the Open inspection and the
// re-parse) over arbitrary files.
#include "FuzzFile.h"
#include "app/CFWUpdateManagerDlg.h"
#include "package/OpenPackage.h"

namespace {

// A window that remembers nothing and answers the file dialog with the input file.
class FuzzWindow : public DialogWindow {
  public:
    std::string path;
    void SetDlgItemText(int, const std::string&) override {}
    void EnableWindow(int, bool) override {}
    bool GetCheck(int) override { return false; }
    void SetCheck(int, bool) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void EnableCloseCommand(bool) override {}
    int MessageBox(const std::string&, unsigned) override { return mb::kIdOk; }
    void SendCommand(int) override {}
    std::optional<std::string> ChooseFile(const std::string&) override { return path; }
    void EndProcess(int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    FuzzWindow window;
    window.path = file.Write(data, size);
    CFWUpdateManagerDlg dlg(window);
    dlg.m_iniPath.clear(); // no settings file: nothing is written
    dlg.OnBnClickedOpen();
    dlg.m_filePath = window.path;
    dlg.ReparsePackage();
    return 0;
}
