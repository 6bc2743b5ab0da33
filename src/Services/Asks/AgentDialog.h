#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// One permission dialog read from the screen of an agent other than Claude
// Code: what it asks about and the keys that answer it.
struct AgentDialog {
    // An extra option of the dialog: the label the phone shows for it and
    // the keys that choose it.
    struct Choice {
        QString text;
        QString keys;
        friend bool operator==(const Choice&, const Choice&) = default;
    };

    QString tool; // the kind of action ("Shell", "Edit", "Read URL"); never empty
    QString summary; // the command, file or address; never empty
    bool cut = false; // the summary may not be the agent's whole text
    QString allow; // keys that allow the action once
    std::optional<Choice> always; // the allow-from-now-on option, when offered
    QString deny; // keys that refuse the action
    QStringList rows; // the screen lines of the dialog, unchanged

    // "screen:" and 24 hexadecimal digits naming the dialog by its lines:
    // two reads of an unchanged dialog give the same id.
    QString id() const;

    friend bool operator==(const AgentDialog&, const AgentDialog&) = default;
};

} // namespace pomarel
