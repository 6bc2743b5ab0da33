#pragma once

#include "Model/Container.h"
#include "Model/KillState.h"
#include "UI/kit/Confirmation.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace pomarel {

class MiniSpinner;
class MotionValue;
class PortMonitor;
class SymbolButton;
class ThemeLabel;

// One Docker container below the port row of the process that publishes it:
// a green dot under the port column, the name and compose project, the image
// and published ports, and the message of a failed docker command (a click
// dismisses it). While the pointer is over it, it offers Restart (at once)
// and Stop (after a confirmation); while a command runs, a spinner stands in
// their place whether hovered or not.
class ContainerRowView : public QWidget {
    Q_OBJECT
public:
    ContainerRowView(PortMonitor& monitor, const Container& container, std::function<void(Confirmation)> confirm,
        QWidget* parent = nullptr);

    const Container& container() const { return m_container; }
    void setContainer(const Container& container);
    std::optional<KillState> state() const;

    // "postgres:16 · :5432→5432", "nginx:1.27 · :8080→80 :8443→443".
    static QString details(const Container& container);

    void restart();
    void askToStop();
    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    // Whether the Restart and Stop buttons can be seen and clicked.
    bool actionsShown() const;

    SymbolButton* restartButton() const { return m_restart; }
    SymbolButton* stopButton() const { return m_stop; }
    MiniSpinner* spinner() const { return m_spinner; }
    ThemeLabel* errorLabel() const { return m_error; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QPointer<PortMonitor> m_monitor;
    Container m_container;
    std::function<void(Confirmation)> m_confirm;
    bool m_hovering = false;
    MotionValue* m_hover;
    QWidget* m_dot;
    ThemeLabel* m_name;
    ThemeLabel* m_project;
    ThemeLabel* m_details;
    ThemeLabel* m_error;
    QWidget* m_actions;
    QWidget* m_buttons;
    SymbolButton* m_restart;
    SymbolButton* m_stop;
    MiniSpinner* m_spinner;
};

} // namespace pomarel
