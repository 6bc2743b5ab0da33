/*
 * Fills the one-line footer with one of three children laid side by side: a filter sentence with a
 * clear button, a wait summary, or an updated time. The constructor builds them hidden; each
 * setState call picks a variant through variantFor, refreshes the texts, then shows the matching
 * child and hides the others. The chosen variant is kept because text() reads from the child it
 * names. The filter sentence is cut out of one translated string into labels and a rolling number,
 * and text() joins them again.
 */
#include "UI/agents/AgentsFooterMessage.h"

#include "UI/agents/WaitSummaryView.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/tabkit/UpdatedTime.h"

#include <QHBoxLayout>

namespace pomarel {

namespace {

ThemeLabel* part(const QFont& font = Typography::small())
{
    auto* label = new ThemeLabel({}, font, Palette::muted);
    label->setFixedToIdeal(true);
    return label;
}

QFont semibold()
{
    QFont font = Typography::small();
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

AgentsFooterMessage::AgentsFooterMessage(
    PortMonitor& monitor, AppSettings* settings, std::function<void()> clearFilter, QWidget* parent)
    : QWidget(parent)
    , m_clearFilter(std::move(clearFilter))
    , m_filterLine(new QWidget)
    , m_before(part())
    , m_word(part(semibold()))
    , m_middle(part())
    , m_number(new RollingNumber)
    , m_after(part())
    , m_clear(new SymbolButton(QStringLiteral("xmark.circle.fill"), Palette::muted, Typography::glyphLarge()))
    , m_waits(new WaitSummaryView(monitor, settings))
    , m_updated(part())
{
    m_updated->setTicking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(Typography::small());
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_filterLine->setAttribute(Qt::WA_TranslucentBackground);
    auto* line = new QHBoxLayout(m_filterLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* words = new QHBoxLayout;
    words->setSpacing(0);
    m_number->setFont(Typography::small());
    // With no spacing between them, the gaps between words come from the spaces the translated
    // sentence itself carries into each part.
    for (QWidget* w : std::initializer_list<QWidget*> {m_before, m_word, m_middle, m_number, m_after})
        words->addWidget(w, 0, Qt::AlignVCenter);
    line->addLayout(words);
    m_clear->setMinimumSize(22, 22);
    m_clear->setHelp(tr("Clear filter"));
    // The button only calls the callback; the line stays until setState comes in without a filter.
    // An empty std::function would throw here, so the caller has to pass a real one.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_clearFilter(); });
    line->addWidget(m_clear, 0, Qt::AlignVCenter);

    stack->addWidget(m_filterLine, 0, Qt::AlignVCenter);
    stack->addWidget(m_waits, 0, Qt::AlignVCenter);
    stack->addWidget(m_updated, 0, Qt::AlignVCenter);
    // All three start hidden, which matches the initial Variant::empty.
    m_filterLine->hide();
    m_waits->hide();
    m_updated->hide();
}

// The order of the tests is the priority: a filter wins over any waiting time, and 0.9 waited with
// a known update time gives updated.
AgentsFooterMessage::Variant AgentsFooterMessage::variantFor(
    std::optional<AgentFilter> filter, double waitedToday, bool updated)
{
    if (filter)
        return Variant::filter;
    // A total that is not a real duration is left out.
    if (waitedToday >= 1 && !WaitSummaryView::summaryText(waitedToday).isEmpty())
        return Variant::waits;
    return updated ? Variant::updated : Variant::empty;
}

void AgentsFooterMessage::setState(std::optional<AgentFilter> filter, int hiddenCount, const WaitSnapshot& waits,
    const std::optional<QDateTime>& updated)
{
    const Variant variant = variantFor(filter, waits.totalToday(), updated.has_value());
    if (variant != Variant::waits)
        m_waits->setShowsDetails(false); // it comes back closed
    const bool switched = variant != m_variant;
    // Stored before the filter branch, since text() there switches on it.
    m_variant = variant;

    if (filter) {
        const bool working = *filter == AgentFilter::working;
        // The sentence is translated whole; the state word and the count are
        // set in their own looks where the translation puts them.
        const QString sentence = tr("Filtered: %1 · %n hidden", nullptr, hiddenCount);
        // tr() has filled in %n but left %1. For 3 hidden, "Filtered: %1 · 3 hidden" has %1 at 10,
        // so before is "Filtered: " and rest is " · 3 hidden"; the digit at 3 then splits rest
        // into " · " and " hidden".
        const qsizetype wordAt = sentence.indexOf(QStringLiteral("%1"));
        const QString before = wordAt < 0 ? sentence : sentence.left(wordAt);
        const QString rest = wordAt < 0 ? QString() : sentence.mid(wordAt + 2);
        const QString digits = QString::number(hiddenCount);
        // Only the text after the word is searched. A translation with the count first keeps it as
        // plain text in m_before, and the rolling number is hidden.
        const qsizetype numberAt = rest.indexOf(digits);
        m_before->setText(before);
        m_word->setText(wordAt < 0 ? QString() : working ? tr("working") : tr("idle"));
        m_word->setColor(working ? Palette::green : Palette::ink2);
        m_middle->setText(numberAt < 0 ? rest : rest.left(numberAt));
        m_number->setVisible(numberAt >= 0);
        m_number->setValue(hiddenCount);
        m_after->setText(numberAt < 0 ? QString() : rest.mid(numberAt + digits.size()));
        // Comes after every part is set, as text() joins their current contents.
        m_filterLine->setAccessibleName(text());
    }
    m_waits->setWaits(waits);
    m_updated->setText(UpdatedTime::text(updated));

    m_filterLine->setVisible(variant == Variant::filter);
    m_waits->setVisible(variant == Variant::waits);
    m_updated->setVisible(variant == Variant::updated);
    // Texts of a new size lay themselves out; a refresh that changes the
    // time alone lays nothing out.
    if (switched)
        updateGeometry();
}

QString AgentsFooterMessage::text() const
{
    switch (m_variant) {
    case Variant::filter:
        // isVisibleTo ignores whether the filter line itself is showing, so the count is included
        // even when setState asks before showing the line.
        return m_before->text() + m_word->text() + m_middle->text()
            + (m_number->isVisibleTo(m_filterLine) ? m_number->text() : QString()) + m_after->text();
    case Variant::waits:
        return WaitSummaryView::summaryText(m_waits->waits().totalToday());
    case Variant::updated:
        return m_updated->text();
    case Variant::empty:
        break;
    }
    return {};
}

} // namespace pomarel
