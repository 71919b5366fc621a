#include "cli/show.h"

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/portstatus.h"
#include "ports/portfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

QList<PortStatus> AllPorts()
{
    // Each system table read once for all the ports.
    PortTables tables;
    QList<PortStatus> statuses;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        statuses << ExaminePort(port, tables);
    return statuses;
}

} // namespace

int RunPorts(const QStringList &arguments, Output &out)
{
    CommandParser command(PortsCommand());
    if (!command.parse(arguments))
        return UsageError(command.error(), command.command());
    if (command.helpAsked()) {
        Print(out, HelpText(command.command()));
        return kExitOk;
    }
    if (!command.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(command.positionalArguments().first()),
                          command.command());

    const QList<PortStatus> statuses = AllPorts();
    const QList<SerialDevice> devices = SerialDevices(statuses);
    if (command.isSet(QStringLiteral("json"))) {
        QJsonObject document;
        document[QStringLiteral("folder")] = quorvel::ports::PortFolder();
        const quorvel::Status folder = quorvel::ports::CheckPortFolder();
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
        out.write(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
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
    return kExitOk;
}

} // namespace cli
