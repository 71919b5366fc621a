// The map of the code in docs/layout.md is the rule the tree is held to: its table
// names each folder's targets and what the folder's code may include. Every #include
// of the product code and of tests/support must be allowed by its folder's row, every
// folder with code or a CMakeLists.txt must have a row, and each row's targets must
// be the ones its folder's CMake files make. The checker itself is tried first on
// small planted trees, so that a rule it stopped enforcing shows as a failure.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

struct Row
{
    QString folder;          // "display/spectrum", no trailing slash
    QStringList targets;     // as the row names them
    bool anything = false;   // "anything": its includes are not checked
    QStringList folders;     // may include: whole folders, without the slash
    QStringList files;       // may include: single files, "veldox/veldox.h"
};

struct Table
{
    QList<Row> rows;
    QString problem;  // why the map's table could not be read
};

QString Cell(const QStringList &cells, qsizetype column)
{
    return column >= 0 && column < cells.size() ? cells[column].trimmed() : QString();
}

QStringList Quoted(const QString &cell)
{
    QStringList items;
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    for (auto it = quoted.globalMatch(cell); it.hasNext();)
        items << it.next().captured(1);
    return items;
}

QString WithoutSlash(QString folder)
{
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// The table under "## How the code is laid out": its columns found by their headings.
Table ReadTable(const QString &map)
{
    Table table;
    const QStringList lines = map.split(QLatin1Char('\n'));
    qsizetype line = lines.indexOf(QStringLiteral("## How the code is laid out"));
    if (line < 0) {
        table.problem = QStringLiteral("no section \"How the code is laid out\"");
        return table;
    }
    while (++line < lines.size() && !lines[line].startsWith(QLatin1Char('|'))) {
        if (lines[line].startsWith(QLatin1String("## "))) {
            table.problem = QStringLiteral("no table in \"How the code is laid out\"");
            return table;
        }
    }
    if (line + 1 >= lines.size()) {
        table.problem = QStringLiteral("no table in \"How the code is laid out\"");
        return table;
    }
    const auto cellsOf = [](const QString &text) {
        QStringList cells = text.trimmed().split(QLatin1Char('|'));
        if (!cells.isEmpty())
            cells.removeFirst();
        if (!cells.isEmpty())
            cells.removeLast();
        return cells;
    };
    const QStringList headings = cellsOf(lines[line]);
    const auto columnOf = [&headings](const QString &name) {
        for (qsizetype i = 0; i < headings.size(); ++i)
            if (headings[i].trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return qsizetype(-1);
    };
    const qsizetype folderColumn = columnOf(QStringLiteral("folder"));
    const qsizetype targetColumn = columnOf(QStringLiteral("CMake targets"));
    const qsizetype includeColumn = columnOf(QStringLiteral("may include"));
    if (folderColumn < 0 || targetColumn < 0 || includeColumn < 0) {
        table.problem = QStringLiteral("the table needs the columns \"folder\", \"CMake targets\" and \"may include\"");
        return table;
    }
    for (line += 2; line < lines.size() && lines[line].startsWith(QLatin1Char('|')); ++line) {
        const QStringList cells = cellsOf(lines[line]);
        const QStringList folders = Quoted(Cell(cells, folderColumn));
        if (folders.size() != 1) {
            table.problem = QStringLiteral("a row names %1 folders, not one: %2").arg(folders.size()).arg(lines[line]);
            return table;
        }
        Row row;
        row.folder = WithoutSlash(folders.first());
        row.targets = Quoted(Cell(cells, targetColumn));
        const QString includes = Cell(cells, includeColumn);
        row.anything = includes == QLatin1String("anything");
        for (const QString &item : Quoted(includes)) {
            if (item.endsWith(QLatin1Char('/')))
                row.folders << WithoutSlash(item);
            else
                row.files << item;
        }
        table.rows << row;
    }
    return table;
}

bool IsSource(const QString &name)
{
    static const QStringList suffixes{QStringLiteral(".h"), QStringLiteral(".hpp"), QStringLiteral(".c"),
                                      QStringLiteral(".cpp"), QStringLiteral(".cc")};
    return std::any_of(suffixes.begin(), suffixes.end(), [&name](const QString &s) { return name.endsWith(s); });
}

bool Within(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The row a file or folder belongs to: the deepest row folder holding it.
const Row *RowOf(const Table &table, const QString &path)
{
    const Row *found = nullptr;
    for (const Row &row : table.rows)
        if (Within(path, row.folder) && (!found || row.folder.size() > found->folder.size()))
            found = &row;
    return found;
}

// Folders of the tree, relative to root, without hidden ones and build output: any
// folder with a CMakeCache.txt, and at the top what .gitignore leaves out as build
// output (build*/, which holds the package build's copy of the tree, and obj-*/).
QStringList Folders(const QString &root)
{
    QStringList folders{QString()};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QDir dir(folders[i].isEmpty() ? root : root + QLatin1Char('/') + folders[i]);
        const QStringList names = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QString &name : names) {
            if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".ci"))
                continue;
            if (QFileInfo::exists(dir.filePath(name) + QStringLiteral("/CMakeCache.txt")))
                continue;
            if (folders[i].isEmpty() && (name.startsWith(QLatin1String("build")) || name.startsWith(QLatin1String("obj-"))))
                continue;
            folders << (folders[i].isEmpty() ? name : folders[i] + QLatin1Char('/') + name);
        }
    }
    folders.removeFirst();
    return folders;
}

