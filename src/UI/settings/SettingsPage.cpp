/*
 * Builds a scrolling column with a header on top, a nested layout for the page's groups and a
 * stretch at the end. The constructor sets up the whole frame, and addContent only appends to the
 * nested layout. The headline widget exists even without a headline and is merely hidden, so one
 * can be set at any time.
 */
#include "UI/settings/SettingsPage.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/SettingsHeadlineText.h"

#include <QVBoxLayout>

namespace pomarel {

SettingsPage::SettingsPage(SettingsTab tab, std::optional<SettingsHeadline> headline, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_scroll(new ClearScrollArea)
    , m_content(new QVBoxLayout)
    , m_headline(new SettingsHeadlineText)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    // Tab goes from control to control; the page scrolls to each one.
    m_scroll->setFocusPolicy(Qt::NoFocus);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(16);

    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 4);
    headerLayout->setSpacing(2);
    QFont titleFont = Typography::title();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.44);
    m_title = new ThemeLabel(SettingsTabs::title(tab), titleFont, Palette::ink);
    AccessibleRole::set(m_title, QAccessible::Heading);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_headline);
    m_headline->setHeadline(std::move(headline));
    // The argument has been moved from, so the widget is asked for its headline. It is already in
    // the header's layout here; showing it without a parent would open it as a window.
    m_headline->setVisible(m_headline->headline().has_value());

    column->addWidget(header);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(16);
    // Groups get a layout of their own so that later ones still land above the stretch, which
    // keeps a short page at the top. The first group sits 4 + 16 = 20 below the header's text.
    column->addLayout(m_content);
    column->addStretch(1);
    m_scroll->setContent(body);
}

void SettingsPage::setHeadline(std::optional<SettingsHeadline> headline)
{
    m_headline->setHeadline(std::move(headline));
    m_headline->setVisible(m_headline->headline().has_value());
}

void SettingsPage::addContent(QWidget* content)
{
    m_content->addWidget(content);
}

} // namespace pomarel
