/*
 * Builds a card once, in its constructor, from a status value: the tone picks the colours and the
 * dot's accessible name, and each optional part gets a widget only when it holds something. The
 * three static colour functions read nothing but the tone, so they work without a card. No code
 * here changes a card afterwards, so a new status means a new card.
 */
#include "UI/settings/SettingsStatusCard.h"

#include "UI/kit/Pill.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsToneStyle.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

namespace pomarel {

DynamicColor SettingsStatusCard::dotColor(SettingsTone tone)
{
    switch (tone) {
    case SettingsTone::good:
        return Palette::green;
    case SettingsTone::waiting:
        return Palette::amber;
    case SettingsTone::attention:
        return Palette::orange;
    case SettingsTone::problem:
        return Palette::red;
    case SettingsTone::off:
        break;
    }
    // Off breaks out of the switch to here, and a value outside the cases would land here too.
    return Palette::idle;
}

std::optional<DynamicColor> SettingsStatusCard::badgeTint(SettingsTone tone)
{
    if (tone == SettingsTone::off)
        return std::nullopt;
    // Waiting uses a text amber where its dot uses plain amber; the other coloured tones share one
    // colour between dot and badge.
    if (tone == SettingsTone::waiting)
        return Palette::amberText;
    return dotColor(tone);
}

DynamicColor SettingsStatusCard::metaColor(SettingsTone tone)
{
    return tone == SettingsTone::waiting ? Palette::amberInk : Palette::muted;
}

SettingsStatusCard::SettingsStatusCard(
    const SettingsStatus& status, std::optional<QString> meta, bool monospacedTitle, QList<QWidget*> actions, QWidget* parent)
    : SettingsCard(parent)
    , m_dot(new StatusDot(dotColor(status.tone), false, 7))
{
    setTone(status.tone);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* statusRow = new QWidget;
    auto* row = new QHBoxLayout(statusRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_dot->setAccessibleName(SettingsToneStyle::accessibilityName(status.tone));
    // The dot sits on the first line of the title.
    const int lineHeight = QFontMetrics(Typography::leadName()).height();
    auto* dotBox = new QWidget;
    // As tall as one line of the lead font, so the centred dot stays level with the first line
    // when the title wraps to two. At a height of 17 the 7 px dot has 5 px above and below.
    dotBox->setFixedSize(7, lineHeight);
    auto* dotLayout = new QVBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 0, 0, 0);
    dotLayout->addWidget(m_dot, 0, Qt::AlignCenter);
    row->addWidget(dotBox, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    const QFont lead = Typography::leadName();
    const QFont titleFont = monospacedTitle ? Typography::make({lead.pixelSize(), lead.weight(), true}) : lead;
    m_title = new ThemeLabel(status.title, titleFont, Palette::ink);
    m_title->setWrapping(true);
    m_title->setMaximumLines(2);
    titleLine->addWidget(m_title, 1);
    // Gathers the shown parts in reading order for the row's single accessible name; an absent
    // part adds nothing, so no stray comma is read.
    QStringList spoken {SettingsToneStyle::accessibilityName(status.tone), status.title};
    if (status.pill) {
        m_pill = new Pill(*status.pill, badgeTint(status.tone));
        titleLine->addWidget(m_pill, 0, Qt::AlignVCenter);
        spoken.append(*status.pill);
    }
    texts->addLayout(titleLine);
    if (status.detail) {
        m_detail = new ThemeLabel(*status.detail, Typography::body(), Palette::ink2);
        m_detail->setWrapping(true);
        texts->addWidget(m_detail);
        spoken.append(*status.detail);
    }
    if (meta) {
        m_meta = new ThemeLabel(*meta, Typography::meta(), metaColor(status.tone));
        texts->addWidget(m_meta);
        spoken.append(*meta);
    }
    row->addLayout(texts, 1);
    statusRow->setAccessibleName(spoken.join(QStringLiteral(", ")));
    column->addWidget(statusRow);

    if (!actions.isEmpty()) {
        m_actions = new QWidget;
        auto* buttons = new QHBoxLayout(m_actions);
        // The dot's 7 plus the row spacing of 8, which puts the first button under the title;
        // change the three together.
        buttons->setContentsMargins(15, 0, 0, 0);
        buttons->setSpacing(6);
        for (QWidget* action : actions)
            buttons->addWidget(action);
        buttons->addStretch(1);
        column->addWidget(m_actions);
    }
}

} // namespace pomarel