QStringList FilesIn(const QString &root, const QString &folder)
{
    return QDir(root + QLatin1Char('/') + folder).entryList(QDir::Files, QDir::Name);
}

// Where an included name leads: the file from the top of the tree, or from tests/
// (the tests' support); empty when it is in neither.
QString Resolve(const QString &root, const QString &included)
{
    if (QFileInfo(root + QLatin1Char('/') + included).isFile())
        return included;
    if (QFileInfo(root + QStringLiteral("/tests/") + included).isFile())
        return QStringLiteral("tests/") + included;
    return QString();
}

// What breaks the table's include rules, one line per include.
QStringList IncludeProblems(const QString &root, const Table &table)
{
    QStringList problems;
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*(["<])([^">]+)[">])"));
    // Names that lead into the tree even when written <like/this.h>.
    QSet<QString> treeTops;
    for (const Row &row : table.rows)
        treeTops.insert(row.folder.section(QLatin1Char('/'), 0, 0));
    treeTops.insert(QStringLiteral("support"));
    for (const QString &folder : Folders(root)) {
        const Row *row = RowOf(table, folder);
        if (!row || row->anything)
            continue;
        for (const QString &name : FilesIn(root, folder)) {
            if (!IsSource(name))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            QFile file(root + QLatin1Char('/') + path);
            if (!file.open(QIODevice::ReadOnly)) {
                problems << path + QStringLiteral(": cannot be read");
                continue;
            }
            int number = 0;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                ++number;
                const QRegularExpressionMatch match = include.match(line);
                if (!match.hasMatch())
                    continue;
                const bool quoted = match.captured(1) == QLatin1String("\"");
                const QString included = match.captured(2);
                const QString where = QStringLiteral("%1:%2: \"%3\"").arg(path).arg(number).arg(included);
                if (!quoted && !treeTops.contains(included.section(QLatin1Char('/'), 0, 0)))
                    continue;  // a system or Qt header
                if (quoted && !included.contains(QLatin1Char('/'))) {
                    if (!included.endsWith(QLatin1String(".moc")))
                        problems << where + QStringLiteral(" names no folder");
                    continue;
                }
                const QString target = Resolve(root, included);
                if (target.isEmpty()) {
                    if (quoted)
                        problems << where + QStringLiteral(" is not a file of the tree");
                    continue;
                }
                const Row *targetRow = RowOf(table, target);
                if (targetRow == row)
                    continue;
                const bool allowed = row->files.contains(target)
                    || (targetRow && row->folders.contains(targetRow->folder));
                if (!allowed)
                    problems << where + QStringLiteral(" is not allowed from %1/ (its row allows: %2)")
                                            .arg(row->folder, (row->folders + row->files).join(QStringLiteral(", ")));
            }
        }
    }
    return problems;
}

// Targets a folder's own CMake files make (CMakeLists.txt and *.cmake in it, not below).
QStringList TargetsMadeIn(const QString &root, const QString &folder)
{
    QStringList targets;
    static const QRegularExpression made(
        QStringLiteral(R"(^\s*(?:add_library|add_executable|qt_add_executable|qt_add_library|add_custom_target)\s*\(\s*([A-Za-z0-9_.+-]+))"),
        QRegularExpression::MultilineOption);
    for (const QString &name : FilesIn(root, folder)) {
        if (name != QLatin1String("CMakeLists.txt") && !name.endsWith(QLatin1String(".cmake")))
            continue;
        QFile file(root + QLatin1Char('/') + folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = made.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (!target.startsWith(QLatin1String("${")))
                targets << target;
        }
    }
    return targets;
}

