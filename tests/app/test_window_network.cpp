// The whole window on the real serial library with COM2 leading over the network to
// Debian's ser2net, which serves the simulated board on loopback: what it draws, and
// what it does when the connection goes.
#include "app/mainwindow.h"
#include "boards/simulated/signals.h"
#include "display/plotarea.h"
#include "serial/veldoxserial.h"
#include "support/boardprocess.h"
#include "support/hostileserver.h"
#include "support/ser2netprocess.h"
#include "support/windowcontrols.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quorvel::acquisition;
using namespace quorvel::serial;
using namespace quorvel::app;

namespace {

Record Expected(int channel, std::uint32_t answer)
{
    Record r{};
    const quorvel::boards::simulated::Samples s = quorvel::boards::simulated::ChannelRecord(channel, answer);
    for (int i = 0; i < quorvel::protocol::kRecordLength; ++i)
        r[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    return r;
}

bool AllMissing(const Record &record)
{
    for (int i = 0; i <= 500; ++i)
        if (record[static_cast<std::size_t>(i)] != -1.0)
            return false;
    return true;
}

} // namespace

class WindowNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsAsOverTheDeviceAndReconnects();
    void hostileServers_data();
    void hostileServers();
};

void WindowNetworkTest::hostileServers_data()
{
    QTest::addColumn<HostileServer::Script>("script");
    QTest::addColumn<bool>("refused");  // the open fails ("COM Interface Error")
    using Flood = HostileServer::Flood;
    QTest::newRow("unknown answers while opening") << HostileServer::Script{false, Flood::UnknownAnswers, true} << true;
    QTest::newRow("option storm while opening, not reading") << HostileServer::Script{false, Flood::OptionStorm, false}
                                                             << true;
    QTest::newRow("no-ops while opening") << HostileServer::Script{false, Flood::NoOps, true} << true;
    QTest::newRow("option storm after the negotiation") << HostileServer::Script{true, Flood::OptionStorm, true} << false;
    QTest::newRow("option storm after the negotiation, not reading")
        << HostileServer::Script{true, Flood::OptionStorm, false} << false;
    QTest::newRow("no-ops after the negotiation") << HostileServer::Script{true, Flood::NoOps, true} << false;
}

// COM2 leads to a server that floods without end: Open reports it within the open's
// time-outs (on loopback, the negotiation's 3 s), or a capture comes back empty in
// its reads' time; either way the window goes on, and opens and draws COM3.
void WindowNetworkTest::hostileServers()
{
    QFETCH(HostileServer::Script, script);
    QFETCH(bool, refused);
    HostileServer server(script);
    QVERIFY(server.Listening());
    QTemporaryDir folder, boards;
    QVERIFY(folder.isValid() && boards.isValid());
    BoardProcess direct(boards.path());
    QVERIFY(direct.Start({QStringLiteral("--require-line")}));
    QVERIFY(QFile::link(QStringLiteral("rfc2217://") + server.Where(), folder.filePath(QStringLiteral("COM2"))));
    QVERIFY(QFile::link(direct.Device(), folder.filePath(QStringLiteral("COM3"))));
    qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());

    int boxes = 0;
    MainWindow window(std::make_unique<VeldoxSerial>(), [&](QWidget *) { ++boxes; });
    WindowControls ui(window);
    QElapsedTimer clock;
    clock.start();
    window.Startup();  // opens COM2
    qInfo("the open at start-up took %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(boxes, refused ? 1 : 0);
    if (!refused) {
        clock.restart();
        QTest::mouseClick(ui.Command1, Qt::LeftButton);
        qInfo("a capture took %lld ms", static_cast<long long>(clock.elapsed()));
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(AllMissing(window.CapturedSamples()));
    }
    // Open again on COM2, as a user would.
    clock.restart();
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    qInfo("Open took %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(boxes, refused ? 2 : 0);

    ui.Combo1->setCurrentIndex(2);
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    QCOMPARE(boxes, refused ? 2 : 0);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(window.CapturedSamples(), Expected(6, 0));
}

void WindowNetworkTest::drawsAsOverTheDeviceAndReconnects()
{
    QVERIFY2(!Ser2netProcess::Program().isEmpty(), "ser2net is not installed (sudo apt install ser2net)");
    QTemporaryDir folder, boards;
    QVERIFY(folder.isValid() && boards.isValid());
    // Two boards: one behind ser2net (which starts its side at 9600 baud, so only
    // the negotiation gets its samples), one the window opens as a device.
    BoardProcess networked(boards.filePath(QStringLiteral("a")));
    BoardProcess direct(boards.filePath(QStringLiteral("b")));
    QVERIFY(QDir().mkpath(boards.filePath(QStringLiteral("a"))) && QDir().mkpath(boards.filePath(QStringLiteral("b"))));
    QVERIFY(networked.Start({QStringLiteral("--require-line")}));
    QVERIFY(direct.Start({QStringLiteral("--require-line")}));
    Ser2netProcess ser2net;
    QVERIFY2(ser2net.Start({{Ser2netProcess::Protocol::Rfc2217, networked.Device(), QStringLiteral("9600n81")}}),
             qPrintable(ser2net.Error()));
    QVERIFY(QFile::link(ser2net.Url(0), folder.filePath(QStringLiteral("COM2"))));
    QVERIFY(QFile::link(direct.Device(), folder.filePath(QStringLiteral("COM3"))));
    qputenv("VELDOX_PORTS", folder.path().toLocal8Bit());

    int boxes = 0;
    MainWindow window(std::make_unique<VeldoxSerial>(), [&](QWidget *) { ++boxes; });
    WindowControls ui(window);
    window.Startup();
    QCOMPARE(boxes, 0);

    // Ch6 at start-up: the ramp, over the network and then over the device, drawn
    // the same to the pixel.
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(window.CapturedSamples(), Expected(6, 0));
    const QImage overTheNetwork = ui.Picture1->Picture();
    ui.Combo1->setCurrentIndex(2);
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    QCOMPARE(boxes, 0);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(window.CapturedSamples(), Expected(6, 0));
    QVERIFY(!overTheNetwork.isNull());
    QVERIFY(ui.Picture1->Picture() == overTheNetwork);

    // Back to COM2; then ser2net goes away between captures, as an unplugged adapter
    // would: the next captures draw -1 at once, with no box.
    ui.Combo1->setCurrentIndex(1);
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(window.CapturedSamples(), Expected(6, 0));
    ser2net.Kill();
    QTest::qWait(100);  // the event loop notices the closed connection
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < 3; ++n) {
        QTest::mouseClick(ui.Command1, Qt::LeftButton);
        QVERIFY(AllMissing(window.CapturedSamples()));
    }
    qInfo("three captures on the lost connection took %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() < 2000, "captures on a lost connection must not wait per byte");
    QCOMPARE(boxes, 0);

    // Open while it is still away reports it; once it is back, Open reconnects.
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    QCOMPARE(boxes, 1);
    QVERIFY2(ser2net.Restart(), qPrintable(ser2net.Error()));
    QTest::mouseClick(ui.Command3, Qt::LeftButton);
    QCOMPARE(boxes, 1);
    QTest::mouseClick(ui.Command1, Qt::LeftButton);
    QCOMPARE(window.CapturedSamples(), Expected(6, 0));
    QVERIFY(ui.Picture1->Picture() == overTheNetwork);
}

QTEST_MAIN(WindowNetworkTest)
#include "test_window_network.moc"
