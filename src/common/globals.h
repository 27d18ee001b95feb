// The process-wide objects shared by every window: the application name and
// the print settings. They sit below the application and the editor because
// both read them; the application object creates and deletes them.
#pragma once

class wxPageSetupDialogData;
class wxPrintData;
class wxString;

extern wxString* g_appname;
extern wxPrintData* g_printData;
extern wxPageSetupDialogData* g_pageSetupData;
