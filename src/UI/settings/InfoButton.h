#pragma once

#include "UI/kit/KitButton.h"
#include "UI/settings/InfoPopover.h"

#include <QPointer>
#include <functional>
#include <optional>

namespace pomarel {


// The small help button of the settings window: the info symbol (or, with a
// title, the title underlined) that opens a popover explaining `topic`. The
// text is asked for each time the popover opens, so it can show live figures.
// Pointer help and spoken name are "About <topic>" (or the title).
class InfoButton : public KitButton {
    Q_OBJECT
public:
    InfoButton(const QString& topic, std::optional<QString> title, bool monospaced, std::function<QString()> text,
        QWidget* parent = nullptr);
    // The info symbol named `label` (pointer help and spoken name) whose
    // popover holds the view `content` makes each time it opens.
    InfoButton(const QString& label, std::function<QWidget*()> content, QWidget* parent = nullptr);

    bool isShown() const;
    // Opens the popover, or closes it when open.
    void toggle();
    InfoPopover* popover() const { return m_popover; }
    QString topic() const { return m_topic; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_topic;
    std::optional<QString> m_title;
    bool m_monospaced;
    std::function<QString()> m_text;
    std::function<QWidget*()> m_content;
    QPointer<InfoPopover> m_popover;
};

} // namespace pomarel
