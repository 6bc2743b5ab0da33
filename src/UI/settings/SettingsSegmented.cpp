#include "UI/settings/SettingsSegmented.h"

#include "UI/kit/SegmentButton.h"
#include "UI/kit/SegmentedTrack.h"
#include "UI/kit/Shapes.h"
#include "UI/settings/FocusRing.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace pomarel {

SettingsSegmented::SettingsSegmented(const QString& title, QVariantList options, Label label, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_track(new SegmentedTrack)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_track);
    for (const QVariant& option : std::as_const(m_options)) {
        auto* segment = new SegmentButton(label(option));
        segment->setAccessibleName(label(option));
        connect(segment, &QAbstractButton::clicked, this, [this, option] { choose(option); });
        m_track->addSegment(segment);
        m_segments.append(segment);
    }
}

void SettingsSegmented::setSelection(const QVariant& option)
{
    m_selection = option;
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setOn(m_options[i] == option);
}

void SettingsSegmented::choose(const QVariant& option)
{
    setSelection(option);
    Q_EMIT chosen(option);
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
    update();
}

void SettingsSegmented::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SettingsSegmented::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    FocusRing::paint(painter, Shapes::continuousRect(QRectF(m_track->geometry()).adjusted(-1, -1, 1, 1), 9), this);
}

} // namespace pomarel
