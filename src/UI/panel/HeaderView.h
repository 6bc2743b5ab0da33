#pragma once

#include "UI/tabkit/PanelTab.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pomarel {

class PanelMonitor;
class PanelTabBar;
class QuietButton;
class ThemeLabel;

// The panel's top strip: the mark and name, the tab bar with its counts,
// Refresh and the pin. In the attached panel, dragging the header down more
// than 30 pt (or the pin) tears the panel off into the floating window; in the
// floating window the pin puts it back under the tray icon.
class HeaderView : public QWidget {
    Q_OBJECT
public:
    HeaderView(PanelMonitor* monitor, bool isDetached, QWidget* parent = nullptr);

    static constexpr qreal dragMinimumDistance = 12;
    static constexpr qreal detachDistance = 30;

    void setTab(PanelTab tab);
    void setCounts(qint64 portCount, qint64 agentCount);
    bool isDetached() const { return m_isDetached; }
    QString pinHelp() const;

    PanelTabBar* tabBar() const { return m_tabBar; }
    QuietButton* refreshButton() const { return m_refresh; }
    QuietButton* pinButton() const { return m_pin; }
    ThemeLabel* titleLabel() const { return m_title; }

    // One step of a drag on the header, with its translation from where it
    // began (downwards positive). Fed by the header's mouse events.
    void dragChanged(QPointF translation);
    // The pin's action.
    void togglePin();

Q_SIGNALS:
    // The user picked a tab (also the selected one).
    void tabSelected(pomarel::PanelTab tab);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void detach(std::optional<QRect> frame);
    void watch(QObject* object);
    std::optional<QRect> windowFrame() const;

    QPointer<PanelMonitor> m_monitor;
    bool m_isDetached;
    bool m_tornOff = false;
    PanelTabBar* m_tabBar;
    QuietButton* m_refresh;
    QuietButton* m_pin;
    ThemeLabel* m_title;
    // The press a drag may start from, in global coordinates.
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
};

} // namespace pomarel
