/*
 * Sets a key cap and an optional label side by side, and names the pair as one for assistive
 * technologies.
 */
#include "UI/kit/KeyHint.h"

#include "UI/kit/KeyCap.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>

namespace pomarel {

KeyHint::KeyHint(const QString& key, std::optional<QString> label, QWidget* parent)
    : QWidget(parent)
    , m_cap(new KeyCap(key))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_cap, 0, Qt::AlignVCenter);
    // Starts from the cap's cleaned text, not the raw argument; "Esc" with the label "Close" is
    // named "Esc Close".
    QString name = m_cap->key();
    if (label) {
        m_label = new ThemeLabel(*label);
        m_label->setFixedToIdeal(true);
        layout->addWidget(m_label, 0, Qt::AlignVCenter);
        name += u' ' + m_label->text();
    }
    setAccessibleName(name);
}

} // namespace pomarel
