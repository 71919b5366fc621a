// The serial library takes only its own network module: a copy of the library in a
// folder of the test's own, beside a module of the right name from another build,
// refuses it with one line when a port leads over the network, and goes on.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>

#include <dlfcn.h>

namespace {

using OpenCom = std::int16_t (*)(const char *);
using LastError = std::int32_t (*)(char *, std::int32_t);

} // namespace

class TestVeldoxModule : public QObject
{
    Q_OBJECT

private slots:
    void foreignModulesAreRefused_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("why");  // after "network ports need MODULE: "
        QTest::newRow("another build") << QStringLiteral(QUORVEL_FOREIGN_MODULE)
                                       << QStringLiteral("it is the network module of another build (quorvel 0.0.1, "
                                                         "another build), not of this library (%1)")
                                              .arg(QStringLiteral(VELDOX_NETWORK_IDENTITY));
        // The factory's name with another signature, and no identity: called, it
        // would crash the program.
        QTest::newRow("no identity") << QStringLiteral(QUORVEL_ANONYMOUS_MODULE)
                                     << QStringLiteral("it is not this library's network module (it tells no identity)");
    }

    void foreignModulesAreRefused()
    {
        QFETCH(QString, module);
        QFETCH(QString, why);
        QTemporaryDir folder, ports;
        QVERIFY(folder.isValid() && ports.isValid());
        const QString library = folder.filePath(QStringLiteral(QUORVEL_VELDOX_SONAME));
        const QString beside = folder.filePath(QStringLiteral("libveldox-network.so"));
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_VELDOX_LIBRARY_PATH), library));
        QVERIFY(QFile::copy(module, beside));
        QVERIFY(QFile::link(QStringLiteral("rfc2217://127.0.0.1:9"), ports.filePath(QStringLiteral("COM2"))));
        qputenv("VELDOX_PORTS", QFile::encodeName(ports.path()));

        // A copy of its own (this test does not link the library), never unloaded.
        void *handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, ::dlerror());
        const auto open = reinterpret_cast<OpenCom>(::dlsym(handle, "OPENCOM"));
        const auto lastError = reinterpret_cast<LastError>(::dlsym(handle, "LASTERROR"));
        QVERIFY(open && lastError);
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCOMPARE(open("COM2:38400,N,8,1"), std::int16_t(0));
            QByteArray text(lastError(nullptr, 0) + 1, '\0');
            lastError(text.data(), static_cast<std::int32_t>(text.size()));
            text.chop(1);
            QCOMPARE(QString::fromUtf8(text), QStringLiteral("network ports need %1: %2").arg(beside, why));
        }
    }
};

QTEST_GUILESS_MAIN(TestVeldoxModule)
#include "test_veldox_module.moc"
