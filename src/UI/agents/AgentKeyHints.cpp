/*
 * Keeps two strips of the same key hints, one with words and one without, and shows the first that
 * fits the current width. Both exist at once so that chooseLook can measure them. A change of
 * filter state replaces the strips, while a resize just chooses again.
 */
#include "UI/agents/AgentKeyHints.h"

#include "UI/kit/KeyHint.h"
#include "UI/kit/Theme.h"

#include <QHBoxLayout>

namespace pomarel {

AgentKeyHints::AgentKeyHints(bool isFiltered, QWidget* parent)
    : QWidget(parent)
    , m_filtered(isFiltered)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(Typography::small());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rebuild();
}

QList<AgentKeyHints::Hint> AgentKeyHints::hints(bool isFiltered, bool labelled)
{
    auto hint = [labelled](const QString& key, const QString& label) {
        return Hint {key, labelled ? std::optional<QString>(label) : std::nullopt};
    };
    const QString arrows = QStringLiteral("\u2191\u2193");
    const QString enter = QStringLiteral("\u23CE");
    if (isFiltered)
        return {hint(enter, tr("open")), hint(QStringLiteral("esc"), tr("clear"))};
    return {hint(arrows, tr("select")), hint(enter, tr("open"))};
}

void AgentKeyHints::setFiltered(bool filtered)
{
    if (filtered == m_filtered)
        return;
    m_filtered = filtered;
    rebuild();
}

QWidget* AgentKeyHints::makeStrip(bool labelled)
{
    auto* strip = new QWidget(this);
    strip->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Adding a hint to the row makes it a child of the strip, which is how shownHints finds it.
    for (const Hint& hint : hints(m_filtered, labelled))
        row->addWidget(new KeyHint(hint.key, hint.label), 0, Qt::AlignVCenter);
    strip->adjustSize();
    return strip;
}

void AgentKeyHints::rebuild()
{
    // Both pointers are null on the first call, which delete accepts. Later, the old strips take
    // their key hints with them, so pointers from an earlier shownHints call must not be used
    // after this.
    delete m_labelled;
    delete m_bare;
    m_labelled = makeStrip(true);
    m_bare = makeStrip(false);
    updateGeometry();
    // Chosen here directly, since new strips at an unchanged width bring no resize event.
    chooseLook();
}

int AgentKeyHints::widthFor(Look look) const
{
    switch (look) {
    case Look::labelled:
        return m_labelled->sizeHint().width();
    case Look::bare:
        return m_bare->sizeHint().width();
    case Look::none:
        return 0;
    }
    return 0;
}

QSize AgentKeyHints::sizeHint() const
{
    // Asks for the labelled width whatever look is shown; a hint that followed the look would not
    // ask for the room to bring the words back.
    return m_labelled->sizeHint();
}

QList<KeyHint*> AgentKeyHints::shownHints() const
{
    switch (m_look) {
    case Look::labelled:
        return m_labelled->findChildren<KeyHint*>();
    case Look::bare:
        return m_bare->findChildren<KeyHint*>();
    case Look::none:
        break;
    }
    return {};
}

void AgentKeyHints::chooseLook()
{
    // The first look whose natural width fits what the footer offers.
    const int offered = width();
    // With strips 120 and 50 wide, an offer of 80 shows the bare keys and an offer of 30 shows
    // nothing.
    m_look = offered >= widthFor(Look::labelled) ? Look::labelled
        : offered >= widthFor(Look::bare)        ? Look::bare
                                                 : Look::none;
    for (QWidget* strip : {m_labelled, m_bare}) {
        const bool shown = (strip == m_labelled && m_look == Look::labelled) || (strip == m_bare && m_look == Look::bare);
        if (shown) {
            const QSize natural = strip->sizeHint();
            // At its natural size, at the trailing end, centred vertically.
            strip->setGeometry(width() - natural.width(), (height() - natural.height()) / 2, natural.width(),
                natural.height());
        }
        // A child made after its parent is on screen stays hidden until it is shown explicitly.
        strip->setVisible(shown);
    }
}

void AgentKeyHints::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    chooseLook();
}

} // namespace pomarel
