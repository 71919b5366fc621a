// A run of captures makes exactly the window's library calls, in the window's order,
// and writes exactly the window's numbers; it ends cleanly after the capture under
// way on a stop signal, and on a reader that went away.
#include "app/mainwindow.h"
#include "cli/capturesession.h"
#include "support/fakeserial.h"
#include "support/stderrcapture.h"
#include "support/windowcontrols.h"
#include "platform/stopsignalnotifier.h"

#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli = quorvel::cli;

using namespace quorvel::acquisition;
using quorvel::FakeSerial;
using namespace quorvel::app;

namespace {

// A record's worth of bytes that is neither the board's nor regular: the window and
// the run must agree on any input.
std::deque<std::int16_t> Bytes(int seed, int missingFrom = 501)
{
    std::deque<std::int16_t> bytes;
    std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < 501; ++i) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(i >= missingFrom ? -1 : static_cast<std::int16_t>((x >> 16) % 256));
    }
    return bytes;
}

std::vector<std::string> Without(std::vector<std::string> calls, const std::string &first, const std::string &last)
{
    if (!calls.empty() && calls.front().rfind(first, 0) == 0)
        calls.erase(calls.begin());
    if (!calls.empty() && calls.back() == last)
        calls.pop_back();
    return calls;
}

// Where a run's text goes in these tests: a temporary file, with no progress line.
class RunFile
{
public:
    RunFile() : m_opened(m_file.open()), m_output(m_opened ? m_file.handle() : -1) {}

    bool IsOpen() const { return m_opened; }
    cli::Output &Target() { return m_output; }
    cli::ProgressLine &Progress() { return m_progress; }
    // All that was written to it.
    QByteArray Text()
    {
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    bool m_opened;
    cli::Output m_output;
    cli::ProgressLine m_progress{false};
};

// The values of the CSV rows of one capture.
std::vector<double> CsvValues(const QByteArray &text, int capture)
{
    std::vector<double> values;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 6 && fields[0] == QByteArray::number(capture))
            values.push_back(std::strtod(fields[5].constData(), nullptr));
    }
    return values;
}

// The board's answers to count captures, one after the other: Bytes(0), Bytes(1), ...
void QueueAnswers(FakeSerial &serial, int count)
{
    for (int i = 0; i < count; ++i)
        for (std::int16_t b : Bytes(i))
            serial.bytes.push_back(b);
}

// Where the CSV rows of one capture differ from the record it was sent; empty when
// they hold exactly its 501 bytes.
QString CaptureDifference(const QByteArray &text, int capture, const std::deque<std::int16_t> &bytes)
{
    const std::vector<double> values = CsvValues(text, capture);
    if (values.size() != 501)
        return QString("capture %1: %2 values, not 501").arg(capture).arg(values.size());
    for (int slot = 0; slot <= 500; ++slot) {
        const double expected = bytes[static_cast<std::size_t>(slot)];
        if (values[static_cast<std::size_t>(slot)] != expected)
            return QString("capture %1, slot %2: %3, not %4")
                .arg(capture)
                .arg(slot)
                .arg(values[static_cast<std::size_t>(slot)])
                .arg(expected);
    }
    return {};
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A port that the test loses and gives back, as the library does with a device
// that went away: closed, a reason, and reopened on the attempt after failsBeforeBack
// failed ones. Its opens show in the fake library's call log as "REOPEN".
struct LosablePort final : cli::RunPort
{
    explicit LosablePort(FakeSerial &s) : serial(s) {}
    FakeSerial &serial;
    bool open = true;
    int failsBeforeBack = 2;
    int attempts = 0;

    bool IsOpen() override { return open; }
    std::string LostReason() override { return "the device hung up"; }
    bool Reopen() override
    {
        serial.Note("REOPEN");
        if (++attempts <= failsBeforeBack)
            return false;
        open = true;
        return true;
    }
};

} // namespace

