// The table screen's actions: the action sheet, opening a table, adding dishes and checkout,
// switching, merging, unmerging, locking and the ordering QR code.
#include "app/shell/theme.h"
#include "app/tables/table_page.h"

#include "app/pos/pos_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/tables/table_dialogs.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/qr_view.h"
#include "core/client/api_client.h"
#include "core/server/api_server.h"
#include "core/utils/app_error.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

using TableRules::Action;

namespace
{
constexpr int kNoticeMs = 4000;
const QColor kGreen = Theme::kSuccess;
const QColor kBlue = Theme::kInfo;
const QColor kOrange = Theme::kWarningBright;
const QColor kRed = Theme::kPrimary;
const QColor kGrey = Theme::kTextMedium;

// A call that changed nothing (0) did not take effect: on the client road an addition the
// main station refused answers 0 without a message.
qint64 required(qint64 result)
{
    // Wrapped round an awaited call inside a try block: a 0 leaves the block there, so neither the
    // reload nor the success notice after it runs. Other results pass through unchanged.
    if (result == 0)
        throw AppError(QStringLiteral("操作未生效"));
    return result;
}

// The style sheet's tone of one of the colours above.
QString toneOf(const QColor& color)
{
    // The first match wins. Grey has no test of its own and falls through to the last line, as
    // would a colour that is not listed here.
    if (color == kGreen)
        return QStringLiteral("success");
    if (color == kBlue)
        return QStringLiteral("info");
    if (color == kOrange)
        return QStringLiteral("warning");
    if (color == kRed)
        return QStringLiteral("accent");
    return QStringLiteral("secondary");
}

// One entry of a sheet: a coloured mark, a title and an optional grey subtitle.
QPushButton* sheetEntry(
    QWidget* parent, const QString& name, const QString& title, const QString& subtitle, const QColor& color)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    // The visible text sits in child labels and the button's own text stays empty, so the title is
    // given to accessibility tools explicitly.
    b->setAccessibleName(title);
    // The height is set by hand because a push button takes its size hint from its own text and
    // icon, not from a layout placed inside it: 44 for a title alone, 56 with a subtitle.
    b->setMinimumHeight(subtitle.isEmpty() ? 44 : 56);
    Theme::setRole(b, "sheetEntry");
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(16, 4, 16, 4);
    auto* mark = new QLabel(QStringLiteral("●"), b);
    mark->setProperty("tone", toneOf(color));
    Theme::setRole(mark, "entryMark");
    row->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* head = new QLabel(title, b);
    head->setObjectName(name + QStringLiteral("_title"));
    head->setTextFormat(Qt::PlainText);
    Theme::setRole(head, "entryTitle");
    texts->addWidget(head);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, b);
        sub->setTextFormat(Qt::PlainText);
        Theme::setRole(sub, "entryHint");
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    // Lets a press on a label reach the button beneath it; otherwise the texts would be dead
    // spots. It comes last because it finds the labels that exist at this moment.
    for (QLabel* l : b->findChildren<QLabel*>())
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return b;
}
} // namespace

std::shared_ptr<void> TablePage::markBusy(qint64 tableId)
{
    m_busyTables.insert(tableId);
    QPointer<TablePage> self(this);
    // The pointer is null but the deleter still runs when the last copy goes, and that is what
    // clears the mark. Held as a local of a coroutine, it covers early returns and exceptions
    // alike. The deleter checks the page first, since the handle can outlive it.
    return std::shared_ptr<void>(nullptr, [self, tableId](void*) {
        if (self)
            self->m_busyTables.remove(tableId);
    });
}