// Where the table and the tree disagree on folders and targets.
QStringList MapProblems(const QString &root, const Table &table)
{
    QStringList problems;
    const QStringList folders = Folders(root);
    for (const Row &row : table.rows) {
        if (!folders.contains(row.folder)) {
            problems << QStringLiteral("%1/: in the table, not in the tree").arg(row.folder);
            continue;
        }
        const QStringList made = TargetsMadeIn(root, row.folder);
        for (const QString &target : row.targets)
            if (!made.contains(target))
                problems << QStringLiteral("%1/: the table names %2, which its CMake files do not make").arg(row.folder, target);
        // Test programs are made by a function, one per test; the tests' rows name
        // only what they make by hand, and every one of those is checked above.
        if (Within(row.folder, QStringLiteral("tests")) && row.folder != QLatin1String("tests/support"))
            continue;
        for (const QString &target : made)
            if (!row.targets.contains(target))
                problems << QStringLiteral("%1/: makes %2, which its row does not name").arg(row.folder, target);
    }
    for (const QString &folder : folders) {
        if (Within(folder, QStringLiteral("tests")))
            continue;
        const QStringList files = FilesIn(root, folder);
        const bool code = files.contains(QStringLiteral("CMakeLists.txt"))
            || std::any_of(files.begin(), files.end(), IsSource);
        if (!code)
            continue;
        const bool ownRow = std::any_of(table.rows.begin(), table.rows.end(),
                                        [&folder](const Row &row) { return row.folder == folder; });
        if (!ownRow)
            problems << QStringLiteral("%1/: holds code but has no row in the table").arg(folder);
    }
    return problems;
}

// The file that holds the map, from the top of the tree.
const QString kMapFile = QStringLiteral("docs/layout.md");

QString ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The map of the tree under root.
Table ReadMap(const QString &root)
{
    return ReadTable(ReadAll(root + QLatin1Char('/') + kMapFile));
}

