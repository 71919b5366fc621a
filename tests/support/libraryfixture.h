// The fixture of the test classes that drive the serial library through a port folder
// of their own (the library's tests, the simulated board's exchanges): Start() in
// init() gives each test function a fresh, empty folder and fails it on any warning,
// since neither the library nor Qt beneath it may print one; CloseLibrary() and
// DropFolder() in cleanup() put the library back as it starts and remove the folder.
// Header only: the tests that use it link the library themselves.
#pragma once

#include "veldox/veldox.h"

#include "support/testportfolder.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

class LibraryFixture
{
public:
    // The library's read time-out before any TIMEOUTS call.
    static constexpr int kDefaultTimeoutMs = 100;

    // False when no folder could be made.
    bool Start()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_folder = std::make_unique<TestPortFolder>();
        return m_folder->IsValid();
    }

    // The port closed, the default time-out and the stderr line back on.
    static void CloseLibrary()
    {
        CLOSECOM();
        TIMEOUTS(kDefaultTimeoutMs);
        MESSAGES(1);
    }

    void DropFolder() { m_folder.reset(); }

    const TestPortFolder &Folder() const { return *m_folder; }

private:
    std::unique_ptr<TestPortFolder> m_folder;
};
