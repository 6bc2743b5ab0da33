/*
 * Stacks up to three parts in one vertical layout: a header built only when a label is given, the
 * card, and a footer wrapper that may come later. Rows go into a second layout that sits on the
 * card, apart from the outer stack. Whether there is a header is settled in the constructor, and
 * the trailing note exists only with it.
 */
#include "UI/settings/SettingsGroup.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pomarel {

SettingsGroup::SettingsGroup(std::optional<QString> label, std::optional<QString> trailing, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_card(new SettingsCard)
    , m_rows(new QVBoxLayout(m_card))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    if (label) {
        m_header = new QWidget;
        auto* header = new QHBoxLayout(m_header);
        header->setContentsMargins(12, 0, 12, 0);
        header->setSpacing(8);
        header->addWidget(new SectionLabel(*label, false), 1);
        m_trailing = new ThemeLabel(trailing.value_or(QString()), Typography::key(), Palette::muted);
        m_trailing->setFixedToIdeal(true);
        m_trailing->setVisible(trailing.has_value() && !trailing->isEmpty());
        header->addWidget(m_trailing);
        m_layout->addWidget(m_header);
    }
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_layout->addWidget(m_card);
}

void SettingsGroup::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

void SettingsGroup::setTrailing(const QString& text)
{
    // Without a label the constructor builds no header, so m_trailing is null and the text is
    // dropped.
    if (!m_trailing)
        return;
    m_trailing->setText(text);
    m_trailing->setVisible(!text.isEmpty());
}

QString SettingsGroup::trailing() const
{
    return m_trailing && !m_trailing->text().isEmpty() ? m_trailing->text() : QString();
}

void SettingsGroup::setFooter(QWidget* footer)
{
    // The old wrapper takes the footer inside it along once control is back in the event loop, so
    // callers must not keep pointers to a replaced footer.
    if (m_footer)
        m_footer->deleteLater();
    m_footer = new QWidget;
    auto* layout = new QHBoxLayout(m_footer);
    layout->setContentsMargins(12, 0, 12, 0);
    // The layout makes the footer a child of the wrapper, which gives it the same side inset of 12
    // as the header.
    layout->addWidget(footer);
    m_layout->addWidget(m_footer);
}

} // namespace pomarel
