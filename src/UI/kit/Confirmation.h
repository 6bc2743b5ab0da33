#pragma once

#include <QString>
#include <QUuid>
#include <functional>

namespace pomarel {

// A question the panel's confirmation overlay asks before an action runs:
// its title, its message and the action it runs once the user confirms.
struct Confirmation {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    // Runs on the main thread; it starts its work and returns.
    std::function<void()> action;
};

} // namespace pomarel
