#pragma once

#include "Model/AgentListPlan.h"
#include "Model/KillState.h"
#include "Model/TokenUsage.h"
#include "UI/kit/MotionValue.h"
#include "UI/agents/PendingAgentStop.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace pomarel {

class PointerHoverTracker;
class PriorityRowLayout;

class AppSettings;
class ThemeLabel;
class PortMonitor;
struct RowAccessibility;

// One agent in the Agents tab, drawn in its role: the agent that waited
// longest as an amber card with "Open terminal", Pause and Stop; other
// waiting agents as amber rows with their wait; everyone else as a plain line
// with CPU and RAM. A click anywhere on the row opens the agent's terminal;
// on hover (or while a stop is under way) a row's figures give way to its
// compact Open, Pause and Stop buttons. A failed stop or jump shows in red
// under the row until clicked. Every action goes to the monitor; a stop asks
// for confirmation first through `requestStop`.
class AgentRowView : public QWidget {
    Q_OBJECT
public:
    // One entry of the row's context menu (a separator has no text).
    struct MenuEntry {
        QString text;
        bool enabled = true;
        std::function<void()> action;
        bool isSeparator() const { return text.isEmpty(); }
    };

    AgentRowView(PortMonitor& monitor, AppSettings* settings, QWidget* parent = nullptr);
    ~AgentRowView() override;

    // What the row shows; it redraws only when something changed.
    void setEntry(
        const AgentRow& agent, AgentRole role, bool indented, bool isSelected, std::optional<QDateTime> waitStart);
    // Reads the agent's stop state and the time again.
    void refresh();

    std::function<void(PendingAgentStop)> requestStop;
    // The wall clock (tests may set it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // The home folder for abbreviated paths.
    QString home;

    const AgentRow& agent() const { return m_agent; }
    AgentRole role() const { return m_role; }
    bool isSelected() const { return m_isSelected; }
    // Puts the keyboard on the row's first control (its last with `last`),
    // bringing its actions in (a row shows them while the keyboard is in
    // them, as while the pointer is over it); false when the row has none to
    // take it. The selected row is a Tab stop in its place in the list that
    // does this, while its controls are out of sight.
    bool focusActions(bool last = false);
    bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering);
    // Ends the hover as if the pointer had left (the list knows the pointer
    // is elsewhere when the row missed its leave, as behind a menu).
    void endHover();
    std::optional<KillState> state() const;

    // Derived texts.
    static QString elapsedText(const QDateTime& since, const QDateTime& now);
    static QString spokenElapsed(const QDateTime& since, const QDateTime& now);
    static std::optional<QString> question(const AgentRow& agent);
    static std::optional<QString> place(const AgentRow& agent, const QString& home);
    static std::optional<QString> projectName(const AgentRow& agent);
    // CPU percent as the line shows it; nothing when unknown or not a number.
    static std::optional<QString> cpuText(const std::optional<double>& percent);
    std::optional<QString> hint() const;
    std::optional<QString> waited() const;
    QString jumpHelp() const;
    QString pauseHelp() const;
    QString statusHelp() const;
    QString waitHelp() const;
    // Today's usage of the agent's Claude Code session; none without one.
    std::optional<TokenUsage> cost() const;
    // The cost as the card shows it ("$3.27"); none when it cannot be shown.
    std::optional<QString> costText() const;
    static QString costHelp(const TokenUsage& usage);
    QString tooltipText() const;
    QString accessibilityLabel() const;
    RowAccessibility accessibility() const;
    QList<MenuEntry> menuEntries() const;
    // Opens the row's context menu at `at` (global); from the keyboard, with
    // its first entry current. The menu is the row's child while it shows.
    void showMenu(const QPoint& at, bool fromKeyboard);

    // The row's operations.
    void openTerminal();
    void pause();
    void resume();
    void forceStop();
    void askToStop();
    void copyPid();
    void dismissError();

    // Child views, for the tab and for tests.
    QWidget* actions() const { return m_actions; }
    QWidget* resting() const { return m_resting; }
    QWidget* errorLine() const { return m_errorLine; }
    QWidget* openButton() const { return m_openButton; }
    QWidget* pauseButton() const { return m_pauseButton; }
    QWidget* stopControl() const { return m_stopControl; }

Q_SIGNALS:
    // The row took a click (before it opened the terminal).
    void clicked();
    // The pointer came over the row.
    void hoverStarted();
    // The user paused or resumed the agent from the row or its menu.
    void acted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The row takes Tab (to hand it on to its controls) while it is selected
    // and they are out of sight.
    void updateTabEntry();
    void rebuild();
    void buildLead(QVBoxLayout* column);
    void buildWaiting(QVBoxLayout* column);
    void buildLine(QVBoxLayout* column);
    QWidget* makeErrorLine();
    QWidget* makePauseButton(bool compact);
    QWidget* makeStopControl(bool compact);
    QWidget* makeRowActions();
    // The agent's name and its team member; `names` is given the row they
    // are in, for the views that follow them.
    QWidget* nameLabel(const QFont& font, PriorityRowLayout** names = nullptr);
    QWidget* waitLabel(const QFont& font);
    QWidget* swapOnHover(QWidget* resting);
    void updateSwap(bool animate);
    void updateAccessibility();
    // Sets the row's tooltip and accessible texts when they changed.
    void applyHelp();
    bool showsActions() const;
    // Whether the keyboard is in the row's own controls.
    bool hasKeyboardInActions() const;

    PortMonitor& m_monitor;
    QPointer<AppSettings> m_settings;
    AgentRow m_agent;
    AgentRole m_role = AgentRole::line;
    bool m_indented = false;
    bool m_isSelected = false;
    std::optional<QDateTime> m_waitStart;
    std::optional<KillState> m_shownState;
    QString m_shownWait;
    std::optional<QString> m_shownCost;
    std::optional<QString> m_shownHint;
    // The tooltip and accessible label last set, and the selection they told.
    bool m_helpShown = false;
    QString m_shownTip;
    QString m_shownLabel;
    bool m_shownSelected = false;
    bool m_isHovering = false;
    bool m_keyboardIn = false; // the keyboard is in the actions
    QMetaObject::Connection m_keyboardWatch;
    PointerHoverTracker* m_hoverTracker = nullptr;
    bool m_pressed = false;
    bool m_built = false;

    QWidget* m_content = nullptr;
    QWidget* m_resting = nullptr;
    QWidget* m_actions = nullptr;
    QWidget* m_errorLine = nullptr;
    QWidget* m_openButton = nullptr;
    QWidget* m_pauseButton = nullptr;
    QWidget* m_stopControl = nullptr;
    ThemeLabel* m_cpuLabel = nullptr;
    ThemeLabel* m_memoryLabel = nullptr;
};

} // namespace pomarel
