#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pomarel {

// How one list row appears to assistive technologies: a single element with
// a spoken label, the selected state, an activate action that opens the
// row's target (and only then a button with a hint), and the row's other
// commands as named actions, in order. With `contain` the row's own controls
// stay reachable inside it; otherwise the row is one element.
struct RowAccessibility {
    struct Action {
        QString name;
        std::function<void()> perform;
    };

    bool contain = false;
    QString label;
    bool isSelected = false;
    std::function<void()> open;
    std::optional<QString> hint;
    QList<Action> actions;

    // Makes `row` present itself this way (replacing what it had).
    static void apply(QWidget* row, RowAccessibility accessibility);
    // What `row` was given; nothing for a widget that was given none.
    static const RowAccessibility* of(const QWidget* row);
};

} // namespace pomarel
