/*
 * Shows the cash figures with the latest book entries and lets staff add an income or an expense.
 * load() reads the entries, then the summary, into m_cashRecords and m_cashSummary, and render()
 * redraws the card from those two members. Saving in the dialog leaves both alone: it sends the
 * entry and emits reloadRequested, and the entry appears here once load() has run again. The
 * coroutines can outlive the card or the dialog, so after a wait they check a QPointer before
 * touching either.
 */
#include "app/settings/cash_card.h"

#include "app/widgets/button_row.h"

#include "app/settings/card_parts.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "app/widgets/field_error.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace CardParts;

namespace
{
// Both words are data as well as captions: they are compared with a record's type and sent as the
// type of a new entry, so rewording one would stop stored entries from matching.
const QString kIncome = QStringLiteral("收入");
const QString kExpense = QStringLiteral("支出");
constexpr int kShown = 5;

// Adds a caption with its amount below to the row of figures and returns the amount label, which
// render() refills. The caller must pass a QHBoxLayout as into: it is cast without a check to
// reach addWidget with a stretch.
QLabel* statFigure(
    const QString& label, const QColor& color, const QString& key, QWidget* parent, QLayout* into)
{
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* l = plainLabel(label, box);
    Theme::setRole(l, "hint");
    l->setAlignment(Qt::AlignHCenter);
    auto* value = plainLabel(money(0), box, QStringLiteral("cash_stat_") + key);
    value->setAlignment(Qt::AlignHCenter);
    // Each figure in the colour its caller gives it.
    Theme::setRole(value, "cashFigure");
    Theme::setHue(value, color);
    v->addWidget(l);
    v->addWidget(value);
    static_cast<QHBoxLayout*>(into)->addWidget(box, 1);
    return value;
}
} // namespace

CashCard::CashCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("cash_card"));
    Theme::makeCard(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);

    auto* stats = new QHBoxLayout;
    m_initial = statFigure(QStringLiteral("期初"), Theme::kInfo, QStringLiteral("initial"), this, stats);
    m_income = statFigure(QStringLiteral("收入"), Theme::kSuccess, QStringLiteral("income"), this, stats);
    m_expense = statFigure(QStringLiteral("支出"), Theme::kError, QStringLiteral("expense"), this, stats);
    m_refund = statFigure(QStringLiteral("退款"), Theme::kWarning, QStringLiteral("refund"), this, stats);
    m_balance = statFigure(QStringLiteral("余额"), Theme::kPrimary, QStringLiteral("balance"), this, stats);
    v->addLayout(stats);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "line");
    v->addWidget(line);
    auto* add = new QPushButton(QStringLiteral("＋ 添加现金记录"), this);
    add->setObjectName(QStringLiteral("cash_add"));
    add->setMinimumHeight(38);
    Theme::setKind(add, Theme::Kind::Secondary);
    v->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this] { showCashRecordDialog(); });

    m_recordsBox = new QWidget(this);
    m_recordsLayout = new QVBoxLayout(m_recordsBox);
    m_recordsLayout->setContentsMargins(0, 0, 0, 0);
    m_recordsLayout->setSpacing(2);
    v->addWidget(m_recordsBox);
    v->addStretch(1);
    // m_cashRecords is still empty here, so this first pass hides the entries box until load()
    // brings something to show.
    render();
}

// Any type other than income gets the expense list. Neither list is empty, which lets the dialog
// fall back to index 0.
QStringList CashCard::categoriesFor(const QString& type)
{
    if (type == kIncome)
        return { QStringLiteral("营业收款"), QStringLiteral("其他收入"), QStringLiteral("押金"),
            QStringLiteral("退款收回") };
    return { QStringLiteral("采购支出"), QStringLiteral("工资"), QStringLiteral("房租"),
        QStringLiteral("水电"), QStringLiteral("其他支出") };
}

// The reads run one after the other, each in its own try block, so a failed first read does not
// stop the second. render() runs in either case. Should both fail, only the first message is
// logged and shown.
QCoro::Task<void> CashCard::load()
{
    // The card can be deleted during a read, so each resumption, by result or by exception, tests
    // self before using a member.
    QPointer<CashCard> self(this);
    QString failure;
    // Each part keeps what it showed when its read fails.
    try {
        // Five are shown: the book is not read and sorted whole for them.
        const RecordList records = co_await ApiClient::getCashRecords(ApiClient::Read::Strict, kShown);
        if (!self)
            co_return;
        m_cashRecords = records;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        failure = QString::fromUtf8(e.what());
    }
    try {
        const CashSummary summary = co_await ApiClient::getCashSummary(ApiClient::Read::Strict);
        if (!self)
            co_return;
        m_cashSummary = summary;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        if (failure.isEmpty())
            failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        qInfo().noquote() << QStringLiteral("加载现金数据失败: ") + failure;
        Notices::failure(QStringLiteral("加载现金数据"), failure);
    }
    render();
}

