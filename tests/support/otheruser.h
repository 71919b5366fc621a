// What a test does as someone else than the user it runs as. Root may read, open and
// remove anything, so what an ordinary user meets (a folder closed to them, a lock
// file of another user, a device of a group they are not in) is shown by running a
// program as the user nobody; making device nodes and mounting need root itself.
//
// Run as root, as CI runs the suite, a test does all of it. Run as an ordinary user,
// a row that needs root says so and skips; rows about what that user meets run as
// that user where they can.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Empty when this process is root; otherwise the reason a row that needs root skips.
QString NeedsRoot();

// The command that runs a program as the unprivileged user nobody, with no group but
// the given one (the program and its arguments follow it), or empty with the reason
// when this process cannot do that. The program runs from a copy in a folder nobody
// can reach, with this build's serial library beside it: the build tree itself may lie
// in a folder only its owner may enter (a clone in /root, or made by mktemp -d).
QStringList AsNobody(QString &reason, const QString &group = {});

struct NobodyRowRun
{
    bool passed = false;
    QByteArray output;  // the child's, for the failure message
};

// Runs the current test function's current row again, in this test program run as
// nobody (AsNobody), with the given environment, and says whether it passed there.
// For a row about what an ordinary user meets, when the test itself runs as root.
NobodyRowRun RunRowAsNobody(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
