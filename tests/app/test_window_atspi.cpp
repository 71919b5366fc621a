// The real program on a real X server, read the way a screen reader reads it: over
// AT-SPI (libatspi, the library screen readers use), against the simulated board.
// The plot's description names the keyboard cursor's slot and value, and every move
// of the cursor reaches the client as a description-changed event; Ctrl+C puts the
// record and the plot on the X clipboard (read back with xclip). The program writes
// nothing into its home. Run inside tests/app/with-session.sh.
#include <atspi/atspi.h>

#include "boards/simulated/signals.h"
#include "display/plot.h"
#include "display/readout.h"
#include "support/boardprocess.h"
#include "support/deadlines.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace quorvel::acquisition;
using namespace quorvel::display;

namespace {

// Runs the event loop until the condition holds or the deadline passes. libatspi
// receives on GLib's default main context, which Qt's event loop runs.
bool WaitFor(const std::function<bool()> &condition, int deadlineMs = kEventWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// libatspi's objects, released when they go.
struct Unref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

QString Take(gchar *text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

QString NameOf(AtspiAccessible *object) { return Take(atspi_accessible_get_name(object, nullptr)); }
QString DescriptionOf(AtspiAccessible *object) { return Take(atspi_accessible_get_description(object, nullptr)); }

bool Focused(AtspiAccessible *object)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(object);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states)
        g_object_unref(states);
    return focused;
}

// The first object below (or at) `object` that matches, depth first: an object is
// tried before its children, or after them when the innermost one is wanted.
enum class Order { OuterFirst, InnermostFirst };
Accessible FindWhere(AtspiAccessible *object, const std::function<bool(AtspiAccessible *)> &matches,
                     Order order = Order::OuterFirst)
{
    auto self = [&]() -> Accessible {
        if (!matches(object))
            return {};
        return Accessible(static_cast<AtspiAccessible *>(g_object_ref(object)));
    };
    if (order == Order::OuterFirst)
        if (Accessible found = self())
            return found;
    const gint children = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < children; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (Accessible found = FindWhere(child.get(), matches, order))
            return found;
    }
    return order == Order::InnermostFirst ? self() : Accessible();
}

// The first object below (or at) `object` with that role and name.
Accessible Find(AtspiAccessible *object, AtspiRole role, const QString &name)
{
    return FindWhere(object, [&](AtspiAccessible *o) {
        return atspi_accessible_get_role(o, nullptr) == role && NameOf(o) == name;
    });
}

// The innermost object below (or at) `object` that has the focus.
Accessible FindFocused(AtspiAccessible *object)
{
    return FindWhere(object, Focused, Order::InnermostFirst);
}

// The running application of that name on the desktop, if it has registered.
Accessible FindApplication(const QString &name)
{
    Accessible desktop(atspi_get_desktop(0));
    const gint apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < apps; ++i) {
        Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && NameOf(app.get()) == name)
            return app;
    }
    return {};
}

// Runs a command line tool to its end; its standard output, or a null array on failure.
QByteArray Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kEventWaitMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return {};
    }
    QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

} // namespace

class WindowAtspiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cursorReadOverAtspi();

private:
    static void OnDescription(AtspiEvent *event, void *self);

    QTemporaryDir m_folder;
    QString m_home;
    std::unique_ptr<BoardProcess> m_board;
    QProcess m_program;
    AtspiEventListener *m_listener = nullptr;
    // Descriptions of the plot as the events brought them, in order.
    QStringList m_heard;
    Accessible m_plot;
};

void WindowAtspiTest::OnDescription(AtspiEvent *event, void *self)
{
    // Qt's event carries the object, not the text: the client reads the description
    // from the object the event comes from, as screen readers do.
    auto *test = static_cast<WindowAtspiTest *>(self);
    if (test->m_plot && event->source == test->m_plot.get())
        test->m_heard << DescriptionOf(event->source);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void WindowAtspiTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsSet("DISPLAY"),
             "run inside tests/app/with-session.sh");
    QVERIFY2(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"),
             "the test needs Qt's GLib event loop (QT_NO_GLIB is set?)");
    QVERIFY(atspi_init() >= 0);
    m_listener = atspi_event_listener_new(&WindowAtspiTest::OnDescription, this, nullptr);
    GError *error = nullptr;
    QVERIFY(atspi_event_listener_register(m_listener, "object:property-change:accessible-description", &error));

    // The board on COM2 of a port folder of the test's own; the program with a home
    // of its own, to see that it leaves nothing there.
    QVERIFY(m_folder.isValid());
    m_home = m_folder.filePath("home");
    QVERIFY(QDir().mkpath(m_home));
    m_board = std::make_unique<BoardProcess>(m_folder.filePath("ports"));
    QVERIFY(QDir().mkpath(m_folder.filePath("ports")));
    QVERIFY(m_board->Start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELDOX_PORTS", m_folder.filePath("ports"));
    environment.insert("HOME", m_home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(name);
    // In a sanitizer build: AddressSanitizer's check of strndup reads one byte past a
    // name that fills its buffer to the end, as libxkbcommon-x11 passes X's replies to
    // it when Qt starts on X (a false report in a system library); that check alone is off.
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "intercept_strndup=0");
    m_program.setProcessEnvironment(environment);
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(QUORVEL_PROGRAM_PATH, {});
    QVERIFY(m_program.waitForStarted(kEventWaitMs));
}

