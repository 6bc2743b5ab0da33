#pragma once

#include "UI/kit/Theme.h"

#include <QObject>
#include <QPalette>
#include <optional>

namespace pomarel {

// Tooltips in the theme, everywhere in the application: Palette::tooltip
// behind Palette::ink text, framed by a Palette::line hairline, in the
// theme's small font, in the appearance in effect where the tooltip was asked
// for. A proxy of the application's style draws the tooltip's panel (and
// nothing else differently); a filter on the application picks the colours as
// each tooltip is asked for, and gives each widget its tooltip's plain text as
// the description assistive technologies read.
class TooltipTheme : public QObject {
    Q_OBJECT
public:
    // Installs it for the application (once; later calls do nothing). Call it
    // before the first window is made.
    static void install();
    // What a tooltip shows under `scheme`.
    static QPalette palette(std::optional<ColorScheme> scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TooltipTheme() = default;
    void apply(std::optional<ColorScheme> scheme);

    bool m_fontSet = false;
};

} // namespace pomarel
