#pragma once

#include "Model/SettingsTone.h"
#include "UI/kit/MotionValue.h"

#include <QWidget>
#include <optional>

namespace pomarel {

// The card look of the settings window and the history window: a rounded
// (10 pt, continuous corners) Palette::card surface with a 1 pt Palette::line
// border inside it, as wide as its container. Only the waiting tone changes
// it (Palette::amberCard with a Palette::amberLine border); the change fades
// with Motion::color, at once under Reduce Motion.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget* parent = nullptr);

    std::optional<SettingsTone> tone() const { return m_tone; }
    void setTone(std::optional<SettingsTone> tone);
    // 0 … 1: how far the waiting look has come.
    qreal waitingAmount() const { return m_waiting.value(); }

    static constexpr qreal radius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<SettingsTone> m_tone;
    MotionValue m_waiting {0};
};

} // namespace pomarel
