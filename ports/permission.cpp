/*
 * Turns a device's owner, group and mode into the words that follow a "permission denied" message.
 * The path overload stats the device and hands the result to the other, which sets the groups this
 * process holds now against those the group database gives the user. The two can differ within one
 * login, and that difference picks the phrase.
 */
#include "ports/permission.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quorvel::ports {

namespace {

QString UserName()
{
    const passwd *user = ::getpwuid(::getuid());
    // The name is copied at once, since the entry sits in storage a later lookup may overwrite; a
    // user without an entry is shown by number.
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());
}

QString GroupName(gid_t group)
{
    const struct group *entry = ::getgrgid(group);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

QString OwnerName(uid_t owner)
{
    const passwd *user = ::getpwuid(owner);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(owner);
}

// This process has the group now.
bool SessionHasGroup(gid_t group)
{
    // Tested apart because getgroups() need not list the effective group.
    if (::getegid() == group || ::getgid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    // A failed second call gives -1, so the loop is skipped and the answer is false.
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

// The user is a member of the group in the group database (and so gets it at the
// next login).
bool UserInGroup(gid_t group)
{
    const passwd *user = ::getpwuid(::getuid());
    if (!user)
        return false;
    if (user->pw_gid == group)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When 64 places are too few, the call fails but leaves the needed number in count: for 70
    // groups the vector grows to 70 and the second call fits.
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

} // namespace

QString PermissionAdvice(const struct stat &info)
{
    const QString group = GroupName(info.st_gid);
    // Reading and writing are both needed: 0660 passes, 0640 does not. Group 0 is left out, so
    // joining it is never advised.
    const bool groupMayUse = (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP) && info.st_gid != 0;
    if (groupMayUse && !SessionHasGroup(info.st_gid)) {
        if (UserInGroup(info.st_gid))
            return QStringLiteral(": you are in the %1 group, but this login started before you joined it; log in again").arg(group);
        return QStringLiteral(": join the %1 group (sudo usermod -aG %1 %2), then log in again").arg(group, UserName());
    }
    // The mask drops the file type: a character device's 020600 is shown as 0600.
    return QStringLiteral(" (owner %1, group %2, mode %3)")
        .arg(OwnerName(info.st_uid), group)
        .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

QString PermissionAdvice(const QString &device)
{
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    return PermissionAdvice(info);
}

} // namespace quorvel::ports
