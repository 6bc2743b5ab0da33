/*
 * Holds a number between two buttons and turns clicks and arrow keys into steps kept inside a
 * range. Both inputs meet in stepBy, which stores the new number and emits it but leaves the shown
 * text alone; the owner is expected to answer with setValue, which writes number and text
 * together. Both paths end in updateButtons, so the buttons follow m_value.
 */
#include "UI/settings/SettingsStepper.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/FocusRing.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace pomarel {

SettingsStepper::SettingsStepper(const QString& title, double lower, double upper, double step, QWidget* parent)
    : QWidget(parent)
    , m_lower(lower)
    , m_upper(upper)
    , m_step(step)
    , m_value(lower)
    , m_minus(QuietButton::iconButton(QStringLiteral("minus"), QCoreApplication::translate("SettingsStepper", "Decrease")))
    , m_text(new ThemeLabel(QString(), Typography::value(), Palette::ink))
    , m_plus(QuietButton::iconButton(QStringLiteral("plus"), QCoreApplication::translate("SettingsStepper", "Increase")))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    AccessibleRole::set(this, QAccessible::SpinBox);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stepper takes the keyboard as one control: Tab stops at it, the
    // arrows step.
    for (QuietButton* b : {m_minus, m_plus}) {
        b->setFixedWidth(24);
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(44);
    m_text->setFixedToIdeal(true);
    layout->addWidget(m_minus);
    layout->addWidget(m_text);
    layout->addWidget(m_plus);
    connect(m_minus, &QAbstractButton::clicked, this, &SettingsStepper::decrement);
    connect(m_plus, &QAbstractButton::clicked, this, &SettingsStepper::increment);
    // The value starts at the lower bound, so minus starts disabled; the text is empty until the
    // first setValue.
    updateButtons();
}

void SettingsStepper::setValue(double value, const QString& text)
{
    // Taken as given, not held to the range. With a range of 0 to 30 and a value of 50, the next
    // step in either direction gives 30 if the step is 5.
    m_value = value;
    m_text->setText(text);
    m_text->setMinimumWidth(std::max(44, m_text->sizeHint().width()));
    AccessibleRole::setValue(this, text);
    updateButtons();
}

QString SettingsStepper::text() const
{
    return m_text->text();
}

void SettingsStepper::increment()
{
    stepBy(m_step);
}

void SettingsStepper::decrement()
{
    stepBy(-m_step);
}

void SettingsStepper::stepBy(double delta)
{
    // With a range of 5 to 60 and a step of 10, going up from 55 gives 65, held to 60; going down
    // again gives 50, not 55.
    const double next = std::min(std::max(m_value + delta, m_lower), m_upper);
    m_value = next;
    updateButtons();
    Q_EMIT stepped(next);
}

void SettingsStepper::updateButtons()
{
    m_minus->setEnabled(!(m_lower >= m_value));
    m_plus->setEnabled(!(m_value >= m_upper));
}

void SettingsStepper::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Plus:
        increment();
        return;
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Minus:
        decrement();
        return;
    default:
        // The base class leaves the key unaccepted, so it travels on to the parent widgets.
        QWidget::keyPressEvent(event);
    }
}

void SettingsStepper::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The ring is drawn in paintEvent, so gaining focus needs a repaint.
    update();
}

void SettingsStepper::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SettingsStepper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = Shapes::continuousRect(QRectF(rect()), 6);
    painter.fillPath(shape, Palette::button.resolve(this));
    // One pixel inside the pill with a radius one smaller, so the ring runs parallel to the edge.
    FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5), this);
}

} // namespace pomarel
