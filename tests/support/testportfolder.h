// A port folder of the test's own: a fresh temporary folder that $VELDOX_PORTS names
// for as long as it lives, so the library and the boards look up COMn there. Made in
// a test's init() and dropped in its cleanup(), it gives every test function an empty
// folder and leaves nothing behind.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestPortFolder
{
public:
    TestPortFolder();
    ~TestPortFolder();
    TestPortFolder(const TestPortFolder &) = delete;
    TestPortFolder &operator=(const TestPortFolder &) = delete;

    bool IsValid() const { return m_folder.isValid(); }
    QString Path() const { return m_folder.path(); }
    // The entry COMn, whether it exists or not.
    QString Entry(int port) const;
    // Makes COMn a symbolic link to target.
    bool Link(int port, const QString &target) const;

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
    bool m_hadPrevious;
};
