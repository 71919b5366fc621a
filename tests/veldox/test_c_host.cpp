// The serial library in a host that is not a Qt program: a plain C program loads it
// by path and captures from the simulated board. The records must be the board's,
// and the library must print nothing: no complaint from Qt about the thread it is
// used on, no report of a failure that did not happen.
#include "boards/simulated/signals.h"
#include "support/boardprocess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString recordLine(int channel, std::uint32_t answer)
{
    const quorvel::boards::simulated::Samples samples = quorvel::boards::simulated::ChannelRecord(channel, answer);
    QStringList values;
    for (const std::uint8_t v : samples)
        values << QString::number(v);
    return values.join(QLatin1Char(' '));
}

} // namespace

class TestCHost : public QObject
{
    Q_OBJECT

private slots:
    void capturesQuietly()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        BoardProcess board(folder.path());
        QVERIFY2(board.Start({"--fast"}), qPrintable(board.ErrorOutput()));

        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELDOX_PORTS"), folder.path());
        host.setProcessEnvironment(environment);
        // Ch4's noise is new with every answer, so it shows that each capture is a fresh one.
        host.start(QStringLiteral(QUORVEL_C_HOST_PATH), {QStringLiteral(QUORVEL_VELDOX_PATH), "6", "4", "1"});
        QVERIFY(host.waitForFinished(kEventWaitMs));
        const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
        const QByteArray err = host.readAllStandardError();

        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QVERIFY2(host.exitCode() == 0, qPrintable(out.left(200)));
        QCOMPARE(err, QByteArray());
        const QStringList expected{recordLine(6, 0), recordLine(4, 0), recordLine(1, 0),
                                   recordLine(6, 1), recordLine(4, 1), recordLine(1, 1)};
        QCOMPARE(Lines(out.toLocal8Bit()), expected);
    }
};

QTEST_GUILESS_MAIN(TestCHost)
#include "test_c_host.moc"
