#pragma once

#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "UI/settings/SettingsGroup.h"

#include <QPointer>
#include <QTimer>

class QFileSystemWatcher;

namespace pomarel {

class AgentEventCenter;
class PanelButton;
class SettingsMenu;
class SettingsNote;
class SnippetBox;
class ThemeLabel;

// The "Hooks (exact, instant)" group: pick an agent, see which file its hook
// goes into, view or copy the snippet, and write it into that file with one
// button (the file as it was is kept beside it). The last hook event the
// running program received shows below, so an installed hook can be seen to
// report.
class HooksSection : public SettingsGroup {
    Q_OBJECT
public:
    HooksSection(AgentEventCenter* events, bool expanded, const QString& home, QWidget* parent = nullptr);

    const AgentEventURL::Hook& hook() const;
    void select(const QString& name);
    HookInstaller::State installState() const { return m_state; }
    // Whether the file is being looked at or written (in the background).
    bool isBusy() const { return m_checking || m_applying; }
    bool isExpanded() const { return m_expanded; }
    bool isCopied() const { return m_copied; }

    SettingsMenu* agentMenu() const { return m_menu; }
    ThemeLabel* fileLabel() const { return m_file; }
    PanelButton* viewButton() const { return m_view; }
    PanelButton* copyButton() const { return m_copy; }
    PanelButton* applyButton() const { return m_apply; }
    SettingsNote* messageLine() const { return m_message; }
    SnippetBox* snippetBox() const { return m_snippet; }
    ThemeLabel* lastEventLabel() const { return m_lastEvent; }

    // Looks at the selected row's file again, in the background; done again
    // whenever the file changes while the section is shown.
    void refresh();
    void copy();
    void apply();
    void toggleExpanded();

private:
    void showState(HookInstaller::State state, JSONSettingsFile::Problem problem);
    void watchFile();
    void refreshButtons();
    void refreshLastEvent();

    QPointer<AgentEventCenter> m_events;
    QString m_home;
    QList<AgentEventURL::Hook> m_hooks;
    QString m_selected;
    bool m_copied = false;
    bool m_expanded;
    HookInstaller::State m_state = HookInstaller::State::notInstalled;
    int m_looks = 0; // the latest look at the file asked for; older answers are dropped
    bool m_checking = false;
    bool m_applying = false;
    std::optional<QString> m_applyError;
    SettingsMenu* m_menu;
    ThemeLabel* m_file;
    PanelButton* m_view;
    PanelButton* m_copy;
    PanelButton* m_apply;
    SettingsNote* m_message;
    SnippetBox* m_snippet;
    ThemeLabel* m_lastEvent;
    QFileSystemWatcher* m_watch;
    QTimer m_changed; // a burst of changes to the file is looked at once
};

} // namespace pomarel
