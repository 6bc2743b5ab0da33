#pragma once

#include "UI/kit/ThemeLabel.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QShortcut;

namespace pomarel {

class AgentKeyHints;
class AgentsFooterMessage;
class AgentsTab;
class AppSettings;
class PanelView;
class PortMonitor;
class QuietButton;
class SymbolView;

// The bottom strip of the panel: on its leading side a short status line the
// panel supplies and a cup while the computer is kept awake; on its trailing
// side the Agents list's key hints (on the Agents tab), the buttons for the
// usage history (while history is kept), the recent actions and the
// settings, and Quit. Ctrl+, opens the settings and Ctrl+Q quits while the
// panel's window is active. The history and settings windows are opened by
// whoever listens to historyRequested and settingsRequested. Main thread only.
class PanelFooter : public QWidget, public ForegroundSource {
    Q_OBJECT
public:
    PanelFooter(PortMonitor* monitor, AppSettings* settings, QWidget* parent = nullptr);

    // The footer of a panel, with the line of the tab in front: the Agents
    // tab's footer message, or the Ports tab's time of the last refresh.
    static PanelFooter* install(PanelView& panel, PortMonitor& monitor, AppSettings* settings, AgentsTab* agents);

    // The status view on the leading side (the footer takes it over).
    void setLeading(QWidget* leading);
    QWidget* leading() const { return m_leading; }
    void setShowsKeyHints(bool shows);
    void setFiltered(bool filtered);
    // Asks the panel to show the recent actions.
    std::function<void()> showRecent = [] {};
    // The application's quit (its quit steps run as it ends).
    std::function<void()> quit;

    AgentKeyHints* keyHints() const { return m_hints; }
    SymbolView* keepAwakeGlyph() const { return m_cup; }
    QuietButton* historyButton() const { return m_history; }
    QuietButton* recentButton() const { return m_recent; }
    QuietButton* settingsButton() const { return m_settings; }
    QuietButton* quitButton() const { return m_quit; }

    QColor foreground() const override;

Q_SIGNALS:
    void historyRequested();
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openHistory();
    void openSettings();
    void updateKeepAwake();
    void updateHistory();

    QPointer<PortMonitor> m_monitor;
    QPointer<AppSettings> m_appSettings;
    QHBoxLayout* m_row;
    QWidget* m_leading = nullptr;
    SymbolView* m_cup;
    AgentKeyHints* m_hints;
    QuietButton* m_history;
    QuietButton* m_recent;
    QuietButton* m_settings;
    QuietButton* m_quit;
};

} // namespace pomarel
