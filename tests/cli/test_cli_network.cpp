// quorvel-cli with ports on another machine: link checks a URL's form, ports names
// network ports and connects to none, capture over rfc2217:// and tcp:// (Debian's
// ser2net serving the simulated board on loopback) gives what the board gives
// directly, and a server that is silent, stopped or lost mid-run.
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/deadlines.h"
#include "support/hostileserver.h"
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
#include <optional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Every capture of a JSON Lines run, as its values; false (with why) when a line is
// not a whole capture.
bool JsonCaptures(const QByteArray &text, std::vector<QList<int>> &captures, QString &why)
{
    // Output that ends in a newline splits into a last, empty piece, which is passed over here;
    // the check after the loop sees to it that the newline was there.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonArray values = document.object().value(QStringLiteral("values")).toArray();
        // A line that does not parse gives a null document, whose object and array are empty, so
        // broken JSON and a short capture end in the same refusal. Only the first 80 bytes of the
        // line go into the message.
        if (!document.isObject() || values.size() != 501) {
            why = QStringLiteral("not a whole capture: %1").arg(QString::fromLatin1(line.left(80)));
            return false;
        }
        QList<int> capture;
        for (const QJsonValue &value : values)
            capture << value.toInt();
        captures.push_back(capture);
    }
    // A last line without its newline is refused even if it parses as a whole capture. Empty text
    // passes with no captures, so callers check the count themselves. On a refusal here the
    // captures read so far are already in the list.
    if (!text.isEmpty() && !text.endsWith('\n')) {
        why = QStringLiteral("the output ends inside a line");
        return false;
    }
    return true;
}

// The bytes widened to int, to compare with the numbers read from JSON: the byte 0xFF becomes 255,
// not -1.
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
    // The condition is asked before any reading, so one that already holds returns at once. The
    // output is appended to what the caller passes in, so a condition may count over everything
    // since the program started.
    while (!what()) {
        if (timer.elapsed() > timeoutMs || process.state() != QProcess::Running)
            return what();
        // This call wakes for standard output, the default read channel. The 50 ms limit is what
        // lets a condition on standard error, or the deadline, be looked at again while standard
        // output is quiet.
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    return true;
}

// The most memory a capture may take, whatever a server sends.
constexpr qint64 kMemoryBoundBytes = 300LL * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its shadow and quarantine are no program's memory
#else
constexpr bool kAddressSanitizer = false;
#endif

// A running process's peak resident memory (VmHWM), or nothing once it has gone.
std::optional<qint64> PeakMemory(qint64 pid)
{
    // The kernel makes this file for the process and removes it when the process is reaped. A
    // process that has ended but is not reaped yet still has the file, without its memory lines,
    // and falls through to the empty result.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A line such as "VmHWM:     5120 kB" loses its six-character label and its padding, and its
    // first word, 5120, times 1024 gives 5242880 bytes.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return std::nullopt;
}

// Runs a prepared process to its end or the deadline, its output taken as it comes
// and its peak memory sampled; with a stop after afterMs of what(), SIGINT then.
struct Watched
{
    // Stays false both for a program that did not start and for one still running at the deadline.
    bool finished = false;
    qint64 tookMs = 0;
    // Stays -1 when no SIGINT was sent, which a check for an upper limit lets pass.
    qint64 stopToEndMs = -1;  // from the SIGINT to the end
    // The highest sample taken, so growth after the last sample is not in it; 0 if the program
    // ended before the first one.
    qint64 peakBytes = 0;
    QByteArray out, err;
};

