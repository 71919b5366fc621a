// Catches what the process writes to file descriptor 2 while it is alive, so tests can
// check the library's one-line reports (and that nothing else gets printed).
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Restores stderr and returns everything written meanwhile. Further calls return the same.
    QByteArray Finish();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    bool m_finished = false;
    QByteArray m_text;
};
