#pragma once

#include "Model/SettingsHeadline.h"

#include <QObject>
#include <optional>

namespace pomarel {

// The phone link's headline for the settings rail (its tone dot and spoken
// name), with a notice when it changes. The application hands the window an
// adapter over the phone bridge; tests hand it a fake. Main thread only.
class PhoneHeadlineSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<SettingsHeadline> headline() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace pomarel