// Starts the process itself, so the caller only prepares it. A process still running at the
// deadline is left running, and the caller has to end it.
Watched Watch(QProcess &process, int timeoutMs, const std::function<bool()> &stopWhen = {})
{
    Watched w;
    QElapsedTimer clock, sinceStop;
    clock.start();
    process.start();
    if (!process.waitForStarted(kEventWaitMs))
        return w;
    // Kept in a variable because QProcess gives 0 as the process number once it has seen the end.
    const qint64 pid = process.processId();
    bool stopped = false;
    // Each turn samples the memory, sends the stop if it is due, and then waits up to 10 ms.
    // Taking the output every turn keeps a full pipe from blocking the program.
    while (process.state() == QProcess::Running && clock.elapsed() < timeoutMs) {
        if (const std::optional<qint64> peak = PeakMemory(pid))
            w.peakBytes = std::max(w.peakBytes, *peak);
        // An empty function is tested for before it is called, and the flag makes sure that the
        // signal goes out once, though the condition stays true afterwards.
        if (stopWhen && !stopped && stopWhen()) {
            QTest::qSleep(300);  // well into the flood
            ::kill(static_cast<pid_t>(pid), SIGINT);
            // Started after the pause and the signal, so the 300 ms count in the whole time but
            // not in the time from the stop to the end.
            sinceStop.start();
            stopped = true;
        }
        // No event loop runs here: it is this wait that lets QProcess notice new output and the
        // end of the program. Without it the state would stay at running until the deadline.
        process.waitForFinished(10);
        w.out += process.readAllStandardOutput();
        w.err += process.readAllStandardError();
    }
    w.finished = process.state() != QProcess::Running;
    w.tookMs = clock.elapsed();
    if (stopped)
        w.stopToEndMs = sinceStop.elapsed();
    // Output that came between the last turn's reading and here.
    w.out += process.readAllStandardOutput();
    w.err += process.readAllStandardError();
    return w;
}

} // namespace

// The boards and one ser2net serve all the test functions, while each function and each data row
// gets a port folder of its own. In it COM2 leads to the RFC 2217 server, COM3 to the raw TCP one
// and COM5 straight to a board; a test that needs another target links the entry anew.
class TestCliNetwork : public QObject
{
    Q_OBJECT

private:
    // Holds the records file and the boards' own paths. As the first member it is destroyed last,
    // after the boards and the server that use it.
    QTemporaryDir m_work;
    // Channel n is the record at index n - 1, so channel 3 is m_records[2].
    std::vector<TestRecord> m_records;
    // A board for each way in, so that no two connections share a device.
    std::unique_ptr<BoardProcess> m_rfcBoard, m_tcpBoard, m_directBoard;
    // Its ports are numbered in the order given to Start(): 0 is RFC 2217, 1 is raw TCP.
    Ser2netProcess m_ser2net;
    std::unique_ptr<QTemporaryDir> m_folder;  // the port folder of each test function

    QString folder() const { return m_folder->path(); }
    // Makes or replaces the entry of a port. The target is stored as plain text and need not
    // exist, which is how a URL can be the target of a symbolic link.
    bool link(int port, const QString &target) const
    {
        const QString entry = QStringLiteral("%1/COM%2").arg(folder()).arg(port);
        // QFile::link does not overwrite, so an entry made by init() has to go first. That there
        // was none is no failure.
        QFile::remove(entry);
        return QFile::link(target, entry);
    }

    // Each board needs a name of its own within the work folder, while all of them are given the
    // same records file, which has to be written before.
    std::unique_ptr<BoardProcess> startBoard(const QString &name)
    {
        return StartRecordsBoard(m_work.filePath(name), m_work.filePath(QStringLiteral("records.bin")));
    }

private slots:
    void initTestCase()
    {
        // A missing ser2net fails the whole run here instead of skipping it.
        QVERIFY2(!Ser2netProcess::Program().isEmpty(), "ser2net is not installed (sudo apt install ser2net)");
        QVERIFY(m_work.isValid());
        // The records are written before the first board starts, since startBoard() hands over the
        // path of that file.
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

    // Runs before each data row too. COM1, COM4 and COM6 get no entry here.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        QVERIFY(link(2, m_ser2net.Url(0)));
        QVERIFY(link(3, m_ser2net.Url(1)));
        QVERIFY(link(5, m_directBoard->Device()));
    }

