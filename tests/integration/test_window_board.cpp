// The whole window on the real serial library, against the simulated board over a
// pseudo-terminal: what a user sees after Start, Auto, Single, Spectrum and Time.
#include "app/mainwindow.h"
#include "display/plotarea.h"
#include "display/spectrum.h"
#include "serial/veldoxserial.h"
#include "boardprocess.h"
#include "stderrcapture.h"
#include "signals.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace quorvel;

namespace {

Record Expected(int channel, std::uint32_t answer)
{
    Record r{};
    const board::Samples s = board::ChannelRecord(channel, answer);
    for (int i = 0; i < board::kRecordLength; ++i)
        r[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    return r;
}

// The window on a board in a port folder of its own; the board logs what it receives.
struct Bench
{
    QTemporaryDir folder;
    QString log = folder.filePath(".board.log");
    BoardProcess board{folder.path()};
    VeldoxSerial serial;
    int boxes = 0;
    std::unique_ptr<MainWindow> window;

    bool start(QStringList boardArguments = {})
    {
        qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
        boardArguments << "--log" << log;
        if (!board.start(boardArguments))
            return false;
        window = std::make_unique<MainWindow>(serial, [this](QWidget *) { ++boxes; });
        return true;
    }
    // Channel bytes the board has received so far.
    int requests()
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().count('\n');
    }
    void choose(int channelPosition) { window->Combo2->setCurrentIndex(channelPosition); }
};

} // namespace

class WindowBoardTest : public QObject
{
    Q_OBJECT

private slots:
    void startDrawsTheChosenChannel();
    void autoRepeatsUntilSingle();
    void spectrumThenTime();
    void noBoardAtStartup();
    void silentBoardKeepsTheWindowResponsive();
    void unpluggedMidAnswerRecoversOnOpen();
    void portHeldByAnotherProgram();
};

void WindowBoardTest::startDrawsTheChosenChannel()
{
    Bench bench;
    QVERIFY(bench.start());
    QCOMPARE(bench.boxes, 0);
    // Ch6 at start-up: the ramp.
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->Samples, Expected(6, 0));
    for (int position : {0, 1, 2, 4}) {
        bench.choose(position);
        QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
        QCOMPARE(bench.window->Samples, Expected(position + 1, 0));
    }
    QVERIFY(!bench.window->Picture1->picture().isNull());
}

void WindowBoardTest::autoRepeatsUntilSingle()
{
    Bench bench;
    QVERIFY(bench.start());
    QTest::mouseClick(bench.window->Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() >= 3, 4000);
    QCOMPARE(bench.window->Samples, Expected(6, 0));
    QTest::mouseClick(bench.window->Command4, Qt::LeftButton);
    const int afterSingle = bench.requests();
    QTest::qWait(1200);
    QCOMPARE(bench.requests(), afterSingle);
}

void WindowBoardTest::spectrumThenTime()
{
    Bench bench;
    QVERIFY(bench.start());
    bench.choose(4); // Ch5, two tones
    QTest::mouseClick(bench.window->Command6, Qt::LeftButton);
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    Record spectrum = Expected(5, 0), work{};
    ComputeSpectrum(spectrum, work);
    QCOMPARE(bench.window->Samples, spectrum);
    // The two tones (periods 50 and 20 samples) stand out near k = 380 * 2 pi / period.
    const Record &m = bench.window->Samples;
    auto largest = [&](auto keep) {
        double top = 0;
        for (int k = 1; k <= 500; ++k)
            if (keep(k))
                top = std::max(top, m[static_cast<std::size_t>(k)]);
        return top;
    };
    const double k1 = 380 * 2 * M_PI / 50, k2 = 380 * 2 * M_PI / 20;
    const double low = largest([&](int k) { return std::abs(k - k1) <= 3; });
    const double high = largest([&](int k) { return std::abs(k - k2) <= 3; });
    const double rest = largest([&](int k) { return std::abs(k - k1) > 8 && std::abs(k - k2) > 8; });
    QVERIFY2(low > 2.5 * rest && high > 2.5 * rest,
             qPrintable(QString("peaks %1 and %2, elsewhere up to %3").arg(low).arg(high).arg(rest)));

    QTest::mouseClick(bench.window->Command5, Qt::LeftButton);
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->Samples, Expected(5, 1));
}

