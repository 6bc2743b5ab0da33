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
    // Makes `row` present itself as `build` says, built only when an
    // assistive technology asks: a list whose rows change often formats no
    // label nobody listens to. `build` must not outlive `row`.
    static void follow(QWidget* row, std::function<RowAccessibility()> build);
    // What a followed row shows changed: built anew when next asked for, at
    // once (telling of a new label or selection) while one listens.
    static void refresh(QWidget* row);
    // Drops what `row` was given (before whatever its builder reads goes).
    static void forget(QWidget* row);
    // What `row` presents now (built if it follows a builder); nothing for a
    // widget that was given none.
    static const RowAccessibility* of(const QWidget* row);
};

} // namespace pomarel
