#pragma once

#include <QWidget>

namespace pomarel {

class SettingsNote;

// A note under a settings row, with an optional action at its trailing end;
// inset 12 pt left and right and 8 pt below.
class SettingsRowNote : public QWidget {
    Q_OBJECT
public:
    SettingsRowNote(const QString& text, bool isError = false, QWidget* action = nullptr, QWidget* parent = nullptr);
    SettingsNote* note() const { return m_note; }

private:
    SettingsNote* m_note;
};

} // namespace pomarel
