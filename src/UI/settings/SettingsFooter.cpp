#include "UI/settings/SettingsFooter.h"

#include "UI/kit/ThemeLabel.h"
#include "UI/settings/InfoButton.h"

#include <QHBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

// The footer's text asks for its whole line: a short text keeps its own width
// with the info button right after it, and a long one is shrunk to the width
// the footer has and wraps there, so it fills the row up to the button.
class FooterText : public ThemeLabel {
public:
    using ThemeLabel::ThemeLabel;

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        const QRectF line = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text());
        const int width = std::max(int(std::ceil(line.width())), ThemeLabel::sizeHint().width());
        return {width, heightForWidth(width)};
    }
};

} // namespace

SettingsFooter::SettingsFooter(const QString& text, std::optional<QString> info, const QString& topic, QWidget* parent)
    : QWidget(parent)
    , m_text(new FooterText(text, Typography::small(), Palette::muted))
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
