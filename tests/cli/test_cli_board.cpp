// quorvel-cli capture against the simulated board over the real serial library: the
// records, the channel byte, the cadence, the spectrum bit for bit, JSON Lines, and
// an interrupted endless run.
#include "boards/simulated/signals.h"
#include "display/spectrum/spectrum.h"
#include "ports/lockfile.h"
#include "support/boardprocess.h"
#include "support/clirun.h"
#include "support/deadlines.h"
#include "support/otheruser.h"
#include "support/testpty.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

quorvel::acquisition::Record Expected(int channel, std::uint32_t answer)
{
    quorvel::acquisition::Record r{};
    const quorvel::boards::simulated::Samples s = quorvel::boards::simulated::ChannelRecord(channel, answer);
    for (int i = 0; i < quorvel::protocol::kRecordLength; ++i)
        r[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    return r;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct CsvRow
{
    long long capture = 0;
    double time = 0;
    int channel = 0;
    QByteArray mode;
    int slot = -1;
    double value = 0;
};

// Parses the CSV output; false (with why) when any line is not a whole row.
bool ParseCsv(const QByteArray &text, std::vector<CsvRow> &rows, QString &why)
{
    if (!text.endsWith('\n')) {
        why = "the output does not end with a line end";
        return false;
    }
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    if (lines.isEmpty() || lines.first() != "capture,time,channel,mode,slot,value") {
        why = "no header line";
        return false;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(',');
        bool ok[4] = {};
        CsvRow row;
        if (f.size() == 6) {
            row.capture = f[0].toLongLong(&ok[0]);
            row.time = f[1].toDouble(&ok[1]);
            row.channel = f[2].toInt(&ok[2]);
            row.mode = f[3];
            row.slot = f[4].toInt(&ok[3]);
            char *end = nullptr;
            row.value = std::strtod(f[5].constData(), &end);
            if (end == f[5].constData() || *end != '\0')
                ok[3] = false;
        }
        if (f.size() != 6 || !ok[0] || !ok[1] || !ok[2] || !ok[3]) {
            why = QString("line %1 is not a row: %2").arg(i + 1).arg(QString::fromLatin1(lines[i]));
            return false;
        }
        rows.push_back(row);
    }
    return true;
}

// Every capture in text (CSV or JSON Lines) as its values (501 samples, or 500
// magnitudes from slot 1); false (with why) when the text is not whole captures.
bool Captures(const QByteArray &text, const QString &format, bool spectrum, std::vector<std::vector<double>> &captures,
              QString &why)
{
    const int first = spectrum ? 1 : 0;
    if (format == "csv") {
        std::vector<CsvRow> rows;
        if (!ParseCsv(text, rows, why))
            return false;
        for (const CsvRow &row : rows) {
            if (row.slot == first)
                captures.emplace_back();
            if (captures.empty() || row.capture != static_cast<long long>(captures.size())
                || row.slot != first + static_cast<int>(captures.back().size())) {
                why = QString("row of capture %1 slot %2 out of order").arg(row.capture).arg(row.slot);
                return false;
            }
            captures.back().push_back(row.value);
        }
    } else {
        if (!text.isEmpty() && !text.endsWith('\n')) {
            why = "the output does not end with a line end";
            return false;
        }
        for (const QByteArray &line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value("capture").toInt() != static_cast<int>(captures.size()) + 1) {
                why = "not a capture in order: " + QString::fromLatin1(line.left(60));
                return false;
            }
            captures.emplace_back();
            for (const QJsonValue &v : object.value("values").toArray())
                captures.back().push_back(v.toDouble());
        }
    }
    for (const std::vector<double> &capture : captures)
        if (capture.size() != static_cast<std::size_t>(501 - first)) {
            why = QString("a capture of %1 values").arg(capture.size());
            return false;
        }
    return true;
}

// The bytes waiting in a pipe, and what it holds at most.
int Queued(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// The board in a port folder of its own, logging what it receives.
struct Bench
{
    QTemporaryDir folder;
    QString log = folder.filePath(".board.log");
    BoardProcess board{folder.path()};

    bool start(const QStringList &options = {}) { return board.Start(QStringList{"--log", log} + options); }
    // The board's receive times (microseconds) and bytes.
    QList<QPair<qint64, int>> received()
    {
        QList<QPair<qint64, int>> list;
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> f = line.split(' ');
                if (f.size() == 2)
                    list.append({f[0].toLongLong(), f[1].toInt()});
            }
        return list;
    }
};

} // namespace

