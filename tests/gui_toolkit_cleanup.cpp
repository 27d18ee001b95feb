// Hands the toolkit back what it holds for the X primary selection before the
// window tests end.
//
// On GTK the styled-text control offers every new selection as the primary
// selection through the clipboard, which owns that text until the selection
// is cleared. Nothing clears it at exit, so the last selection of a run
// stays allocated and the leak checker of the sanitizer build reports it
// against whichever test selected text last. Clearing it here lets the
// toolkit free it the ordinary way, and keeps leaks of our own code visible.
#include <gtest/gtest.h>

#include <wx/clipbrd.h>

namespace {

class PrimarySelectionRelease : public ::testing::Environment
{
public:
    void TearDown() override
    {
        wxTheClipboard->UsePrimarySelection(true);
        wxTheClipboard->Clear();
        wxTheClipboard->UsePrimarySelection(false);
    }
};

// gtest owns the environment and runs TearDown after the last test, while the
// application object still lives.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new PrimarySelectionRelease);

}  // namespace
