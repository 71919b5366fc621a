/*
 * Sets VELDOX_PORTS to a temporary folder on construction and puts the former value back on
 * destruction, so nested ones must be destroyed in reverse order.
 */
#include "support/testportfolder.h"

#include "protocol/protocol.h"

#include <QFile>

TestPortFolder::TestPortFolder()
    : m_previous(qgetenv("VELDOX_PORTS"))
    , m_hadPrevious(qEnvironmentVariableIsSet("VELDOX_PORTS"))
{
    if (m_folder.isValid())
        qputenv("VELDOX_PORTS", QFile::encodeName(m_folder.path()));
}

TestPortFolder::~TestPortFolder()
{
    // An empty former value is restored as set, not removed.
    if (m_hadPrevious)
        qputenv("VELDOX_PORTS", m_previous);
    else
        qunsetenv("VELDOX_PORTS");
}

QString TestPortFolder::Entry(int port) const
{
    return m_folder.filePath(QString::fromStdString(quorvel::protocol::PortName(port)));
}

bool TestPortFolder::Link(int port, const QString &target) const
{
    return QFile::link(target, Entry(port));
}
