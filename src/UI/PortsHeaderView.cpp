/*
 * Shows a summary of the dev servers in one of two looks: a calm line with their count and memory
 * or, when isUrgent() holds, a warning about orphaned servers with a legend below. setSummary
 * stores new figures and rebuild() replaces the whole look. m_headline and m_details point at its
 * labels, and headline() and details() read the shown text back from them. The clean-up button
 * stops nothing itself but calls the function given to the constructor.
 */
#include "UI/PortsHeaderView.h"

#include "UI/ColumnHeaders.h"
#include "UI/DisplayText.h"
#include "UI/FadeIn.h"
#include "UI/PanelButton.h"
#include "UI/StatusDot.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// Works on a copy, so the base font keeps its own spacing. The spacing is absolute, and the
// negative values used below set the letters closer together.
QFont tracked(const QFont& base, qreal spacing)
{
    QFont font = base;
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

ThemeLabel* fixedLabel(const QString& text, const QFont& font, const DynamicColor& color)
{
    auto* label = new ThemeLabel(text, font, color);
    label->setFixedToIdeal(true);
    return label;
}

QString devServers(int count)
{
    // English needs its singular even where no translation is installed.
    return count == 1 ? QCoreApplication::translate("PortsHeaderView", "%n dev server", nullptr, count)
                      : QCoreApplication::translate("PortsHeaderView", "%n dev servers", nullptr, count);
}

QString cleanupHelp()
{
    return QCoreApplication::translate("PortsHeaderView", "Stop orphaned or long-idle dev servers");
}

QString idleHelp()
{
    return QCoreApplication::translate("PortsHeaderView", "No connections and no CPU for hours");
}

} // namespace

// The layout has to be in place before rebuild(), which fetches it back through layout() and a
// cast.
PortsHeaderView::PortsHeaderView(std::function<void()> requestCleanup, QWidget* parent)
    : QWidget(parent)
    , m_requestCleanup(std::move(requestCleanup))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    rebuild();
}

// An equal summary leaves the widgets alone, so repeated reports of the same figures cost no
// rebuild.
void PortsHeaderView::setSummary(const PortsSummary& summary)
{
    if (summary == m_summary && m_built)
        return;
    m_summary = summary;
    rebuild();
}

// Joins the labels without a separator: "2 dev servers" and " left behind" read as one phrase
// because the second text brings its own leading space.
QString PortsHeaderView::headline() const
{
    QString text;
    for (const ThemeLabel* label : m_headline)
        text += label->text();
    return text;
}

QStringList PortsHeaderView::details() const
{
    QStringList texts;
    for (const ThemeLabel* label : m_details)
        texts.append(label->text());
    return texts;
}

void PortsHeaderView::rebuild()
{
    m_built = true;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (m_look) {
        layout->removeWidget(m_look);
        // deleteLater keeps the old look alive until the running event is over, in case that event
        // came from one of its own widgets. Both lists are emptied next because their labels go
        // with it.
        m_look->deleteLater();
    }
    m_headline.clear();
    m_details.clear();
    m_look = new QWidget;
    m_look->setAttribute(Qt::WA_TranslucentBackground);
    layout->setContentsMargins(12, 10, 12, isUrgent() ? 12 : 10);
    layout->addWidget(m_look);

    // With 2 orphaned and 3 idle servers the button reads "Clean up (5)".
    const int total = m_summary.orphaned + m_summary.idle;
    const QString cleanupText = tr("Clean up (%1)").arg(total);

    if (!isUrgent()) {
        // "<n dev servers> · <memory> RAM" on one line, then the idle count.
        auto* row = new QHBoxLayout(m_look);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QFont font = tracked(Typography::calmTitle(), -0.15);
        auto* count = fixedLabel(devServers(m_summary.devServers), font, Palette::ink);
        auto* memory = fixedLabel(
            tr(" · %1 RAM").arg(ColumnHeaders::memoryCount(m_summary.devMemoryBytes)), font, Palette::ink2);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(0);
        pair->addWidget(count);
        pair->addWidget(memory);
        row->addLayout(pair);
        m_headline = {count, memory};
        m_look->setAccessibleName(headline());
        // Without idle servers the calm look has no button. m_cleanup must then be null, or the
        // shared set-up at the end would work on the button of an earlier look.
        if (m_summary.idle >= 1) {
            auto* idle
                = fixedLabel(QStringLiteral("· ") + tr("%n idle", nullptr, m_summary.idle), font, Palette::muted);
            idle->setToolTip(DisplayText::tooltip(idleHelp()));
            row->addWidget(idle);
            m_details.append(idle);
            row->addStretch(1);
            row->addSpacing(8);
            m_cleanup = new PanelButton(cleanupText, {PanelButtonStyle::Kind::compact, std::nullopt, std::nullopt});
        } else {
            row->addStretch(1);
            m_cleanup = nullptr;
        }
        if (m_cleanup)
            row->addWidget(m_cleanup, 0, Qt::AlignVCenter);
    } else {
        auto* column = new QVBoxLayout(m_look);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const QFont font = tracked(Typography::title(), -0.44);
        auto* count = fixedLabel(devServers(m_summary.orphaned), font, Palette::orange);
        auto* rest = fixedLabel(tr(" left behind"), font, Palette::ink);
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        line->addWidget(count);
        line->addWidget(rest);
        line->addStretch(1);
        column->addLayout(line);
        m_headline = {count, rest};

        auto* legends = new QHBoxLayout;
        legends->setSpacing(12);
        // Adds a dot and its text to the legend row and the label to m_details, so the order of
        // the calls is also the order details() returns. It captures locals by reference and must
        // not be kept beyond this branch.
        const auto legend = [&](const QString& text, const DynamicColor& color, const QString& help) {
            auto* box = new QWidget;
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            row->addWidget(new StatusDot(color, false, 7), 0, Qt::AlignVCenter);
            auto* label = fixedLabel(text, Typography::meta(), Palette::muted);
            row->addWidget(label, 0, Qt::AlignVCenter);
            box->setAccessibleName(text);
            box->setToolTip(DisplayText::tooltip(help));
            legends->addWidget(box, 0, Qt::AlignVCenter);
            m_details.append(label);
        };
        legend(tr("%n orphaned", nullptr, m_summary.orphaned), Palette::orange,
            tr("Their terminal, agent or folder is gone"));
        if (m_summary.idle >= 1)
            legend(tr("%n idle", nullptr, m_summary.idle), Palette::idle, idleHelp());
        legends->addStretch(1);
        legends->addSpacing(8);
        m_cleanup = new PanelButton(cleanupText, {PanelButtonStyle::Kind::primary, std::nullopt, Palette::orangeFill});
        legends->addWidget(m_cleanup, 0, Qt::AlignVCenter);
        column->addLayout(legends);
    }
    if (m_cleanup) {
        m_cleanup->setHelp(cleanupHelp());
        m_cleanup->setToolTip(DisplayText::tooltip(cleanupHelp()));
        m_cleanup->setAccessibleName(cleanupText);
        // The function is called without a check, so the constructor must be given one that is not
        // empty.
        connect(m_cleanup, &QAbstractButton::clicked, this, [this] { m_requestCleanup(); });
    }
    // A child added to a parent already on screen is not visible at once, so it is shown before a
    // fade starts.
    m_look->show();
    // The other look comes in with a fade.
    if (m_shownUrgent && *m_shownUrgent != isUrgent())
        fadeIn(m_look, Motion::fade);
    // Stored after the comparison above; stored earlier, it would hide the change of look.
    m_shownUrgent = isUrgent();
}

} // namespace pomarel
