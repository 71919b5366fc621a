// Runs a board program for a test, in the test's own port folder: quorvel-board, or
// another program that reports its links the same way (quorvel-avr-board).
#pragma once

#include "support/deadlines.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class BoardProcess
{
public:
    // folder is the port folder the board links into (passed as VELDOX_PORTS).
    explicit BoardProcess(const QString &folder);
    BoardProcess(const QString &folder, const QString &program);
    ~BoardProcess();
    BoardProcess(const BoardProcess &) = delete;
    BoardProcess &operator=(const BoardProcess &) = delete;

    // Starts the board and waits for its first link; false when it did not come up.
    bool Start(const QStringList &arguments = {});
    // Waits for the board to report its next link and returns the device linked, or
    // an empty string when none was reported within timeoutMs.
    QString WaitForLink(int timeoutMs = kEventWaitMs);
    // Ends the board with SIGTERM and waits for it; its exit code, or -1 if it crashed.
    int Stop();
    // Ends the board with SIGKILL, as a crash would: it removes nothing behind it.
    void Kill();

    // The device of the latest link, and the folder the board said it linked it in.
    QString Device() const { return m_device; }
    QString LinkedFolder() const { return m_linkedFolder; }
    QString ErrorOutput();

private:
    QString m_folder;
    QString m_program;
    QProcess m_process;
    QString m_device;
    QString m_linkedFolder;
};

// The lines (without line ends) found in text.
QStringList Lines(const QByteArray &text);
