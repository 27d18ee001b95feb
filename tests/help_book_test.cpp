// The help book that Help > Help... opens: it must load in the toolkit's help
// controller, and every contents entry, index entry and link between its
// pages must lead to a page (and a place on it) that is really there.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdata.h>

#include <regex>
#include <set>
#include <string>

namespace {

const wxString kBook = HELP_BOOK_PATH;

wxString HelpDir()
{
    return wxPathOnly(kBook);
}

std::string ReadText(const wxString& path)
{
    wxFFile file(path, "rb");
    std::string text;
    if (file.IsOpened()) {
        wxString content;
        file.ReadAll(&content, wxConvUTF8);
        text = content.utf8_str().data();
    }
    return text;
}

// The book records its base path as a URL ("file:/...") or a plain path,
// depending on how it was added; either way a local file name comes out.
wxString LocalPath(const wxString& location)
{
    if (location.StartsWith("file:"))
        return wxFileSystem::URLToFileName(location).GetFullPath();
    return location;
}

// Checks that "page.html#anchor" names a file of the book and, with an
// anchor, that the page has a place of that name. Returns what is wrong, or
// an empty string.
std::string CheckTarget(const wxString& dir, const wxString& target, const wxString& fromPage)
{
    wxString page = target.BeforeFirst('#');
    const wxString anchor = target.Contains("#") ? target.AfterFirst('#') : wxString();
    if (page.empty())
        page = fromPage;
    const wxString path = dir + "/" + page;
    if (!wxFileExists(path))
        return "no page " + std::string(page.utf8_str());
    if (!anchor.empty()) {
        const std::string text = ReadText(path);
        const std::string mark = "name=\"" + std::string(anchor.utf8_str()) + "\"";
        if (text.find(mark) == std::string::npos)
            return "no place \"" + std::string(anchor.utf8_str()) + "\" on " +
                   std::string(page.utf8_str());
    }
    return std::string();
}

wxArrayString HtmlPages()
{
    wxArrayString pages;
    wxDir::GetAllFiles(HelpDir(), &pages, "*.html", wxDIR_FILES);
    for (auto& page : pages)
        page = wxFileName(page).GetFullName();
    return pages;
}

}  // namespace

// The controller the program uses accepts the book, takes its title and
// start page, and reads a contents tree and an index from it.
TEST(HelpBook, LoadsIntoTheHelpController)
{
    ASSERT_TRUE(wxFileExists(kBook)) << kBook;
    wxHtmlHelpController controller(wxHF_DEFAULT_STYLE);
    ASSERT_TRUE(controller.AddBook(wxFileName(kBook), false));

    const wxHtmlHelpData* data = controller.GetHelpData();
    ASSERT_EQ(data->GetBookRecArray().GetCount(), 1u);
    const wxHtmlBookRecord& book = data->GetBookRecArray()[0];
    EXPECT_EQ(book.GetTitle(), "VELDO Help");
    EXPECT_EQ(book.GetStart(), "index.html");
    EXPECT_FALSE(data->GetContentsArray().empty());
    EXPECT_FALSE(data->GetIndexArray().empty());
}

// Every contents and index entry opens an existing page at an existing
// place, and every page of the book is reachable from the contents.
TEST(HelpBook, ContentsAndIndexNameExistingPages)
{
    wxHtmlHelpData data;
    ASSERT_TRUE(data.AddBook(kBook));
    ASSERT_EQ(data.GetBookRecArray().GetCount(), 1u);
    const wxString dir = LocalPath(data.GetBookRecArray()[0].GetBasePath());
    ASSERT_TRUE(wxDirExists(dir)) << dir;
    EXPECT_EQ(wxFileName::DirName(dir).GetFullPath(), wxFileName::DirName(HelpDir()).GetFullPath());

    std::set<wxString> pagesInContents;
    const wxHtmlHelpDataItems& contents = data.GetContentsArray();
    for (size_t i = 0; i < contents.GetCount(); ++i) {
        const wxHtmlHelpDataItem& item = contents[i];
        SCOPED_TRACE("contents entry \"" + std::string(item.name.utf8_str()) + "\"");
        EXPECT_FALSE(item.name.empty());
        EXPECT_EQ(CheckTarget(dir, item.page, wxString()), "");
        // A full path proves the page name is one the viewer can open too.
        EXPECT_TRUE(wxFileExists(LocalPath(item.GetFullPath()).BeforeFirst('#')))
            << item.GetFullPath();
        pagesInContents.insert(item.page.BeforeFirst('#'));
    }
    const wxHtmlHelpDataItems& index = data.GetIndexArray();
    for (size_t i = 0; i < index.GetCount(); ++i) {
        const wxHtmlHelpDataItem& item = index[i];
        SCOPED_TRACE("index entry \"" + std::string(item.name.utf8_str()) + "\"");
        EXPECT_FALSE(item.name.empty());
        EXPECT_EQ(CheckTarget(dir, item.page, wxString()), "");
    }

    const wxArrayString pages = HtmlPages();
    ASSERT_FALSE(pages.empty());
    for (const auto& page : pages)
        EXPECT_EQ(pagesInContents.count(page), 1u) << page << " is not in the contents";
}

// Links from page to page ("More", "Next", cross references) are what a
// reader follows most; a renamed page or place must not leave one dangling.
TEST(HelpBook, LinksBetweenPagesResolve)
{
    const std::regex href("href=\"([^\"]*)\"", std::regex::icase);
    const wxArrayString pages = HtmlPages();
    ASSERT_FALSE(pages.empty());
    int links = 0;
    for (const auto& page : pages) {
        const std::string text = ReadText(HelpDir() + "/" + page);
        ASSERT_FALSE(text.empty()) << page;
        for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
            const wxString target = wxString::FromUTF8((*it)[1].str());
            if (target.StartsWith("http:") || target.StartsWith("https:") ||
                target.StartsWith("mailto:"))
                continue;
            ++links;
            EXPECT_EQ(CheckTarget(HelpDir(), target, page), "")
                << "link \"" << target << "\" on " << page;
        }
    }
    EXPECT_GT(links, 0);
}
