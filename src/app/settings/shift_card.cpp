#include "app/settings/shift_card.h"

#include "app/settings/card_parts.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/field_error.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/pos/checkout_service.h"
#include "core/utils/app_error.h"

#include <QDebug>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

using namespace CardParts;

namespace
{
const QString kId = QStringLiteral("id");
// The hand-over dialog's height: its whole content with the longest summary.
constexpr int kHandOverHeight = 640;

QString textOf(const Record& r, const char* key)
{
    return r.value(QLatin1String(key)).toString();
}
double amountOf(const Record& r, const char* key)
{
    return r.value(QLatin1String(key)).toDouble();
}

void logLoadFailure(const QString& reason)
{
    qInfo().noquote() << QStringLiteral("加载交接班数据失败: ") + reason;
}

QPushButton* actionButton(const QString& text, const QString& name, const QColor& color, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumHeight(40);
    Theme::setKindFor(b, color);
    return b;
}

// Ending a shift cannot be undone, and one Enter right after the hand-over opens would end it
// without a count. So Enter with the counted cash empty asks for the count instead; a click on
// 确认交班 still ends the shift without one.
class EnterAsksForCount : public QObject
{
public:
    EnterAsksForCount(QLineEdit* cash, FieldError* error, QObject* parent)
        : QObject(parent)
        , m_cash(cash)
        , m_error(error)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !m_cash->text().trimmed().isEmpty())
            return QObject::eventFilter(watched, event);
        m_cash->setFocus();
        m_error->setError(QStringLiteral("请先清点现金，填写实际现金金额"));
        return true;
    }

private:
    QLineEdit* m_cash;
    FieldError* m_error;
};

QWidget* summaryRow(const QString& label, const QString& value, const QString& valueName, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* l = plainLabel(label, row);
    Theme::setRole(l, "muted");
    auto* v = plainLabel(value, row, valueName);
    Theme::setRole(v, "strong");
    h->addWidget(l);
    h->addStretch();
    h->addWidget(v);
    return row;
}

// The dialog's summary, read when it opens. Parameters by value: the coroutine outlives the
// call, and the widgets are touched only while the dialog lives.
QCoro::Task<void> readHandOverFigures(QPointer<QDialog> dlg, qint64 shiftId, Spinner* spinner,
    QWidget* figures, QLabel* figuresError, QLabel* hint)
{
    try {
        const ShiftStats s = co_await ApiClient::getActiveShiftStats(shiftId, ApiClient::Read::Strict);
        if (!dlg)
            co_return;
        // The cash expected in the drawer is the cash card's balance, by the same reading
        // that ending the shift uses.
        const CashSummary drawer = co_await ApiClient::getCashSummary(ApiClient::Read::Strict);
        if (!dlg)
            co_return;
        auto* fv = static_cast<QVBoxLayout*>(figures->layout());
        fv->addWidget(summaryRow(QStringLiteral("订单数"), QStringLiteral("%1 单").arg(s.total_orders),
            QStringLiteral("handover_orders"), figures));
        fv->addWidget(summaryRow(
            QStringLiteral("营业总额"), money(s.total_amount), QStringLiteral("handover_total"), figures));
        auto* line = new QFrame(figures);
        line->setFrameShape(QFrame::HLine);
        fv->addWidget(line);
        fv->addWidget(summaryRow(
            QStringLiteral("💵 现金"), money(s.cash_amount), QStringLiteral("handover_cash_amount"), figures));
        fv->addWidget(summaryRow(
            QStringLiteral("💬 微信"), money(s.wechat_amount), QStringLiteral("handover_wechat"), figures));
        fv->addWidget(summaryRow(
            QStringLiteral("🅰 支付宝"), money(s.alipay_amount), QStringLiteral("handover_alipay"), figures));
        // Paid from members' balances, under either word: with it the lines add up to the total.
        fv->addWidget(summaryRow(QStringLiteral("👤 会员"), money(s.member_balance_amount),
            QStringLiteral("handover_member"), figures));
        // Methods of the order detail screen (扫码支付, 刷卡, …) have no line of their own.
        const qint64 otherFen = CheckoutService::toFen(s.total_amount)
            - (CheckoutService::toFen(s.cash_amount) + CheckoutService::toFen(s.wechat_amount)
                + CheckoutService::toFen(s.alipay_amount) + CheckoutService::toFen(s.member_balance_amount));
        if (otherFen != 0)
            fv->addWidget(summaryRow(
                QStringLiteral("其他"), money(otherFen / 100.0), QStringLiteral("handover_other"), figures));
        figures->show();
        if (drawer.balance != 0) {
            // Members' cash top-ups are in the drawer but in no line above: named here, the
            // gap between 现金 and 系统记录 is explained. A main station of the previous
            // version does not send the figure.
            const qint64 topUpFen = s.cash_topup_amount ? CheckoutService::toFen(*s.cash_topup_amount) : 0;
            hint->setText(QStringLiteral("系统记录: ") + money(drawer.balance)
                + (topUpFen > 0
                        ? QStringLiteral("（含会员充值 ") + money(topUpFen / 100.0) + QStringLiteral("）")
                        : QString()));
            hint->show();
        }
    } catch (const std::exception& e) {
        if (!dlg)
            co_return;
        figuresError->setText(QStringLiteral("读取营业汇总失败: ") + errorText(e));
        figuresError->show();
    }
    spinner->setRunning(false);
    spinner->hide();
}
} // namespace

