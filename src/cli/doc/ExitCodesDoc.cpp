// Prints kendral-cli's table of exit codes for its documents: --man for the man page's
// EXIT STATUS (a help2man include file), --markdown for docs/console.md.
#include "cli/commands/ExitCodes.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view what = argc == 2 ? argv[1] : "";
    if (what == "--man") {
        std::cout << kendral::cli::ExitCodesManSection();
    } else if (what == "--markdown") {
        std::cout << kendral::cli::ExitCodesMarkdown();
    } else {
        std::cerr << "usage: kendral-exit-codes --man|--markdown\n";
        return 2;
    }
    return 0;
}
