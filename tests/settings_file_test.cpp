// Where veldo.cfg is read and written: the program folder's file where the
// user may write that folder, the user's own file where not (a copy
// installed for everyone), and how that file is started.
#include "app/settings_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Open to the user the checks below may run as.
struct ScratchDir : TempDir
{
    ScratchDir() : TempDir("veldo-settings")
    {
        fs::permissions(path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    }
};

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms)
{
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::perms kShared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
const fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

}  // namespace

TEST(SettingsFile, ConfigurationHomeFromTheEnvironment)
{
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    const std::string own = std::string(pw->pw_dir) == "/" ? "" : pw->pw_dir;
    struct Case
    {
        std::optional<std::string> xdg, home;
        std::string expected;
    } cases[] = {
        {"/srv/cfg", "/home/anna", "/srv/cfg"},
        {"/srv/cfg//", "/home/anna", "/srv/cfg"},
        {std::nullopt, "/home/anna", "/home/anna/.config"},
        {std::nullopt, "/home/anna/", "/home/anna/.config"},
        {"", "/home/anna", "/home/anna/.config"},
        // A relative setting names no place: it is ignored, not taken from
        // the folder the program was started in.
        {"cfg", "/home/anna", "/home/anna/.config"},
        {std::nullopt, "anna", own + "/.config"},
        {std::nullopt, std::nullopt, own + "/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("XDG_CONFIG_HOME=" + c.xdg.value_or("(unset)") + " HOME=" + c.home.value_or("(unset)"));
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(c.expected, UserConfigHome());
    }
}

// The choice as an ordinary user makes it: in a child that becomes "nobody"
// when the tests run as root, who may write every folder.
TEST(SettingsFile, ProgramFolderOrTheUsersOwnFile)
{
    ScratchDir scratch;
    const fs::path root = scratch.path();
    const fs::path writable = root / "own-prefix";
    const fs::path installed = root / "installed";
    const fs::path locked = root / "locked";
    const fs::path bare = root / "bare";
    fs::create_directories(writable);
    fs::permissions(writable, fs::perms::all);
    WriteFile(writable / "veldo.cfg", "ip_address=127.0.0.9\n", fs::perms::all);
    for (const fs::path& dir : {installed, locked, bare}) {
        fs::create_directories(dir);
    }
    WriteFile(installed / "veldo.cfg", "ip_address=127.0.0.9\n", kShared);
    // A shared file the user may not read is no start for the user's own.
    WriteFile(locked / "veldo.cfg", "ip_address=127.0.0.9\n", fs::perms::owner_read);
    for (const fs::path& dir : {installed, locked, bare})
        fs::permissions(dir, kReadOnlyFolder);

    struct Case
    {
        fs::path appDir;
        std::string path, seed;
        bool perUser;
    } cases[] = {
        {writable, (writable / "veldo.cfg").string(), "", false},
        {installed, "/home/anna/.config/veldo/veldo.cfg", (installed / "veldo.cfg").string(), true},
        {locked, "/home/anna/.config/veldo/veldo.cfg", "", true},
        {bare, "/home/anna/.config/veldo/veldo.cfg", "", true},
    };

    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        close(out[0]);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                setuid(nobody->pw_uid) != 0)
                _exit(3);
        }
        setenv("HOME", "/home/anna", 1);
        unsetenv("XDG_CONFIG_HOME");
        std::string answers;
        for (const Case& c : cases) {
            const SettingsFile file = SettingsFileFor(c.appDir.string());
            answers += file.path + "|" + file.seed + "|" + (file.perUser ? "user" : "shared") + "\n";
        }
        if (write(out[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
            _exit(4);
        _exit(0);
    }
    close(out[1]);
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        answers.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed, status " << status;

    std::istringstream lines(answers);
    for (const Case& c : cases) {
        SCOPED_TRACE("program folder " + c.appDir.filename().string());
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(c.path + "|" + c.seed + "|" + (c.perUser ? "user" : "shared"), line);
    }
}

TEST(SettingsFile, TheUsersFileStartsFromTheSharedOne)
{
    ScratchDir scratch;
    const fs::path shared = scratch.path() / "veldo.cfg";
    WriteFile(shared, "ip_address=127.0.0.9\n", kShared);
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home / ".config");
    fs::permissions(home / ".config", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    SettingsFile file = ChooseSettingsFile(scratch.path().string(), false, (home / ".config").string());
    ASSERT_TRUE(file.perUser);
    ASSERT_EQ(shared.string(), file.seed);

    PrepareSettingsFile(file);
    const fs::path own = home / ".config/veldo/veldo.cfg";
    EXPECT_EQ("ip_address=127.0.0.9\n", ReadFile(own));
    // Only the folder made for the settings is closed to others, not the
    // configuration home that was there before.
    EXPECT_EQ(fs::perms::owner_all, fs::status(own.parent_path()).permissions() & fs::perms::all);
    EXPECT_EQ(fs::perms::others_read,
              fs::status(home / ".config").permissions() & fs::perms::others_read);
    EXPECT_EQ(fs::perms::none, fs::status(own).permissions() &
                                   (fs::perms::group_all | fs::perms::others_all));

    // Once the user has settings of their own, the shared file no longer
    // touches them.
    WriteFile(own, "ip_address=127.0.0.5\n", fs::perms::owner_read | fs::perms::owner_write);
    PrepareSettingsFile(file);
    EXPECT_EQ("ip_address=127.0.0.5\n", ReadFile(own));

    // Without a shared file the folders are still made, a whole missing
    // configuration home included, so that the first write has a place.
    const fs::path fresh = scratch.path() / "fresh/cfg";
    file = ChooseSettingsFile((scratch.path() / "nothing").string(), false, fresh.string());
    ASSERT_TRUE(file.perUser);
    file.seed.clear();  // as SettingsFileFor leaves it where there is no shared file
    PrepareSettingsFile(file);
    EXPECT_TRUE(fs::is_directory(fresh / "veldo"));
    EXPECT_FALSE(fs::exists(fresh / "veldo/veldo.cfg"));
    EXPECT_EQ(fs::perms::owner_all, fs::status(scratch.path() / "fresh").permissions() & fs::perms::all);
}
