// Fuzzes both package inspections of the dialog (the Open inspection and the
// re-parse) over arbitrary files.
#include "FuzzFile.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/NullWindow.h"

using kendral::app::CFWUpdateManagerDlg;

namespace {

// A window that remembers nothing and answers the file dialog with the input file.
class FuzzWindow : public NullWindow {
  public:
    std::string path;
    std::optional<std::string> ChooseFile(const std::string&) override { return path; }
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
