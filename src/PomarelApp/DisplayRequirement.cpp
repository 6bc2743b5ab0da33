#include "PomarelApp/DisplayRequirement.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace pomarel {

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt's warnings (which display it could not open) go out as usual; its fatal
// message is replaced by what is needed.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        std::_Exit(DisplayRequirement::refuse());
    previousHandler(type, context, message);
}

} // namespace

DisplayRequirement::DisplayRequirement()
{
    previousHandler = qInstallMessageHandler(handleMessage);
}

DisplayRequirement::~DisplayRequirement()
{
    qInstallMessageHandler(previousHandler);
}

int DisplayRequirement::refuse()
{
    const QString text = QCoreApplication::translate("DisplayRequirement",
        "pomarel: no display: Pomarel needs a graphical session (X11, or Wayland through XWayland)\n");
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    return 1;
}

} // namespace pomarel