    // Destroying the folder deletes the links in it, not what they lead to.
    void cleanup() { m_folder.reset(); }

    // The same records over RFC 2217, raw TCP and the device itself, two captures a
    // run: every byte value, runs of 255, CR before NUL and LF.
    void sameSamplesAsTheDevice_data()
    {
        QTest::addColumn<int>("channel");
        // The rows run from channel 1 to 6 and are named after the records, at indexes 0 to 5.
        for (int channel = 1; channel <= 6; ++channel)
            QTest::addRow("%s", m_records[static_cast<std::size_t>(channel - 1)].name) << channel;
    }

    // The board reached directly comes first: if that run already differs, the network is not the
    // cause.
    void sameSamplesAsTheDevice()
    {
        QFETCH(int, channel);
        const QList<int> expected = Values(m_records[static_cast<std::size_t>(channel - 1)]);
        for (const char *port : {"COM5", "COM2", "COM3"}) {
            // With no interval the second capture follows the first at once, so bytes left over
            // from the first would show as a difference in the second.
            const CliResult result = RunCli({"capture", "--port", port, "--channel", QString::number(channel), "--count",
                                             "2", "--interval", "0", "--format", "jsonl"},
                                            folder());
            QVERIFY2(result.finished && result.exitCode == 0, result.err.constData());
            // The exit code alone would let a warning pass; the run has to be silent on standard
            // error as well.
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
        // A refused form ends with status 2 and the usage line, and both places are filled in
        // right here, as the message does not name the folder.
        const QString bad = QStringLiteral("quorvel-cli: '%1' is not a network port: %2\nUsage: quorvel-cli link COMn DEVICE\n");
        QTest::newRow("no port") << "rfc2217://pi" << 2 << bad.arg("rfc2217://pi", "no port after the host (HOST:PORT)");
        QTest::newRow("port 0") << "tcp://pi:0" << 2 << bad.arg("tcp://pi:0", "'0' is not a port number from 1 to 65535");
        QTest::newRow("other scheme") << "socket://pi:4001" << 2
                                      << bad.arg("socket://pi:4001", "not rfc2217://HOST:PORT nor tcp://HOST:PORT");
        // Without brackets the text is ambiguous: "::1:23" is itself a valid IPv6 address, so the
        // 23 cannot be told from a port.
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
            // Here the remaining %1 of the expected line gets the folder of this row.
            QCOMPARE(QString::fromLocal8Bit(result.out), said.arg(folder()));
            // Read with readlink because Qt would take a target without a leading slash as
            // relative to the folder and return a path instead of the URL. The call adds no
            // terminator, so one byte of the zeroed buffer is held back from it.
            char target[256] = {};
            QVERIFY(::readlink(QFile::encodeName(entry).constData(), target, sizeof target - 1) > 0);
            QCOMPARE(QString::fromLocal8Bit(target), given);
        } else {
            // A refusal writes nothing to standard output, and the entry made above still has its
            // old target.
            QVERIFY(result.out.isEmpty());
            QCOMPARE(QString::fromLocal8Bit(result.err), said);
            QCOMPARE(QFile::symLinkTarget(entry), QStringLiteral("/dev/ttyS3"));
        }
    }

