/*
 * Builds six fixed records of 501 bytes, joins them into the file the board reads, and starts the
 * board on that file. The records are the same on every call, so a test can compare what arrives
 * with the result of another call. WriteRecordsFile() has to come before StartRecordsBoard(),
 * which only passes the path on.
 */
#include "support/testrecords.h"

#include "support/boardprocess.h"

#include <QDir>
#include <QFile>

#include <initializer_list>

namespace {

using Record = std::array<std::uint8_t, 501>;

// Fills a record by repeating pattern.
Record Repeating(std::initializer_list<std::uint8_t> pattern)
{
    Record record{};
    std::size_t i = 0;
    // The pattern must not be empty, or this loop would never end.
    while (i < record.size())
        for (const std::uint8_t byte : pattern)
            if (i < record.size())
                record[i++] = byte;
    return record;
}

} // namespace

std::vector<TestRecord> TransparencyRecords()
{
    std::vector<TestRecord> records;

    Record ramp{};
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i % 256);
    records.push_back({"every byte value", ramp});

    Record runs{};
    {
        const std::uint8_t between[] = {0, 13, 10, 1, 254, 240, 250, 251, 253};
        std::size_t i = 0;
        // Lengths go from 1 to 20 and start again. One round takes 230 bytes (210 of 255 and 20
        // others), so two rounds fill 460 and the third breaks off inside its run of 8, at index
        // 500.
        for (int length = 1; i < runs.size(); length = length % 20 + 1) {
            for (int k = 0; k < length && i < runs.size(); ++k)
                runs[i++] = 255;
            if (i < runs.size()) {
                runs[i] = between[i % std::size(between)];
                ++i;
            }
        }
        runs[498] = runs[499] = runs[500] = 255;
    }
    records.push_back({"runs of 255", runs});

    Record cr = Repeating({13, 0, 65, 13, 10, 66, 13, 13, 0, 13, 255, 0, 13, 0, 0, 10, 13, 1});
    // The 18-byte pattern alone would put 0 here (500 % 18 = 14).
    cr[500] = 13;
    records.push_back({"CR before NUL, LF, CR and 255", cr});

    records.push_back({"telnet commands as data",
                       Repeating({255, 251, 0, 255, 253, 44, 255, 250, 44, 101, 0, 0, 150, 0, 255, 240, 255, 254, 1,
                                  255, 252, 3, 255, 241, 255, 249, 255, 244, 255, 242, 7})});

    Record noise{};
    // A fixed seed and arithmetic modulo 2^32 give the same bytes on every run. The top byte is
    // taken because the low bits of such a generator repeat soon.
    std::uint32_t state = 0x2217;
    for (std::uint8_t &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    records.push_back({"noise", noise});

    Record down{};
    for (std::size_t i = 0; i < down.size(); ++i)
        down[i] = static_cast<std::uint8_t>(255 - i % 256);
    records.push_back({"every byte value downwards", down});
    return records;
}

QByteArray RecordsFileContents(const std::vector<TestRecord> &records)
{
    QByteArray contents;
    for (const TestRecord &record : records)
        contents.append(reinterpret_cast<const char *>(record.bytes.data()), static_cast<qsizetype>(record.bytes.size()));
    return contents;
}

bool WriteRecordsFile(const QString &path, const std::vector<TestRecord> &records)
{
    QFile file(path);
    const QByteArray contents = RecordsFileContents(records);
    // flush() makes an error in the buffered write count, such as a full disk.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size()
        && file.flush();
}

std::unique_ptr<BoardProcess> StartRecordsBoard(const QString &folder, const QString &recordsPath,
                                                const QStringList &more)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    auto board = std::make_unique<BoardProcess>(folder);
    if (!board->Start(QStringList{QStringLiteral("--records"), recordsPath, QStringLiteral("--require-line")} + more))
        return nullptr;
    return board;
}
