#pragma once

#include "Model/KillState.h"
#include "Model/LeftoverTag.h"
#include "Model/PortRow.h"
#include "Model/ProbeResult.h"
#include "UI/kit/Confirmation.h"
#include "UI/kit/ShapedText.h"
#include "UI/ports/PendingKill.h"
#include "UI/kit/Theme.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace pomarel {

class AppSettings;
class ContainerRowView;
class MotionValue;
class PortMonitor;
class PortProcessLine;
class ThemeLabel;
struct RowAccessibility;

// One listening process of the Ports tab: its ports, name with framework,
// leftover and connection marks, CPU and memory (or, while hovered or while a
// stop is under way, its Open and stop controls), the project or folder it
// serves, the agent that started it and the message of a failed stop; below
// it one row per Docker container it publishes. A click opens its answering
// port in the browser; hovering probes its ports over HTTP; its context menu
// stops the process, its process group or its project's dev processes, opens
// its ports and folder, and copies its pid. Outside text is always shown as
// plain text.
class PortRowView : public QWidget {
    Q_OBJECT
public:
    PortRowView(PortMonitor& monitor, AppSettings* settings, const PortRow& row, QWidget* parent = nullptr);
    ~PortRowView() override;

    const PortRow& row() const { return m_row; }
    // `onScreen`: whether the row shows in the list's visible part now; a row
    // out of sight takes new figures without repainting (it draws them when
    // it comes into sight).
    void setRow(const PortRow& row, bool onScreen = true);
    // Shows another process in this view, as a view made for it would: the
    // old process's hover probes, menus, refused stop and keyboard stay
    // behind. Lets a list reuse the view of a row that left for one that
    // came in its place.
    void rebind(const PortRow& row, bool onScreen = true);
    bool isSystem() const { return m_isSystem; }
    void setSystem(bool isSystem);
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool isSelected);

    // A stop that needs the user's confirmation (a System row, a whole group).
    std::function<void(const PendingKill&)> requestConfirmation = [](const PendingKill&) {};
    // A finished confirmation (a project stop); also handed to the containers.
    std::function<void(Confirmation)> confirm = [](Confirmation) {};

    // Opens http://localhost:<port> with the desktop's handler.
    static void openInBrowser(qint64 port);
    // Where openInBrowser sends its URL; tests record it.
    static std::function<void(const QUrl&)> urlOpener;

    std::optional<KillState> killState() const;
    // Busy: a stop is under way (terminating, or waiting for a force kill).
    bool isBusy() const;
    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    // Whether the Open and stop controls stand in place of the numbers.
    bool controlsShown() const;
    // Puts the keyboard on the row's first control (its last with `last`),
    // bringing the controls in (they stay while the keyboard is in them, as
    // while the pointer is over the row); false when the row has none to
    // take it. The selected row's line is a Tab stop in its place in the
    // list that does this, while the controls are out of sight.
    bool focusControls(bool last = false);
    const QHash<qint64, ProbeResult>& probes() const { return m_probes; }

    // Probes up to three ports of a dev row, each once while the row lives.
    void probePorts();
    // The port a click opens: the first that answered HTTP, else the first.
    std::optional<qint64> clickPort() const;
    // Stops the process now, or asks first for a System row.
    void perform(bool force, bool wholeGroup);
    // Reads the process group and asks to stop it (or shows the refusal).
    void stopGroup();
    // Asks to stop the dev processes of the project.
    void stopProject(const QString& project, const QList<PortRow>& rows);

    std::optional<QString> detail() const;
    QString tooltip() const;
    QString accessibilityLabel() const;
    QString openHelp(qint64 port) const;
    QString killHelp() const;
    // The row's context menu, built for its current state.
    QMenu* makeContextMenu(QWidget* parent);
    // Opens that menu at `at` (global); from the keyboard, with its first
    // entry current. The menu is the process line's child while it shows.
    void showMenu(const QPoint& at, bool fromKeyboard);

    PortProcessLine* processLine() const { return m_line; }
    // The Open and stop controls, made when first needed (hover, a stop
    // under way, or asked for here) and hidden while the numbers show.
    QWidget* openControl();
    QWidget* killControl();
    // The red line of a failed or refused stop; none while there is none.
    QWidget* errorLine() const;
    QList<ContainerRowView*> containerRows() const { return m_containers; }

