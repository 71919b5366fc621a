// A run of captures makes exactly the window's library calls, in the window's order,
// and writes exactly the window's numbers; it ends cleanly after the capture under
// way on a stop signal, and on a reader that went away.
#include "app/mainwindow.h"
#include "cli/capturesession.h"
#include "support/fakeserial.h"
#include "support/windowcontrols.h"
#include "platform/stopsignalnotifier.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace quorvel;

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

QByteArray ReadAll(QTemporaryFile &file)
{
    file.seek(0);
    return file.readAll();
}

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

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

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
        QTemporaryFile file;
        QVERIFY(file.open());
        cli::Output output(file.handle());
        cli::ProgressLine progress(false);
        cli::CaptureOptions options;
        options.channel = channel;
        options.spectrum = spectrum;
        cli::CaptureSession session(serial, options, output, progress, nullptr);
        QCOMPARE(session.run(), 0);

        // The command opens the port with the window's start-up string for COM2.
        QCOMPARE(QString::fromStdString(windowSerial.calls.front()),
                 QString::fromStdString("OPENCOM " + cli::PortSettings(2)));
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
        QCOMPARE(Without(serial.calls, "OPENCOM", "CLOSECOM"), Without(windowSerial.calls, "OPENCOM", "CLOSECOM"));

        const std::vector<double> values = CsvValues(ReadAll(file), 1);
        const int first = spectrum ? 1 : 0;
        QCOMPARE(static_cast<int>(values.size()), 501 - first);
        for (int slot = first; slot <= 500; ++slot)
            QVERIFY2(SameBits(values[static_cast<std::size_t>(slot - first)], window.samples()[static_cast<std::size_t>(slot)]),
                     qPrintable(QString("slot %1").arg(slot)));
    }

    void severalCaptures()
    {
        FakeSerial serial;
        for (int i = 0; i < 3; ++i)
            for (std::int16_t b : Bytes(i))
                serial.bytes.push_back(b);
        QTemporaryFile file;
        QVERIFY(file.open());
        cli::Output output(file.handle());
        cli::ProgressLine progress(false);
        cli::CaptureOptions options;
        options.count = 3;
        options.intervalMs = 0;
        cli::CaptureSession session(serial, options, output, progress, nullptr);
        QCOMPARE(session.run(), 0);
        QCOMPARE(session.captures(), 3LL);
        const std::vector<std::string> cycle = {"TIMEINIT", "SENDBYTE 6", "DELAY 200", "READBYTE x501"};
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i)
            expected.insert(expected.end(), cycle.begin(), cycle.end());
        expected.push_back("CLOSECOM");
        QCOMPARE(serial.folded(), expected);
        const QByteArray text = ReadAll(file);
        for (int capture = 1; capture <= 3; ++capture) {
            const std::vector<double> values = CsvValues(text, capture);
            QCOMPARE(static_cast<int>(values.size()), 501);
            const std::deque<std::int16_t> bytes = Bytes(capture - 1);
            for (int slot = 0; slot <= 500; ++slot)
                QCOMPARE(values[static_cast<std::size_t>(slot)], double(bytes[static_cast<std::size_t>(slot)]));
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
        platform::StopSignalNotifier stop;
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
        QCOMPARE(session.run(), status);
        ::close(fd);
        QCOMPARE(session.captures(), 1LL);
        QCOMPARE(serial.count("TIMEINIT"), 1);
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
    }

    // Runs last: the stop signal stays seen for the rest of the process.
    void stopSignalEndsAfterTheCaptureUnderWay()
    {
        platform::StopSignalNotifier stop;
        QVERIFY(stop.isWatching());
        FakeSerial serial;
        int sends = 0;
        serial.onCall = [&](const std::string &call) {
            // The signal comes while the second capture is waiting for its pause.
            if (call.rfind("DELAY", 0) == 0 && ++sends == 2)
                std::raise(SIGTERM);
        };
        QTemporaryFile file;
        QVERIFY(file.open());
        cli::Output output(file.handle());
        cli::ProgressLine progress(false);
        cli::CaptureOptions options;
        options.count = 0;
        options.intervalMs = 50;
        cli::CaptureSession session(serial, options, output, progress, &stop);
        QCOMPARE(session.run(), 0);
        QCOMPARE(session.captures(), 2LL);
        QCOMPARE(serial.count("READBYTE"), 2 * 501);
        QCOMPARE(serial.calls.back(), std::string("CLOSECOM"));
        const QByteArray text = ReadAll(file);
        QVERIFY(text.endsWith('\n'));
        QCOMPARE(text.count('\n'), 1 + 2 * 501);
    }
};

QTEST_MAIN(TestCliSession)
#include "test_cli_session.moc"
