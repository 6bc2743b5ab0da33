/*
 * Fills a grid once, in the constructor, with a header and a line of figures for each project, up
 * to a fixed maximum. The texts are also kept by row for rowTexts(), so later changes to the model
 * do not reach the table.
 */
#include "UI/history/HistoryProjectTable.h"

#include "Model/Formatters.h"
#include "Model/HistoryFormat.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/Hairline.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/ThemeLabel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLocale>
#include <QPainter>
#include <array>
#include <cmath>

namespace pomarel {

namespace {

ThemeLabel* columnHeader(const QString& text)
{
    QFont font = Typography::label();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    return new ThemeLabel(QLocale().toUpper(text), font, Palette::muted);
}

} // namespace

HistoryProjectTable::HistoryProjectTable(const HistoryModel& model, QWidget* parent)
    : SettingsCard(parent)
{
    setFocusPolicy(Qt::TabFocus);
    FocusRing::showForKeyboardOnly(this);
    setAccessibleName(tr("Projects"));
    AccessibleRole::set(this, QAccessible::Table);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    const QStringList headers {tr("Project"), tr("Cost"), tr("Tokens"), tr("Share")};
    for (int c = 0; c < headers.size(); ++c)
        grid->addWidget(columnHeader(headers[c]), 0, c, c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    grid->setRowMinimumHeight(0, 28);

    // Row 0 is the header, and each project then takes two grid rows, a hairline and its figures:
    // the first uses 1 and 2, the second 3 and 4.
    int gridRow = 1;
    for (const HistoryModel::ProjectTotal& project : model.projects) {
        // Projects are taken in the model's order, so that order decides which ones are left out.
        if (m_rows == maximumRows)
            break;
        grid->addWidget(new Hairline, gridRow++, 0, 1, 4);
        const double share = model.share(project);
        // Rounded to a whole percent before formatting, halves away from zero: a share of 0.125
        // becomes 12.5 and then 13.
        const QString percent = Formatters::percent(double(std::lround(share * 100)), 0);
        const QStringList texts {project.project, HistoryFormat::dollars(project.cost), Formatters::tokens(project.tokens), percent};
        auto* name = new ThemeLabel(texts[0], Typography::row(), Palette::ink);
        name->setElideMode(Qt::ElideMiddle);
        name->setMinimumWidth(40);
        // With its size hint ignored, a long name cannot widen the table; it takes the width the
        // other columns leave and is cut in the middle, down to a minimum of 40.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(name, gridRow, 0);
        const std::array<const DynamicColor*, 3> colours {&Palette::ink, &Palette::ink2, &Palette::muted};
        // Column 0 is the name added above, so the colours for columns 1 to 3 are found at c - 1.
        for (int c = 1; c < 4; ++c)
            grid->addWidget(new ThemeLabel(texts[c], Typography::value(), *colours[c - 1]), gridRow, c, Qt::AlignRight | Qt::AlignVCenter);
        grid->setRowMinimumHeight(gridRow, 36);
        ++gridRow;
        m_texts.append(texts);
        ++m_rows;
    }
}

void HistoryProjectTable::paintEvent(QPaintEvent* event)
{
    // The card paints first, or it would cover the focus ring.
    SettingsCard::paintEvent(event);
    if (!FocusRing::shown(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius), this);
}

QStringList HistoryProjectTable::rowTexts(int row) const
{
    // A row out of range gives an empty list.
    return m_texts.value(row);
}

} // namespace pomarel
