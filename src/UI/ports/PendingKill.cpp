/*
 * Words the question put to the user before a stop, from the row copied into the struct; names
 * pass through DisplayText first because processes choose them.
 */
#include "UI/ports/PendingKill.h"

#include "UI/kit/DisplayText.h"
#include "UI/tabkit/ProcessList.h"

#include <QCoreApplication>

namespace pomarel {

QString PendingKill::title() const
{
    const QString signal = force ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM");
    const QString name = DisplayText::oneLine(row.name);
    const QString target = wholeGroup ? QCoreApplication::translate("PendingKill", "the process group of %1").arg(name)
                                      : name + QStringLiteral(" (PID ") + QString::number(row.pid) + u')';
    // Both values go in with one arg() call, so a process name that contains "%2" is shown as
    // written and not filled in.
    return QCoreApplication::translate("PendingKill", "Send %1 to %2?").arg(signal, target);
}

QString PendingKill::message() const
{
    if (!wholeGroup)
        return QCoreApplication::translate("PendingKill", "This is a system or user app, not a dev server.");
    QStringList names;
    for (const QString& member : members)
        names.append(DisplayText::oneLine(member));
    return ProcessList::willStop(names);
}

} // namespace pomarel
