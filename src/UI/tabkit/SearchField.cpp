/*
 * Lays out the search row and joins the inner text field to its owner. Keys come in through the
 * field's callbacks, pass the keys-enabled check and go on to submit, move and escape, while the
 * user's edits leave as queryEdited. Text set by the owner travels the other way without that
 * signal, and both ways update which of the clear button and the key cap shows.
 */
#include "UI/tabkit/SearchField.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/KeyCap.h"
#include "UI/tabkit/SearchFieldHandle.h"
#include "UI/tabkit/SearchTextField.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/Theme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>

namespace pomarel {

SearchField::SearchField(const QString& prompt, SearchFieldHandle* handle, QWidget* parent)
    : QWidget(parent)
    , m_field(new SearchTextField)
    , m_clear(new SymbolButton(QStringLiteral("xmark.circle.fill"), Palette::faint, Typography::glyphLarge()))
    , m_keyCap(new KeyCap(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText)))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), Typography::glyphLarge(), Palette::faint), 0,
        Qt::AlignVCenter);
    m_field->setPlaceholderText(prompt);
    m_field->setAccessibleName(prompt);
    layout->addWidget(m_field, 1, Qt::AlignVCenter);
    m_clear->setHelp(tr("Clear the search"));
    m_clear->setFixedSize(18, 18);
    layout->addWidget(m_clear, 0, Qt::AlignVCenter);
    layout->addWidget(m_keyCap, 0, Qt::AlignVCenter);
    // The key cap only shows the shortcut: nothing to tell a screen reader.
    AccessibleRole::set(m_keyCap, QAccessible::NoRole);
    m_keyCap->setAccessibleName({});

    if (handle)
        handle->attach(m_field);
    // The callbacks look up submit, move and escape when the key arrives, so the owner may assign
    // them after construction.
    m_field->onSubmit = [this] {
        if (m_keysEnabled)
            submit();
    };
    m_field->onMove = [this](int step) {
        if (m_keysEnabled)
            move(step);
    };
    // Returns false while keys are off, which makes the field give up its focus and pass the
    // Escape on.
    m_field->onEscape = [this] { return m_keysEnabled && escape(); };
    m_field->onFocusChange = [this](bool focused) {
        if (focused == m_focused)
            return;
        m_focused = focused;
        update();
        Q_EMIT focusChanged(focused);
    };
    // textEdited, unlike textChanged, stays silent for setText(), so setQuery() does not report
    // its own text back.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        updateTrailing();
        Q_EMIT queryEdited(text);
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        // clear() emits no textEdited either, so the button updates the row and reports the empty
        // query itself.
        m_field->clear();
        updateTrailing();
        Q_EMIT queryEdited(QString());
    });
    updateTrailing();
}

QString SearchField::query() const
{
    return m_field->text();
}

void SearchField::setQuery(const QString& query)
{
    // Skipped for equal text, so a query handed back while the user types in the middle of a word
    // leaves the caret in place.
    if (m_field->text() != query) {
        m_field->setText(query);
        m_field->setCursorPosition(int(query.size()));
    }
    updateTrailing();
}

void SearchField::updateTrailing()
{
    const bool empty = m_field->text().isEmpty();
    m_clear->setVisible(!empty);
    m_keyCap->setVisible(empty);
}

void SearchField::paintEvent(QPaintEvent*)
{
    // The field's colours follow the appearance in effect.
    QPalette colors = m_field->palette();
    const QColor text = Palette::ink.resolve(this);
    const QColor placeholder = Palette::muted.resolve(this);
    // Set only on a difference: setPalette() makes the field repaint, which should not follow from
    // each paint of this row.
    if (colors.color(QPalette::Text) != text || colors.color(QPalette::PlaceholderText) != placeholder) {
        colors.setColor(QPalette::Text, text);
        colors.setColor(QPalette::PlaceholderText, placeholder);
        m_field->setPalette(colors);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = Shapes::strokeInside(QRectF(rect()), 1);
    painter.setPen(QPen((m_focused ? Palette::muted : Palette::line).resolve(this), 1));
    painter.drawPath(Shapes::continuousRect(outline, 6));
}

} // namespace pomarel
