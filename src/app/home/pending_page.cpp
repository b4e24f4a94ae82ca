/*
 * Builds the placeholder once, in the constructor: a top bar over one centred notice, both owned
 * by the page through Qt's parent link.
 */
#include "app/home/pending_page.h"
#include "app/shell/theme.h"

#include "app/shell/top_bar.h"

#include <QLabel>
#include <QVBoxLayout>

PendingPage::PendingPage(const QString& screenClass, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_screenClass(screenClass)
{
    setObjectName(QStringLiteral("pending_") + screenClass);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new TopBar(title, true, this));
    auto* text = new QLabel(QStringLiteral("「%1」尚未构建").arg(title), this);
    text->setObjectName(QStringLiteral("pending_text"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    Theme::setRole(text, "missing");
    // The stretch gives the label all the height below the bar, which centres its text there.
    col->addWidget(text, 1);
}
