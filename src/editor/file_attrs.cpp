/*
 * Makes the extended attributes of one open file match those of another, working on descriptors.
 * CarryAttributes lists the names on both, removes from the new file those the old one lacks, then
 * copies the values across. It stops at the first failure and undoes nothing, so after false the
 * new file may hold part of the old one's attributes.
 */
#include "editor/file_attrs.h"

#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The names of a file's extended attributes (its access lists among them);
// none on a file system that has none.
bool ListAttributes(int fd, std::vector<std::string>& names)
{
    names.clear();
    for (;;)
    {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        if (size == 0)
            return true;
        std::string all(static_cast<size_t>(size), '\0');
        const ssize_t n = ::flistxattr(fd, &all[0], all.size());
        if (n < 0)
        {
            if (errno == ERANGE)
                continue;  // one was added meanwhile
            return false;
        }
        // The names lie one after another, each ended by a zero byte: "user.a", zero, "user.b",
        // zero gives two.
        for (size_t at = 0; at < static_cast<size_t>(n);)
        {
            const size_t end = all.find('\0', at);
            const size_t stop = end == std::string::npos ? static_cast<size_t>(n) : end;
            if (stop > at)
                names.push_back(all.substr(at, stop - at));
            at = stop + 1;
        }
        return true;
    }
}

// The length comes from the call, as a value may hold zero bytes itself. One that grew between the
// two calls gives ERANGE and is measured again.
bool GetAttribute(int fd, const std::string& name, std::string& value)
{
    for (;;)
    {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t n = ::fgetxattr(fd, name.c_str(), size ? &value[0] : nullptr, value.size());
        if (n < 0)
        {
            if (errno == ERANGE)
                continue;
            return false;
        }
        value.resize(static_cast<size_t>(n));
        return true;
    }
}

} // namespace

bool CarryAttributes(int from, int to)
{
    std::vector<std::string> oldNames, newNames;
    if (!ListAttributes(from, oldNames) || !ListAttributes(to, newNames))
        return false;
    for (const std::string& name : newNames)
    {
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    // With flags of 0, fsetxattr creates the attribute or replaces the value already there.
    for (const std::string& name : oldNames)
    {
        std::string value;
        if (!GetAttribute(from, name, value) ||
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}