class TestCliSession : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheWindow_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("spectrum");
        QTest::addColumn<int>("missingFrom");
        QTest::newRow("Ch6, time") << 6 << false << 501;
        QTest::newRow("Ch1, time, bytes missing") << 1 << false << 300;
        QTest::newRow("Ch3, spectrum") << 3 << true << 501;
        QTest::newRow("Ch5, spectrum, bytes missing") << 5 << true << 420;
    }
    void sameAsTheWindow()
    {
        QFETCH(int, channel);
        QFETCH(bool, spectrum);
        QFETCH(int, missingFrom);

        auto ownedSerial = std::make_unique<FakeSerial>();
        FakeSerial &windowSerial = *ownedSerial; // the window owns it and outlives its use here
        windowSerial.bytes = Bytes(channel, missingFrom);
        MainWindow window(std::move(ownedSerial), [](QWidget *) {});
        window.Startup();
        const WindowControls ui(window);
        ui.Combo2->setCurrentIndex(channel - 1);
        (spectrum ? ui.Command6 : ui.Command5)->click();
        window.RunCapture();

        FakeSerial serial;
        serial.bytes = Bytes(channel, missingFrom);
        RunFile file;
        QVERIFY(file.IsOpen());
        cli::CaptureOptions options;
        options.channel = channel;
        options.spectrum = spectrum;
        cli::CaptureSession session(serial, options, file.Target(), file.Progress(), nullptr);
        QCOMPARE(session.Run(), 0);

        // The command opens the port with the window's start-up string for COM2.
        QCOMPARE(QString::fromStdString(windowSerial.calls.front()),
                 QString::fromStdString("OPENCOM " + cli::PortSettings(2)));
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
        QCOMPARE(Without(serial.calls, "OPENCOM", "CLOSECOM"), Without(windowSerial.calls, "OPENCOM", "CLOSECOM"));

        const std::vector<double> values = CsvValues(file.Text(), 1);
        const int first = spectrum ? 1 : 0;
        QCOMPARE(static_cast<int>(values.size()), 501 - first);
        for (int slot = first; slot <= 500; ++slot)
            QVERIFY2(SameBits(values[static_cast<std::size_t>(slot - first)], window.CapturedSamples()[static_cast<std::size_t>(slot)]),
                     qPrintable(QString("slot %1").arg(slot)));
    }

    void severalCaptures()
    {
        FakeSerial serial;
        QueueAnswers(serial, 3);
        RunFile file;
        QVERIFY(file.IsOpen());
        cli::CaptureOptions options;
        options.count = 3;
        options.intervalMs = 0;
        cli::CaptureSession session(serial, options, file.Target(), file.Progress(), nullptr);
        QCOMPARE(session.Run(), 0);
        QCOMPARE(session.Captures(), 3LL);
        const std::vector<std::string> cycle = {"TIMEINIT", "SENDBYTE 6", "DELAY 200", "READBYTE x501"};
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i)
            expected.insert(expected.end(), cycle.begin(), cycle.end());
        expected.push_back("CLOSECOM");
        QCOMPARE(serial.Folded(), expected);
        const QByteArray text = file.Text();
        for (int capture = 1; capture <= 3; ++capture) {
            const QString difference = CaptureDifference(text, capture, Bytes(capture - 1));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }

    // A reader that went away ends the run quietly; a full disk is an error. Either
    // way the port is closed and nothing more is captured.
    void writeFailures_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("closed pipe") << "pipe" << 0;
        QTest::newRow("full device") << "/dev/full" << 1;
    }
    void writeFailures()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        // SIGPIPE is ignored from here on, as in the program.
        quorvel::platform::StopSignalNotifier stop;
        int fd = -1;
        if (target == "pipe") {
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            ::close(fds[0]);
            fd = fds[1];
        } else {
            fd = ::open(qPrintable(target), O_WRONLY);
            QVERIFY(fd >= 0);
        }
        FakeSerial serial;
        cli::Output output(fd);
        cli::ProgressLine progress(false);
        cli::CaptureOptions options;
        options.count = 0;
        options.intervalMs = 0;
        options.format = cli::OutputFormat::JsonLines;
        cli::CaptureSession session(serial, options, output, progress, &stop);
        QCOMPARE(session.Run(), status);
        ::close(fd);
        QCOMPARE(session.Captures(), 1LL);
        QCOMPARE(serial.Count("TIMEINIT"), 1);
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
    }

    // The device goes away during the first capture (after some of its bytes, right
    // after its last byte, or between captures): a record the loss cut short is
    // never written, a whole one is, no capture is started while the port is gone,
    // the port is tried again every reopenMs until it is back, and the run then
    // goes on to its count with the right bytes. Without reopening, it ends with 1.
    void lostPort_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<bool>("firstWritten");  // the record under way at the loss was whole
        QTest::newRow("mid-record, reopened") << "mid-record" << true << false;
        QTest::newRow("after the last byte, reopened") << "after the last byte" << true << true;
        QTest::newRow("between captures, reopened") << "between captures" << true << true;
        QTest::newRow("mid-record, not reopened") << "mid-record" << false << false;
        QTest::newRow("between captures, not reopened") << "between captures" << false << true;
    }
    void lostPort()
    {
        QFETCH(QString, when);
        QFETCH(bool, reopen);
        QFETCH(bool, firstWritten);

        FakeSerial serial;
        LosablePort port(serial);
        // The first capture's bytes (seed 99): all of them, or the first 100 when
        // the loss cuts them off; the board's later answers follow.
        const int firstBytes = when == "mid-record" ? 100 : 501;
        const std::deque<std::int16_t> first = Bytes(99);
        serial.bytes.assign(first.begin(), first.begin() + firstBytes);
        QueueAnswers(serial, 3);
        int reads = 0;
        serial.onCall = [&](const std::string &call) {
            if (call != "READBYTE")
                return;
            ++reads;
            if (when == "mid-record" && reads == firstBytes + 1)
                port.open = false;
            if (when == "after the last byte" && reads == 501)
                port.open = false;  // this read still gives its byte
            if (when == "between captures" && reads == 501)
                QTimer::singleShot(0, [&] { port.open = false; });
            // A lost port reads nothing: the rest of the cut record is -1.
            if (when == "mid-record" && !port.open)
                serial.bytes.push_front(-1);
        };

        RunFile file;
        QVERIFY(file.IsOpen());
        cli::CaptureOptions options;
        options.count = 3;
        options.intervalMs = 30;
        options.reopen = reopen;
        options.reopenMs = 20;
        StderrCapture err;
        cli::CaptureSession session(serial, options, file.Target(), file.Progress(), nullptr, &port);
        const int status = session.Run();
        const QString said = QString::fromLocal8Bit(err.Finish());

        QCOMPARE(status, reopen ? 0 : 1);
        const QByteArray text = file.Text();
        QVERIFY(text.endsWith('\n'));
        // Whole captures only, numbered on from 1, the first one's bytes only when
        // its record was whole.
        const int written = reopen ? 3 : (firstWritten ? 1 : 0);
        QCOMPARE(session.Captures(), static_cast<long long>(written));
        QCOMPARE(text.count('\n'), 1 + written * 501);
        for (int capture = 1; capture <= written; ++capture) {
            const std::deque<std::int16_t> bytes = firstWritten ? (capture == 1 ? Bytes(99) : Bytes(capture - 2)) : Bytes(capture - 1);
            const QString difference = CaptureDifference(text, capture, bytes);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }

        // While the port was gone: reopen attempts and nothing else.
        const std::vector<std::string> calls = serial.Folded();
        const auto firstReopen = std::find(calls.begin(), calls.end(), "REOPEN");
        if (!reopen) {
            QVERIFY(firstReopen == calls.end());
            QCOMPARE(calls.back(), std::string("CLOSECOM"));
            QVERIFY2(QRegularExpression("^quorvel-cli: lost COM2: the device hung up(; the capture it cut short is left out)?\n$")
                         .match(said).hasMatch(), qPrintable(said));
            QCOMPARE(said.contains("left out"), !firstWritten);
            return;
        }
        QCOMPARE(static_cast<int>(std::count(calls.begin(), calls.end(), "REOPEN")), 3);
        QVERIFY(firstReopen != calls.end());
        QCOMPARE(*(firstReopen + 1), std::string("REOPEN"));
        QCOMPARE(*(firstReopen + 2), std::string("REOPEN"));
        QCOMPARE(*(firstReopen + 3), std::string("TIMEINIT"));
        QCOMPARE(static_cast<int>(std::count(calls.begin(), calls.end(), "TIMEINIT")), firstWritten ? 3 : 4);
        QCOMPARE(calls.back(), std::string("CLOSECOM"));
        QVERIFY2(QRegularExpression("^quorvel-cli: lost COM2: the device hung up(; the capture it cut short is left out)?"
                                    "; trying to open it again every 0\\.02 s\n"
                                    "quorvel-cli: COM2 is back after \\d+\\.\\d s; the captures go on\n$")
                     .match(said).hasMatch(), qPrintable(said));
        QCOMPARE(said.contains("left out"), !firstWritten);
    }

    // Runs last: the stop signal stays seen for the rest of the process.
    void stopSignalEndsAfterTheCaptureUnderWay()
    {
        quorvel::platform::StopSignalNotifier stop;
        QVERIFY(stop.IsWatching());
        FakeSerial serial;
        int sends = 0;
        serial.onCall = [&](const std::string &call) {
            // The signal comes while the second capture is waiting for its pause.
            if (call.rfind("DELAY", 0) == 0 && ++sends == 2)
                std::raise(SIGTERM);
        };
        RunFile file;
        QVERIFY(file.IsOpen());
        cli::CaptureOptions options;
        options.count = 0;
        options.intervalMs = 50;
        cli::CaptureSession session(serial, options, file.Target(), file.Progress(), &stop);
        QCOMPARE(session.Run(), 0);
        QCOMPARE(session.Captures(), 2LL);
        QCOMPARE(serial.Count("READBYTE"), 2 * 501);
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
        const QByteArray text = file.Text();
        QVERIFY(text.endsWith('\n'));
        QCOMPARE(text.count('\n'), 1 + 2 * 501);
    }
};

QTEST_MAIN(TestCliSession)
#include "test_cli_session.moc"
