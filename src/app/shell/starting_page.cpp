/*
 * Builds a static start-up view: a card with the program's name and a status line, centred on a
 * diagonal gradient painted behind it.
 */
#include "app/shell/starting_page.h"

#include "app/shell/theme.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

StartingPage::StartingPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("starting_page"));
    auto* outer = new QVBoxLayout(this);
    // This stretch and the equal one after the card share the spare height, which keeps the card
    // in the middle; AlignHCenter does the same sideways.
    outer->addStretch(1);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("starting_card"));
    Theme::makeCard(card);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(40, 28, 40, 28);
    col->setSpacing(10);
    auto* app = new QLabel(QStringLiteral("拓岚饭店管理系统"), card);
    app->setObjectName(QStringLiteral("starting_app"));
    Theme::setRole(app, "display");
    col->addWidget(app, 0, Qt::AlignHCenter);
    auto* status = new QLabel(QStringLiteral("正在启动…"), card);
    status->setObjectName(QStringLiteral("starting_status"));
    Theme::setRole(status, "muted");
    col->addWidget(status, 0, Qt::AlignHCenter);
}

void StartingPage::paintEvent(QPaintEvent*)
{
    // The login screen's background: the page that follows does not change the window's colour.
    QPainter p(this);
    // Built from the current size on each paint, so the gradient still runs corner to corner after
    // a resize.
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, Theme::kPrimary);
    g.setColorAt(1, Theme::kWine);
    p.fillRect(rect(), g);
}
