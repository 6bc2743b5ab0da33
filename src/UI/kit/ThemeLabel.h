#pragma once

#include "UI/kit/ShapedText.h"
#include "UI/kit/Theme.h"

#include <QWidget>
#include <optional>

namespace pomarel {

// A container that decides the text colour of the labels inside it that set
// none of their own (a segment's label follows its on and hover state).
class ForegroundSource {
public:
    virtual ~ForegroundSource() = default;
    virtual QColor foreground() const = 0;
};

// A text in the theme's look. The text is always shown as written (never read
// as markup). A one-line label drops control and bidirectional-override
// characters and ends in "…" when it does not fit; a wrapping label takes as
// many lines as it needs. Without a font or colour of its own it takes the
// surrounding view's font and the colour of the nearest ForegroundSource
// around it (else Palette::ink).
class ThemeLabel : public QWidget {
    Q_OBJECT
public:
    explicit ThemeLabel(const QString& text = {}, QWidget* parent = nullptr);
    ThemeLabel(const QString& text, const QFont& font, std::optional<DynamicColor> color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    std::optional<DynamicColor> color() const { return m_color; }
    void setColor(std::optional<DynamicColor> color);
    void setWrapping(bool wrapping);
    // Where a one-line text that does not fit is cut (the end by default).
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn at the label's width (cut where it does not fit).
    QString shownText() const;
    // A wrapping text stops after this many lines (0: no limit).
    void setMaximumLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    // Fixed at its ideal size: never compressed or stretched by its container.
    void setFixedToIdeal(bool fixed);
    // For a text that changes with every refresh, a time of day: its size
    // does not follow the widths of its digits (measured as the widest one),
    // so a new time lays nothing out, and it is repainted with the working
    // rings' next frame while they beat rather than in a frame of its own.
    void setTicking(bool ticking);

    QColor resolvedColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrapping; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Measured {
        QString text;
        QFont font;
        qreal advance = 0;
    };
    qreal advance() const;

    QString m_text;
    std::optional<DynamicColor> m_color;
    bool m_wrapping = false;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    int m_maximumLines = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_ticking = false;
    // The one line shown (of a label that does not wrap), brought up to date.
    const ShapedText& oneLine() const;
    // The one-line text of the last paint or measure, cut and shaped, kept
    // until what it was made from changes: shaping and cutting a text costs
    // far more than drawing it, and most repaints draw the same text at the
    // same width.
    mutable ShapedText m_shaped;
    mutable std::optional<Measured> m_measured;
};

// The foreground colour for `widget`: the nearest ForegroundSource around it,
// else Palette::ink.
QColor surroundingForeground(const QWidget* widget);

} // namespace pomarel
