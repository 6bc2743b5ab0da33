/*
 * Draws a short rich text through a QTextDocument, which also serves for measuring. setHeadline
 * parses the text, records where the bold runs are and starts the fade; colours are merged in
 * later, whenever the text is painted or its runs are read, so they follow the current palette.
 * Measuring and painting share the one mutable document, and each call to heightForWidth leaves it
 * laid out at the width it was given.
 */
#include "UI/settings/SettingsHeadlineText.h"

#include "UI/kit/Theme.h"
#include "UI/settings/SettingsToneStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace pomarel {

SettingsHeadlineText::SettingsHeadlineText(QWidget* parent)
    : QWidget(parent)
{
    m_document.setDocumentMargin(0);
    m_document.setDefaultFont(Typography::row());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&m_shown, &MotionValue::changed, this, qOverload<>(&QWidget::update));
}

void SettingsHeadlineText::setHeadline(std::optional<SettingsHeadline> headline)
{
    // An equal headline ends here, so setting the same one again does not restart the fade.
    if (headline == m_headline)
        return;
    m_headline = std::move(headline);
    m_document.setHtml(m_headline ? m_headline->text() : QString());
    m_document.setDefaultFont(Typography::row());
    // Bold runs are looked up once in the freshly parsed text and kept as positions. Colouring
    // changes formats but no characters, so the positions hold until the next setHtml.
    m_strong.clear();
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment f = it.fragment(); f.isValid() && f.charFormat().fontWeight() >= QFont::Bold)
                m_strong.append({f.position(), f.length()});
    setAccessibleName(m_document.toPlainText());
    updateGeometry();
    // Starting from 0 makes a new headline fade in from nothing, even when the previous fade was
    // still running.
    m_shown.setValue(0);
    m_shown.animateTo(1, Motion::color);
    update();
}

void SettingsHeadlineText::applyColors() const
{
    // The muted base covers the whole document and has to come first; merged later, it would paint
    // over the bold runs.
    QTextCursor all(&m_document);
    all.select(QTextCursor::Document);
    QTextCharFormat base;
    base.setForeground(Palette::muted.resolve(this));
    all.mergeCharFormat(base);
    if (!m_headline)
        return;
    QTextCharFormat strong;
    strong.setForeground(SettingsToneStyle::emphasis(m_headline->tone).resolve(this));
    for (const auto& [position, length] : m_strong) {
        QTextCursor c(&m_document);
        // The first call puts the anchor at the run's start and the second drags the cursor to its
        // end: position 4 with length 3 selects characters 4 to 6.
        c.setPosition(position);
        c.setPosition(position + length, QTextCursor::KeepAnchor);
        c.mergeCharFormat(strong);
    }
}

QList<std::pair<QString, QColor>> SettingsHeadlineText::runs() const
{
    applyColors();
    QList<std::pair<QString, QColor>> result;
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment f = it.fragment(); f.isValid())
                result.append({f.text(), f.charFormat().foreground().color()});
    return result;
}

int SettingsHeadlineText::heightForWidth(int width) const
{
    m_document.setTextWidth(width);
    m_document.size(); // lays the text out at that width
    qreal height = 0;
    int lines = 0;
    for (QTextBlock block = m_document.begin(); block.isValid() && lines < maximumLines; block = block.next()) {
        QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount() && lines < maximumLines; ++i, ++lines)
            height = layout->position().y() + layout->lineAt(i).y() + layout->lineAt(i).height();
    }
    return int(std::ceil(height));
}

QSize SettingsHeadlineText::sizeHint() const
{
    // Measures at 200 or more, so a widget that is still narrow does not ask for the height of
    // text wrapped to that narrow width.
    const int w = std::max(width(), 200);
    return {int(std::ceil(m_document.idealWidth())), heightForWidth(w)};
}

QSize SettingsHeadlineText::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout narrow the text freely; the height is still measured at a
    // width of at least 1.
    return {0, heightForWidth(std::max(width(), 1))};
}

void SettingsHeadlineText::paintEvent(QPaintEvent*)
{
    if (!m_headline)
        return;
    applyColors();
    QPainter painter(this);
    painter.setOpacity(m_shown.value());
    // This call also sets the document to the widget's width, so it must come before the drawing.
    // The clip at h then hides whatever lies below the last allowed line.
    const int h = heightForWidth(width());
    painter.setClipRect(QRect(0, 0, width(), h));
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, width(), h);
    context.palette.setColor(QPalette::Text, Palette::muted.resolve(this));
    m_document.documentLayout()->draw(&painter, context);
}

void SettingsHeadlineText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        update();
}

} // namespace pomarel
