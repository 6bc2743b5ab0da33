/*
 * Builds a heading row from an upper-cased title and, on request, column headers beside it. The
 * headers are created only then, so columns() is otherwise null.
 */
#include "UI/kit/SectionLabel.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>

namespace pomarel {

namespace {
const QFont& trackedLabelFont()
{
    // Built on the first call and shared by all section labels from then on.
    static const QFont font = [] {
        QFont f = Typography::label();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        return f;
    }();
    return font;
}
} // namespace

SectionLabel::SectionLabel(const QString& title, bool showsColumns, std::optional<ColumnTotals> totals, QWidget* parent)
    : QWidget(parent)
    // The default (locale-independent) case mapping.
    , m_title(new ThemeLabel(title.toUpper(), trackedLabelFont(), Palette::muted))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The stretch of 1 gives the title the spare width, which pushes the headers to the trailing
    // edge. Adding both widgets to the layout also makes this widget their parent.
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
    if (showsColumns) {
        m_columns = new ColumnHeaders(totals);
        layout->addWidget(m_columns, 0, Qt::AlignVCenter);
    }
    // Read as written: a reader would spell out the capitals.
    setAccessibleName(title);
    AccessibleRole::set(this, QAccessible::Heading);
}

} // namespace pomarel
