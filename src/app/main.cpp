#include "app/veldo.h"

wxIMPLEMENT_APP(App);
