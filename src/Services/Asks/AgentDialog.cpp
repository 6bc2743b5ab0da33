/*
 * Names a dialog by a digest of its rows joined with line feeds.
 */
#include "Services/Asks/AgentDialog.h"

#include "Services/Asks/TerminalDialog.h"

namespace pomarel {

QString AgentDialog::id() const
{
    return QStringLiteral("screen:") + TerminalDialog::shortDigest(rows.join(u'\n').toUtf8());
}

} // namespace pomarel
