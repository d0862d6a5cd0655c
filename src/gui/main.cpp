#include "gui/CFWUpdateManagerApp.h"

wxIMPLEMENT_APP(CFWUpdateManagerApp);
