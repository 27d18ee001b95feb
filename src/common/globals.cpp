#include "common/globals.h"

// Null until the application's start-up creates them (and again after its
// exit), so that anything reading them can tell.
wxString* g_appname = nullptr;
wxPrintData* g_printData = nullptr;
wxPageSetupDialogData* g_pageSetupData = nullptr;