void TablePage::showTableAction(const Record& table)
{
    const QString name = TableRules::nameOf(table);
    auto* sheet = new BottomSheet(
        this, name + QStringLiteral(" (") + TableRules::statusOf(table) + QStringLiteral(")"));
    sheet->setObjectName(QStringLiteral("table_action_sheet"));
    const bool locked = TableRules::isLocked(table);
    // The rules decide which entries appear and in which order; this loop just gives each one its
    // text and colour. The object names are fixed per action, whatever the table.
    for (Action action : TableRules::actionsFor(table, mayManage(), mayOrder(), mayPay())) {
        QPushButton* b = nullptr;
        switch (action) {
        case Action::Open:
            b = sheetEntry(sheet, QStringLiteral("action_open"), QStringLiteral("开台"),
                QStringLiteral("开始用餐，自动添加茶位费"), kGreen);
            break;
        case Action::AddDishes:
            b = sheetEntry(sheet, QStringLiteral("action_add"), QStringLiteral("加菜"),
                QStringLiteral("继续点菜，添加到当前订单"), kRed);
            break;
        case Action::Checkout:
            b = sheetEntry(sheet, QStringLiteral("action_checkout"), QStringLiteral("结账"),
                QStringLiteral("查看未支付订单并结账"), kGreen);
            break;
        case Action::Switch:
            b = sheetEntry(sheet, QStringLiteral("action_switch"), QStringLiteral("换台"),
                QStringLiteral("将此桌台换到其他空闲桌台"), kBlue);
            break;
        case Action::Unmerge:
            b = sheetEntry(sheet, QStringLiteral("action_unmerge"), QStringLiteral("拆台"),
                QStringLiteral("取消合并，恢复桌台"), kOrange);
            break;
        case Action::Qr:
            b = sheetEntry(sheet, QStringLiteral("action_qr"), QStringLiteral("扫码点餐二维码"),
                QStringLiteral("展示二维码，顾客扫码即可点餐"), kRed);
            break;
        case Action::Lock:
            b = sheetEntry(sheet, QStringLiteral("action_lock"),
                locked ? QStringLiteral("解锁桌台") : QStringLiteral("锁定桌台"), QString(), kOrange);
            break;
        case Action::Cancel:
            b = sheetEntry(sheet, QStringLiteral("action_cancel"), QStringLiteral("取消"), QString(), kGrey);
            break;
        }
        sheet->body()->addWidget(b);
        QPointer<TablePage> self(this);
        // The record is captured by value, so the action works with the table as it was when the
        // sheet opened, even if a reload has replaced the plan since. The sheet closes before the
        // action starts, and the cancel entry does nothing more than that.
        connect(b, &QPushButton::clicked, sheet, [self, sheet, action, table] {
            sheet->close();
            if (self && action != Action::Cancel)
                self->runAction(action, table);
        });
    }
    sheet->popup();
}

void TablePage::runAction(Action action, const Record& table)
{
    // Each action checks the role again: the stored login may have changed meanwhile.
    switch (action) {
    case Action::Open:
        // Checked before the guest count is asked for, so a refused user does not fill in a dialog
        // in vain. openTable checks once more when the dialog is confirmed.
        if (checkPermission(QStringLiteral("table_manage")))
            showGuestCountDialog(table);
        break;
    case Action::AddDishes:
        if (checkPermission(QStringLiteral("pos")))
            openPosFor(table);
        break;
    case Action::Checkout:
        // Checkout opens the same page as adding dishes but needs both rights. The second check is
        // skipped when the first fails, so one notice appears, not two.
        if (checkPermission(QStringLiteral("pos")) && checkPermission(QStringLiteral("order_pay")))
            openPosFor(table);
        break;
    case Action::Switch:
        // Switching, unmerging and locking check the role inside their own coroutines. The QR code
        // has no check, as it is open to roles that may not manage tables.
        switchTable(table);
        break;
    case Action::Unmerge:
        unmergeTable(table);
        break;
    case Action::Qr:
        showQRCode(table);
        break;
    case Action::Lock:
        toggleLock(table);
        break;
    case Action::Cancel:
        break;
    }
}

