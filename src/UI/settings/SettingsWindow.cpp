/*
 * Lays out a fixed-size window: a rail, a one-pixel line and an area that holds one page at a
 * time. A pick in the rail, a number shortcut or a call from a page reaches selectTab, which
 * records the tab and has showPage replace the page. The constructor calls showPage directly,
 * because selectTab ignores the tab that is already current, so the first page comes without a
 * fade.
 */
#include "UI/settings/SettingsWindow.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/FadeIn.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Theme.h"
#include "UI/settings/SettingsPlaceholderPage.h"
#include "UI/settings/SettingsRail.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace pomarel {

namespace {

class Divider : public QWidget {
public:
    Divider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Palette::raised.resolve(this));
    }
};

} // namespace

SettingsWindow::SettingsWindow(PageFactory pages, PhoneHeadlineSource* phone, QWidget* parent)
    : QWidget(parent)
    , m_pages(std::move(pages))
    , m_rail(new SettingsRail(phone))
    , m_pageArea(new QVBoxLayout)
{
    setWindowTitle(tr("Settings"));
    AccessibleRole::set(this, QAccessible::Window);
    setFixedSize(contentSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(new Divider);
    m_pageArea->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_pageArea, 1);
    connect(m_rail, &SettingsRail::selected, this, &SettingsWindow::selectTab);
    for (const SettingsTab tab : SettingsTabs::all()) {
        // Digit keys follow each other in Qt's key codes, so tab number 3 gives Qt::Key_3; this
        // holds for numbers up to 9.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + SettingsTabs::number(tab))), this);
        connect(shortcut, &QShortcut::activated, this, [this, tab] {
            selectTab(tab);
            m_rail->setFocus(Qt::ShortcutFocusReason);
        });
    }
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    showPage();
    m_rail->setFocus(Qt::OtherFocusReason);
}

void SettingsWindow::selectTab(SettingsTab tab)
{
    // Picking the current tab again keeps its page, and with it whatever was typed there.
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_rail->setSelection(tab);
    showPage();
    fadeIn(m_page, Motion::fade);
}

void SettingsWindow::showPage()
{
    if (m_page)
        delete m_page;
    // Without a factory, or when it returns null for this tab, the placeholder stands in, so
    // m_page is set once this returns.
    QWidget* page = m_pages ? m_pages(m_tab) : nullptr;
    if (!page)
        page = new SettingsPlaceholderPage(m_tab);
    m_page = page;
    m_pageArea->addWidget(page);
    m_rail->setSelection(m_tab);
}

void SettingsWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::panel.resolve(this));
}

bool SettingsWindow::focusNextPrevChild(bool next)
{
    // The window's own order comes first; Qt's focus chain is used only when cycle reports false.
    return TabStops::cycle(this, next) || QWidget::focusNextPrevChild(next);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape closes; with a modifier held it goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pomarel
