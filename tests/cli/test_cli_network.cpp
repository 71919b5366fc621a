// quorvel-cli with ports on another machine: link checks a URL's form, ports names
// network ports and connects to none, capture over rfc2217:// and tcp:// (Debian's
// ser2net serving the simulated board on loopback) gives what the board gives
// directly, and a server that is silent, stopped or lost mid-run.
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/deadlines.h"
#include "support/ser2netprocess.h"
#include "support/testrecords.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Every capture of a JSON Lines run, as its values; false (with why) when a line is
// not a whole capture.
bool JsonCaptures(const QByteArray &text, std::vector<QList<int>> &captures, QString &why)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonArray values = document.object().value(QStringLiteral("values")).toArray();
        if (!document.isObject() || values.size() != 501) {
            why = QStringLiteral("not a whole capture: %1").arg(QString::fromLatin1(line.left(80)));
            return false;
        }
        QList<int> capture;
        for (const QJsonValue &value : values)
            capture << value.toInt();
        captures.push_back(capture);
    }
    if (!text.isEmpty() && !text.endsWith('\n')) {
        why = QStringLiteral("the output ends inside a line");
        return false;
    }
    return true;
}

QList<int> Values(const TestRecord &record)
{
    QList<int> values;
    for (const std::uint8_t byte : record.bytes)
        values << byte;
    return values;
}

// Reads a running program's output until what() holds, or the deadline.
bool WaitFor(QProcess &process, QByteArray &out, QByteArray &err, const std::function<bool()> &what, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!what()) {
        if (timer.elapsed() > timeoutMs || process.state() != QProcess::Running)
            return what();
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    return true;
}

} // namespace