void TablePage::showGuestCountDialog(const Record& table)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("guest_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = QStringLiteral("开台 - ") + TableRules::nameOf(table);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(20, 18, 20, 16);
    col->setSpacing(10);
    // The table's name may be far longer than the dialog: cut, whole on hover.
    auto* heading = new ElidedLabel(title, dialog);
    heading->setObjectName(QStringLiteral("guest_title"));
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    col->addWidget(new QLabel(QStringLiteral("就餐人数"), dialog));
    auto* row = new QHBoxLayout;
    auto* minus = new QPushButton(QStringLiteral("－"), dialog);
    minus->setObjectName(QStringLiteral("guest_minus"));
    minus->setToolTip(QStringLiteral("删除"));
    auto* count = new QLabel(dialog);
    count->setObjectName(QStringLiteral("guest_count"));
    count->setAlignment(Qt::AlignCenter);
    count->setMinimumWidth(80);
    auto* plus = new QPushButton(QStringLiteral("＋"), dialog);
    plus->setObjectName(QStringLiteral("guest_plus"));
    plus->setToolTip(QStringLiteral("添加"));
    for (QPushButton* b : { minus, plus })
        b->setFixedSize(52, 44);
    row->addStretch();
    row->addWidget(minus);
    row->addWidget(count);
    row->addWidget(plus);
    row->addStretch();
    col->addLayout(row);
    auto* unit = new QLabel(QStringLiteral("人"), dialog);
    unit->setAlignment(Qt::AlignCenter);
    col->addWidget(unit);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("guest_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* confirm = new QPushButton(QStringLiteral("▶ 开台"), dialog);
    confirm->setObjectName(QStringLiteral("guest_confirm"));
    TableDialogs::styleFilled(confirm, kGreen);
    for (QPushButton* b : { cancel, confirm }) {
        b->setMinimumHeight(40);
        buttons->addWidget(b, 1);
    }
    col->addLayout(buttons);

    // The count starts at the capacity, unclamped; the buttons keep it within 1..20.
    auto guests = std::make_shared<int>(TableRules::capacityOf(table));
    auto show = [=] {
        count->setText(QString::number(*guests));
        minus->setEnabled(*guests > 1);
        plus->setEnabled(*guests < 20);
    };
    // Fills in the number and sets both buttons before the first click. Each handler calls it
    // again after its step.
    show();
    connect(minus, &QPushButton::clicked, dialog, [=] {
        if (*guests > 1)
            --*guests;
        show();
    });
    connect(plus, &QPushButton::clicked, dialog, [=] {
        if (*guests < 20)
            ++*guests;
        show();
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<TablePage> self(this);
    // Disabled first so that one dialog starts one opening. The count is read here, at the moment
    // of confirming, and passed on by value.
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, confirm, guests, table] {
        confirm->setEnabled(false);
        dialog->accept();
        if (self)
            self->openTable(table, *guests);
    });
    dialog->open();
}

// The record is taken by value, here and in the other coroutines: they go on after the caller has
// returned, when a reference could point to a record that no longer exists.
QCoro::Task<void> TablePage::openTable(Record table, int guests)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    const qint64 id = TableRules::idOf(table);
    if (m_busyTables.contains(id))
        co_return; // a second opening of the same table would book the must-order dishes twice
    // Held until the coroutine ends, reload included. The card therefore takes taps again once the
    // plan has been read after the opening, or once the attempt has failed.
    auto busy = markBusy(id);
    QPointer<TablePage> self(this);
    try {
        // The table opens together with its must-order dishes, or not at all.
        const RecordList dishes = co_await ApiClient::getMustOrderDishes();
        // The order and its lines are worked out from the guest count and the dishes before
        // anything is sent, so a failure to read the dishes leaves the table unopened.
        const OrderDraft opening = TableRules::openingOrder(table, guests, dishes);
        // Named first: g++ 12 mishandles conditional temporaries inside co_await.
        const Record order = opening.orderRecord();
        const RecordList lines = opening.lineRecords();
        co_await ApiClient::openTable(id, order, lines);
        // The opening has already been answered at this point. If the page is gone, just the
        // reload and the notice are left out.
        if (!self)
            co_return;
        // Waits for a read that starts after the opening, so the card is up to date when the
        // notice appears. A failed reload does not throw here: the success notice still comes,
        // with the banner showing the load error.
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(TableRules::nameOf(table) + QStringLiteral(" 已开台(") + QString::number(guests)
                + QStringLiteral("人)"),
            kNoticeMs);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // Taken, locked or gone since the plan was read: show the plan as it is now, and which
        // table it was.
        const QString stale = TableRules::staleOpenRefusal(TableRules::nameOf(table), errorText(e));
        // A non-empty text means the plan was out of date: it replaces the plain error in the
        // notice, and the plan is read again without waiting. Other errors are shown as they came
        // and start no reload.
        if (!stale.isEmpty())
            triggerLoad();
        Notices::failure(QStringLiteral("开台"), stale.isEmpty() ? errorText(e) : stale, kNoticeMs);
    }
}

