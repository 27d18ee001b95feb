// Saving as an ordinary user, through the editor and File > Save: files the
// user may not write, cannot read, or may write but not replace. Root may do
// everything and would pass these for the wrong reason, so each case runs in
// a child process that has become "nobody"; the files are set up and checked
// by the test itself.
#include "gui_support.h"
#include "save_support.h"

#include "editor/edit.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

// Each case that has a file starts with these 11 bytes on disk. A normal save must leave them
// followed by the 11 bytes of kTyped, 22 in all, and a refused save must leave just the first 11.
const std::string kOld = "N10 G01 X1\n";
const std::string kTyped = "N20 G02 X2\n";

// Uses lstat, so a symbolic link would be described itself and not followed. On failure the test
// records an error and goes on with a zeroed struct.
struct stat StatOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(0, ::lstat(p.c_str(), &st)) << p;
    return st;
}

// Names directly inside dir, files and folders alike. A set makes the comparison before and after
// a save independent of the order in which the directory is read.
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// What the editor did in the child.
struct Outcome
{
    // Stays false unless the child ran to its end and its report was parsed. The other fields mean
    // nothing before that.
    bool finished = false;
    bool modified = true;
    std::string filePath;
    int fileRequests = 0;
    std::string log;
};

// OfTheUser is handed to nobody and Closed gets mode 0700 under root. ReadOnly is left as root
// created it, so it relies on the umask to deny others writing but let them enter.
enum class Folder { OfTheUser, ReadOnly, Closed };
enum class Owner { User, Root };
enum class Group { Users, Root, Other };
enum class Path { Direct, ThroughLink, HardLinked, InMissingFolder };
// Replaced means a new inode under the same name, InPlace the same inode with new bytes. Refused
// and AskedForName both leave the old bytes and the text still modified.
enum class Expect { Replaced, InPlace, Refused, AskedForName };

struct SaveCase
{
    const char* name;
    Folder folder;
    Owner owner;
    Group group;
    // Set with chmod, so the umask has no say, and expected unchanged after the save.
    mode_t mode;
    Path path;
    // Also makes the typed text 64 KiB, so that the save surely passes the limit.
    bool sizeLimit;
    Expect expect;
    const char* reason;  // in the log when refused
};

class SavePermissionTest : public FrameFixture
{
protected:
    // Loads the file, types, saves with File > Save, all as `nobody`.
    Outcome SaveAsNobody(const Account& nobody, const fs::path& file, bool sizeLimit,
                         const std::string& typed)
    {
        ScopedFileChooser chooser;  // cancels the "Save file" dialog
        std::string text;
        Outcome outcome;
        // The child works on its own copy of the process: the document, the environment variable
        // and the size limit vanish with it, and the next case starts from an untouched window.
        // Only the returned string comes back, so whatever the checks need must be written into
        // it.
        const bool ran = RunAs(nobody, [&] {
            // The user's own cache folder, where a save in place keeps the
            // old bytes when the file's folder cannot take them.
            if (!m_cacheHome.empty())
                setenv("XDG_CACHE_HOME", m_cacheHome.c_str(), 1);
            std::ostringstream out;
            LogCapture log;
            Edit* edit = m_frame->m_edit;
            edit->LoadFile(wxString::FromUTF8(file.string()));
            edit->AppendText(wxString::FromUTF8(typed));
            // Set only after loading and typing, so it bears on the save alone. Lowering the hard
            // limit too cannot be undone by an ordinary user, which is harmless as the child ends
            // here.
            if (sizeLimit) {
                rlimit limit{16 * 1024, 16 * 1024};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(4);
            }
            wxCommandEvent save(wxEVT_MENU, wxID_SAVE);
            m_frame->OnFileSave(save);
            // The report is three fixed lines (modified as 1 or 0, number of dialog requests, file
            // path), then one line per message. The parsing below reads them in this same order.
            out << edit->Modified() << "\n"
                << chooser.requests.size() << "\n"
                << edit->m_filePath.utf8_string() << "\n";
            for (std::string m : log.messages) {
                // A message with a line break would otherwise count as several lines of the
                // report.
                std::replace(m.begin(), m.end(), '\n', ' ');
                out << m << "\n";
            }
            return out.str();
        }, text);
        if (!ran)
            return outcome;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        outcome.modified = line == "1";
        std::getline(in, line);
        outcome.fileRequests = std::stoi(line);
        // An empty path still takes up a line, so the messages after it stay in place.
        std::getline(in, outcome.filePath);
        while (std::getline(in, line))
            outcome.log += line + "\n";
        outcome.finished = true;
        return outcome;
    }

