/*
 * Edits one project's budget and shows how much of it is spent. The row never changes its own
 * m_budget on user input: it emits a modified copy through changed(), or a request for removal or
 * automatic pausing, and takes new values only through show(). The two limit fields parse and
 * print with the default locale, so text written by show() can be read back by the commit methods.
 * Focus decides whether show() may overwrite a field and whether its placeholder is visible.
 */
#include "UI/settings/BudgetRow.h"

#include "Model/Formatters.h"
#include "Model/HistoryFormat.h"
#include "Model/WholeNumber.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SignalSwitch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

// The box has no parent yet; it and the well are owned through the layouts they are put into.
QWidget* limitField(const QString& title, QWidget* well)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ThemeLabel(title, Typography::body(), Palette::muted));
    row->addWidget(well);
    return box;
}

} // namespace

// Cache writes and reads count towards the token total along with input and output.
QString BudgetRow::spendText(const TokenUsage& spent)
{
    const qint64 tokens = WholeNumber::saturatingSum({spent.input, spent.output, spent.cacheWrite, spent.cacheRead});
    return HistoryFormat::dollars(spent.cost) + QStringLiteral(" · ") + Formatters::tokens(tokens);
}

// Rounds to a whole percent before formatting: 0.856 gives 86, and 0.125 gives 13 because
// std::round moves halves away from zero. The text is empty if no whole number can be made of the
// value.
QString BudgetRow::percentText(double fraction)
{
    const auto whole = WholeNumber::truncated(std::round(fraction * 100));
    return whole ? Formatters::percent(double(*whole), 0) : QString();
}

// The name label and the remove button's text are set here and not touched by show(), so a row has
// to stay with the project it was created for.
BudgetRow::BudgetRow(const Budget& budget, QWidget* parent)
    : SettingsCardRow(nullptr, parent)
    , m_budget(budget)
    , m_name(new ThemeLabel(budget.project, Typography::name(), Palette::ink))
    , m_spend(new ThemeLabel(QString(), Typography::meta(), Palette::muted))
    , m_meter(new MeterBar(0, Palette::muted, 54))
    , m_percent(new ThemeLabel(QString(), Typography::meta(), Palette::ink2))
    , m_remove(QuietButton::iconButton(QStringLiteral("trash"), tr("Remove budget for %1").arg(budget.project)))
    , m_dollars(new QLineEdit)
    , m_tokens(new QLineEdit)
    , m_dollarsWell(new SettingsFieldWell(tr("none"), m_dollars, Qt::AlignRight | Qt::AlignVCenter))
    , m_tokensWell(new SettingsFieldWell(tr("none"), m_tokens, Qt::AlignRight | Qt::AlignVCenter))
    , m_switch(new SignalSwitch(tr("Pause its agents when reached")))
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* title = new QHBoxLayout;
    // Kept because show() has to swap the meter inside this layout.
    m_titleLayout = title;
    title->setSpacing(8);
    m_name->setElideMode(Qt::ElideMiddle);
    // The name takes whatever width the fixed-size parts leave and elides in the middle. Its
    // minimum is its own width up to 60 pixels: a 35-pixel name keeps 35, a 200-pixel one may
    // shrink to 60.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setMinimumWidth(std::min(m_name->sizeHint().width(), 60));
    title->addWidget(m_name, 1);
    m_spend->setFixedToIdeal(true);
    title->addWidget(m_spend);
    title->addSpacing(8);
    title->addWidget(m_meter, 0, Qt::AlignVCenter);
    m_percent->setFixedToIdeal(true);
    title->addWidget(m_percent);
    title->addWidget(m_remove);
    column->addLayout(title);

    auto* limits = new QHBoxLayout;
    limits->setSpacing(12);
    m_dollarsWell->setFixedWidth(76);
    m_tokensWell->setFixedWidth(110);
    m_dollars->setAccessibleName(tr("Dollars"));
    m_tokens->setAccessibleName(tr("Tokens"));
    limits->addWidget(limitField(tr("Dollars"), m_dollarsWell));
    limits->addWidget(limitField(tr("Tokens"), m_tokensWell));
    limits->addStretch(1);
    column->addLayout(limits);

    auto* pause = new QHBoxLayout;
    pause->setSpacing(12);
    pause->addWidget(new ThemeLabel(tr("Pause its agents when reached"), Typography::body(), Palette::ink2));
    pause->addStretch(1);
    pause->addWidget(m_switch);
    column->addLayout(pause);
    rowLayout()->addWidget(body, 1);

    // editingFinished comes on Return and again when the focus leaves, so the commit methods
    // compare with m_budget before emitting.
    connect(m_dollars, &QLineEdit::editingFinished, this, &BudgetRow::commitDollars);
    connect(m_tokens, &QLineEdit::editingFinished, this, &BudgetRow::commitTokens);
    for (QLineEdit* field : {m_dollars, m_tokens}) {
        connect(field, &QLineEdit::textChanged, this, &BudgetRow::refreshPlaceholders);
        field->installEventFilter(this);
    }
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_budget.project); });
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (on) {
            // Turning on waits for the page's confirmation; the switch stays off.
            m_switch->setOn(false);
            // The switch turns on only when show() later receives a budget with autoPause set.
            Q_EMIT autoPauseRequested(m_budget.project);
        } else {
            // Turning off needs no confirmation and goes out at once as a changed copy.
            Budget next = m_budget;
            next.autoPause = false;
            Q_EMIT changed(next);
        }
    });
    // No spending is known yet, so the amount, meter and percentage start hidden.
    show(budget, std::nullopt);
}