QCoro::Task<void> TablePage::openPosFor(Record table)
{
    // Without a navigator there is nowhere to show the page, and the action ends quietly.
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    QPointer<TablePage> self(this);
    // The order page is told which table it is for, by id and name. Adding dishes and checkout
    // both come this way. After the awaited push the plan is read again, provided this page still
    // exists.
    co_await nav->push(new PosPage(TableRules::idOf(table), TableRules::nameOf(table)));
    if (self)
        triggerLoad();
}

QCoro::Task<void> TablePage::switchTable(Record table)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    const qint64 fromId = TableRules::idOf(table);
    // Chosen from the plan as last read, with no new request. If there is no candidate, a warning
    // takes the place of an empty dialog.
    const RecordList candidates = TableRules::switchCandidates(m_tables, fromId);
    if (candidates.isEmpty()) {
        Notices::warning(QStringLiteral("没有空闲桌台可以换"), kNoticeMs);
        co_return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("switch_dialog"));
    dialog->setWindowTitle(QStringLiteral("选择目标桌台"));
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("选择目标桌台"), dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    // Stays empty unless a target button is clicked, so cancelling and closing the window both
    // read as no choice further down.
    auto chosen = std::make_shared<Record>();
    // Many free tables stay inside the window: three to a row, scrolling.
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    int at = 0;
    for (const Record& c : candidates) {
        // Three to a row: a long name is cut, whole on hover.
        auto* b = new QPushButton(host);
        const QString name = TableRules::nameOf(c);
        const QString shown = b->fontMetrics().elidedText(name, Qt::ElideRight, 120);
        // The capacity is added after the name was cut, so it stays readable however long the name
        // is.
        b->setText(shown + QStringLiteral(" (") + QString::number(TableRules::capacityOf(c))
            + QStringLiteral("人)"));
        if (shown != name)
            b->setToolTip(name);
        b->setObjectName(QStringLiteral("switch_target_") + QString::number(TableRules::idOf(c)));
        b->setMinimumHeight(44);
        Theme::setKind(b, Theme::Kind::Secondary);
        // Each handler keeps its own copy of the candidate, because the loop variable is gone by
        // the time of the click.
        connect(b, &QPushButton::clicked, dialog, [dialog, chosen, c] {
            *chosen = c;
            dialog->accept();
        });
        // Filled row by row: the fifth candidate has at = 4 and goes to row 1, column 1, counted
        // from 0.
        grid->addWidget(b, at / 3, at % 3);
        ++at;
    }
    scroll->setWidget(host);
    scroll->setMinimumWidth(420);
    // Here at is the number of candidates, and the division rounds the rows up. Each row counts
    // 52, the 44 of a button plus 8 of spacing. Two tables give 1 row and 52, seven give 3 rows
    // and 156; ten would need 4 rows but stay at 156 and scroll.
    scroll->setMinimumHeight(qMin(3, (at + 2) / 3) * 52);
    col->addWidget(scroll, 1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("switch_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    cancel->setMinimumHeight(40);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    col->addWidget(cancel);
    QPointer<TablePage> self(this);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    if (!self || chosen->isEmpty())
        co_return;
    // The role is checked a second time because the dialog may have stood open for a while.
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    // The mark begins after the choice, so cancelling the dialog has nothing to undo.
    auto busy = markBusy(fromId);
    try {
        // A refusal that answers 0 becomes an exception here, so the user sees a failure and not
        // the success notice below.
        required(co_await ApiClient::switchTable(fromId, TableRules::idOf(*chosen)));
        if (!self)
            co_return;
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(QStringLiteral("已从") + TableRules::nameOf(table) + QStringLiteral("换到")
                + TableRules::nameOf(*chosen),
            kNoticeMs);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("换台"), errorText(e), kNoticeMs);
    }
}

