/*
 * Holds a list screen as a stack of three pages: 0 the spinner, 1 the list, 2 the widget for an
 * empty list. reload() goes through the gate to runLoad(), which awaits load(); markLoaded()
 * switches to page 1 or 2. A confirmed delete runs as a guarded write and ends in a reload, so the
 * list is fetched afresh and not edited in place.
 */
#include "app/widgets/list_page.h"

#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/button_row.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

ListPage::ListPage(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    Theme::setRole(this, "page");
    m_body = new QStackedWidget(this);
    auto* spinnerHost = new QWidget(m_body);
    auto* sl = new QVBoxLayout(spinnerHost);
    auto* spinner = new Spinner(spinnerHost, Theme::kPrimary);
    spinner->setFixedSize(36, 36);
    spinner->setRunning(true);
    sl->addWidget(spinner, 0, Qt::AlignCenter);
    m_body->addWidget(spinnerHost);
    m_gate = new LoadGate([this] { return runLoad(); }, this);
    connect(m_gate, &LoadGate::finished, this, &ListPage::loadFinished);
}

void ListPage::reload()
{
    // The spinner comes back only until a first load has succeeded; later reloads leave the
    // present page up while they run.
    if (!m_loadedOnce)
        m_body->setCurrentIndex(0);
    m_gate->trigger();
}

bool ListPage::isLoading() const
{
    return m_gate->isLoading();
}

QCoro::Task<void> ListPage::runLoad()
{
    // The page may be destroyed while load() is suspended, so the flag is set only after this
    // check. A load that throws skips it.
    QPointer<ListPage> self(this);
    co_await load();
    if (self)
        m_loadedOnce = true;
}

void ListPage::setListWidget(QWidget* list)
{
    list->setParent(m_body);
    m_body->insertWidget(1, list);
}

void ListPage::setEmptyWidget(QWidget* empty)
{
    empty->setParent(m_body);
    // Set before the list, this lands at index 1 and moves to 2 when the list is inserted, so the
    // two setters work in either order.
    m_body->insertWidget(2, empty);
}

QVBoxLayout* ListPage::makeCardColumn(const QString& listName)
{
    auto* scroll = new QScrollArea(m_body);
    scroll->setObjectName(listName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    auto* cards = new QVBoxLayout(host);
    cards->setContentsMargins(12, 8, 12, 8);
    cards->setSpacing(8);
    scroll->setWidget(host);
    setListWidget(scroll);
    return cards;
}

void ListPage::markLoaded(bool hasItems)
{
    m_loadedOnce = true;
    m_body->setCurrentIndex(hasItems ? 1 : 2);
}

void ListPage::confirmDelete(const QString& prefix, const QString& text,
    std::function<QCoro::Task<void>()> remove, const QString& doneText)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(prefix + QStringLiteral("_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("确认删除"));
    dialog->setMinimumWidth(380);
    dialog->setMaximumWidth(520);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(12);
    auto* head = new QLabel(QStringLiteral("确认删除"), dialog);
    head->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(head);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(prefix + QStringLiteral("_text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    col->addWidget(body);
    auto* buttons
        = new ButtonRow(QStringLiteral("取消"), QStringLiteral("删除"), dialog, Theme::Kind::Danger);
    buttons->setNames(prefix + QStringLiteral("_cancel"), prefix + QStringLiteral("_confirm"));
    col->addWidget(buttons);
    // Either can be gone when the delete ends. Cancelling meanwhile destroys the dialog but does
    // not stop the write, which still shows its notice and reloads; without the page it ends
    // silently.
    QPointer<ListPage> self(this);
    QPointer<QDialog> dlg(dialog);
    QPushButton* confirm = buttons->actionButton();
    // If remove() throws, the close below is never reached: runGuarded() reports the failure and
    // enables the button again, with the dialog still open for another try.
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                co_await remove();
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                Notices::success(doneText);
                self->reload();
            },
            QStringLiteral("删除"));
    });
    // open() returns at once and makes the dialog window modal, which DialogFrame's filter
    // requires before it centres a dialog and dims the window.
    dialog->open();
}