// Rewrites the five figures and rebuilds the entry rows from scratch, so it can be called again at
// will.
void CashCard::render()
{
    m_initial->setText(money(m_cashSummary.initial));
    m_income->setText(money(m_cashSummary.income));
    m_expense->setText(money(m_cashSummary.expense));
    m_refund->setText(money(m_cashSummary.refund));
    m_balance->setText(money(m_cashSummary.balance));

    // A layout item does not own its widget, so both are deleted, the widget first because the
    // item is needed to reach it. Labels and inner layouts go with the row that is their parent.
    while (QLayoutItem* item = m_recordsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_recordsBox->setVisible(!m_cashRecords.isEmpty());
    if (m_cashRecords.isEmpty())
        return;
    auto* heading = plainLabel(QStringLiteral("最近记录"), m_recordsBox);
    Theme::setRole(heading, "strong");
    Theme::setTone(heading, Theme::Tone::Secondary);
    m_recordsLayout->addWidget(heading);
    for (int i = 0; i < m_cashRecords.size() && i < kShown; ++i) {
        const Record& r = m_cashRecords[i];
        const QString type = r.value(QStringLiteral("type")).toString();
        const bool in = type == kIncome;
        auto* row = new QWidget(m_recordsBox);
        row->setObjectName(QStringLiteral("cash_record_%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* icon = plainLabel(in ? QStringLiteral("⊕") : QStringLiteral("⊖"), row);
        Theme::setRole(icon, "large");
        Theme::setTone(icon, in ? Theme::Tone::Success : Theme::Tone::Error);
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        const QString category = r.value(QStringLiteral("category")).toString();
        // An entry taken another way than cash is in the book but not in the figures above:
        // its method is named so the list is not read as the drawer's.
        const bool drawer = CashSummary::inDrawer(r);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(plainLabel(
            category.isEmpty() ? type : category, row, QStringLiteral("cash_record_title_%1").arg(i)));
        if (!drawer) {
            auto* method = plainLabel(
                r.value(QStringLiteral("payment_method")).toString() + QStringLiteral(" · 不计入钱箱"), row,
                QStringLiteral("cash_record_method_%1").arg(i));
            Theme::setRole(method, "badge");
            titleRow->addWidget(method);
        }
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        const QString remark = r.value(QStringLiteral("remark")).toString();
        auto* sub = plainLabel({}, row, QStringLiteral("cash_record_remark_%1").arg(i));
        Theme::setRole(sub, "hint");
        // Cut to 260 pixels, measured in the label's own font, so that a long remark cannot
        // stretch the card.
        sub->setText(QFontMetrics(sub->font()).elidedText(remark, Qt::ElideRight, 260));
        sub->setToolTip(remark.size() > 40 ? remark : QString());
        texts->addWidget(sub);
        h->addLayout(texts, 1);
        // Every type but income (expense, refund, opening balance) shows as an outflow.
        auto* amount = plainLabel((in ? QStringLiteral("+") : QStringLiteral("-"))
                + money(r.value(QStringLiteral("amount")).toDouble()),
            row, QStringLiteral("cash_record_amount_%1").arg(i));
        Theme::setRole(amount, "strong");
        // The drawer test comes before the sign: an income outside the drawer keeps its plus sign
        // but takes the secondary tone, while one in the drawer takes the success tone.
        Theme::setTone(amount,
            !drawer  ? Theme::Tone::Secondary
                : in ? Theme::Tone::Success
                     : Theme::Tone::Error);
        h->addWidget(amount);
        m_recordsLayout->addWidget(row);
    }
}

// Returns at once, since open() does not block. The work happens in the lambdas: one refills the
// categories, the other checks the fields and sends the entry.
void CashCard::showCashRecordDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cash_dialog"));
    dialog->setWindowTitle(QStringLiteral("添加现金记录"));
    // Each call makes a new dialog; without this, closed ones would pile up as children of the
    // card.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(380);
    auto* v = new QVBoxLayout(dialog);
    auto* title = plainLabel(QStringLiteral("添加现金记录"), dialog);
    Theme::setRole(title, "title");
    v->addWidget(title);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* in = new QPushButton(QStringLiteral("＋ 收入"), dialog);
    in->setObjectName(QStringLiteral("cash_type_in"));
    auto* out = new QPushButton(QStringLiteral("－ 支出"), dialog);
    out->setObjectName(QStringLiteral("cash_type_out"));
    auto* group = new QButtonGroup(dialog);
    // With one button preset below, exactly one stays checked, so the code can ask in alone and
    // treat unchecked as an expense.
    group->setExclusive(true);
    in->setProperty("segment", QStringLiteral("success"));
    out->setProperty("segment", QStringLiteral("error"));
    for (QPushButton* b : { in, out }) {
        b->setCheckable(true);
        b->setMinimumHeight(36);
        group->addButton(b);
        segments->addWidget(b, 1);
    }
    in->setChecked(true);
    v->addLayout(segments);

    v->addWidget(plainLabel(QStringLiteral("金额 *"), dialog));
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(plainLabel(QStringLiteral("¥ "), dialog));
    auto* amount = new QLineEdit(dialog);
    amount->setObjectName(QStringLiteral("cash_amount"));
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    amountRow->addWidget(amount, 1);
    v->addLayout(amountRow);
    auto* amountError = fieldError(QStringLiteral("cash_amount_error"), dialog);
    v->addWidget(amountError);

    v->addWidget(plainLabel(QStringLiteral("类别"), dialog));
    auto* category = new QComboBox(dialog);
    category->setObjectName(QStringLiteral("cash_category"));
    v->addWidget(category);

    v->addWidget(plainLabel(QStringLiteral("备注"), dialog));
    auto* remark = new QPlainTextEdit(dialog);
    remark->setObjectName(QStringLiteral("cash_remark"));
    // Two text lines plus 16 pixels: a line spacing of 17 gives 17 * 2 + 16 = 50.
    remark->setFixedHeight(QFontMetrics(remark->font()).lineSpacing() * 2 + 16);
    v->addWidget(remark);

    auto* buttons = new ButtonRow(QStringLiteral("取消"), QStringLiteral("保存"), dialog);
    buttons->setNames(QStringLiteral("cash_cancel"), QStringLiteral("cash_save"));
    QPushButton* save = buttons->actionButton();
    v->addWidget(buttons);

    // The category list follows the type; a category not in the list becomes its first one.
    auto redraw = [in, out, category] {
        const QString type = in->isChecked() ? kIncome : kExpense;
        const QStringList list = CashCard::categoriesFor(type);
        const QString current = category->currentText();
        category->clear();
        category->addItems(list);
        // Going from income to expense with 押金 chosen finds it missing from the new list and
        // selects index 0, 采购支出. On the first run the box is empty, so 营业收款 is selected.
        category->setCurrentIndex(list.contains(current) ? list.indexOf(current) : 0);
    };
    redraw();
    // buttonClicked reports user clicks, not setChecked(), which is why redraw() is also called
    // once by hand above.
    connect(group, &QButtonGroup::buttonClicked, dialog, [redraw] { redraw(); });

    QPointer<CashCard> self(this);
    QPointer<QDialog> dlg(dialog);
    // Stops at the first problem: an empty amount, one that does not parse or is not above zero,
    // or no current operator. Nothing is sent until all three checks have passed.
    connect(save, &QPushButton::clicked, dialog, [=] {
        const QString text = amount->text().trimmed();
        if (text.isEmpty()) {
            amountError->setError(QStringLiteral("请输入金额"));
            return;
        }
        const std::optional<double> value = parseAmount(text);
        if (!value || *value <= 0) {
            amountError->setError(QStringLiteral("请输入有效金额"));
            return;
        }
        amountError->setError({});
        const std::optional<Operator> op = currentOperator();
        if (!op) {
            Notices::error(QStringLiteral("请先登录后再添加记录"));
            return;
        }
        // The fields are copied at the press, before anything is awaited, so later edits in the
        // dialog do not change what is sent.
        const Record entry { { QStringLiteral("type"), in->isChecked() ? kIncome : kExpense },
            { QStringLiteral("amount"), *value }, { QStringLiteral("category"), category->currentText() },
            { QStringLiteral("operator_id"), op->id }, { QStringLiteral("operator_name"), op->name },
            { QStringLiteral("remark"), remark->toPlainText().trimmed() },
            { QStringLiteral("created_at"), Clock::nowIso() } };
        runGuarded(
            save,
            [=]() -> QCoro::Task<void> {
                const qint64 id = co_await ApiClient::createCashRecord(entry);
                if (!self)
                    co_return;
                // An id of 0 means the entry was refused; the dialog stays open with its fields
                // filled for another try.
                if (id == 0) {
                    Notices::error(kRefusedByMainText);
                    co_return;
                }
                // The entry is stored even if the dialog was closed during the wait, so the notice
                // and the reload request follow either way.
                if (dlg)
                    dlg->accept();
                Notices::success(QStringLiteral("记录已添加"));
                emit self->reloadRequested();
            },
            QStringLiteral("添加"));
    });
    dialog->resize(420, 480);
    dialog->open();
}