// May be called at any time, even while the user is typing: a field that has the focus keeps its
// text, and the rest follows the new budget.
void BudgetRow::show(const Budget& budget, const std::optional<TokenUsage>& spent)
{
    m_budget = budget;
    const QLocale locale;
    if (!m_dollars->hasFocus())
        m_dollars->setText(budget.maxCostUSD ? locale.toString(*budget.maxCostUSD, 'f', QLocale::FloatingPointShortest) : QString());
    if (!m_tokens->hasFocus())
        m_tokens->setText(budget.maxTokens ? locale.toString(*budget.maxTokens) : QString());
    m_switch->setOn(budget.autoPause);
    m_spend->setVisible(spent.has_value());
    // -1 stands for "no fraction", either because spending is unknown or because the budget yields
    // none for it; the meter and percentage are then hidden.
    const double fraction = spent ? budget.fraction(*spent).value_or(-1) : -1;
    const bool hasFraction = fraction >= 0;
    m_meter->setVisible(hasFraction);
    m_percent->setVisible(hasFraction);
    if (spent)
        m_spend->setText(spendText(*spent));
    if (hasFraction) {
        // The colour tests the unrounded fraction, so 0.796 reads as 80 percent while the meter is
        // still muted; it turns orange from 0.8 on.
        const bool orange = fraction >= 0.8;
        // The colour is given to the meter on construction, so a new one is built only when the
        // fraction crosses the threshold, in either direction.
        if (orange != m_meterOrange) {
            auto* meter = new MeterBar(fraction, orange ? Palette::orange : Palette::muted, 54);
            // replaceWidget() returns the old layout item, which the caller then owns, and leaves
            // the old widget alive; hence one delete for each.
            delete m_titleLayout->replaceWidget(m_meter, meter);
            delete m_meter;
            m_meter = meter;
            m_meterOrange = orange;
        }
        m_meter->setFraction(fraction);
        // The setVisible() above may have acted on the meter that was just replaced.
        m_meter->setVisible(true);
        m_percent->setText(percentText(fraction));
    }
    refreshPlaceholders();
}

// Starts from a copy of the whole budget, so the token limit and the pause setting go out
// unchanged. An empty field means no dollar limit, which differs from a limit of 0.
void BudgetRow::commitDollars()
{
    Budget next = m_budget;
    const QString text = m_dollars->text().trimmed();
    if (text.isEmpty()) {
        next.maxCostUSD.reset();
    } else {
        bool ok = false;
        const double value = QLocale().toDouble(text, &ok);
        // Parsing can succeed and still give infinity or NaN, neither of which may become a limit.
        if (!ok || !std::isfinite(value)) {
            // Not a number here: the stored limit stays, and so does the field.
            m_dollars->setText(m_budget.maxCostUSD ? QLocale().toString(*m_budget.maxCostUSD, 'f', QLocale::FloatingPointShortest) : QString());
            return;
        }
        next.maxCostUSD = value;
    }
    // m_budget stays as it was; the row counts the edit as stored only once show() brings it back.
    if (next != m_budget)
        Q_EMIT changed(next);
}

// Follows commitDollars() with whole numbers. Text with a fraction or a value beyond 64 bits fails
// to parse, so the stored limit is put back and nothing is emitted.
void BudgetRow::commitTokens()
{
    Budget next = m_budget;
    const QString text = m_tokens->text().trimmed();
    if (text.isEmpty()) {
        next.maxTokens.reset();
    } else {
        bool ok = false;
        const qint64 value = QLocale().toLongLong(text, &ok);
        if (!ok) {
            m_tokens->setText(m_budget.maxTokens ? QLocale().toString(*m_budget.maxTokens) : QString());
            return;
        }
        next.maxTokens = value;
    }
    if (next != m_budget)
        Q_EMIT changed(next);
}

bool BudgetRow::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the event before the field does, so the refresh is queued and reads the
    // focus after the change has been handled.
    if ((watched == m_dollars || watched == m_tokens)
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        QMetaObject::invokeMethod(this, &BudgetRow::refreshPlaceholders, Qt::QueuedConnection);
    // The event is passed on, so the fields still handle their own focus changes.
    return SettingsCardRow::eventFilter(watched, event);
}

void BudgetRow::refreshPlaceholders()
{
    // While a field has the focus its placeholder gives way, so the user
    // types into an empty field.
    static_cast<SettingsFieldWell*>(m_dollarsWell)->setShowsPlaceholder(m_dollars->text().isEmpty() && !m_dollars->hasFocus());
    static_cast<SettingsFieldWell*>(m_tokensWell)->setShowsPlaceholder(m_tokens->text().isEmpty() && !m_tokens->hasFocus());
}

} // namespace pomarel
