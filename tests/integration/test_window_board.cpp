// The whole window on the real serial library, against the simulated board over a
// pseudo-terminal: what a user sees after Start, Auto, Single, Spectrum and Time.
#include "app/mainwindow.h"
#include "display/plotarea.h"
#include "display/spectrum.h"
#include "serial/veldoxserial.h"
#include "boardprocess.h"
#include "signals.h"

#include <QFile>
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

QTEST_MAIN(WindowBoardTest)
#include "test_window_board.moc"
