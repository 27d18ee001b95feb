// The program's version, as --version and the About dialog show it. The
// Debian changelog and the AppStream release name the same number.
#pragma once

#define VELDO_VERSION "0.1"