void WindowBoardTest::noBoardAtStartup()
{
    // No board in the folder: the error is reported once, and a capture still
    // completes promptly with -1 everywhere.
    QTemporaryDir folder;
    qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());
    QFile::link(folder.filePath("missing-device"), folder.filePath("COM2"));
    VeldoxSerial serial;
    int boxes = 0;
    MainWindow window(serial, [&](QWidget *) { ++boxes; });
    QCOMPARE(boxes, 1);
    QElapsedTimer clock;
    clock.start();
    window.RunCapture();
    QVERIFY2(clock.elapsed() < 1500, "a capture with no port must not wait per byte");
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(window.Samples[static_cast<std::size_t>(i)], -1.0);
}

void WindowBoardTest::silentBoardKeepsTheWindowResponsive()
{
    // A board that never answers costs the pause and one read time-out per capture;
    // in Auto, Single still takes effect within one cycle.
    Bench bench;
    QVERIFY(bench.start({"--silent"}));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    const qint64 took = clock.elapsed();
    qInfo("capture from a silent board took %lld ms", took);
    QVERIFY2(took < 1000, qPrintable(QString("capture took %1 ms").arg(took)));
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(bench.window->Samples[static_cast<std::size_t>(i)], -1.0);

    QTest::mouseClick(bench.window->Command2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bench.requests() >= 3, 4000);
    QTest::mouseClick(bench.window->Command4, Qt::LeftButton);
    const int afterSingle = bench.requests();
    QTest::qWait(1200);
    QCOMPARE(bench.requests(), afterSingle);
}

void WindowBoardTest::unpluggedMidAnswerRecoversOnOpen()
{
    // The adapter goes away 100 bytes into an answer: the capture keeps what came and
    // -1 for the rest, later captures draw -1 without any box, and once the device
    // is back under the same name, Open brings correct captures back.
    Bench bench;
    QVERIFY(bench.start({"--hangup-after", "100", "--reconnect-ms", "300"}));
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    const Record ramp = Expected(6, 0);
    const Record &got = bench.window->Samples;
    int arrived = 0;
    while (arrived <= 500 && got[static_cast<std::size_t>(arrived)] != -1)
        ++arrived;
    QVERIFY2(arrived <= 100, qPrintable(QString::number(arrived)));
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], i < arrived ? ramp[static_cast<std::size_t>(i)] : -1.0);

    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < 3; ++n)
        QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QVERIFY2(clock.elapsed() < 2000, "captures on a dead port must not wait per byte");
    for (int i = 0; i <= 500; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], -1.0);
    QCOMPARE(bench.boxes, 0);

    QVERIFY(!bench.board.waitForLink().isEmpty());
    QTest::mouseClick(bench.window->Command3, Qt::LeftButton);
    QCOMPARE(bench.boxes, 0);
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QCOMPARE(got, Expected(6, 1));
}

void WindowBoardTest::portHeldByAnotherProgram()
{
    // Another Quorvel already has COM2: this one reports the error and carries on
    // with no port open; once the other has let go, Open works.
    Bench bench;
    qputenv("VELDOX_PORTS", bench.folder.path().toLocal8Bit());
    QVERIFY(bench.board.start({"--log", bench.log}));
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(QUORVEL_PROGRAM_PATH), {});
    QVERIFY(other.waitForStarted(5000));
    const QString device = bench.board.device();
    auto otherHoldsIt = [&] {
        const QDir fds(QString("/proc/%1/fd").arg(other.processId()));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == device)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(otherHoldsIt(), 5000);

    {
        // The reason names the other program rather than sending the user to
        // the dialout group.
        StderrCapture err;
        bench.window = std::make_unique<MainWindow>(bench.serial, [&](QWidget *) { ++bench.boxes; });
        QCOMPARE(QString::fromLocal8Bit(err.finish()),
                 QStringLiteral("veldox: cannot open COM2 (%1): in use by another program (process %2)\n")
                     .arg(device).arg(other.processId()));
    }
    QCOMPARE(bench.boxes, 1);
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->Samples[0], -1.0);

    other.terminate();
    QVERIFY(other.waitForFinished(5000));
    QTest::mouseClick(bench.window->Command3, Qt::LeftButton);
    QCOMPARE(bench.boxes, 1);
    QTest::mouseClick(bench.window->Command1, Qt::LeftButton);
    QCOMPARE(bench.window->Samples, Expected(6, 0));
}

QTEST_MAIN(WindowBoardTest)
#include "test_window_board.moc"
