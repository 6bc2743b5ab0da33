#include "PomarelApp/RootStart.h"

#include "Platform/TrustedPath.h"
#include "Platform/XdgPaths.h"

#include <QCoreApplication>
#include <unistd.h>

namespace pomarel::RootStart {

namespace {

// This file's texts, translated under the context "RootStart".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(RootStart)
};

} // namespace

std::optional<QString> refusal()
{
    if (::geteuid() != 0)
        return std::nullopt;
    if (const std::optional<QString> why = TrustedPath::whyNotRootsOwn(XdgPaths::appConfig())) {
        return Tr::tr("Pomarel does not run as root on the configuration folder %1, which is not root's own (%2); "
                      "run it as that folder's user, or as root with root's own HOME and XDG folders.")
            .arg(XdgPaths::appConfig(), *why);
    }
    if (const std::optional<QString> why = TrustedPath::whyNotRootsOwn(XdgPaths::appSupport())) {
        return Tr::tr("Pomarel does not run as root on the data folder %1, which is not root's own (%2); run it as "
                      "that folder's user, or as root with root's own HOME and XDG folders.")
            .arg(XdgPaths::appSupport(), *why);
    }
    return std::nullopt;
}

} // namespace pomarel::RootStart
