/*
 * Walks a process's descriptor folder in /proc and hands each entry's name and stat result to a
 * callback that can stop the walk.
 */
#include "platform/openfiles.h"

#include <dirent.h>
#include <string>

namespace quorvel::platform {

bool ForEachOpenFile(long pid, const std::function<bool(const char *name, const struct stat &info)> &each)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *entries = ::opendir(folder.c_str());
    if (!entries)
        return false;
    const int folderFd = ::dirfd(entries);
    while (const dirent *entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        // Flags of 0 make fstatat follow the link, so info describes the open file rather than the
        // link.
        if (::fstatat(folderFd, entry->d_name, &info, 0) == 0 && !each(entry->d_name, info))
            break;
    }
    ::closedir(entries);
    return true;
}

} // namespace quorvel::platform