    fs::path m_cacheHome;
};

TEST_F(SavePermissionTest, SavesAsAnOrdinaryUser)
{
    Account nobody;
    const std::string why = FindNobody(nobody);
    if (!why.empty())
        GTEST_SKIP() << why;

    // The InPlace rows are those where a new file could not stand in for the old: the folder takes
    // no new entries, an ordinary user cannot give a file to root or to a group outside his own,
    // or a second name would keep the old bytes. The first Refused rows lie in the user's own
    // folder, where a rename would succeed despite the file's mode, so they show that the file's
    // own permission is respected.
    const SaveCase cases[] = {
        {"own file in own folder", Folder::OfTheUser, Owner::User, Group::Users, 0640, Path::Direct,
         false, Expect::Replaced, ""},
        {"protected file in a folder the user may write", Folder::OfTheUser, Owner::Root,
         Group::Root, 0444, Path::Direct, false, Expect::Refused, "Permission denied"},
        {"someone else's file, not writable for others", Folder::OfTheUser, Owner::Root,
         Group::Root, 0644, Path::Direct, false, Expect::Refused, "Permission denied"},
        {"own file without write permission", Folder::OfTheUser, Owner::User, Group::Users, 0444,
         Path::Direct, false, Expect::Refused, "Permission denied"},
        {"unreadable, then typed", Folder::OfTheUser, Owner::Root, Group::Root, 0000, Path::Direct,
         false, Expect::AskedForName, ""},
        {"in a folder the user may not enter, then typed", Folder::Closed, Owner::Root, Group::Root,
         0644, Path::Direct, false, Expect::AskedForName, ""},
        {"writable file in a read-only folder", Folder::ReadOnly, Owner::User, Group::Users, 0604,
         Path::Direct, false, Expect::InPlace, ""},
        {"someone else's file that all may write", Folder::OfTheUser, Owner::Root, Group::Root,
         0666, Path::Direct, false, Expect::InPlace, ""},
        {"file of a group the user is not in", Folder::OfTheUser, Owner::User, Group::Other, 0664,
         Path::Direct, false, Expect::InPlace, ""},
        {"hard-linked file", Folder::OfTheUser, Owner::User, Group::Users, 0640, Path::HardLinked,
         false, Expect::InPlace, ""},
        {"symbolic link", Folder::OfTheUser, Owner::User, Group::Users, 0640, Path::ThroughLink,
         false, Expect::Replaced, ""},
        {"missing folder", Folder::OfTheUser, Owner::User, Group::Users, 0640,
         Path::InMissingFolder, false, Expect::Refused, "No such file or directory"},
        {"file-size limit", Folder::OfTheUser, Owner::User, Group::Users, 0640, Path::Direct, true,
         Expect::Refused, "File too large"},
        {"file-size limit, in place", Folder::ReadOnly, Owner::User, Group::Users, 0640,
         Path::Direct, true, Expect::Refused, "File too large"},
    };

    TempDir base;
    // The child must be able to pass through this folder to reach the cases inside it.
    ASSERT_EQ(0, chmod(base.path().c_str(), 0755));
    m_cacheHome = base / "cache";
    fs::create_directory(m_cacheHome);
    ASSERT_EQ(0, chown(m_cacheHome.c_str(), nobody.uid, nobody.gid));
    int n = 0;
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = base / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        const uid_t uid = c.owner == Owner::User ? nobody.uid : 0;
        const gid_t gid = c.group == Group::Users ? nobody.gid
                          : c.group == Group::Root ? 0
                                                   : nobody.otherGid;
        const fs::path file = folder / "part.ngc";
        fs::path opened = file;
        if (c.path == Path::InMissingFolder) {
            opened = folder / "nowhere" / "part.ngc";
        } else {
            WriteBytes(file, kOld);
            ASSERT_EQ(0, chown(file.c_str(), uid, gid));
            ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        }
        if (c.path == Path::ThroughLink) {
            // The target is relative, so it resolves within the case's own folder.
            fs::create_symlink("part.ngc", folder / "link.ngc");
            opened = folder / "link.ngc";
        }
        if (c.path == Path::HardLinked)
            fs::create_hard_link(file, folder / "other.ngc");
        if (c.folder == Folder::OfTheUser) {
            ASSERT_EQ(0, chown(folder.c_str(), nobody.uid, nobody.gid));
        }
        if (c.folder == Folder::Closed) {
            ASSERT_EQ(0, chmod(folder.c_str(), 0700));
        }
        // The missing-folder case has no file to look at, and StatOf would record a failure for
        // it.
        const struct stat before = c.path == Path::InMissingFolder ? StatOf(folder) : StatOf(file);
        // Taken after the links are made, so they count as entries that must survive.
        const std::set<std::string> entries = Entries(folder);

        // With the limit the new content is 11 + 65536 = 65547 bytes, well above the 16384
        // allowed.
        const std::string typed = c.sizeLimit ? std::string(64 * 1024, 'X') : kTyped;
        const Outcome out = SaveAsNobody(nobody, opened, c.sizeLimit, typed);
        ASSERT_TRUE(out.finished);

        const bool saved = c.expect == Expect::Replaced || c.expect == Expect::InPlace;
        EXPECT_EQ(!saved, out.modified);
        EXPECT_EQ(entries, Entries(folder)) << "no file may be left behind or go missing";
        if (c.path == Path::InMissingFolder) {
            EXPECT_FALSE(fs::exists(folder / "nowhere"));
        } else {
            const struct stat after = StatOf(file);
            const std::string expected =
                saved ? kOld + typed : kOld;
            // Compared inside EXPECT_TRUE so that a failure prints at most 80 bytes, not the whole
            // 64 KiB text.
            EXPECT_TRUE(ReadBytes(file) == expected) << "file holds: " << ReadBytes(file).substr(0, 80);
            // The mask drops the file type: a regular file's 0100640 becomes 0640.
            EXPECT_EQ(c.mode, after.st_mode & 07777) << std::oct << (after.st_mode & 07777);
            EXPECT_EQ(uid, after.st_uid);
            EXPECT_EQ(gid, after.st_gid);
            // The old file still exists while its replacement is written, so the two cannot share
            // an inode number. For the symbolic link this looks at the file behind it.
            if (c.expect == Expect::Replaced)
                EXPECT_NE(before.st_ino, after.st_ino) << "replaced whole, not written over";
            else
                EXPECT_EQ(before.st_ino, after.st_ino) << "the file itself was kept";
        }
        if (c.path == Path::HardLinked) {
            EXPECT_EQ(kOld + typed, ReadBytes(folder / "other.ngc")) << "both names see the save";
            // Both names must still lead to one file; a replaced name would leave a count of 1.
            EXPECT_EQ(2u, StatOf(file).st_nlink);
        }
        if (c.path == Path::ThroughLink) {
            EXPECT_TRUE(fs::is_symlink(folder / "link.ngc"));
        }

        // Built from the path as it was opened, so in the missing-folder case it names the path
        // inside "nowhere".
        const std::string failure = "can't save file '" + opened.string() + "'";
        if (c.expect == Expect::Refused) {
            EXPECT_NE(std::string::npos, out.log.find(failure + " (" + c.reason + ")")) << out.log;
            EXPECT_EQ(opened.string(), out.filePath);
        } else {
            EXPECT_EQ(std::string::npos, out.log.find("can't save")) << out.log;
        }
        // The failed load leaves the document without a path, so Save has to ask; the chooser
        // cancels, and the typed text stays unsaved.
        if (c.expect == Expect::AskedForName) {
            EXPECT_EQ(1, out.fileRequests) << "Save asks for a name";
            EXPECT_EQ("", out.filePath) << "the unread file is not the document's";
            EXPECT_NE(std::string::npos, out.log.find("can't open file")) << out.log;
        } else {
            EXPECT_EQ(0, out.fileRequests);
        }
    }
}

}  // namespace
