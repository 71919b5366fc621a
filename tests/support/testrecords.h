// Records for trying a link that must pass every byte unchanged: what quorvel-board
// --records sends for Ch1 to Ch6, chosen where a network port's telnet handling could
// go wrong (IAC, CR NUL, CR LF), and written to a file for the board.
#pragma once

#include <QByteArray>
#include <QString>

#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct TestRecord
{
    const char *name;
    std::array<std::uint8_t, 501> bytes;
};

// Ch1 every byte value in order (0..255, 0..244), Ch2 runs of 255 of every length
// from 1 to 20 between other bytes, ending in 255s, Ch3 CR before NUL, LF, CR and
// 255, ending in CR, Ch4 telnet's commands written out as data, Ch5 fixed noise,
// Ch6 every byte value from 255 down.
std::vector<TestRecord> TransparencyRecords();

// The records one after another, as quorvel-board --records reads them.
QByteArray RecordsFileContents(const std::vector<TestRecord> &records);

// Writes them to path; false when that fails.
bool WriteRecordsFile(const QString &path, const std::vector<TestRecord> &records);

class BoardProcess;

// quorvel-board sending the records of recordsPath, and answering only while the
// line is set to 38400 baud 8N1 (--require-line), as a real board would, linked in
// folder (made if needed); more options after those. Null when it did not start.
std::unique_ptr<BoardProcess> StartRecordsBoard(const QString &folder, const QString &recordsPath,
                                                const QStringList &more = {});
