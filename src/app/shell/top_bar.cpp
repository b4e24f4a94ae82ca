/*
 * Builds the fixed-height bar over a page and reports its back click. A click goes to whoever
 * listens to backRequested; with no listener, enclosingPage walks up the parents to the page and
 * that page's Navigator pops it. Colours and the accent line come from the style sheet, matched by
 * object name and property.
 */
#include "app/shell/top_bar.h"
#include "app/shell/theme.h"

#include "app/widgets/elided_label.h"

#include "app/shell/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QStyle>
#include <QToolButton>

TopBar::TopBar(const QString& title, bool withBack, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("topBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);

    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("nav_back"));
    m_back->setText(QStringLiteral("←"));
    m_back->setToolTip(QStringLiteral("返回"));
    m_back->setVisible(withBack);
    m_back->setFixedWidth(48);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // A connected listener replaces the default pop entirely, so it must leave the page
        // itself.
        if (isSignalConnected(QMetaMethod::fromSignal(&TopBar::backRequested))) {
            emit backRequested();
            return;
        }
        QWidget* page = enclosingPage(this);
        if (Navigator* nav = Navigator::of(page))
            nav->popPage(page);
    });

    // A long shop or dish name in a title is cut, never pushing the bar's buttons away.
    m_title = new ElidedLabel(title, this);
    m_title->setObjectName(QStringLiteral("topBarTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);

    // As wide as the back button (48), so the title between them is centred on the bar.
    auto* spacer = new QWidget(this);
    spacer->setFixedWidth(48);
    row->addWidget(m_back);
    row->addWidget(m_title, 1);
    row->addWidget(spacer);
}

void TopBar::setTitle(const QString& title)
{
    m_title->setFullText(title);
}

void TopBar::setAccentLine(bool on)
{
    // The application style sheet draws the line (QFrame#topBar[accentLine="true"]).
    setProperty("accentLine", on);
    // Qt does not re-evaluate property selectors when a dynamic property changes; repolishing
    // applies the new value.
    style()->unpolish(this);
    style()->polish(this);
}

QWidget* enclosingPage(QWidget* widget)
{
    // Starts at the widget itself, so passing a page returns that page.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<Navigator*>(w->parentWidget()))
            return w;
    return nullptr;
}