class TestCliBoard : public QObject
{
    Q_OBJECT

private slots:
    void threeCapturesOfTheRamp()
    {
        Bench bench;
        QVERIFY(bench.start());
        const CliResult result = RunCli({"capture", "--count", "3", "--interval", "300"}, bench.folder.path());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QByteArray());  // no progress line when stderr is no terminal
        std::vector<CsvRow> rows;
        QString why;
        QVERIFY2(ParseCsv(result.out, rows, why), qPrintable(why));
        QCOMPARE(static_cast<int>(rows.size()), 3 * 501);
        std::vector<double> starts;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CsvRow &row = rows[i];
            QCOMPARE(row.capture, static_cast<long long>(i / 501 + 1));
            QCOMPARE(row.slot, static_cast<int>(i % 501));
            QCOMPARE(row.channel, 6);
            QCOMPARE(row.mode, QByteArray("time"));
            QCOMPARE(row.value, double(row.slot % 256));
            if (row.slot == 0)
                starts.push_back(row.time);
            else
                QCOMPARE(row.time, starts.back());
        }
        QCOMPARE(starts.front(), 0.0);
        const QList<QPair<qint64, int>> received = bench.received();
        QCOMPARE(received.size(), 3);
        for (int i = 1; i < 3; ++i) {
            const double gap = starts[static_cast<std::size_t>(i)] - starts[static_cast<std::size_t>(i - 1)];
            const double boardGap = (received[i].first - received[i - 1].first) / 1e6;
            qInfo("start %d: %.6f s after the previous one, %.6f s at the board", i + 1, gap, boardGap);
            QVERIFY2(gap > 0.29 && gap < 0.45, qPrintable(QString::number(gap)));
            QVERIFY2(boardGap > 0.25 && boardGap < 0.45, qPrintable(QString::number(boardGap)));
        }
    }

    void channelByte_data()
    {
        QTest::addColumn<int>("channel");
        for (int channel = 1; channel <= 6; ++channel)
            QTest::addRow("Ch%d", channel) << channel;
    }
    void channelByte()
    {
        QFETCH(int, channel);
        Bench bench;
        QVERIFY(bench.start());
        const CliResult result = RunCli({"capture", "--channel", QString::number(channel)}, bench.folder.path());
        QCOMPARE(result.exitCode, 0);
        const QList<QPair<qint64, int>> received = bench.received();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].second, channel);
        std::vector<CsvRow> rows;
        QString why;
        QVERIFY2(ParseCsv(result.out, rows, why), qPrintable(why));
        QCOMPARE(static_cast<int>(rows.size()), 501);
        const quorvel::acquisition::Record expected = Expected(channel, 0);
        for (const CsvRow &row : rows) {
            QCOMPARE(row.channel, channel);
            QCOMPARE(row.value, expected[static_cast<std::size_t>(row.slot)]);
        }
    }

    void spectrumBitForBit_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("format");
        QTest::newRow("Ch1 csv") << 1 << "csv";
        QTest::newRow("Ch4 csv (noise)") << 4 << "csv";
        QTest::newRow("Ch5 jsonl") << 5 << "jsonl";
        QTest::newRow("Ch6 jsonl") << 6 << "jsonl";
    }
    void spectrumBitForBit()
    {
        QFETCH(int, channel);
        QFETCH(QString, format);
        Bench bench;
        QVERIFY(bench.start());
        const CliResult result = RunCli({"capture", "--spectrum", "--channel", QString::number(channel), "--format", format},
                                        bench.folder.path());
        QCOMPARE(result.exitCode, 0);
        quorvel::acquisition::Record expected = Expected(channel, 0), work{};
        quorvel::display::spectrum::ComputeSpectrum(expected, work);

        std::vector<double> values;
        if (format == "csv") {
            std::vector<CsvRow> rows;
            QString why;
            QVERIFY2(ParseCsv(result.out, rows, why), qPrintable(why));
            for (const CsvRow &row : rows) {
                QCOMPARE(row.mode, QByteArray("spectrum"));
                QCOMPARE(row.slot, static_cast<int>(values.size()) + 1);
                values.push_back(row.value);
            }
        } else {
            const QJsonObject object = QJsonDocument::fromJson(result.out).object();
            QCOMPARE(object.value("mode").toString(), QString("spectrum"));
            for (const QJsonValue &v : object.value("values").toArray())
                values.push_back(v.toDouble());
        }
        QCOMPARE(static_cast<int>(values.size()), 500);
        for (int k = 1; k <= 500; ++k)
            QVERIFY2(SameBits(values[static_cast<std::size_t>(k - 1)], expected[static_cast<std::size_t>(k)]),
                     qPrintable(QString("point %1: %2 written, %3 computed")
                                    .arg(k)
                                    .arg(values[static_cast<std::size_t>(k - 1)], 0, 'g', 17)
                                    .arg(expected[static_cast<std::size_t>(k)], 0, 'g', 17)));
    }

    void jsonLines()
    {
        Bench bench;
        QVERIFY(bench.start());
        const CliResult result =
            RunCli({"capture", "--count", "2", "--interval", "0", "--format", "jsonl", "--channel", "2"}, bench.folder.path());
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.endsWith('\n'));
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(lines[i], &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
            const QJsonObject object = document.object();
            QCOMPARE(object.keys(), QStringList({"capture", "channel", "mode", "port", "time", "values"}));
            QCOMPARE(object.value("capture").toInt(), i + 1);
            QCOMPARE(object.value("port").toString(), QString("COM2"));
            QCOMPARE(object.value("channel").toInt(), 2);
            QCOMPARE(object.value("mode").toString(), QString("time"));
            QVERIFY(object.value("time").isDouble());
            const QJsonArray values = object.value("values").toArray();
            QCOMPARE(values.size(), 501);
            const quorvel::acquisition::Record expected = Expected(2, static_cast<std::uint32_t>(i));
            for (int slot = 0; slot <= 500; ++slot)
                QCOMPARE(values[slot].toDouble(), expected[static_cast<std::size_t>(slot)]);
        }
        QVERIFY(lines[0].startsWith("{\"capture\":1,\"time\":0.0,\"port\":\"COM2\",\"channel\":2,\"mode\":\"time\",\"values\":[240,"));
    }

    // An endless run ended by a signal: whole captures only, status 0, the port let go.
    void interruptedRun_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("toFile");
        QTest::newRow("SIGINT, csv, stdout") << int(SIGINT) << "csv" << false;
        QTest::newRow("SIGINT, jsonl, file") << int(SIGINT) << "jsonl" << true;
        QTest::newRow("SIGTERM, csv, file") << int(SIGTERM) << "csv" << true;
        QTest::newRow("SIGTERM, jsonl, stdout") << int(SIGTERM) << "jsonl" << false;
    }
    void interruptedRun()
    {
        QFETCH(int, signal);
        QFETCH(QString, format);
        QFETCH(bool, toFile);
        Bench bench;
        QVERIFY(bench.start());
        const QString file = bench.folder.filePath("out." + format);
        QStringList arguments{"capture", "--count", "0", "--interval", "250", "--format", format};
        if (toFile)
            arguments << "--output" << file;
        QProcess cli;
        PrepareCli(cli, arguments, bench.folder.path());
        const auto end = qScopeGuard([&] { EndCli(cli); });
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        // After a while: two captures asked for, the third one maybe under way.
        QTRY_VERIFY_WITH_TIMEOUT(bench.received().size() >= 2, kEventWaitMs);
        QTest::qWait(150);
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QVERIFY(cli.waitForFinished(3000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardError(), QByteArray());

        QByteArray text = cli.readAllStandardOutput();
        if (toFile) {
            QCOMPARE(text, QByteArray());
            QFile written(file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            text = written.readAll();
        }
        const int asked = static_cast<int>(bench.received().size());
        QVERIFY(asked >= 2);
        QVERIFY(text.endsWith('\n'));
        int captures = 0;
        if (format == "csv") {
            std::vector<CsvRow> rows;
            QString why;
            QVERIFY2(ParseCsv(text, rows, why), qPrintable(why));
            QCOMPARE(static_cast<int>(rows.size()) % 501, 0);
            captures = static_cast<int>(rows.size()) / 501;
            for (std::size_t i = 0; i < rows.size(); ++i)
                QCOMPARE(rows[i].value, double(rows[i].slot % 256));
        } else {
            for (const QByteArray &line : text.trimmed().split('\n')) {
                const QJsonDocument document = QJsonDocument::fromJson(line);
                QVERIFY2(document.isObject(), line.left(80).constData());
                QCOMPARE(document.object().value("values").toArray().size(), 501);
                QCOMPARE(document.object().value("capture").toInt(), ++captures);
            }
        }
        // Every capture the board was asked for was written, and none started after.
        QCOMPARE(captures, asked);
        // The port was closed properly: no lock file of the run is left behind (one
        // would read as stale now that the run has ended; a running program alongside
        // may still hold the lock of a terminal that had this number a moment ago).
        const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder(bench.board.Device());
        QVERIFY2(holder.lockFile.isEmpty() || holder.state == quorvel::ports::LockHolder::State::Held,
                 qPrintable(holder.lockFile));
    }

    // A capture killed outright, at any moment, leaves the board's port as a serial
    // adapter's last close does: Qt's exclusive mode goes with it, and the next
    // capture by an ordinary user works. Root may open a port held exclusive, so as
    // root the captures run as nobody, on a terminal open to all as a user's own is.
    void killedOutright_data()
    {
        QTest::addColumn<QStringList>("boardOptions");
        QTest::addColumn<int>("requests");  // kill once the board has had this many
        QTest::addColumn<int>("afterMs");   // and this much longer
        QTest::newRow("at once") << QStringList() << 0 << 0;
        QTest::newRow("while starting") << QStringList() << 0 << 40;
        QTest::newRow("at the first request") << QStringList() << 1 << 0;
        QTest::newRow("between captures") << QStringList() << 2 << 150;
        QTest::newRow("in the middle of an answer") << QStringList{"--byte-gap", "4"} << 1 << 300;
    }

    void killedOutright()
    {
        QFETCH(QStringList, boardOptions);
        QFETCH(int, requests);
        QFETCH(int, afterMs);
        QStringList prefix;
        if (NeedsRoot().isEmpty()) {
            QString why;
            prefix = AsNobody(why);
            QVERIFY2(!prefix.isEmpty(), qPrintable(why));
        }
        Bench bench;
        QVERIFY(QFile::setPermissions(bench.folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                               | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(bench.start(boardOptions));
        const QByteArray device = QFile::encodeName(bench.board.Device());
        if (!prefix.isEmpty())
            QCOMPARE(::chmod(device.constData(), 0666), 0);

        for (int round = 0; round < 2; ++round) {
            const int seen = static_cast<int>(bench.received().size());
            QProcess cli;
            PrepareCli(cli, {"capture", "--count", "0", "--interval", "250"}, bench.folder.path(), prefix);
            const auto end = qScopeGuard([&] { EndCli(cli); });
            cli.start();
            QVERIFY(cli.waitForStarted(kEventWaitMs));
            QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(bench.received().size()) >= seen + requests, kEventWaitMs);
            QTest::qWait(afterMs);
            QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), SIGKILL), 0);
            QVERIFY(cli.waitForFinished(kEventWaitMs));
            QCOMPARE(cli.exitStatus(), QProcess::CrashExit);

            // The next capture, as the same user, gets a whole record.
            const CliResult next = RunCli({"capture", "--count", "1", "--format", "jsonl"}, bench.folder.path(), prefix);
            QVERIFY2(next.finished && next.exitCode == 0, next.err.constData());
            std::vector<std::vector<double>> captures;
            QString why;
            QVERIFY2(Captures(next.out, "jsonl", false, captures, why), qPrintable(why));
            QCOMPARE(captures.size(), std::size_t(1));
        }
    }

    // A reader that stops reading (a pipe into head) ends the run quietly.
    void readerGoesAway()
    {
        Bench bench;
        QVERIFY(bench.start());
        QProcess shell;
        PrepareCli(shell, {}, bench.folder.path(), {"bash", "-c",
                   "\"$0\" capture --count 0 --interval 100 | head -c 100 >/dev/null; echo \"${PIPESTATUS[0]}\""});
        const auto end = qScopeGuard([&] { EndCli(shell); });
        shell.start();
        QVERIFY(shell.waitForFinished(kEventWaitMs));
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("0\n"));
        QCOMPARE(shell.readAllStandardError(), QByteArray());
        const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder(bench.board.Device());
        QVERIFY2(holder.lockFile.isEmpty() || holder.state == quorvel::ports::LockHolder::State::Held,
                 qPrintable(holder.lockFile));
    }

    // The board unplugged during a run and plugged back (it hangs up in the middle of
    // its first answer, and links a fresh terminal under the same name later): the
    // run says so, leaves out the capture that was cut, and either opens COM2 again
    // and takes its captures, or (--no-reopen, or a stop while the board is away)
    // ends with 1. A board that only stays silent keeps the port and gives -1s.
    void boardUnplugged_data()
    {
        QTest::addColumn<QStringList>("boardOptions");
        QTest::addColumn<QStringList>("cliOptions");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("stopAfterLossMs");  // -1: no stop signal
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("captures");
        QTest::addColumn<QString>("err");
        const QString lost = "^quorvel-cli: lost COM2: [^\n;]+; the capture it cut short is left out";
        const QString trying = "; trying to open it again every 0\\.5 s\n";
        // The board comes back on a fresh terminal, which may have the old one's number.
        const QString back = "quorvel-cli: COM2 is back after \\d+\\.\\d s on /dev/pts/\\d+"
                             "(, another device than before \\(/dev/pts/\\d+\\))?; the captures go on\n$";
        const QStringList unplug{"--hangup-after", "100", "--reconnect-ms", "900"};
        QTest::newRow("back, csv") << unplug << QStringList{"--count", "3", "--interval", "200"} << "csv" << -1 << 0 << 3
                                   << lost + trying + back;
        QTest::newRow("back, jsonl, spectrum") << unplug << QStringList{"--count", "2", "--interval", "0", "--spectrum"} << "jsonl" << -1 << 0
                                               << 2 << lost + trying + back;
        QTest::newRow("--no-reopen") << unplug << QStringList{"--count", "3", "--no-reopen"} << "csv" << -1 << 1 << 0 << lost + "\n$";
        QTest::newRow("stopped while away") << QStringList{"--hangup-after", "100", "--reconnect-ms", "20000"} << QStringList{"--count", "0"}
                                            << "jsonl" << 700 << 1 << 0 << lost + trying + "quorvel-cli: stopped while COM2 was gone\n$";
        // While the board is away its entry COM1 is missing, and COM1 would fall back
        // to the system port /dev/ttyS0: that must not be opened in its place (where
        // it opens, the run would go on with its -1s at once).
        const QString lost1 = QString(lost).replace("COM2", "COM1"), back1 = QString(back).replace("COM2", "COM1");
        QTest::newRow("back, COM1, not its system port") << QStringList{"--port", "COM1"} + unplug
                                                         << QStringList{"--port", "COM1", "--count", "2", "--interval", "0"} << "csv" << -1
                                                         << 0 << 2 << lost1 + trying + back1;
        QTest::newRow("silent board") << QStringList{"--silent"} << QStringList{"--count", "2", "--interval", "0"} << "csv" << -1 << 0 << 2
                                      << "^$";
    }
    void boardUnplugged()
    {
        QFETCH(QStringList, boardOptions);
        QFETCH(QStringList, cliOptions);
        QFETCH(QString, format);
        QFETCH(int, stopAfterLossMs);
        QFETCH(int, status);
        QFETCH(int, captures);
        QFETCH(QString, err);
        Bench bench;
        QVERIFY(bench.start(boardOptions));
        const QString device = bench.board.Device();
        QProcess cli;
        PrepareCli(cli, QStringList{"capture", "--channel", "6", "--format", format} + cliOptions, bench.folder.path());
        const auto end = qScopeGuard([&] { EndCli(cli); });
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        const qint64 cliPid = cli.processId();
        if (stopAfterLossMs >= 0) {
            QDeadlineTimer deadline(kEventWaitMs);
            QByteArray said;
            while (!said.contains("trying to open it again") && !deadline.hasExpired() && cli.state() == QProcess::Running) {
                cli.waitForReadyRead(100);
                said += cli.readAllStandardError();
            }
            QVERIFY2(said.contains("trying to open it again"), said.constData());
            QTest::qWait(stopAfterLossMs);
            ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
            QElapsedTimer ended;
            ended.start();
            QVERIFY(cli.waitForFinished(3000));
            qInfo("ended %lld ms after the stop signal, with the board away", static_cast<long long>(ended.elapsed()));
            const QByteArray all = said + cli.readAllStandardError();
            QVERIFY2(QRegularExpression(err).match(QString::fromLocal8Bit(all)).hasMatch(), all.constData());
        } else {
            QVERIFY(cli.waitForFinished(kEventWaitMs));
            const QString said = QString::fromLocal8Bit(cli.readAllStandardError());
            QVERIFY2(QRegularExpression(err).match(said).hasMatch(), qPrintable(said));
        }
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), status);

        std::vector<std::vector<double>> written;
        QString why;
        const bool spectrum = cliOptions.contains("--spectrum");
        QVERIFY2(Captures(cli.readAllStandardOutput(), format, spectrum, written, why), qPrintable(why));
        QCOMPARE(static_cast<int>(written.size()), captures);
        quorvel::acquisition::Record expected = Expected(6, 0);
        if (boardOptions.contains("--silent"))
            expected.fill(-1);
        quorvel::acquisition::Record work{};
        if (spectrum)
            quorvel::display::spectrum::ComputeSpectrum(expected, work);
        // Every capture written is the board's whole answer (the ramp of Ch6), none
        // the one cut short.
        for (const std::vector<double> &capture : written)
            for (int slot = 0; slot < 501; ++slot) {
                if (spectrum && slot == 0)
                    continue;
                const double value = capture[static_cast<std::size_t>(spectrum ? slot - 1 : slot)];
                if (!SameBits(value, expected[static_cast<std::size_t>(slot)]))
                    QFAIL(qPrintable(QString("slot %1: %2, expected %3").arg(slot).arg(value).arg(expected[static_cast<std::size_t>(slot)])));
            }
        // The board was asked once more than was written when a capture was cut.
        const bool unplugged = boardOptions.contains("--hangup-after");
        if (stopAfterLossMs < 0)
            QCOMPARE(static_cast<int>(bench.received().size()), captures + (unplugged ? 1 : 0));
        // No lock of the run is left on the first terminal or on the one the board
        // came back with. (The first one's number is free once the board hung up,
        // and a test running alongside may have it, locked, by now.)
        bench.board.WaitForLink(unplugged && status == 0 ? kEventWaitMs : 0);
        for (const QString &terminal : {device, bench.board.Device()}) {
            const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder(terminal);
            QVERIFY2(holder.lockFile.isEmpty() || holder.pid != cliPid, qPrintable(holder.lockFile));
        }
    }

    // COM2 linked to another board while the first is away: the line that says the
    // port is back names the device it now leads to, and that it is another one.
    void relinkedWhileAway()
    {
        Bench bench;
        QVERIFY(bench.start({"--hangup-after", "100", "--reconnect-ms", "60000"}));
        const QString first = bench.board.Device();
        BoardProcess other(bench.folder.path());
        QVERIFY(other.Start({"--port", "COM4"}));
        QProcess cli;
        PrepareCli(cli, {"capture", "--channel", "6", "--count", "2", "--interval", "0"}, bench.folder.path());
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        const auto stop = qScopeGuard([&cli] {
            if (cli.state() != QProcess::NotRunning) {
                cli.kill();
                cli.waitForFinished(kEventWaitMs);
            }
        });
        QByteArray said;
        QDeadlineTimer deadline(kEventWaitMs);
        while (!said.contains("trying to open it again") && !deadline.hasExpired() && cli.state() == QProcess::Running) {
            cli.waitForReadyRead(100);
            said += cli.readAllStandardError();
        }
        QVERIFY2(said.contains("trying to open it again"), said.constData());
        // The first board took its link away as it went; the user links the other.
        const QString entry = bench.folder.filePath("COM2");
        QFile::remove(entry);
        QVERIFY(QFile::link(other.Device(), entry));
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        said += cli.readAllStandardError();
        QCOMPARE(cli.exitCode(), 0);
        const QString back = QStringLiteral("quorvel-cli: COM2 is back after \\d+\\.\\d s on %1, another device than "
                                            "before \\(%2\\); the captures go on\n$")
                                 .arg(QRegularExpression::escape(other.Device()), QRegularExpression::escape(first));
        QVERIFY2(QRegularExpression(back).match(QString::fromLocal8Bit(said)).hasMatch(), said.constData());
        std::vector<std::vector<double>> written;
        QString why;
        QVERIFY2(Captures(cli.readAllStandardOutput(), "csv", false, written, why), qPrintable(why));
        QCOMPARE(static_cast<int>(written.size()), 2);
    }

    // An output that takes nothing (a FIFO nobody opens, a FIFO or a pipe whose
    // reader does not read) holds neither the run nor the port: each stop signal
    // ends it at once, with status 0, the port closed and its lock gone.
    void stopWhileOutputBlocked_data()
    {
        QTest::addColumn<QString>("output");  // "no reader", "fifo not read", "stdout not read"
        QTest::addColumn<int>("signal");
        for (const char *output : {"no reader", "fifo not read", "stdout not read"})
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                QTest::addRow("%s, %s", output, strsignal(signal)) << QString(output) << signal;
    }
    void stopWhileOutputBlocked()
    {
        QFETCH(QString, output);
        QFETCH(int, signal);
        Bench bench;
        QVERIFY(bench.start());
        const QString fifo = bench.folder.filePath("out.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QStringList arguments{"capture", "--count", "0", "--interval", "0"};
        if (output != "stdout not read")
            arguments << "--output" << fifo;
        int pipeFds[2] = {-1, -1};
        QProcess cli;
        PrepareCli(cli, arguments, bench.folder.path());
        if (output == "stdout not read") {
            QCOMPARE(::pipe2(pipeFds, O_CLOEXEC), 0);
            // A pipe of one page: the first capture does not fit.
            QVERIFY(::fcntl(pipeFds[0], F_SETPIPE_SZ, 4096) > 0);
            const int writeEnd = pipeFds[1];
            cli.setChildProcessModifier([writeEnd] {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                ::dup2(writeEnd, STDOUT_FILENO);
            });
        }
        const auto end = qScopeGuard([&] { EndCli(cli); });
        cli.start();
        QVERIFY(cli.waitForStarted(kEventWaitMs));
        int reader = pipeFds[0];
        if (pipeFds[1] >= 0)
            ::close(pipeFds[1]);
        if (output == "fifo not read") {
            // Opened once the run waits for a reader; then never read.
            QDeadlineTimer deadline(kEventWaitMs);
            while ((reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0
                   && !deadline.hasExpired())
                QTest::qWait(20);
            QVERIFY(reader >= 0);
            QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);
        }
        if (reader >= 0) {
            // The first capture is taken (some 0.33 s) and its write blocks: the pipe
            // takes no more, and no second capture is asked for.
            QTRY_VERIFY_WITH_TIMEOUT(bench.received().size() == 1 && Queued(reader) > 0, kEventWaitMs);
            QTest::qWait(800);
            const int queued = Queued(reader);
            QVERIFY(queued > 0 && queued <= 4096);
            QCOMPARE(bench.received().size(), 1);
            QCOMPARE(cli.state(), QProcess::Running);
        } else {
            // Waiting for a reader: the board is never asked.
            QTest::qWait(400);
            QCOMPARE(bench.received().size(), 0);
            QCOMPARE(cli.state(), QProcess::Running);
        }
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        QElapsedTimer ended;
        ended.start();
        const bool finished = cli.waitForFinished(2000);
        if (reader >= 0)
            ::close(reader);
        QVERIFY2(finished, "the stop signal did not end the run");
        qInfo("ended %lld ms after the signal", static_cast<long long>(ended.elapsed()));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(cli.readAllStandardError());
        if (output == "no reader")
            QCOMPARE(said, QString());
        else
            QVERIFY2(QRegularExpression("^quorvel-cli: stopped while the write to (standard output|.*out\\.fifo) was blocked; "
                                        "its last capture may be cut short\n$").match(said).hasMatch(), qPrintable(said));
        // The board was asked for one capture at most, the one that filled the pipe.
        QVERIFY(bench.received().size() <= (output == "no reader" ? 0 : 1));
        const quorvel::ports::LockHolder holder = quorvel::ports::FindLockHolder(bench.board.Device());
        QVERIFY2(holder.lockFile.isEmpty() || holder.state == quorvel::ports::LockHolder::State::Held,
                 qPrintable(holder.lockFile));
    }

    // On a terminal, standard error carries the progress line; the data stay clean.
    void progressOnATerminal()
    {
        Bench bench;
        QVERIFY(bench.start());
        TestPty terminal;
        QVERIFY(terminal.IsValid());
        QProcess cli;
        PrepareCli(cli, {"capture", "--count", "2", "--interval", "0"}, bench.folder.path());
        const QByteArray slave = terminal.SlavePath().toLocal8Bit();
        cli.setChildProcessModifier([slave] {
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
            if (fd >= 0)
                ::dup2(fd, STDERR_FILENO);
        });
        cli.start();
        QVERIFY(cli.waitForFinished(kEventWaitMs));
        QCOMPARE(cli.exitCode(), 0);
        const QByteArray progress = terminal.Read(500);
        QVERIFY2(progress.contains("1 of 2 captures") && progress.contains("2 of 2 captures"), progress.constData());
        QVERIFY(progress.endsWith('\n'));
        const QByteArray out = cli.readAllStandardOutput();
        QCOMPARE(out.count('\n'), 1 + 2 * 501);
        QVERIFY(!out.contains('\r') && !out.contains('\033'));
    }
};

QTEST_GUILESS_MAIN(TestCliBoard)
#include "test_cli_board.moc"
