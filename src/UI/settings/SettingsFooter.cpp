#include "UI/settings/SettingsFooter.h"

#include "UI/kit/ThemeLabel.h"
#include "UI/settings/InfoButton.h"

#include <QHBoxLayout>

namespace pomarel {

SettingsFooter::SettingsFooter(const QString& text, std::optional<QString> info, const QString& topic, QWidget* parent)
    : QWidget(parent)
    , m_text(new ThemeLabel(text, Typography::small(), Palette::muted))
{
    m_text->setWrapping(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_text, 0, Qt::AlignTop);
    if (info) {
        const QString explanation = *info;
        m_info = new InfoButton(topic, std::nullopt, false, [explanation] { return explanation; });
        layout->addWidget(m_info, 0, Qt::AlignTop);
    }
    layout->addStretch(1);
}

} // namespace pomarel