void WindowAtspiTest::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
        if (!m_program.waitForFinished(kEventWaitMs)) {
            m_program.kill();
            m_program.waitForFinished();
        }
    }
    if (m_board)
        m_board->Stop();
    m_plot.reset();
    if (m_listener) {
        atspi_event_listener_deregister(m_listener, "object:property-change:accessible-description", nullptr);
        g_object_unref(m_listener);
    }

}

void WindowAtspiTest::cursorReadOverAtspi()
{
    // The program and its plot, as the screen reader finds them.
    Accessible app;
    QVERIFY2(WaitFor([&] { return bool(app = FindApplication("quorvel")); }), "quorvel never showed over AT-SPI");
    Accessible start;
    QVERIFY(WaitFor([&] {
        m_plot = Find(app.get(), ATSPI_ROLE_CHART, "Plot");
        start = Find(app.get(), ATSPI_ROLE_PUSH_BUTTON, "Start");
        return m_plot && start;
    }));
    QCOMPARE(DescriptionOf(m_plot.get()), QString("Nothing captured yet"));

    // Start, pressed through its accessible action: the plot says what it shows.
    AtspiAction *press = atspi_accessible_get_action_iface(start.get());
    QVERIFY(press);
    QVERIFY(atspi_action_do_action(press, 0, nullptr));
    g_object_unref(press);
    QVERIFY2(WaitFor([&] { return m_heard.contains("Time trace of Ch6"); }), qPrintable(m_heard.join(" | ")));

    // The keyboard: the window focused, Tab round to the plot.
    const QByteArray window = Run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Quorvel$"}).trimmed();
    QVERIFY(!window.isEmpty());
    QVERIFY(!Run("xdotool", {"windowfocus", "--sync", QString::fromLatin1(window.split('\n').first())}).isNull());
    Accessible focused = FindFocused(app.get());
    for (int i = 0; i < 10 && !Focused(m_plot.get()); ++i) {
        // Each Tab moves the focus on: once it has moved, the plot has it or not.
        QVERIFY(!Run("xdotool", {"key", "Tab"}).isNull());
        Accessible moved;
        QVERIFY2(WaitFor([&] {
                     moved = FindFocused(app.get());
                     return moved && moved.get() != focused.get();
                 }),
                 "a Tab did not move the focus");
        focused = std::move(moved);
    }
    QVERIFY(Focused(m_plot.get()));

    // Each cursor key is told with the cursor's slot and value; Ch6 holds i mod 256.
    struct Step { const char *key; int slot; };
    const Step steps[] = {{"Home", 0}, {"Right", 1}, {"Page_Up", 26}, {"End", 500}, {"Left", 499}, {"Page_Down", 474}};
    for (const Step &step : steps) {
        const QString said = QStringLiteral("Time trace of Ch6, cursor at sample %1: %2").arg(step.slot).arg(step.slot % 256);
        QVERIFY(!Run("xdotool", {"key", step.key}).isNull());
        QVERIFY2(WaitFor([&] { return !m_heard.isEmpty() && m_heard.last() == said; }),
                 qPrintable(step.key + QStringLiteral(": heard ") + m_heard.join(" | ")));
        QCOMPARE(DescriptionOf(m_plot.get()), said);
    }

    // Ctrl+C: the record as text and the plot as a PNG, on the X clipboard at once.
    QVERIFY(!Run("xdotool", {"key", "ctrl+c"}).isNull());
    QByteArray targets;
    QVERIFY(WaitFor([&] {
        targets = Run("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
        return targets.contains("image/png");
    }));
    QVERIFY2(targets.contains("UTF8_STRING") && targets.contains("text/plain"), targets.constData());
    const quorvel::boards::simulated::Samples sent = quorvel::boards::simulated::ChannelRecord(6, 0);
    Record record{};
    QString expected = "sample,value\n";
    for (int i = 0; i < quorvel::protocol::kRecordLength; ++i) {
        record[static_cast<std::size_t>(i)] = sent[static_cast<std::size_t>(i)];
        expected += QStringLiteral("%1,%2\n").arg(i).arg(sent[static_cast<std::size_t>(i)]);
    }
    const QByteArray text = Run("xclip", {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
    QCOMPARE(QString::fromUtf8(text), expected);
    QCOMPARE(QString::fromUtf8(text), RecordText(record, false));
    const QByteArray png = Run("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage plot(PictureSize(1), QImage::Format_RGB32);
    PaintPlot(plot, record, kTraceColour, 1);
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), plot);

    // The program ends as its close button ends it, and has written nothing in its home.
    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    QVERIFY(m_program.waitForFinished(kEventWaitMs));
    QCOMPARE(m_program.exitCode(), 0);
    QStringList written;
    for (QDirIterator it(m_home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        written << it.next();
    QCOMPARE(written, QStringList());
}

QTEST_GUILESS_MAIN(WindowAtspiTest)
#include "test_window_atspi.moc"
