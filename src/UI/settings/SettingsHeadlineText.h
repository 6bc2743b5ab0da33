#pragma once

#include "Model/SettingsHeadline.h"
#include "UI/kit/MotionValue.h"

#include <QColor>
#include <QList>
#include <QTextDocument>
#include <QWidget>
#include <optional>
#include <utility>

namespace pomarel {

// A settings page's status headline: its inline markdown in Typography::row
// and Palette::muted, the bold words in the tone's colour, at most two lines
// (a longer text is cut after the second). A new headline fades in with
// Motion::color, at once under Reduce Motion.
class SettingsHeadlineText : public QWidget {
    Q_OBJECT
public:
    explicit SettingsHeadlineText(QWidget* parent = nullptr);

    const std::optional<SettingsHeadline>& headline() const { return m_headline; }
    void setHeadline(std::optional<SettingsHeadline> headline);
    // The text as drawn: each run with its colour, in order.
    QList<std::pair<QString, QColor>> runs() const;
    QString plainText() const { return m_document.toPlainText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int maximumLines = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors() const;
    std::optional<SettingsHeadline> m_headline;
    mutable QTextDocument m_document;
    QList<std::pair<int, int>> m_strong; // position and length of each bold run
    MotionValue m_shown {1};
};

} // namespace pomarel
