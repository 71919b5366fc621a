// Lock files planted by a test under a device's lock names, in the real lock folders
// (for the test's own pseudo-terminals only) or a folder of its own, removed again
// when the test ends.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/stat.h>
#include <vector>

class TestPty;

class PlantedLock
{
public:
    explicit PlantedLock(const QString &path) : m_path(path) {}
    ~PlantedLock();
    PlantedLock(const PlantedLock &) = delete;
    PlantedLock &operator=(const PlantedLock &) = delete;

    QString Path() const { return m_path; }

    // Plants the lock in one of these forms; false when it cannot be made (or
    // something is at its path already):
    //   "file:CONTENT" a regular file with CONTENT, "fifo", "folder",
    //   "link:TARGET" a symbolic link to TARGET.
    bool Plant(const QString &form, const QByteArray &content = {});
    // True while what was planted is there, untouched: same inode, kind and content.
    bool Untouched() const;
    // Whether anything is at the path.
    bool Exists() const;

private:
    QString m_path;
    bool m_planted = false;
    struct stat m_info {};
    QByteArray m_content;
};

// The forms a lock file's content takes, for a process number.
QByteArray UucpLock(qint64 pid);     // HDB: ten places, newline
QByteArray MinicomLock(qint64 pid, const QByteArray &program = "minicom");  // "pid minicom user"
QByteArray QtLock(qint64 pid, const QByteArray &program);  // number, program, host
QByteArray BinaryLock(qint64 pid);   // the number's four bytes

// A process number that was just freed: a child that has ended.
qint64 EndedProcess();

// Pseudo-terminals of the test's own, made until one is found that no lock file of
// any form names yet in the system's lock folders (other programs may have left
// some). The last of ptys is the one to use; null when none was found.
TestPty *UnlockedPty(std::vector<std::unique_ptr<TestPty>> &ptys);

// The lock files in the system's lock folders that name process pid: what a run of
// ours left behind. A run killed outright (SIGKILL) leaves its locks; a test that
// kills one removes them with RemoveLocksOf, so that no later row on a terminal of
// the same number finds them.
QStringList LocksOf(qint64 pid);
void RemoveLocksOf(qint64 pid);