QCoro::Task<void> TablePage::doMerge()
{
    if (m_selectedForMerge.size() < 2 || m_mergeRunning)
        co_return;
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    QPointer<TablePage> self(this);
    // Set before the question is shown: from here on, onCardTapped ignores picks, and a second
    // start of the merge returns at the top.
    m_mergeRunning = true;
    m_mergeFab->setEnabled(false);
    // A handle like the one in markBusy. It resets the flag and the button when the coroutine
    // ends, whether the user declined, the merge succeeded or the call threw.
    auto done = std::shared_ptr<void>(nullptr, [self](void*) {
        if (self) {
            self->m_mergeRunning = false;
            self->m_mergeFab->setEnabled(true);
        }
    });
    QDialog* dialog = TableDialogs::confirm(this, QStringLiteral("merge_confirm"), QStringLiteral("确认合并"),
        QStringLiteral("将 %1 张桌台合并为一桌？").arg(m_selectedForMerge.size()), QStringLiteral("合并"),
        kBlue);
    dialog->open();
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    if (!self || answer != QDialog::Accepted)
        co_return;
    const QList<qint64> picked = m_selectedForMerge;
    try {
        // The first pick goes in separately from the others: after tapping 4, 7 and 9 the call
        // gets 4 and the list 7, 9.
        required(co_await ApiClient::mergeTables(picked.first(), picked.mid(1)));
        if (!self)
            co_return;
        // Merge mode ends before the reload, so the rebuild inside it already draws the normal
        // plan. After a failure these lines are not reached and the mode stays on, so the user can
        // try again.
        m_mergeMode = false;
        m_selectedForMerge.clear();
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(QStringLiteral("合并成功"), kNoticeMs);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("合并"), errorText(e), kNoticeMs);
    }
}

QCoro::Task<void> TablePage::unmergeTable(Record table)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    const qint64 id = TableRules::idOf(table);
    QPointer<TablePage> self(this);
    // Taken before the merge is looked up, so the card ignores taps while the question is open
    // too. Declining ends the coroutine and with it the mark.
    auto busy = markBusy(id);
    try {
        const Record merge = co_await ApiClient::getActiveMerge(id);
        if (!self)
            co_return;
        // The plan may still show a merge that has ended elsewhere. This case gets a warning and
        // no question.
        if (merge.isEmpty()) {
            Notices::warning(QStringLiteral("未找到合并记录"), kNoticeMs);
            co_return;
        }
        QDialog* dialog
            = TableDialogs::confirm(this, QStringLiteral("unmerge_confirm"), QStringLiteral("确认拆台"),
                QStringLiteral("确定要取消合并吗？被合并的桌台中没有未结账订单的将恢复为空闲状态。"),
                QStringLiteral("拆台"), kOrange);
        dialog->open();
        const int answer = co_await qCoro(dialog, &QDialog::finished);
        dialog->deleteLater();
        if (!self || answer != QDialog::Accepted)
            co_return;
        // Merges are undone by the id of the merge record found above, not by the id of the table
        // that was tapped.
        required(co_await ApiClient::unmergeTables(TableRules::idOf(merge)));
        if (!self)
            co_return;
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(QStringLiteral("拆台成功"), kNoticeMs);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("拆台"), errorText(e), kNoticeMs);
    }
}

