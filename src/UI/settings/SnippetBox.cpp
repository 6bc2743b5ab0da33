/*
 * Wraps a read-only text editor in a padded box that paints its own rounded background. The editor
 * and its viewport are left unfilled so that this background shows through, and the editor's
 * palette carries the text and selection colours. recolour sets that palette; it runs at
 * construction, on a scheme change, on show and before each paint.
 */
#include "UI/settings/SnippetBox.h"

#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pomarel {

SnippetBox::SnippetBox(QWidget* parent)
    : QWidget(parent)
    , m_editor(new QPlainTextEdit)
{
    m_editor->setReadOnly(true);
    m_editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_editor->setFont(Typography::key());
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->document()->setDocumentMargin(0);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    ClearScrollArea::styleScrollBar(m_editor->verticalScrollBar());
    // The limit includes the padding: 140 less 6 above and 6 below leaves the editor at most 128
    // points.
    setMaximumHeight(maximumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(m_editor);
    connect(&Theme::instance(), &Theme::schemeChanged, this, &SnippetBox::recolour);
    recolour();
}

void SnippetBox::setText(const QString& text)
{
    // setPlainText resets the cursor and the selection, so setting the same text again leaves the
    // editor alone.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
}

QString SnippetBox::text() const
{
    return m_editor->toPlainText();
}

void SnippetBox::recolour()
{
    QPalette palette = m_editor->palette();
    const QColor ink = Palette::ink2.resolve(this);
    // paintEvent calls this, and a new palette makes the editor repaint; returning when the
    // colours already match keeps painting from setting off more painting.
    if (palette.color(QPalette::Text) == ink && palette.color(QPalette::Base) == Qt::transparent)
        return;
    // All three groups are set, so the colours stay the same when the window loses focus or the
    // box is disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Window, Qt::transparent);
        palette.setColor(group, QPalette::Highlight, Palette::blue.resolve(this));
        palette.setColor(group, QPalette::HighlightedText, Palette::panel.resolve(this));
    }
    m_editor->setPalette(palette);
}

void SnippetBox::showEvent(QShowEvent* event)
{
    // The window it now sits in may hold an appearance of its own.
    recolour();
    QWidget::showEvent(event);
}

void SnippetBox::paintEvent(QPaintEvent*)
{
    recolour();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, Palette::panel.resolve(this));
}

} // namespace pomarel