bool Plant(const QString &root, const QString &path, const QByteArray &content)
{
    const QString full = root + QLatin1Char('/') + path;
    if (!QDir().mkpath(QFileInfo(full).path()))
        return false;
    QFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A small tree: lower/ includes nothing, upper/ may include lower/ and one header
// of hidden/, tests/ anything and tests/support lower/.
const QByteArray kPlantedMap = R"(# Planted

## How the code is laid out

| folder | CMake targets | Qt | may include | what it holds |
|---|---|---|---|---|
| `lower/` | `lower_lib` | none | – | the bottom |
| `upper/` | `upper_lib`, `upper-program` | none | `lower/`, `hidden/open.h` | the top |
| `hidden/` | `hidden_lib` | none | – | its own |
| `tests/` | `unit_tests` | | anything | tests |
| `tests/support/` | `test_support` | | `lower/` | what tests share |

## Next
)";

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    // Each row plants one file over the good tree and expects the problem it causes
    // (empty: none); the good tree alone must have none.
    void plantedTrees_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");  // a piece of the one problem, or empty

        QTest::newRow("good tree") << QString() << QByteArray() << QString();
        QTest::newRow("allowed folder") << "upper/b.cpp" << QByteArray("#include \"lower/a.h\"\n") << QString();
        QTest::newRow("allowed single header")
            << "upper/b.cpp" << QByteArray("#include \"hidden/open.h\"\n") << QString();
        QTest::newRow("own folder") << "lower/b.cpp" << QByteArray("#include \"lower/a.h\"\n") << QString();
        QTest::newRow("generated moc") << "lower/b.cpp" << QByteArray("#include \"b.moc\"\n") << QString();
        QTest::newRow("system header") << "lower/b.cpp" << QByteArray("#include <vector>\n") << QString();
        QTest::newRow("tests include anything")
            << "tests/x/test_x.cpp" << QByteArray("#include \"upper/b.h\"\n") << QString();

        QTest::newRow("upward include")
            << "lower/b.cpp" << QByteArray("// comment\n#include \"upper/c.h\"\n")
            << "lower/b.cpp:2: \"upper/c.h\" is not allowed from lower/";
        QTest::newRow("other header of a half-open folder")
            << "upper/b.cpp" << QByteArray("#include \"hidden/closed.h\"\n")
            << "upper/b.cpp:1: \"hidden/closed.h\" is not allowed from upper/";
        QTest::newRow("written with angle brackets")
            << "lower/b.cpp" << QByteArray("#include <upper/c.h>\n")
            << "lower/b.cpp:1: \"upper/c.h\" is not allowed from lower/";
        QTest::newRow("support reaching too far")
            << "tests/support/s.cpp" << QByteArray("#include \"upper/c.h\"\n")
            << "tests/support/s.cpp:1: \"upper/c.h\" is not allowed from tests/support/";
        QTest::newRow("include without its folder")
            << "upper/b.cpp" << QByteArray("#include \"c.h\"\n") << "\"c.h\" names no folder";
        QTest::newRow("include of nothing") << "upper/b.cpp" << QByteArray("#include \"lower/gone.h\"\n")
                                            << "\"lower/gone.h\" is not a file of the tree";
        QTest::newRow("folder without a row")
            << "stray/x.cpp" << QByteArray("int x;\n") << "stray/: holds code but has no row";
        QTest::newRow("target the row does not name")
            << "lower/CMakeLists.txt" << QByteArray("add_library(lower_lib STATIC a.h)\nadd_library(extra STATIC a.h)\n")
            << "lower/: makes extra, which its row does not name";
        QTest::newRow("target the folder does not make")
            << "hidden/CMakeLists.txt" << QByteArray("# nothing made here yet\n")
            << "hidden/: the table names hidden_lib, which its CMake files do not make";
    }
    void plantedTrees()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        const QList<QPair<QString, QByteArray>> good{
            {kMapFile, kPlantedMap},
            {QStringLiteral("lower/CMakeLists.txt"), "add_library(lower_lib STATIC a.h)\n"},
            {QStringLiteral("lower/a.h"), "#pragma once\n#include <string>\n"},
            {QStringLiteral("upper/CMakeLists.txt"), "add_library(upper_lib STATIC c.h)\nqt_add_executable(upper-program main.cpp)\n"},
            {QStringLiteral("upper/c.h"), "#include \"lower/a.h\"\n"},
            {QStringLiteral("upper/main.cpp"), "#include \"upper/c.h\"\n"},
            {QStringLiteral("hidden/CMakeLists.txt"), "add_library(hidden_lib STATIC open.h closed.h)\n"},
            {QStringLiteral("hidden/open.h"), "\n"},
            {QStringLiteral("hidden/closed.h"), "\n"},
            {QStringLiteral("tests/CMakeLists.txt"), "add_custom_target(unit_tests)\n"},
            {QStringLiteral("tests/support/CMakeLists.txt"), "add_library(test_support STATIC s.h)\n"},
            {QStringLiteral("tests/support/s.h"), "#include \"lower/a.h\"\n"},
            // A build tree inside the checkout is not part of the tree.
            {QStringLiteral("build/CMakeCache.txt"), "\n"},
            {QStringLiteral("build/gen/x.cpp"), "#include \"upper/c.h\"\n"},
            // Nor a copy of the tree that a package build makes beside it.
            {QStringLiteral("build-package/planted-1.0/lower/b.cpp"), "#include \"upper/c.h\"\n"},
        };
        for (const auto &[file, text] : good)
            QVERIFY(Plant(root, file, text));
        if (!path.isEmpty())
            QVERIFY(Plant(root, path, content));

        const Table table = ReadMap(root);
        QVERIFY2(table.problem.isEmpty(), qPrintable(table.problem));
        QCOMPARE(table.rows.size(), 5);
        const QStringList problems = IncludeProblems(root, table) + MapProblems(root, table);
        if (expected.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(expected), qPrintable(problems.first()));
        }
    }

    // The support folder is found through the second include root, and held to its row.
    void supportIncludeIsResolved()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        QVERIFY(Plant(root, kMapFile, kPlantedMap));
        QVERIFY(Plant(root, QStringLiteral("tests/support/s.h"), "\n"));
        QVERIFY(Plant(root, QStringLiteral("lower/b.cpp"), "#include \"support/s.h\"\n"));
        const QStringList problems = IncludeProblems(root, ReadMap(root));
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(QStringLiteral("\"support/s.h\" is not allowed from lower/")),
                 qPrintable(problems.first()));
    }

    void unreadableTables_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no section") << QByteArray("# Planted\n") << "no section";
        QTest::newRow("no table") << QByteArray("## How the code is laid out\n\nprose\n\n## Next\n") << "no table";
        QTest::newRow("no may-include column")
            << QByteArray("## How the code is laid out\n\n| folder | CMake targets |\n|---|---|\n| `a/` | `a` |\n")
            << "needs the columns";
        QTest::newRow("two folders in a row")
            << QByteArray("## How the code is laid out\n\n| folder | CMake targets | may include |\n|---|---|---|\n"
                          "| `a/`, `b/` | `a` | – |\n")
            << "names 2 folders";
    }
    void unreadableTables()
    {
        QFETCH(QByteArray, map);
        QFETCH(QString, expected);
        const Table table = ReadTable(QString::fromUtf8(map));
        QVERIFY2(table.problem.contains(expected), qPrintable(table.problem));
    }

    void treeFollowsTheMap()
    {
        const QString root = QStringLiteral(QUORVEL_SOURCE_DIR);
        const Table table = ReadMap(root);
        QVERIFY2(table.problem.isEmpty(), qPrintable(table.problem));
        QVERIFY(!table.rows.isEmpty());
        const QStringList problems = IncludeProblems(root, table) + MapProblems(root, table);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestLayout)
#include "test_layout.moc"
