#include "UI/settings/SettingsSegmented.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/SegmentedTrack.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/FocusRing.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QPainter>

namespace pomarel {

SettingsSegmented::SettingsSegmented(const QString& title, QVariantList options, Label label, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_track(new SegmentedTrack)
    , m_ring(new QWidget(this))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::showForKeyboardOnly(this);
    // One radio group for a reader: the picker, named by its row, holding a
    // radio button per option.
    AccessibleRole::set(this, QAccessible::Grouping);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_track);
    for (const QVariant& option : std::as_const(m_options)) {
        auto* segment = new SegmentButton(label(option));
        // The picker takes the keyboard as one control: Tab stops at it, the
        // arrows choose.
        segment->setFocusPolicy(Qt::NoFocus);
        segment->setAccessibleName(label(option));
        AccessibleRole::set(segment, QAccessible::RadioButton);
        connect(segment, &QAbstractButton::clicked, this, [this, option] { choose(option); });
        m_track->addSegment(segment);
        m_segments.append(segment);
    }
    // Above the track, never in the way of a click or a screen reader.
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    AccessibleRole::makeHidable(m_ring);
    AccessibleRole::setHidden(m_ring, true);
    m_ring->installEventFilter(this);
    m_ring->raise();
}

void SettingsSegmented::setSelection(const QVariant& option)
{
    m_selection = option;
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setOn(m_options[i] == option);
    // The picker's value is the option chosen.
    if (const qsizetype at = m_options.indexOf(option); at >= 0)
        AccessibleRole::setValue(this, m_segments[at]->accessibleName());
    m_ring->update();
}

void SettingsSegmented::choose(const QVariant& option)
{
    setSelection(option);
    Q_EMIT chosen(option);
    tellChosen();
}

void SettingsSegmented::tellChosen()
{
    // The keyboard stays on the picker; a reader hears the option it is on.
    const qsizetype at = m_options.indexOf(m_selection);
    if (!hasFocus() || at < 0 || !QAccessible::isActive())
        return;
    QAccessibleEvent focus(m_segments[at], QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void SettingsSegmented::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || m_options.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const qsizetype at = m_options.indexOf(m_selection);
    const qsizetype next = at < 0 ? (step > 0 ? 0 : m_options.size() - 1)
                                  : std::clamp<qsizetype>(at + step, 0, m_options.size() - 1);
    if (next != at)
        choose(m_options[next]);
}

void SettingsSegmented::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_ring->update();
    // After the toolkit has told of the picker taking the focus: a reader
    // names the option it is on at once.
    QTimer::singleShot(0, this, &SettingsSegmented::tellChosen);
}

void SettingsSegmented::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_ring->update();
}

void SettingsSegmented::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_ring->setGeometry(rect());
}

QPainterPath SettingsSegmented::focusRingShape() const
{
    // Just outside the segment, in the 2 pt the track leaves around and
    // between its segments, so the label stays clear.
    const qsizetype at = m_options.indexOf(m_selection);
    if (at < 0)
        return Shapes::continuousRect(QRectF(m_track->geometry()).adjusted(-1, -1, 1, 1), 9);
    const QRect segment = m_segments[at]->geometry().translated(m_track->pos());
    return Shapes::continuousRect(QRectF(segment).adjusted(-1, -1, 1, 1), 7);
}

bool SettingsSegmented::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ring && event->type() == QEvent::Paint) {
        QPainter painter(m_ring);
        FocusRing::paint(painter, focusRingShape(), this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pomarel
