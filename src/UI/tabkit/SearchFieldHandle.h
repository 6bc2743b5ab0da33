#pragma once

#include <QObject>
#include <QPointer>
#include <optional>

namespace pomarel {

class SearchTextField;

// Lets a list's key handling type into its tab's search field and focus it,
// also before the field exists: text typed then waits as pending text. The
// tab owns one handle for its lifetime; the field attaches itself.
class SearchFieldHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    SearchTextField* field() const { return m_field; }
    const std::optional<QString>& pending() const { return m_pending; }

    // Puts `text` into a field that is in a window, focuses it and leaves the
    // caret at the end (true); otherwise keeps it as pending text (false).
    bool type(const QString& text);
    // A different field attaching clears the pending text: it starts from the
    // query, which already holds what was typed.
    void attach(SearchTextField* field);

private:
    QPointer<SearchTextField> m_field;
    std::optional<QString> m_pending;
};

} // namespace pomarel
