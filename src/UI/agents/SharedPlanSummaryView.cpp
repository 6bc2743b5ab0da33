/*
 * Lays out a shared plan summary as a header, a column of share rows and an optional note. The
 * content is fixed at construction; afterwards only the header's arrangement reacts, switching
 * between side by side and stacked as the width changes. People, the row for hidden ones and the
 * unaccounted share use the same ShareRow, so their columns line up, and m_rows keeps them in
 * display order.
 */
#include "UI/agents/SharedPlanSummaryView.h"

#include "UI/kit/MeterBar.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "Shared/ShortTime.h"

#include <QBoxLayout>
#include <QLocale>
#include <QRegularExpression>
#include <QResizeEvent>

namespace pomarel {

// A percentage of 42 fills the meter to 0.42. A missing or non-finite one leaves the meter empty,
// while the text beside it comes from percent(), which receives the original value.
SharedPlanSummaryView::ShareRow::ShareRow(const QString& name, std::optional<double> pct,
    const std::optional<QString>& age, bool isStale, bool muted, QWidget* parent)
    : QWidget(parent)
    , m_name(new ThemeLabel(name, Typography::body(), muted ? Palette::muted : Palette::ink))
    , m_share(new ThemeLabel(SharedPlanSummary::percent(pct), Typography::meta(), Palette::ink2))
    , m_fraction(pct && std::isfinite(*pct) ? *pct / 100 : 0)
{
    if (!muted) {
        QFont font = Typography::body();
        font.setWeight(QFont::Medium);
        m_name->setFont(font);
    }
    // Fixed widths for name and share make the meters start at the same x in each row, whatever
    // the texts.
    m_name->setFixedWidth(176);
    m_share->setFixedWidth(36);
    m_share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_name);
    row->addWidget(new MeterBar(m_fraction, Palette::muted, 70), 0, Qt::AlignVCenter);
    row->addWidget(m_share);
    row->addStretch(1);
    row->addSpacing(4);
    QStringList spoken {name, SharedPlanSummary::percent(pct)};
    // Rows without an age get no label, and m_age is then left unassigned here.
    if (age) {
        m_age = new ThemeLabel(*age, Typography::meta(), isStale ? Palette::orange : Palette::muted);
        m_age->setFixedToIdeal(true);
        row->addWidget(m_age);
        spoken.append(*age);
    }
    // One element for assistive technologies.
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

QString SharedPlanSummaryView::week(const SharedPlanSummary& summary)
{
    // Abbreviated weekday, then the hour and minute as the locale writes them.
    const QLocale locale;
    const QString time = ShortTime::of(summary.resetsAt, locale);
    // The weekday is taken after conversion to local time, since the date can differ: Monday 23:30
    // UTC is already Tuesday in a zone two hours ahead.
    const QString day = locale.dayName(summary.resetsAt.toLocalTime().date().dayOfWeek(), QLocale::ShortFormat);
    return tr("Week %1 · resets %2").arg(SharedPlanSummary::percent(summary.weeklyPct), day + u' ' + time);
}

SharedPlanSummaryView::SharedPlanSummaryView(const SharedPlanSummary& summary, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
    , m_header(new QWidget)
    , m_headerLayout(new QBoxLayout(QBoxLayout::LeftToRight, m_header))
    , m_label(new SectionLabel(tr("Shared Claude plan · estimate"), false))
    , m_week(new ThemeLabel(week(summary), Typography::meta(), Palette::ink2))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(tr("Estimated from each person's Claude Code session cost at API list prices and the plan's weekly %. "
                  "Unaccounted is Claude.ai chat, claude -p and anyone without the reporter; while preliminary it is "
                  "spread over the people who report. Not the transcript-based Claude figure above."));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);

    m_week->setFixedToIdeal(true);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerLayout->setSpacing(8);
    m_headerLayout->addWidget(m_label);
    m_headerLayout->addWidget(m_week);
    m_headerLayout->addStretch(1);
    column->addWidget(m_header);

    for (const SharedPlanSummary::Row& person : summary.rows) {
        auto* row = new ShareRow(person.name, person.pct, SharedPlanSummary::age(person.lastReportAt, now),
            person.isStale, false);
        m_rows.append(row);
        column->addWidget(row);
    }
    // Stands in for the people left out of the rows, with their combined share, and appears when
    // at least one is hidden.
    if (summary.hiddenCount >= 1) {
        auto* more = new ShareRow(tr("%n more", nullptr, summary.hiddenCount), summary.hiddenPct, std::nullopt, false, true);
        more->setToolTip(tr("The full list is in Settings → Team"));
        m_rows.append(more);
        column->addWidget(more);
    }
    // Added unconditionally, so m_rows holds at least this row and ends with it, even for a
    // summary without people.
    auto* unaccounted = new ShareRow(tr("Unaccounted"), summary.unaccounted, std::nullopt, false, true);
    m_rows.append(unaccounted);
    column->addWidget(unaccounted);
    if (summary.preliminary) {
        m_note = new ThemeLabel(tr("Preliminary: split by cost until Pomarel has seen more of this week."),
            Typography::small(), Palette::muted);
        m_note->setWrapping(true);
        column->addWidget(m_note);
    }
}

// The layout's direction is itself the record of the current state, so there is no separate flag
// to keep in step.
bool SharedPlanSummaryView::headerStacked() const
{
    return m_headerLayout->direction() == QBoxLayout::TopToBottom;
}

void SharedPlanSummaryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The 8 repeats the header's side-by-side spacing and has to change with it. With hints of 180
    // and 150 the header needs 338, so it stacks at 337 and sits side by side at 338.
    const int needed = m_label->sizeHint().width() + 8 + m_week->sizeHint().width();
    const bool stack = event->size().width() < needed;
    // Leaves the layout untouched unless the arrangement flips, so ordinary resizes do not
    // invalidate it.
    if (stack == headerStacked())
        return;
    m_headerLayout->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_headerLayout->setSpacing(stack ? 2 : 8);
    // Stacked, the week label sits at the left at its own width; the empty alignment clears that
    // again for the side-by-side form.
    m_headerLayout->setAlignment(m_week, stack ? Qt::AlignLeft : Qt::Alignment());
}

} // namespace pomarel
