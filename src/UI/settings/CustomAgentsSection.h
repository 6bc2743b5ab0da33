#pragma once

#include "UI/settings/SettingsGroup.h"

#include <QStringList>
#include <optional>

class QLineEdit;

namespace pomarel {

class AppSettings;
class InfoButton;
class PanelButton;
class SettingsRowNote;

// The "Recognised agents" group: how many agent programs are recognised on
// their own (listed on request), the user's own agent commands with a remove
// button each, and a field that adds one more by its program name.
class CustomAgentsSection : public SettingsGroup {
    Q_OBJECT
public:
    explicit CustomAgentsSection(AppSettings& settings, QWidget* parent = nullptr);

    // The name "Add" would store for `draft`: the last part of a path, trimmed,
    // without whitespace inside, not added yet and not a built-in agent's
    // command. Nothing otherwise.
    static std::optional<QString> command(const QString& draft, const QStringList& added);
    // Whether `name` is a shell, interpreter or system program: taking it as an
    // agent would treat (and let the user pause or stop) every such process.
    static bool isCommonProgram(const QString& name);

    QLineEdit* field() const { return m_field; }
    PanelButton* addButton() const { return m_add; }
    InfoButton* builtInButton() const { return m_builtIn; }
    SettingsRowNote* refusalNote() const { return m_refusal; }
    // The rows of the added commands, in stored order.
    QList<QWidget*> commandRows() const { return m_rows; }
    // The built-in list: a grid of the built-in agents' names, two columns of
    // 120 points, filled row by row in table order.
    static QWidget* builtInList();

    bool add();
    void remove(const QString& command);

private:
    std::optional<QString> currentCommand() const;
    void refreshField();
    void rebuildRows();

    AppSettings& m_settings;
    InfoButton* m_builtIn;
    QWidget* m_rowsBox;
    QList<QWidget*> m_rows;
    QLineEdit* m_field;
    PanelButton* m_add;
    SettingsRowNote* m_refusal;
};

} // namespace pomarel
