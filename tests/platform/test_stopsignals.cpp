// Stop signals become a request to shut down: on the pipe for the boards and tools,
// as a Qt signal for the window; a second signal ends a program that asked for it at once.
#include "platform/stopsignalnotifier.h"
#include "platform/stopsignals.h"
#include "support/deadlines.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the child in secondSignal().
constexpr int kNoPipe = 10;
constexpr int kFirstNotSeen = 11;
constexpr int kSurvived = 0;

} // namespace

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    // In a child process, so the signals' default actions can be seen.
    void secondSignal_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("endsAtOnce");
        for (const int first : {SIGTERM, SIGINT, SIGHUP}) {
            QTest::addRow("%s then SIGTERM, queued", strsignal(first)) << first << int(SIGTERM) << false;
            QTest::addRow("%s then SIGINT, at once", strsignal(first)) << first << int(SIGINT) << true;
            QTest::addRow("%s then SIGHUP, at once", strsignal(first)) << first << int(SIGHUP) << true;
        }
    }

    void secondSignal()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, endsAtOnce);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const int fd = quorvel::platform::WatchStopSignals(
                "test", endsAtOnce ? quorvel::platform::SecondStop::EndsAtOnce : quorvel::platform::SecondStop::Queued);
            if (fd < 0)
                ::_exit(kNoPipe);
            ::raise(first);
            if (!quorvel::platform::StopRequested(fd) || !quorvel::platform::TakeStopSignals(fd) || quorvel::platform::StopRequested(fd))
                ::_exit(kFirstNotSeen);
            ::raise(second);
            ::_exit(quorvel::platform::StopRequested(fd) ? kSurvived : kFirstNotSeen);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (endsAtOnce) {
            QVERIFY2(WIFSIGNALED(status), qPrintable(QString("exit %1").arg(WEXITSTATUS(status))));
            QCOMPARE(WTERMSIG(status), second);
        } else {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), kSurvived);
        }
    }

    // The Qt side: one signal, one StopRequested() from the event loop.
    void notifierReportsTheSignal()
    {
        quorvel::platform::StopSignalNotifier notifier;
        QVERIFY(notifier.IsWatching());
        QVERIFY(!notifier.Requested());
        QSignalSpy spy(&notifier, &quorvel::platform::StopSignalNotifier::StopRequested);
        ::raise(SIGTERM);
        // Known before the event loop has run.
        QVERIFY(notifier.Requested());
        QVERIFY(spy.wait(kEventWaitMs));
        QTest::qWait(100);
        QCOMPARE(spy.count(), 1);
        QVERIFY(notifier.Requested());
    }
};

QTEST_GUILESS_MAIN(TestStopSignals)
#include "test_stopsignals.moc"