ShiftCard::ShiftCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("shift_card"));
    Theme::makeCard(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);

    m_statusStack = new QStackedWidget(this);
    auto* spinnerBox = new QWidget(m_statusStack);
    auto* sh = new QHBoxLayout(spinnerBox);
    m_spinner = new Spinner(spinnerBox, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("shift_loading"));
    m_spinner->setFixedSize(28, 28);
    sh->addStretch();
    sh->addWidget(m_spinner);
    sh->addStretch();
    m_status = plainLabel({}, m_statusStack, QStringLiteral("shift_status"));
    m_status->setWordWrap(true);
    m_statusStack->addWidget(m_status);
    m_statusStack->addWidget(spinnerBox);
    m_statusStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    v->addWidget(m_statusStack);

    auto* buttons = new QHBoxLayout;
    m_startHolder = new QWidget(this);
    auto* h1 = new QHBoxLayout(m_startHolder);
    h1->setContentsMargins(0, 0, 0, 0);
    m_start = actionButton(
        QStringLiteral("▶ 接班"), QStringLiteral("shift_start"), Theme::kSuccess, m_startHolder);
    h1->addWidget(m_start);
    m_endHolder = new QWidget(this);
    auto* h2 = new QHBoxLayout(m_endHolder);
    h2->setContentsMargins(0, 0, 0, 0);
    m_end = actionButton(QStringLiteral("■ 交班"), QStringLiteral("shift_end"), Theme::kWarning, m_endHolder);
    h2->addWidget(m_end);
    buttons->addWidget(m_startHolder, 1);
    buttons->addWidget(m_endHolder, 1);
    v->addLayout(buttons);

    m_recordsBox = new QWidget(this);
    m_recordsLayout = new QVBoxLayout(m_recordsBox);
    m_recordsLayout->setContentsMargins(0, 0, 0, 0);
    m_recordsLayout->setSpacing(2);
    v->addWidget(m_recordsBox);
    v->addStretch(1);

    connect(m_start, &QPushButton::clicked, this, [this] { startShift(); });
    connect(m_end, &QPushButton::clicked, this, [this] { showHandOverDialog(); });
    render();
}

QCoro::Task<void> ShiftCard::load()
{
    QPointer<ShiftCard> self(this);
    m_loading = true;
    render();
    QString failure;
    // The open shift and the list load apart: a failure of one keeps what the card showed of
    // it, and an open shift whose figures failed still shows (and keeps 接班 disabled).
    try {
        Record shift = co_await ApiClient::getActiveShift(ApiClient::Read::Strict);
        if (!self)
            co_return;
        bool figures = false;
        if (!shift.isEmpty()) {
            const qint64 id = ApiClient::toInteger(shift.value(kId), kId);
            shift.insert(kId, id);
            try {
                const ShiftStats stats = co_await ApiClient::getActiveShiftStats(id, ApiClient::Read::Strict);
                if (!self)
                    co_return;
                const Record m = stats.toMap();
                for (auto it = m.cbegin(); it != m.cend(); ++it)
                    shift.insert(it.key(), it.value());
                figures = true;
            } catch (const std::exception& e) {
                if (!self)
                    co_return;
                failure = errorText(e);
            }
        }
        m_currentShift = shift;
        m_hasFigures = figures;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        failure = errorText(e);
    }
    try {
        const Record page = co_await ApiClient::getShiftRecordsPaginated(ApiClient::Read::Strict);
        if (!self)
            co_return;
        const QVariant list = page.value(QStringLiteral("list"));
        if (list.isValid() && !list.isNull() && list.typeId() != QMetaType::QVariantList)
            throw AppError(QStringLiteral("数据格式错误: list 不是列表"));
        m_shiftRecords = ApiClient::toRecordList(list, QStringLiteral("list"));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        if (failure.isEmpty())
            failure = errorText(e);
    }
    m_loading = false;
    if (!failure.isEmpty()) {
        logLoadFailure(failure);
        Notices::failure(QStringLiteral("加载交接班数据"), failure);
    }
    render();
}

