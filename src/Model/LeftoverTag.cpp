/*
 * Condenses a row's flags into at most two tags, orphan before idle, each carrying its translated
 * reasons as one string. tags() calls tagOf() once for each kind, and tagOf() takes the wording
 * from reason().
 */
#include "Model/LeftoverTag.h"

#include <QCoreApplication>
#include <algorithm>

namespace pomarel {

namespace {

QString reason(RowFlag flag)
{
    switch (flag) {
    case RowFlag::parentExited:
        return QCoreApplication::translate("LeftoverTag", "parent process exited");
    case RowFlag::folderDeleted:
        return QCoreApplication::translate("LeftoverTag", "folder was deleted");
    case RowFlag::idle:
        return QCoreApplication::translate("LeftoverTag", "no connections, no CPU");
    }
    return {};
}

std::optional<LeftoverTag> tagOf(const RowFlags& flags, std::initializer_list<RowFlag> kind, bool isOrphan)
{
    QStringList reasons;
    for (RowFlag flag : kind) {
        if (flags.contains(flag))
            reasons.append(reason(flag));
    }
    // Without a reason there is no tag, so an empty one never reaches the list.
    if (reasons.isEmpty())
        return std::nullopt;
    // Sorts the translated words, not the flags, so the order depends on the language: in English
    // both orphan reasons read "folder was deleted, parent process exited".
    std::sort(reasons.begin(), reasons.end());
    return LeftoverTag {isOrphan, reasons.join(QStringLiteral(", "))};
}

} // namespace

QString LeftoverTag::title() const
{
    return isOrphan ? QCoreApplication::translate("LeftoverTag", "orphan")
                    : QCoreApplication::translate("LeftoverTag", "idle");
}

QList<LeftoverTag> LeftoverTag::tags(const RowFlags& flags)
{
    QList<LeftoverTag> result;
    if (auto orphan = tagOf(flags, {RowFlag::parentExited, RowFlag::folderDeleted}, true))
        result.append(*orphan);
    if (auto idle = tagOf(flags, {RowFlag::idle}, false))
        result.append(*idle);
    return result;
}

} // namespace pomarel
