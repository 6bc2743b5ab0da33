#include "UI/phone/ReplyLogRow.h"

#include "UI/kit/DisplayText.h"
#include "UI/kit/SelectableText.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsNote.h"

#include <QFontMetrics>
#include <QVBoxLayout>

namespace pomarel {

ReplyLogRow::ReplyLogRow(const MobileBridge::ReplyLogEntry& entry, QWidget* parent)
    : SettingsCardRow(nullptr, parent)
    , m_label(new ThemeLabel(entry.label, Typography::meta(), Palette::muted))
    , m_text(new SelectableText(entry.text, Typography::row(), Palette::ink))
{
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_label);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setToolTip(DisplayText::tooltip(entry.text));
    // Two lines at most; the rest is in the tooltip.
    m_text->setMaximumHeight(2 * QFontMetrics(m_text->font()).lineSpacing());
    layout->addWidget(m_text);
    if (entry.error) {
        m_error = new SettingsNote(*entry.error, true);
        layout->addWidget(m_error);
    }
    rowLayout()->addWidget(stack, 1, Qt::AlignVCenter);

    QStringList spoken {entry.label, entry.text};
    if (entry.error)
        spoken.append(*entry.error);
    setAccessibleName(spoken.join(QLatin1String(", ")));
}

} // namespace pomarel