void ShiftCard::render()
{
    const bool open = !m_currentShift.isEmpty();
    m_spinner->setRunning(m_loading);
    m_statusStack->setCurrentIndex(m_loading ? 1 : 0);
    if (!open) {
        m_status->setText(QStringLiteral("ⓘ 当前无进行中的班次"));
        Theme::setRole(m_status, "shiftStatus");
        Theme::setTone(m_status, Theme::Tone::Normal);
    } else {
        QStringList lines { QStringLiteral("👤 当前班次"),
            QStringLiteral("操作员: ") + textOf(m_currentShift, "employee_name"),
            QStringLiteral("开始时间: ") + formatTime(textOf(m_currentShift, "start_time")) };
        if (m_hasFigures && m_currentShift.contains(QStringLiteral("total_orders")))
            lines << QStringLiteral("订单数: %1 | 金额: %2")
                         .arg(textOf(m_currentShift, "total_orders"),
                             money(amountOf(m_currentShift, "total_amount")));
        m_status->setText(lines.join(QLatin1Char('\n')));
        Theme::setRole(m_status, "shiftStatus");
        Theme::setTone(m_status, Theme::Tone::Success);
    }
    // Never both: 接班 only without an open shift, 交班 only with one.
    m_startHolder->setEnabled(!open);
    m_endHolder->setEnabled(open);

    while (QLayoutItem* item = m_recordsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_recordsBox->setVisible(!m_shiftRecords.isEmpty());
    if (m_shiftRecords.isEmpty())
        return;
    auto* line = new QFrame(m_recordsBox);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "line");
    m_recordsLayout->addWidget(line);
    auto* heading = plainLabel(QStringLiteral("最近记录"), m_recordsBox);
    Theme::setRole(heading, "strong");
    Theme::setTone(heading, Theme::Tone::Secondary);
    m_recordsLayout->addWidget(heading);
    for (int i = 0; i < m_shiftRecords.size() && i < 5; ++i) {
        const Record& r = m_shiftRecords[i];
        auto* row = new QWidget(m_recordsBox);
        row->setObjectName(QStringLiteral("shift_record_%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(plainLabel(textOf(r, "employee_name"), row));
        const QString end = textOf(r, "end_time");
        auto* sub = plainLabel(formatTime(textOf(r, "start_time")) + QStringLiteral(" ~ ")
                + (end.isEmpty() ? QStringLiteral("进行中") : formatTime(end)),
            row);
        Theme::setRole(sub, "hint");
        texts->addWidget(sub);
        h->addLayout(texts, 1);
        // The open shift's row shows the live figure of the status box, not its stored zero.
        const bool live = textOf(r, "status") == QLatin1String("active") && !m_currentShift.isEmpty();
        auto* amount = plainLabel(money(amountOf(live ? m_currentShift : r, "total_amount")), row,
            QStringLiteral("shift_record_amount_%1").arg(i));
        Theme::setRole(amount, "strong");
        h->addWidget(amount);
        m_recordsLayout->addWidget(row);
    }
}

void ShiftCard::startShift()
{
    if (!m_currentShift.isEmpty()) {
        Notices::error(QStringLiteral("当前已有进行中的班次，请先交班"));
        return;
    }
    // A shift is the count of one person's drawer: it needs someone signed in.
    const std::optional<Operator> op = currentOperator();
    if (!op) {
        Notices::error(QStringLiteral("请先登录后再接班"));
        return;
    }
    QPointer<ShiftCard> self(this);
    runGuarded(
        m_start,
        [self, op = *op]() -> QCoro::Task<void> {
            // Another station may have opened a shift since the card loaded: opening one now
            // would close that shift without a count.
            const Record active = co_await ApiClient::getActiveShift(ApiClient::Read::Strict);
            if (!self)
                co_return;
            if (!active.isEmpty()) {
                Notices::error(QStringLiteral("当前已有进行中的班次，请先交班"));
                emit self->reloadRequested();
                co_return;
            }
            const qint64 id = co_await ApiClient::startShift(op.id, op.name);
            if (!self)
                co_return;
            if (id == 0) {
                Notices::error(kRefusedByMainText);
                co_return;
            }
            Notices::success(QStringLiteral("接班成功"));
            emit self->reloadRequested();
        },
        QStringLiteral("接班"));
}

void ShiftCard::showHandOverDialog()
{
    if (m_currentShift.isEmpty()) {
        Notices::error(QStringLiteral("当前没有进行中的班次"));
        return;
    }
    const Record shift = m_currentShift;
    const qint64 shiftId = shift.value(kId).toLongLong();

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("handover_dialog"));
    dialog->setWindowTitle(QStringLiteral("交班汇总"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(380);
    auto* outer = new QVBoxLayout(dialog);
    auto* title = plainLabel(QStringLiteral("交班汇总"), dialog);
    Theme::setRole(title, "title");
    outer->addWidget(title);

    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* who = plainLabel(QStringLiteral("操作员: ") + textOf(shift, "employee_name")
            + QStringLiteral("\n开始时间: ") + formatTime(textOf(shift, "start_time")),
        content, QStringLiteral("handover_operator"));
    Theme::setRole(who, "chipBox");
    v->addWidget(who);

    // The figures are read now, not taken from the card's last load: sales go on meanwhile.
    auto* summary = new QFrame(content);
    summary->setObjectName(QStringLiteral("handover_summary"));
    summary->setAttribute(Qt::WA_StyledBackground, true);
    auto* sv = new QVBoxLayout(summary);
    auto* summaryTitle = plainLabel(QStringLiteral("📊 营业汇总"), summary);
    Theme::setRole(summaryTitle, "strong");
    sv->addWidget(summaryTitle);
    auto* spinner = new Spinner(summary, Theme::kSuccess);
    spinner->setObjectName(QStringLiteral("handover_loading"));
    spinner->setFixedSize(28, 28);
    spinner->setRunning(true);
    sv->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* figures = new QWidget(summary);
    auto* fv = new QVBoxLayout(figures);
    fv->setContentsMargins(0, 0, 0, 0);
    figures->hide();
    sv->addWidget(figures);
    auto* figuresError = plainLabel({}, summary, QStringLiteral("handover_summary_error"));
    figuresError->setWordWrap(true);
    Theme::setTone(figuresError, Theme::Tone::Error);
    figuresError->hide();
    sv->addWidget(figuresError);
    v->addWidget(summary);

    v->addWidget(plainLabel(QStringLiteral("实际现金金额"), content));
    auto* cashRow = new QHBoxLayout;
    cashRow->addWidget(plainLabel(QStringLiteral("¥ "), content));
    auto* cash = new QLineEdit(content);
    cash->setObjectName(QStringLiteral("handover_cash"));
    cash->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    cashRow->addWidget(cash, 1);
    v->addLayout(cashRow);
    auto* hint = plainLabel({}, content, QStringLiteral("handover_cash_hint"));
    Theme::setRole(hint, "hint");
    hint->setWordWrap(true); // the dialog keeps its width
    // Its line is kept while it is empty: the drawer's sum arriving moves nothing below it.
    QSizePolicy hintPolicy = hint->sizePolicy();
    hintPolicy.setRetainSizeWhenHidden(true);
    hint->setSizePolicy(hintPolicy);
    hint->hide();
    v->addWidget(hint);
    auto* cashError = fieldError(QStringLiteral("handover_cash_error"), content);
    v->addWidget(cashError);

    v->addWidget(plainLabel(QStringLiteral("备注"), content));
    auto* remark = new QPlainTextEdit(content);
    remark->setObjectName(QStringLiteral("handover_remark"));
    remark->setFixedHeight(QFontMetrics(remark->font()).lineSpacing() * 2 + 16);
    v->addWidget(remark);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("handover_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* confirm = actionButton(
        QStringLiteral("确认交班"), QStringLiteral("handover_confirm"), Theme::kWarning, dialog);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Enter reaches the dialog from the fields, or the confirm itself when it has the focus.
    auto* enter = new EnterAsksForCount(cash, cashError, dialog);
    dialog->installEventFilter(enter);
    confirm->installEventFilter(enter);

    QPointer<QDialog> dlg(dialog);
    readHandOverFigures(dlg, shiftId, spinner, figures, figuresError, hint);

    QPointer<ShiftCard> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString cashText = cash->text().trimmed();
        std::optional<double> counted;
        if (!cashText.isEmpty()) {
            counted = parseAmount(cashText);
            if (!counted) {
                cashError->setError(QStringLiteral("请输入有效金额"));
                return;
            }
        }
        cashError->setError({});
        const QString note = remark->toPlainText().trimmed();
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                // The remark goes on the open shift first: a failure then leaves the shift
                // open for another try, never ended with its remark lost.
                if (!note.isEmpty()) {
                    Record fields;
                    fields.insert(QStringLiteral("remark"), note);
                    co_await ApiClient::updateShiftRecord(shiftId, fields);
                }
                // Ending the shift works the difference out from the drawer at that moment,
                // on the station that owns the book.
                co_await ApiClient::endShift(shiftId, counted);
                if (!self)
                    co_return;
                if (dlg)
                    dlg->accept();
                Notices::success(QStringLiteral("交班完成"));
                emit self->reloadRequested();
            },
            QStringLiteral("交班"));
    });
    // Tall enough for every figure, the drawer's sum, a refusal and the remark without a scroll
    // bar, within the window on the smallest screens (720 lines).
    dialog->resize(420, std::min(kHandOverHeight, window()->height() - 40));
    dialog->open();
}
