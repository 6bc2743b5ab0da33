#include "UI/phone/ReplyLogRow.h"

#include "UI/kit/DisplayText.h"
#include "UI/kit/SelectableText.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsNote.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// `text` as it fits in `lines` lines of `width` in `font`: whole when it
// fits, otherwise its first lines as they wrap and a last line that ends in
// "…". The lines are joined by line breaks, so the label breaks them there.
QString fitLines(const QString& text, const QFont& font, int width, int lines)
{
    if (width <= 0 || lines < 1)
        return text;
    // The layout breaks lines at line separators only; the label at line
    // feeds as well.
    QString laidText = text;
    laidText.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidText, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLine> laid;
    layout.beginLayout();
    while (laid.size() <= lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        laid.append(line);
    }
    layout.endLayout();
    if (laid.size() <= lines)
        return text;
    QStringList shown;
    for (int i = 0; i + 1 < lines; ++i) {
        const QTextLine& line = laid[i];
        QString part = text.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && part.back().isSpace())
            part.chop(1);
        shown.append(part);
    }
    QString rest = text.mid(laid[lines - 1].textStart()).simplified();
    const QFontMetrics metrics(font);
    shown.append(metrics.elidedText(rest, Qt::ElideRight, width));
    return shown.join(u'\n');
}

} // namespace

ReplyLogRow::ReplyLogRow(const MobileBridge::ReplyLogEntry& entry, QWidget* parent)
    : SettingsCardRow(nullptr, parent)
    , m_label(new ThemeLabel(DisplayText::oneLine(entry.label), Typography::meta(), Palette::muted))
    , m_text(new SelectableText(entry.text, Typography::row(), Palette::ink))
    , m_whole(entry.text)
{
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_label);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setToolTip(DisplayText::tooltip(entry.text));
    // Two lines at most, cut with "…" at the width the row gives; the whole
    // text is in the tooltip.
    m_text->setMaximumHeight(shownLines * QFontMetrics(m_text->font()).lineSpacing());
    m_text->installEventFilter(this);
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

bool ReplyLogRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_text && event->type() == QEvent::Resize) {
        const QString shown = fitLines(m_whole, m_text->font(), m_text->contentsRect().width(), shownLines);
        if (shown != m_text->text())
            m_text->setText(shown);
    }
    return SettingsCardRow::eventFilter(watched, event);
}

} // namespace pomarel