private:
    QPointer<QObject> m_hoverTracker; // the line's hover, deleted with this row
    friend class PortProcessLine;
    // `repaint` false: the line is out of sight and draws its new look when
    // it comes into sight.
    void rebuild(bool repaint = true);
    void rebuildContainers();
    RowAccessibility accessibility();
    void showFigures(bool repaint);
    void applyHover();
    void makeControls();
    void openClickPort();
    void showFailure(const QString& message);
    void dismissError();
    std::optional<QString> failure() const;

    QPointer<PortMonitor> m_monitor;
    QPointer<AppSettings> m_settings;
    PortRow m_row;
    // Grows each time the view shows another process: results that arrive
    // for an earlier one are dropped.
    quint64 m_identity = 0;
    bool m_isSystem = false;
    bool m_isSelected = false;
    bool m_hovering = false;
    bool m_keyboardIn = false; // the keyboard is in the controls
    // The line takes Tab (to hand it on to the controls) while the row is
    // selected and they are out of sight.
    void updateTabEntry();
    QMetaObject::Connection m_keyboardWatch;
    QHash<qint64, ProbeResult> m_probes;
    // A refused group stop: shown like a failed stop until dismissed.
    std::optional<QString> m_groupRefusal;
    // The stop state the row shows now.
    std::optional<KillState> m_shownState;

    QVBoxLayout* m_stack;
    PortProcessLine* m_line;
    // Made only while needed: the controls, and the line of a failed stop.
    QWidget* m_controls = nullptr;
    QWidget* m_open = nullptr;
    QWidget* m_kill = nullptr;
    ThemeLabel* m_error = nullptr;
    QList<ContainerRowView*> m_containers;
};

// The process line of a port row. It draws what the row shows itself (the
// selection and hover backgrounds, the selection bar, the ports, the name
// with its pills and connection mark, the CPU and memory figures, the detail
// and the agent that started it); only the controls and the line of a failed
// stop are widgets of their own, made when needed. It follows the pointer,
// opens the click port on a click, shows the tooltips of its parts and the
// context menu.
class PortProcessLine : public QWidget {
    Q_OBJECT
public:
    explicit PortProcessLine(PortRowView& row);

    // What the line shows, set by the row.
    struct Look {
        QStringList ports;
        QString name;
        struct Mark {
            QString text;
            std::optional<DynamicColor> tint;
            QString tooltip;
        };
        QList<Mark> pills;
        qint64 connections = 0;
        QString connectionsHelp;
        std::optional<double> cpuPercent;
        std::optional<std::uint64_t> memoryBytes;
        std::optional<QString> detail;
        std::optional<QString> owner;
    };
    void setLook(Look look, bool repaint = true);
    // The figures alone changed: a repaint, no new layout. A line out of
    // sight (`repaint` false) only keeps them: their texts are written when
    // it is next drawn.
    void setFigures(std::optional<double> cpuPercent, std::optional<std::uint64_t> memoryBytes, bool repaint);
    // The CPU and memory texts as drawn.
    struct Figures {
        QString cpu;
        bool faintCpu = true;
        QString memory;
        bool operator==(const Figures&) const = default;
    };
    static Figures figuresFor(std::optional<double> cpuPercent, std::optional<std::uint64_t> memoryBytes);
    const Figures& figures() const;
    // Where the CPU and memory figures stand: all a change of figures alone
    // repaints.
    QRectF figuresRect() const;
    const Look& look() const { return m_look; }
    // Places the controls and the error line anew (their presence changed).
    void placeChildren();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class PortRowView;
    // Where the parts of the title row stand at the line's width.
    struct Places {
        QRectF name;
        QString shownName;
        QList<QRectF> pills;
        QRectF connections;
        QRectF figures;
    };
    // Laid out once per look and width.
    const Places& places() const;
    qreal titleTop() const;
    int titleHeight() const;
    int detailHeight() const;
    qreal textLeft() const;

    PortRowView& m_row;
    Look m_look;
    // The places at the width they were laid out for, until the look changes.
    mutable std::optional<std::pair<int, Places>> m_places;
    // The texts as last drawn, kept shaped: a paint that only moves or fades
    // the line (or repaints it unchanged) shapes no text.
    struct Texts {
        std::vector<ShapedText> ports;
        ShapedText name;
        std::vector<ShapedText> pills;
        ShapedText connections;
        ShapedText cpu;
        ShapedText memory;
        ShapedText detail;
        ShapedText wholeOwner;
        ShapedText owner;
    };
    mutable Texts m_texts;
    // The figures' texts, written when first drawn after a change.
    mutable std::optional<Figures> m_figures;
    MotionValue* m_hover;
    MotionValue* m_bar;
};

} // namespace pomarel