class TestCliNetwork : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    std::vector<TestRecord> m_records;
    // A board for each way in, so that no two connections share a device.
    std::unique_ptr<BoardProcess> m_rfcBoard, m_tcpBoard, m_directBoard;
    Ser2netProcess m_ser2net;
    std::unique_ptr<QTemporaryDir> m_folder;  // the port folder of each test function

    QString folder() const { return m_folder->path(); }
    bool link(int port, const QString &target) const
    {
        const QString entry = QStringLiteral("%1/COM%2").arg(folder()).arg(port);
        QFile::remove(entry);
        return QFile::link(target, entry);
    }

    std::unique_ptr<BoardProcess> startBoard(const QString &name)
    {
        return StartRecordsBoard(m_work.filePath(name), m_work.filePath(QStringLiteral("records.bin")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!Ser2netProcess::Program().isEmpty(), "ser2net is not installed (sudo apt install ser2net)");
        QVERIFY(m_work.isValid());
        m_records = TransparencyRecords();
        QVERIFY(WriteRecordsFile(m_work.filePath(QStringLiteral("records.bin")), m_records));
        m_rfcBoard = startBoard(QStringLiteral("rfc"));
        m_tcpBoard = startBoard(QStringLiteral("tcp"));
        m_directBoard = startBoard(QStringLiteral("direct"));
        QVERIFY(m_rfcBoard && m_tcpBoard && m_directBoard);
        // ser2net's side of the RFC 2217 board starts at 9600 baud: only the
        // negotiation gets its samples.
        QVERIFY2(m_ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600n81")},
                                  {Ser2netProcess::Protocol::Tcp, m_tcpBoard->Device(), QStringLiteral("38400n81")}}),
                 qPrintable(m_ser2net.Error()));
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        QVERIFY(link(2, m_ser2net.Url(0)));
        QVERIFY(link(3, m_ser2net.Url(1)));
        QVERIFY(link(5, m_directBoard->Device()));
    }

    void cleanup() { m_folder.reset(); }

    // The same records over RFC 2217, raw TCP and the device itself, two captures a
    // run: every byte value, runs of 255, CR before NUL and LF.
    void sameSamplesAsTheDevice_data()
    {
        QTest::addColumn<int>("channel");
        for (int channel = 1; channel <= 6; ++channel)
            QTest::addRow("%s", m_records[static_cast<std::size_t>(channel - 1)].name) << channel;
    }

    void sameSamplesAsTheDevice()
    {
        QFETCH(int, channel);
        const QList<int> expected = Values(m_records[static_cast<std::size_t>(channel - 1)]);
        for (const char *port : {"COM5", "COM2", "COM3"}) {
            const CliResult result = RunCli({"capture", "--port", port, "--channel", QString::number(channel), "--count",
                                             "2", "--interval", "0", "--format", "jsonl"},
                                            folder());
            QVERIFY2(result.finished && result.exitCode == 0, result.err.constData());
            QVERIFY2(result.err.isEmpty(), result.err.constData());
            std::vector<QList<int>> captures;
            QString why;
            QVERIFY2(JsonCaptures(result.out, captures, why), qPrintable(why));
            QCOMPARE(captures.size(), std::size_t(2));
            for (const QList<int> &capture : captures)
                QVERIFY2(capture == expected, port);
        }
    }

    void linkUrls_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");  // the line on stdout, or the message on stderr
        const QString line = QStringLiteral("COM4: %1/COM4 -> %2: network port, %3 (ports does not connect: that would "
                                            "make the server open the device)\n");
        QTest::newRow("rfc2217, name") << "rfc2217://pi:2217" << 0 << line.arg("%1", "rfc2217://pi:2217", "RFC 2217");
        QTest::newRow("tcp, IPv4") << "tcp://10.98.0.123:4001" << 0 << line.arg("%1", "tcp://10.98.0.123:4001", "raw TCP");
        QTest::newRow("rfc2217, IPv6") << "rfc2217://[::1]:2217" << 0 << line.arg("%1", "rfc2217://[::1]:2217", "RFC 2217");
        const QString bad = QStringLiteral("quorvel-cli: '%1' is not a network port: %2\nUsage: quorvel-cli link COMn DEVICE\n");
        QTest::newRow("no port") << "rfc2217://pi" << 2 << bad.arg("rfc2217://pi", "no port after the host (HOST:PORT)");
        QTest::newRow("port 0") << "tcp://pi:0" << 2 << bad.arg("tcp://pi:0", "'0' is not a port number from 1 to 65535");
        QTest::newRow("other scheme") << "socket://pi:4001" << 2
                                      << bad.arg("socket://pi:4001", "not rfc2217://HOST:PORT nor tcp://HOST:PORT");
        QTest::newRow("bare IPv6") << "tcp://::1:23" << 2 << bad.arg("tcp://::1:23", "an IPv6 address goes in brackets: [::1]");
        QTest::newRow("bad host") << "tcp://lab_pi:23" << 2 << bad.arg("tcp://lab_pi:23", "the host name holds '_'");
    }

    void linkUrls()
    {
        QFETCH(QString, given);
        QFETCH(int, status);
        QFETCH(QString, said);
        const QString entry = folder() + QStringLiteral("/COM4");
        QVERIFY(link(4, QStringLiteral("/dev/ttyS3")));  // what a refused link leaves as it was
        const CliResult result = RunCli({"link", "COM4", given}, folder());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, status);
        if (status == 0) {
            QCOMPARE(QString::fromLocal8Bit(result.out), said.arg(folder()));
            char target[256] = {};
            QVERIFY(::readlink(QFile::encodeName(entry).constData(), target, sizeof target - 1) > 0);
            QCOMPARE(QString::fromLocal8Bit(target), given);
        } else {
            QVERIFY(result.out.isEmpty());
            QCOMPARE(QString::fromLocal8Bit(result.err), said);
            QCOMPARE(QFile::symLinkTarget(entry), QStringLiteral("/dev/ttyS3"));
        }
    }

    void portsConnectsToNone()
    {
        // Servers that would notice a connection.
        QTcpServer rfc, tcp;
        QVERIFY(rfc.listen(QHostAddress::LocalHost, 0));
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        const QString rfcUrl = QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc.serverPort());
        const QString tcpUrl = QStringLiteral("tcp://127.0.0.1:%1").arg(tcp.serverPort());
        QVERIFY(link(2, rfcUrl));
        QVERIFY(link(3, tcpUrl));
        QVERIFY(link(4, QStringLiteral("rfc2217://pi")));

        const CliResult text = RunCli({"ports"}, folder());
        QVERIFY2(text.finished && text.exitCode == 0, text.err.constData());
        const QStringList lines = QString::fromLocal8Bit(text.out).split(u'\n');
        const QString f = folder();
        QCOMPARE(lines.value(1), QStringLiteral("COM2: %1/COM2 -> %2: network port, RFC 2217 (ports does not connect: "
                                                "that would make the server open the device)")
                                     .arg(f, rfcUrl));
        QCOMPARE(lines.value(2), QStringLiteral("COM3: %1/COM3 -> %2: network port, raw TCP (ports does not connect: "
                                                "that would make the server open the device)")
                                     .arg(f, tcpUrl));
        QCOMPARE(lines.value(3), QStringLiteral("COM4: %1/COM4 -> rfc2217://pi: network port, but malformed: no port "
                                                "after the host (HOST:PORT)")
                                     .arg(f));
        QCOMPARE(lines.value(4), QStringLiteral("COM5: %1/COM5 -> %2: ok").arg(f, m_directBoard->Device()));

        const CliResult json = RunCli({"ports", "--json"}, folder());
        QVERIFY2(json.finished && json.exitCode == 0, json.err.constData());
        const QJsonArray ports = QJsonDocument::fromJson(json.out).object().value(QStringLiteral("ports")).toArray();
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("network port"));
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("device")).toString(), rfcUrl);
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("systemPort")).toBool(), false);

        // Neither server was connected to.
        QVERIFY(!rfc.waitForNewConnection(200));
        QVERIFY(!tcp.waitForNewConnection(200));
    }

    void silentServerFailsWithTheReason()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QVERIFY(link(2, QStringLiteral("rfc2217://") + where));
        QElapsedTimer timer;
        timer.start();
        const CliResult result = RunCli({"capture"}, folder());
        qInfo("capture from a silent server ended after %lld ms", static_cast<long long>(timer.elapsed()));
        QVERIFY(result.finished);
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.out.isEmpty());
        QCOMPARE(QString::fromLocal8Bit(result.err),
                 QStringLiteral("quorvel-cli: cannot open COM2 (rfc2217://%1): no RFC 2217 answer from %1\n").arg(where));
    }

    void nothingListening()
    {
        const QString where = QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort());
        QVERIFY(link(2, QStringLiteral("tcp://") + where));
        const CliResult result = RunCli({"capture"}, folder());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(result.err),
                 QStringLiteral("quorvel-cli: cannot open COM2 (tcp://%1): cannot connect to %1: Connection refused\n")
                     .arg(where));
    }

    void stopWhileConnecting()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QVERIFY(link(2, QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort())));
        QProcess cli;
        PrepareCli(cli, {"capture"}, folder());
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        // Once it is connected and waiting for the negotiation's answer.
        QVERIFY(silent.waitForNewConnection(kEventWaitMs));
        QTest::qWait(200);
        ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
        QElapsedTimer ended;
        ended.start();
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        qInfo("ended %lld ms after the stop signal", static_cast<long long>(ended.elapsed()));
        QVERIFY2(ended.elapsed() < 2000, qPrintable(QString::number(ended.elapsed())));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(cli.readAllStandardOutput().isEmpty());
        QVERIFY(cli.readAllStandardError().isEmpty());
    }

    // ser2net killed while a run takes its captures: with --no-reopen the run ends
    // with 1; by default it says so, waits, and goes on once ser2net is back. Only
    // whole captures are written either way.
    void serverLostMidRun_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("--no-reopen") << false;
        QTest::newRow("reopened") << true;
    }

    void serverLostMidRun()
    {
        QFETCH(bool, reopen);
        Ser2netProcess ser2net;
        QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600n81")}}),
                 qPrintable(ser2net.Error()));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(ser2net.Port(0));
        QVERIFY(link(2, ser2net.Url(0)));
        QStringList arguments{"capture", "--channel", "3", "--count", "6", "--interval", "250", "--format", "jsonl"};
        if (!reopen)
            arguments << "--no-reopen";
        QProcess cli;
        PrepareCli(cli, arguments, folder());
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        QByteArray out, err;
        QVERIFY2(WaitFor(cli, out, err, [&] { return out.count('\n') >= 2; }, kEventWaitMs), err.constData());

        ser2net.Kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        const QString lost = QStringLiteral("quorvel-cli: lost COM2: the connection to %1 was closed").arg(where);
        if (reopen) {
            QVERIFY2(WaitFor(cli, out, err, [&] { return err.contains("trying to open it again"); }, kEventWaitMs),
                     err.constData());
            QVERIFY2(ser2net.Restart(), qPrintable(ser2net.Error()));
            QVERIFY(cli.waitForFinished(kEventWaitMs));
        } else {
            QVERIFY(cli.waitForFinished(kEventWaitMs));
            qInfo("ended %lld ms after ser2net was killed", static_cast<long long>(sinceKill.elapsed()));
            QVERIFY2(sinceKill.elapsed() < 10000, qPrintable(QString::number(sinceKill.elapsed())));
        }
        out += cli.readAllStandardOutput();
        err += cli.readAllStandardError();
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), reopen ? 0 : 1);
        const QString said = QString::fromLocal8Bit(err);
        const QString expected = reopen ? QRegularExpression::escape(lost)
                                              + "(; the capture it cut short is left out)?; trying to open it again every "
                                                "0\\.5 s\nquorvel-cli: COM2 is back after \\d+\\.\\d s on "
                                              + QRegularExpression::escape(ser2net.Url(0)) + "; the captures go on\n"
                                        : QRegularExpression::escape(lost) + "(; the capture it cut short is left out)?\n";
        QVERIFY2(QRegularExpression(QStringLiteral("^") + expected + QStringLiteral("$")).match(said).hasMatch(),
                 qPrintable(said));

        std::vector<QList<int>> captures;
        QString why;
        QVERIFY2(JsonCaptures(out, captures, why), qPrintable(why));
        if (reopen)
            QCOMPARE(captures.size(), std::size_t(6));
        else
            QVERIFY(captures.size() >= 2 && captures.size() < 6);
        for (const QList<int> &capture : captures)
            QVERIFY(capture == Values(m_records[2]));
    }

    void flashRefusesANetworkPort()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("avrdude")).isEmpty())
            QSKIP("avrdude is not installed: flash stops before it looks at the port");
        const CliResult result = RunCli({"flash", "--port", "COM2"}, folder());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(result.err),
                 QStringLiteral("quorvel-cli: cannot flash through COM2 (%1): it leads to another machine; flash the board "
                                "on the machine it is plugged into\n")
                     .arg(m_ser2net.Url(0)));
    }
};

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "test_cli_network.moc"
