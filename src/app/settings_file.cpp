#include "app/settings_file.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

SettingsFile ChooseSettingsFile(const std::string& appDir, bool appDirWritable,
                                const std::string& configHome)
{
    SettingsFile file;
    file.path = appDir + "/veldo.cfg";
    // With no configuration home there is nowhere else to go; the write then
    // fails where it always failed, and says so.
    if (appDirWritable || configHome.empty())
        return file;
    file.seed = file.path;
    file.path = (configHome == "/" ? std::string() : configHome) + "/veldo/veldo.cfg";
    file.perUser = true;
    return file;
}

std::string UserConfigHome()
{
    // A relative XDG_CONFIG_HOME is to be ignored, not taken from whatever
    // folder the program happens to be started in.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(xdg))
        return WithoutTrailingSlashes(xdg);
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home)) {
        const passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!IsAbsolute(home))
        return std::string();
    const std::string base = WithoutTrailingSlashes(home);
    return (base == "/" ? std::string() : base) + "/.config";
}

SettingsFile SettingsFileFor(const std::string& appDir)
{
    // The settings are written to a temporary file in the same folder that
    // then takes veldo.cfg's place, so it is the folder that must be
    // writable, not the file. access() answers for this process's user, and
    // says no on a read-only file system too.
    const bool writable = access(appDir.c_str(), W_OK | X_OK) == 0;
    SettingsFile file = ChooseSettingsFile(appDir, writable, writable ? std::string() : UserConfigHome());
    // A shared file this user may not read would only bring an error box.
    if (!file.seed.empty() && access(file.seed.c_str(), R_OK) != 0)
        file.seed.clear();
    return file;
}

void PrepareSettingsFile(const SettingsFile& file)
{
    if (!file.perUser)
        return;
    std::error_code error;
    const fs::path path(file.path);
    // The settings name the user's programs and the shop's controller: the
    // folders made for them are the user's alone, as the desktop's rules for
    // configuration folders ask.
    std::vector<fs::path> missing;
    for (fs::path f = path.parent_path(); !f.empty() && !fs::exists(f, error); f = f.parent_path()) {
        missing.push_back(f);
        if (f == f.root_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        mkdir(it->c_str(), 0700);
    if (!file.seed.empty() && !fs::exists(path, error) &&
        fs::copy_file(file.seed, path, error))
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
}
