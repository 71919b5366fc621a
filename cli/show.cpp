// quorvel-cli ports: what each port leads to and its state, and the machine's serial
// devices, as lines or one JSON document. Nothing is opened.
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/portstatus.h"
#include "ports/portfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel::cli {

namespace {

// Examines the whole port range first, matches the machine's serial devices against those results,
// and only then chooses between text and JSON, so both forms start from the same data. The
// registration at the end passes on the function that builds the command's declaration, and that
// declaration names the handler to run. The option constant is shared by the declaration and the
// handler's test, so the two cannot drift apart.
constexpr QLatin1String kJsonOption("json");

QList<PortStatus> AllPorts()
{
    // Each system table read once for all the ports.
    PortTables tables;
    QList<PortStatus> statuses;
    // Both ends of the range are included, and the result stays in ascending port order.
    for (int port = kFirstPort; port <= kLastPort; ++port)
        statuses << ExaminePort(port, tables);
    return statuses;
}

int RunPorts(const CommandParser &line, Output &out)
{
    const QList<PortStatus> statuses = AllPorts();
    // Needs the finished statuses, since each device lists the ports found to lead to it.
    const QList<SerialDevice> devices = SerialDevices(statuses);
    if (line.IsSet(kJsonOption)) {
        // QJsonObject keeps its keys sorted, so the order of insertion here does not set the order
        // in the output: "devices" comes before "folder".
        QJsonObject document;
        document[QStringLiteral("folder")] = ports::PortFolder();
        const Status folder = ports::CheckPortFolder();
        // The key is present either way: null when the folder check succeeds, otherwise the reason
        // as a string.
        document[QStringLiteral("folderProblem")] = folder ? QJsonValue() : QJsonValue(QString::fromStdString(folder.Reason()));
        QJsonArray ports;
        for (const PortStatus &status : statuses)
            ports.append(PortJson(status));
        document[QStringLiteral("ports")] = ports;
        QJsonArray list;
        for (const SerialDevice &device : devices)
            list.append(DeviceJson(device));
        document[QStringLiteral("devices")] = list;
        const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
        // The view does not own its bytes, so text must outlive this call. Indented JSON already
        // ends with a newline.
        out.Write(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        return kExitOk;
    }

    for (const PortStatus &status : statuses)
        PrintLine(out, PortLine(status));
    PrintLine(out, QString());
    if (devices.isEmpty()) {
        PrintLine(out, QStringLiteral("Serial devices on this machine: none found"));
    } else {
        PrintLine(out, QStringLiteral("Serial devices on this machine:"));
        for (const SerialDevice &device : devices)
            PrintLine(out, QStringLiteral("  ") + DeviceLine(device));
    }
    // A port that is missing or in use is a result to report, so it does not change the exit
    // status.
    return kExitOk;
}

} // namespace

CommandDeclaration PortsCommand()
{
    const QString range = PortRangeText();
    return {
        QStringLiteral("ports"),
        QStringLiteral("list %1 with what each leads to and its state,\n"
                       "then the serial devices on this machine")
            .arg(range),
        QStringLiteral("One line per port, %1: the port folder entry and the device it leads\n"
                       "to (or the system port), and its state: ok, missing, not a serial device,\n"
                       "permission denied (with what to do about it), in use by process N (NAME),\n"
                       "stale lock (a lock file left behind that keeps the port locked), or the port\n"
                       "folder's own problem; a network port, with the URL it leads to. Then the\n"
                       "serial devices on this machine, each with the ports that lead to it in\n"
                       "brackets. Nothing is opened, and no network port connected to.")
            .arg(range),
        {},
        {{kJsonOption, {}, {}, QStringLiteral("the same as one JSON document"), {}}},
        {},
        RunPorts,
    };
}

const CommandRegistration kPorts{PortsCommand, 10};

} // namespace quorvel::cli
