// The result type: a failure keeps its reason (even an empty one still fails) and its
// kind, a value of the same type as a reason is never taken for one, and a value that
// can only be moved comes out whole.
#include "result/result.h"

#include <QTest>

#include <memory>
#include <string>
#include <variant>

using quorvel::Failure;
using quorvel::Result;
using quorvel::Status;

enum class Kind { Refused, Stopped };

class TestResult : public QObject
{
    Q_OBJECT

private slots:
    void statusKeepsItsReason_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ok") << false << QString();
        QTest::newRow("failed") << true << QStringLiteral("no end-of-file record");
        // A failure nobody explained is still a failure.
        QTest::newRow("failed without a reason") << true << QString();
    }
    void statusKeepsItsReason()
    {
        QFETCH(bool, failed);
        QFETCH(QString, reason);
        const Status status = failed ? Status(Failure{reason.toStdString()}) : Status::Ok();
        QCOMPARE(status.IsOk(), !failed);
        QCOMPARE(static_cast<bool>(status), !failed);
        QCOMPARE(QString::fromStdString(status.Reason()), reason);
    }

    // A Result<std::string> holds text either way: which one it is must follow how it
    // was made, not what the text says.
    void textValueIsNotAReason_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("text");
        QTest::newRow("value") << false << QStringLiteral("COM2");
        QTest::newRow("empty value") << false << QString();
        QTest::newRow("failure") << true << QStringLiteral("COM2");
        QTest::newRow("failure without a reason") << true << QString();
    }
    void textValueIsNotAReason()
    {
        QFETCH(bool, failed);
        QFETCH(QString, text);
        const Result<std::string> result = failed ? Result<std::string>(Failure{text.toStdString()})
                                                  : Result<std::string>(text.toStdString());
        QCOMPARE(result.IsOk(), !failed);
        QCOMPARE(result.ToStatus().IsOk(), !failed);
        if (failed) {
            QCOMPARE(QString::fromStdString(result.Reason()), text);
            QCOMPARE(QString::fromStdString(result.ToStatus().Reason()), text);
            QVERIFY_THROWS_EXCEPTION(std::bad_variant_access, (void)result.Value());
        } else {
            QCOMPARE(QString::fromStdString(result.Value()), text);
            QCOMPARE(QString::fromStdString(*result), text);
            QVERIFY(result.Reason().empty());
        }
    }

    // A result with a kind of failure: the kind comes back as it was given, with its
    // reason, and a result that holds its value has none to give.
    void kindComesWithItsReason_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("first kind") << int(Kind::Refused) << QStringLiteral("Permission denied");
        QTest::newRow("other kind, no reason") << int(Kind::Stopped) << QString();
    }
    void kindComesWithItsReason()
    {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const Result<int, Kind> failed = quorvel::KindedFailure{Kind(kind), reason.toStdString()};
        QVERIFY(!failed.IsOk());
        QCOMPARE(int(failed.FailureKind()), kind);
        QCOMPARE(QString::fromStdString(failed.Reason()), reason);
        QVERIFY(!failed.ToStatus().IsOk());
        QCOMPARE(QString::fromStdString(failed.ToStatus().Reason()), reason);

        const Result<int, Kind> made(kind);
        QCOMPARE(*made, kind);
        QVERIFY_THROWS_EXCEPTION(std::bad_variant_access, (void)made.FailureKind());
    }

    void moveOnlyValueComesOutWhole()
    {
        Result<std::unique_ptr<int>> result(std::make_unique<int>(501));
        QVERIFY(result.IsOk());
        QCOMPARE(**result, 501);
        const std::unique_ptr<int> taken = std::move(result).Value();
        QVERIFY(taken);
        QCOMPARE(*taken, 501);
    }
};

QTEST_APPLESS_MAIN(TestResult)
#include "test_result.moc"
