/*
 * Builds a bare page with a top bar over one centred label; the page is returned without a parent,
 * so the caller has to own it, while its children belong to it.
 */
#include "ui/home_route.h"

#include "ui/top_bar.h"

#include <QLabel>
#include <QVBoxLayout>

// Until the home screen exists, a login leads to this page.
QWidget* createHomePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("home_placeholder"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new TopBar(QStringLiteral("拓岚饭店管理系统"), false, page));
    auto* text = new QLabel(QStringLiteral("主页尚未构建"), page);
    text->setObjectName(QStringLiteral("home_placeholder_text"));
    text->setAlignment(Qt::AlignCenter);
    col->addWidget(text, 1);
    return page;
}