QCoro::Task<void> TablePage::toggleLock(Record table)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    const qint64 id = TableRules::idOf(table);
    // Taken from the record the sheet was opened with, so the call does what the entry said: an
    // entry offering to unlock means locked is true, lockTable gets false, and the notice reports
    // unlocking. The reload in between does not affect this value.
    const bool locked = TableRules::isLocked(table);
    QPointer<TablePage> self(this);
    auto busy = markBusy(id);
    try {
        required(co_await ApiClient::lockTable(id, !locked));
        if (!self)
            co_return;
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(locked ? QStringLiteral("已解锁") : QStringLiteral("已锁定"), kNoticeMs);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("操作"), errorText(e), kNoticeMs);
    }
}

QCoro::Task<void> TablePage::showQRCode(Record table)
{
    QPointer<TablePage> self(this);
    const QString publicUrl = ApiServer::publicUrl();
    const bool client = ApiClient::isClient();
    QString localIp;
    // The local address is looked up just when it can matter: with no public address set and on a
    // station that is not a client. Otherwise localIp stays empty and the dialog opens without
    // waiting.
    if (publicUrl.isEmpty() && !client) {
        try {
            localIp = co_await ApiServer::getLocalIp();
        } catch (const std::exception&) {
            localIp.clear(); // the loopback address stands in
        }
        if (!self)
            co_return;
    }
    const QString base = TableRules::qrBase(publicUrl, client, ApiClient::serverUrl(), localIp);
    // Carries the table's id, so the code belongs to this one table. The same string goes into the
    // code and into the label below it.
    const QString address = TableRules::orderingAddress(base, TableRules::idOf(table));

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("qr_dialog"));
    // Nothing awaits this dialog, so it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = TableRules::nameOf(table) + QStringLiteral(" 扫码点餐");
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    col->setSpacing(10);
    // The table's name may be far longer than the dialog: cut, whole on hover.
    auto* heading = new ElidedLabel(title, dialog);
    heading->setObjectName(QStringLiteral("qr_title"));
    heading->setAlignment(Qt::AlignCenter);
    Theme::setRole(heading, "title");
    col->addWidget(heading);
    auto* line = new QLabel(QStringLiteral("顾客扫码即可在手机上点餐"), dialog);
    line->setAlignment(Qt::AlignCenter);
    Theme::setRole(line, "muted");
    col->addWidget(line);
    auto* box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("qr_box"));
    auto* boxCol = new QVBoxLayout(box);
    auto* code = new QrView(address, 220, Theme::kBlack, box);
    code->setObjectName(QStringLiteral("qr_view"));
    boxCol->addWidget(code, 0, Qt::AlignCenter);
    col->addWidget(box, 0, Qt::AlignCenter);
    auto* addressLabel = new QLabel(address, dialog);
    addressLabel->setObjectName(QStringLiteral("qr_address"));
    addressLabel->setTextFormat(Qt::PlainText);
    // The address can be selected and copied by someone who does not scan the code.
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLabel->setAlignment(Qt::AlignCenter);
    col->addWidget(addressLabel);
    // The hint follows the base address actually used and not the kind of station, so it fits the
    // code shown above it.
    auto* hint = new QLabel(QStringLiteral("ⓘ ")
            + (TableRules::isLanBase(base) ? QStringLiteral("局域网模式：顾客需在同一WiFi下扫码")
                                           : QStringLiteral("公网模式：顾客可用4G直接扫码")),
        dialog);
    hint->setObjectName(QStringLiteral("qr_hint"));
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setObjectName(QStringLiteral("qr_close"));
    Theme::setKind(close, Theme::Kind::Plain);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    col->addWidget(close);
    dialog->open();
}