    void portsConnectsToNone()
    {
        // Servers that would notice a connection.
        QTcpServer rfc, tcp;
        // Port 0 lets the system pick a free one. The kernel completes connections to a listening
        // socket by itself, so one made during the runs below would still be waiting when the test
        // looks for it at the end.
        QVERIFY(rfc.listen(QHostAddress::LocalHost, 0));
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        const QString rfcUrl = QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc.serverPort());
        const QString tcpUrl = QStringLiteral("tcp://127.0.0.1:%1").arg(tcp.serverPort());
        // These replace the entries for COM2 and COM3 made by init(); COM5 still leads to the
        // board, as the one port expected to be ok.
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
        // Index 1 is COM2, as in the text output.
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("network port"));
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("device")).toString(), rfcUrl);
        QCOMPARE(ports.at(1).toObject().value(QStringLiteral("systemPort")).toBool(), false);

        // Neither server was connected to.
        QVERIFY(!rfc.waitForNewConnection(200));
        QVERIFY(!tcp.waitForNewConnection(200));
    }

    void silentServerFailsWithTheReason()
    {
        // It listens but answers nothing: the connection is made by the kernel, and the program
        // waits for a reply that does not come.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QVERIFY(link(2, QStringLiteral("rfc2217://") + where));
        QElapsedTimer timer;
        // Measures the whole run of the program, its start and end included; 15 s is the upper
        // limit, not the expected time.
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
        // Nobody listens on this port, so the connection is refused straight away and the reason
        // is the system's text, not a missing answer.
        const QString where = QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort());
        QVERIFY(link(2, QStringLiteral("tcp://") + where));
        const CliResult result = RunCli({"capture"}, folder());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(result.err),
                 QStringLiteral("quorvel-cli: cannot open COM2 (tcp://%1): cannot connect to %1: Connection refused\n")
                     .arg(where));
    }

    // The program is started by hand here, as it has to be signalled in the middle of its run.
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
        // The connection is seen before the program has gone on to wait for an answer; this pause
        // gives it the time.
        QTest::qWait(200);
        ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
        QElapsedTimer ended;
        ended.start();
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        qInfo("ended %lld ms after the stop signal", static_cast<long long>(ended.elapsed()));
        // The negotiation has 3 s, of which about 2.8 s are left when the signal comes. An end
        // within 2 s therefore shows that the signal cut the wait short.
        QVERIFY2(ended.elapsed() < 2000, qPrintable(QString::number(ended.elapsed())));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        // A stop that was asked for is no failure: the status is 0 and nothing is said on either
        // output.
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
        // A server of this test's own, so that killing it leaves m_ser2net running for the other
        // tests. It serves the same board, and COM2 is linked to it instead of to the shared
        // server.
        Ser2netProcess ser2net;
        QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, m_rfcBoard->Device(), QStringLiteral("9600n81")}}),
                 qPrintable(ser2net.Error()));
        const QString where = QStringLiteral("127.0.0.1:%1").arg(ser2net.Port(0));
        QVERIFY(link(2, ser2net.Url(0)));
        // Six captures at intervals of 250 ms take over a second, so a kill after the second one
        // falls well before the sixth.
        QStringList arguments{"capture", "--channel", "3", "--count", "6", "--interval", "250", "--format", "jsonl"};
        if (!reopen)
            arguments << "--no-reopen";
        QProcess cli;
        PrepareCli(cli, arguments, folder());
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        // Both collect the output from the start to the end of the program, over the waits and the
        // last reading, and are checked as a whole.
        QByteArray out, err;
        QVERIFY2(WaitFor(cli, out, err, [&] { return out.count('\n') >= 2; }, kEventWaitMs), err.constData());

        ser2net.Kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        const QString lost = QStringLiteral("quorvel-cli: lost COM2: the connection to %1 was closed").arg(where);
        if (reopen) {
            // The server is restarted once the program has said that it is trying again, so the
            // loss has surely been noticed. The entry still holds the old URL, so the server has
            // to come back on the same port.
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
        // The addresses are escaped because their dots would match any character. The part about a
        // cut capture is optional: the kill may fall inside a capture or between two.
        const QString expected = reopen ? QRegularExpression::escape(lost)
                                              + "(; the capture it cut short is left out)?; trying to open it again every "
                                                "0\\.5 s\nquorvel-cli: COM2 is back after \\d+\\.\\d s on "
                                              + QRegularExpression::escape(ser2net.Url(0)) + "; the captures go on\n"
                                        : QRegularExpression::escape(lost) + "(; the capture it cut short is left out)?\n";
        // Anchored at both ends, so a further message or a repeated one fails the test.
        QVERIFY2(QRegularExpression(QStringLiteral("^") + expected + QStringLiteral("$")).match(said).hasMatch(),
                 qPrintable(said));

        std::vector<QList<int>> captures;
        QString why;
        QVERIFY2(JsonCaptures(out, captures, why), qPrintable(why));
        // With the reopening, a capture that was cut short does not count towards the six. Without
        // it there are at least the two seen before the kill, and fewer than six.
        if (reopen)
            QCOMPARE(captures.size(), std::size_t(6));
        else
            QVERIFY(captures.size() >= 2 && captures.size() < 6);
        for (const QList<int> &capture : captures)
            QVERIFY(capture == Values(m_records[2]));
    }

    // Servers that flood without end, before the negotiation or after it: a capture
    // keeps its memory bounded, ends within the time-outs (connecting, the 3 s of the
    // negotiation, the capture's reads) with the reason, and a SIGINT ends it at once.
    void hostileServers_data()
    {
        // The three values of a script are, in order, whether the server completes the negotiation
        // first, what it floods with, and whether it reads what is sent to it.
        QTest::addColumn<HostileServer::Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");  // a pattern for stderr; %1 is the server's HOST:PORT
        using Flood = HostileServer::Flood;
        // A pattern, hence the escaped parentheses. The server's address is not known yet, so "%1"
        // is put back in both of its places and only the reason is filled in.
        const QString refused = QStringLiteral("quorvel-cli: cannot open COM2 \\(rfc2217://%1\\): %1 %2\n");
        QTest::newRow("unknown answers while opening")
            << HostileServer::Script{false, Flood::UnknownAnswers, true} << 1
            << refused.arg("%1", "sent more than 64 option answers while opening");
        QTest::newRow("option storm while opening") << HostileServer::Script{false, Flood::OptionStorm, true} << 1
                                                    << refused.arg("%1", "sent more than 64 option requests while opening");
        QTest::newRow("option storm while opening, not reading")
            << HostileServer::Script{false, Flood::OptionStorm, false} << 1
            << refused.arg("%1", "sent more than 64 option requests while opening");
        // No-ops add nothing to the counts of option answers and requests, so this run ends at the
        // negotiation's time-out, with the message that a silent server gets.
        QTest::newRow("no-ops while opening")
            << HostileServer::Script{false, Flood::NoOps, true} << 1
            << QStringLiteral("quorvel-cli: cannot open COM2 \\(rfc2217://%1\\): no RFC 2217 answer from %1\n");
        // Once the line is set, a flood with no data is a board that does not answer:
        // the capture comes back empty after its reads' time.
        QTest::newRow("unknown answers after the negotiation")
            << HostileServer::Script{true, Flood::UnknownAnswers, true} << 0 << QString();
        QTest::newRow("option storm after the negotiation")
            << HostileServer::Script{true, Flood::OptionStorm, true} << 0 << QString();
        // The same flood as in the row before, but here what is sent to the server piles up
        // unread, until more than 64 KiB are waiting and the run ends with 1.
        QTest::newRow("option storm after the negotiation, not reading")
            << HostileServer::Script{true, Flood::OptionStorm, false} << 1
            << QStringLiteral("quorvel-cli: lost COM2: %1 does not read what is sent to it \\(more than 64 KiB waiting\\)"
                              "(; the capture it cut short is left out)?\n");
        QTest::newRow("no-ops after the negotiation") << HostileServer::Script{true, Flood::NoOps, true} << 0 << QString();
        // Its data is taken, and the run says once that a capture may begin with older
        // bytes, though the program's own lines from the library are off.
        QTest::newRow("no purge answered after the negotiation")
            << HostileServer::Script{true, Flood::Samples, true} << 0
            << QStringLiteral("veldox: %1 does not answer every purge: from now on its data is taken without waiting "
                              "for the answer, and a capture may begin with bytes from before its start\n");
    }

    void hostileServers()
    {
        QFETCH(HostileServer::Script, script);
        QFETCH(int, status);
        QFETCH(QString, said);
        // Without the sanitizer, an allocation past the bound fails the run outright.
        const QStringList bounded = kAddressSanitizer
            ? QStringList()
            : QStringList{QStringLiteral("prlimit"), QStringLiteral("--data=%1").arg(kMemoryBoundBytes), QStringLiteral("--")};
        const QStringList arguments{"capture", "--no-reopen", "--format", "jsonl"};
        // Interrupted, or to end with a failure, it captures until stopped.
        const QStringList endless = arguments + QStringList{"--count", "0", "--interval", "0"};

        // Each script is played twice, first to the program's own end and then with a SIGINT
        // during the flood.
        for (const bool interrupted : {false, true}) {
            // A new server each time, so that nothing of the first run's connection or flood
            // carries over to the second.
            HostileServer server(script);
            QVERIFY(server.Listening());
            QVERIFY(link(2, QStringLiteral("rfc2217://") + server.Where()));
            QProcess cli;
            // A run that the server's doing must end captures until it does.
            PrepareCli(cli, interrupted || status != 0 ? endless : arguments, folder(), bounded);
            // The server outlives the call, so the condition may hold a reference to it. If the
            // program is refused before the flood is seen, no signal is sent.
            const Watched run = Watch(cli, kEventWaitMs, interrupted ? std::function<bool()>([&] { return server.Flooding(); })
                                                                 : std::function<bool()>());
            // Called before the checks, since a failed check leaves the function at once and would
            // leave a program that overran its deadline running.
            EndCli(cli);
            qInfo("%s: ended after %lld ms%s, peak memory %lld MiB", interrupted ? "SIGINT" : "to its end",
                  static_cast<long long>(run.tookMs),
                  run.stopToEndMs >= 0 ? qPrintable(QStringLiteral(", %1 ms after the SIGINT").arg(run.stopToEndMs)) : "",
                  static_cast<long long>(run.peakBytes >> 20));
            QVERIFY2(run.finished, run.err.constData());
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            if (!kAddressSanitizer)
                QVERIFY2(run.peakBytes < kMemoryBoundBytes, qPrintable(QString::number(run.peakBytes)));
            if (interrupted) {
                // Ended before the stop came (a refused open), or within a second of it.
                QVERIFY2(run.stopToEndMs < 2000, qPrintable(QString::number(run.stopToEndMs)));
                // Where the run would fail by itself, either the failure or the signal may come
                // first, so the exit code is checked just for the rows that end with 0.
                if (status == 0)
                    QCOMPARE(cli.exitCode(), 0);
                continue;
            }
            // Connecting takes no time on loopback: the negotiation's 3 s, or the
            // capture's reads (1 s), and the program's start and end.
            QVERIFY2(run.tookMs < 15000, qPrintable(QString::number(run.tookMs)));
            QCOMPARE(cli.exitCode(), status);
            // An empty expectation becomes the pattern "^$", so those runs must say nothing at all
            // on standard error.
            const QString pattern = said.isEmpty() ? QString() : said.arg(QRegularExpression::escape(server.Where()));
            QVERIFY2(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$"))
                         .match(QString::fromLocal8Bit(run.err))
                         .hasMatch(),
                     run.err.constData());
            if (status == 0) {
                std::vector<QList<int>> captures;
                QString why;
                QVERIFY2(JsonCaptures(run.out, captures, why), qPrintable(why));
                // Without a count one capture is taken, and under a flood it still has to be a
                // whole one.
                QCOMPARE(captures.size(), std::size_t(1));
            }
        }
    }

    // COM2 is the network entry made by init(); the message has to name its URL and say where to
    // flash instead.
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

// Runs with a QCoreApplication and so needs no display. The class is declared in this source file,
// so the moc output is included after it.
QTEST_GUILESS_MAIN(TestCliNetwork)
#include "test_cli_network.moc"
