/*
 * Shows one page of members at a time as cards, with summary figures, a search box, page buttons
 * and dialogs to add, edit, recharge and delete. load() fetches page m_page into m_members and
 * m_total, applyFilter() narrows the members to m_shown, and rebuild() brings labels, cards and
 * page buttons in line. Cards are made anew only when m_cardsStale is set, which load() does with
 * fresh data; a search just hides or shows existing ones. Adding, editing and recharging end in
 * reload(), so the figures on a card come from the fetched records.
 */
#include "app/people/member_page.h"

#include "app/people/people_widgets.h"
#include "app/pos/pos_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/action_menu.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/field_error.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "app/widgets/status_box.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/decimal_input.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace people;

namespace
{
// Two decimals in all cases: 12.5 becomes "¥12.50".
QString money(double v)
{
    return QStringLiteral("¥") + QString::number(v, 'f', 2);
}
} // namespace

// The first entry is the fallback for a record without a level, and the form's combo box follows
// this order, so a position here is also a position there. The texts are stored in the records as
// they stand; renaming one would part it from the members that have it.
const QStringList& MemberPage::levels()
{
    static const QStringList all { QStringLiteral("普通会员"), QStringLiteral("银卡会员"),
        QStringLiteral("金卡会员"), QStringLiteral("钻石会员") };
    return all;
}

// The first level has no branch of its own: it shares the last colour with names that are not in
// levels(). Names are compared in full, so they must be spelled as in levels().
QColor MemberPage::levelColor(const QString& level)
{
    if (level == QStringLiteral("银卡会员"))
        return Theme::kTextLight;
    if (level == QStringLiteral("金卡会员"))
        return Theme::kGold;
    if (level == QStringLiteral("钻石会员"))
        return Theme::kAccentViolet;
    return Theme::kTextMedium;
}

// An empty result means the amount is accepted. The tests go from blank to unreadable or not above
// 0 to too large, so each text gets the message that fits it; exactly kMaxRecharge still passes.
// showRecharge() relies on an accepted text being readable by parseDecimalInput().
QString MemberPage::amountError(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("请输入金额");
    const std::optional<double> v = parseDecimalInput(text);
    if (!v || *v <= 0)
        return QStringLiteral("请输入有效金额");
    // The main station's own bound, on every road: a slip of the finger must not credit
    // a balance without limit on a station with its own database.
    if (*v > kMaxRecharge)
        return QStringLiteral("充值金额必须在0-100000之间");
    return {};
}

// Counts characters after trimming: blanks around the number are ignored, while a blank or dash
// inside it counts towards the 11. The form saves the trimmed text too, so what is tested is what
// is stored.
QString MemberPage::phoneError(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QStringLiteral("请输入手机号");
    if (t.size() != 11)
        return QStringLiteral("请输入11位手机号");
    return {};
}

// Creates the widgets first and calls rebuild() last but one, since that writes to the summary
// labels, the card column and the page buttons.
MemberPage::MemberPage(QWidget* parent)
    : ListPage(QStringLiteral("member_page"), parent)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new TopBar(QStringLiteral("会员管理"), true, this);
    bar->setAccentLine(true);
    col->addWidget(bar);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 10, 12, 6);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("member_search"));
    m_search->setPlaceholderText(QStringLiteral("搜索姓名或手机号..."));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumHeight(36);
    searchRow->addWidget(m_search, 1);
    auto* refresh
        = toolButton(QStringLiteral("member_refresh"), QStringLiteral("⟳"), QStringLiteral("刷新"), this);
    searchRow->addWidget(refresh);
    col->addLayout(searchRow);

    auto* summary = new QFrame(this);
    summary->setObjectName(QStringLiteral("member_summary"));
    summary->setAttribute(Qt::WA_StyledBackground, true);
    auto* sumRow = new QHBoxLayout(summary);
    m_totalLabel = statChip(QStringLiteral("member_total"), summary);
    m_balanceLabel = statChip(QStringLiteral("member_balance_sum"), summary);
    m_pointsLabel = statChip(QStringLiteral("member_points_sum"), summary);
    sumRow->addWidget(m_totalLabel);
    sumRow->addWidget(m_balanceLabel);
    sumRow->addWidget(m_pointsLabel);
    col->addWidget(summary);

    m_cardsLayout = makeCardColumn(QStringLiteral("member_list"));
    m_empty = emptyState(QStringLiteral("member_empty"), body());
    setEmptyWidget(m_empty);
    col->addWidget(body(), 1);

    m_pagination = new QWidget(this);
    m_pagination->setObjectName(QStringLiteral("member_pagination"));
    auto* pg = new QHBoxLayout(m_pagination);
    pg->addStretch();
    m_prev = toolButton(
        QStringLiteral("member_page_prev"), QStringLiteral("<"), QStringLiteral("上一页"), m_pagination);
    m_pageLabel = plainLabel(QString(), m_pagination);
    m_pageLabel->setObjectName(QStringLiteral("member_page_label"));
    m_next = toolButton(
        QStringLiteral("member_page_next"), QStringLiteral(">"), QStringLiteral("下一页"), m_pagination);
    pg->addWidget(m_prev);
    pg->addWidget(m_pageLabel);
    pg->addWidget(m_next);
    pg->addStretch();
    // rebuild() shows the row once there is more than one page.
    m_pagination->hide();
    col->addWidget(m_pagination);

    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(12, 6, 16, 12);
    addRow->addStretch();
    auto* add = fabButton(QStringLiteral("member_add"), QStringLiteral("＋ 添加会员"), this);
    addRow->addWidget(add);
    col->addLayout(addRow);

    connect(refresh, &QToolButton::clicked, this, &MemberPage::reload);
    // Filters what is already loaded on each change of the text; typing sends no request.
    connect(m_search, &QLineEdit::textChanged, this, &MemberPage::applyFilter);
    // m_page is read when the button is clicked, so the step starts from the page that is current
    // then.
    connect(m_prev, &QToolButton::clicked, this, [this] { goToPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(m_page + 1); });
    connect(add, &QPushButton::clicked, this, [this] { showMemberForm(nullptr); });
    // Fills the labels and sets the page buttons from the empty state, so they are in order while
    // the first request runs.
    rebuild();
    reload();
}

// Guards the lower end only; the upper end is kept by rebuild(), which disables the next button on
// the last page. m_page must be set before reload(), because load() takes the page number from it.
void MemberPage::goToPage(int page)
{
    m_page = std::max(1, page);
    reload();
}

QCoro::Task<void> MemberPage::load()
{
    // The page may be gone when the request returns, so self is tested before any member is used,
    // after a failure as well.
    QPointer<MemberPage> self(this);
    const int page = m_page;
    try {
        const PagedResult result = co_await ApiClient::getMembersPaginated(page, ApiClient::Read::Strict);
        if (!self)
            co_return;
        // Members, total and the stale mark change together with no wait between them, so
        // rebuild() does not meet new members with a mark that calls the old cards current.
        m_members = result.list;
        // Without this mark rebuild() would keep the old cards and only choose among them by id,
        // so changed names and balances would not appear.
        m_cardsStale = true;
        m_total = result.total;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载会员"), QString::fromUtf8(e.what()));
    }
    // Also reached after a failure, when the earlier members and cards are still in place. It
    // precedes applyFilter() because the rebuild there tests loadedOnce() before it chooses
    // between list and empty state.
    markLoaded(true);
    applyFilter();
}

// Keeps the members whose name or phone contains the text, ignoring case and blanks around it.
// m_shown stays in the order of m_members, and an empty search keeps all of them.
void MemberPage::applyFilter()
{
    const QString query = m_search->text().trimmed().toLower();
    m_shown.clear();
    for (const Record& m : m_members) {
        if (query.isEmpty() || m.value(QStringLiteral("name")).toString().toLower().contains(query)
            || m.value(QStringLiteral("phone")).toString().toLower().contains(query))
            m_shown << m;
    }
    rebuild();
}

QStringList MemberPage::shownCardNames() const
{
    // What the screen shows: the cards not hidden, top to bottom.
    QStringList out;
    // isHidden() tells whether the card itself was hidden. isVisible() would also be false while
    // the page as a whole is not on screen.
    for (const auto& [id, card] : m_cards)
        if (!card->isHidden())
            out << card->objectName();
    return out;
}

// Brings the screen in line with m_members, m_shown, m_total and m_page. It runs on each change of
// the search text too, which is why the costly part, making cards, is kept behind m_cardsStale.
void MemberPage::rebuild()
{
    double balance = 0;
    qint64 points = 0;
    // Runs over m_members and not m_shown, so the sums do not move while someone types a search.
    for (const Record& m : m_members) {
        balance += m.value(QStringLiteral("balance")).toDouble();
        points += m.value(QStringLiteral("points")).toLongLong();
    }
    m_totalLabel->setText(QStringLiteral("总会员: %1人").arg(m_total));
    // Rounded to whole yuan: 1234.56 reads "¥1235". The cards show the cents.
    m_balanceLabel->setText(QStringLiteral("总余额: ¥%1").arg(QString::number(balance, 'f', 0)));
    m_pointsLabel->setText(QStringLiteral("总积分: %1").arg(points));

    if (m_cardsStale) {
        // takeAt() hands over the layout item and leaves its widget alone, so both are disposed of
        // here. The stretch at the end is an item without a widget, hence the test.
        while (QLayoutItem* item = m_cardsLayout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->setParent(nullptr); // its name is free at once; deleted later
                // Deferred deletion lets a handler of the card that is still running finish first.
                w->deleteLater();
            }
            delete item;
        }
        // The pointers in it belong to the cards just given up, so it is emptied before the new
        // ones go in.
        m_cards.clear();
        // Makes a card for each loaded member, also for those the search hides, so that clearing
        // the search only has to show them again.
        for (const Record& m : m_members) {
            QWidget* card = buildCard(m);
            m_cardsLayout->addWidget(card);
            m_cards.append({ m.value(QStringLiteral("id")).toLongLong(), card });
        }
        // Takes the spare height, so a few cards stay at the top instead of spreading out. The
        // next pass removes it with the cards.
        m_cardsLayout->addStretch();
        m_cardsStale = false;
    }
    // Collecting the ids first makes the test for each card a single lookup, not a walk through
    // m_shown.
    QSet<qint64> shown;
    for (const Record& m : m_shown)
        shown.insert(m.value(QStringLiteral("id")).toLongLong());
    for (const auto& [id, card] : m_cards)
        card->setVisible(shown.contains(id));

    // Until the first load is done an empty m_shown says nothing about the members, so neither the
    // text nor the empty state is set.
    if (loadedOnce()) {
        // With nothing in the search box there are no members to show; otherwise there may be some
        // that do not match, and the text says so.
        if (m_shown.isEmpty())
            m_empty->setText(m_search->text().isEmpty() ? QStringLiteral("👥\n暂无会员")
                                                        : QStringLiteral("👥\n未找到匹配的会员"));
        markLoaded(!m_shown.isEmpty());
    }

    // Division rounded up. With a page size of 20, for example, 41 members give (41 + 19) / 20 = 3
    // pages and 40 give 59 / 20 = 2. No members give 0 pages, which hides the row and disables
    // both buttons.
    const qint64 pages = (m_total + kPageSize - 1) / kPageSize;
    m_pagination->setVisible(pages > 1);
    m_prev->setEnabled(m_page > 1);
    m_next->setEnabled(m_page < pages);
    m_pageLabel->setText(QStringLiteral("第 %1 / %2 页").arg(m_page).arg(pages));
}

// Builds one card whose object names carry the member's id, so they stay distinct as long as the
// ids are. The handlers hold a copy of the record, so a card keeps offering the values it was
// built with until new data replaces it.
QWidget* MemberPage::buildCard(const Record& member)
{
    const qint64 id = member.value(QStringLiteral("id")).toLongLong();
    QString level = member.value(QStringLiteral("level")).toString();
    // A member without a level is shown with the first one. The replacement comes before the
    // colour is chosen, so tag and colour agree.
    if (level.isEmpty())
        level = levels().first();
    const QColor color = levelColor(level);
    const QString name = member.value(QStringLiteral("name")).toString();

    auto* card = new ClickableFrame(m_cardsLayout->parentWidget());
    card->setObjectName(QStringLiteral("member_card_%1").arg(id));
    Theme::setRole(card, "card");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);

    // The first character of the name serves as the picture; a member without a name gets a
    // question mark.
    auto* avatar = plainLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1), card);
    avatar->setObjectName(QStringLiteral("member_avatar_%1").arg(id));
    avatar->setFixedSize(52, 52);
    avatar->setAlignment(Qt::AlignCenter);
    // The member level's colour.
    Theme::setRole(avatar, "levelAvatar");
    Theme::setHue(avatar, color, "medium");
    row->addWidget(avatar);

    auto* mid = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new ElidedLabel(name, card);
    nameLabel->setObjectName(QStringLiteral("member_name_%1").arg(id));
    Theme::setRole(nameLabel, "section");
    nameRow->addWidget(nameLabel);
    auto* tag = plainLabel(level, card);
    tag->setObjectName(QStringLiteral("member_level_%1").arg(id));
    // The member level's colour.
    Theme::setRole(tag, "hueTag");
    Theme::setHue(tag, color, "light");
    nameRow->addWidget(tag);
    nameRow->addStretch();
    mid->addLayout(nameRow);
    auto* phone = plainLabel(member.value(QStringLiteral("phone")).toString(), card);
    Theme::setRole(phone, "muted");
    mid->addWidget(phone);
    row->addLayout(mid, 1);

    auto* right = new QVBoxLayout;
    auto* bal = plainLabel(money(member.value(QStringLiteral("balance")).toDouble()), card);
    bal->setObjectName(QStringLiteral("member_balance_%1").arg(id));
    bal->setAlignment(Qt::AlignRight);
    Theme::setRole(bal, "amount");
    right->addWidget(bal);
    auto* pts = plainLabel(
        QStringLiteral("★ %1积分").arg(member.value(QStringLiteral("points")).toLongLong()), card);
    pts->setAlignment(Qt::AlignRight);
    Theme::setTone(pts, Theme::Tone::Warning);
    right->addWidget(pts);
    row->addLayout(right);

    auto* menuButton = new QToolButton(card);
    menuButton->setObjectName(QStringLiteral("member_menu_%1").arg(id));
    menuButton->setText(QStringLiteral("⋮"));
    // The menu opens on the press itself, as the button has no action of its own.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    Theme::setRole(menuButton, "kebab");
    auto* menu = new ActionMenu(menuButton);
    auto* recharge = menu->addEntry(QStringLiteral("member_action_recharge_%1").arg(id),
        QStringLiteral("充值"), PosIcons::icon(PosIcons::Kind::Payment, Theme::kSuccess));
    auto* edit = menu->addEntry(QStringLiteral("member_action_edit_%1").arg(id), QStringLiteral("编辑"),
        PosIcons::icon(PosIcons::Kind::Edit, Theme::kTextStrong));
    auto* del = menu->addEntry(QStringLiteral("member_action_delete_%1").arg(id), QStringLiteral("删除"),
        PosIcons::icon(PosIcons::Kind::Delete, Theme::kError), true);
    menuButton->setMenu(menu);
    row->addWidget(menuButton);

    connect(recharge, &QAction::triggered, this, [this, member] { showRecharge(member); });
    // The lambda owns a copy of the member, so the address is valid for the length of the call,
    // and showMemberForm() does not keep it longer.
    connect(edit, &QAction::triggered, this, [this, member] { showMemberForm(&member); });
    connect(del, &QAction::triggered, this, [this, member] { confirmDelete(member); });
    // A click on the card is the short way to the same recharge dialog as the menu entry.
    connect(card, &ClickableFrame::clicked, this, [this, member] { showRecharge(member); });
    return card;
}

// Null adds a member, anything else edits that one. The record is read while the form is built;
// the handler below keeps only the id and the adding flag.
void MemberPage::showMemberForm(const Record* member)
{
    const bool adding = member == nullptr;
    const qint64 id = adding ? 0 : member->value(QStringLiteral("id")).toLongLong();
    auto* dialog
        = makeDialog(adding ? QStringLiteral("member_add_dialog") : QStringLiteral("member_edit_dialog"),
            adding ? QStringLiteral("添加会员") : QStringLiteral("编辑会员"), this);
    auto* form = new QVBoxLayout;
    auto* name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("member_name"));
    auto* nameError = errorLabel(QStringLiteral("member_name_error"), dialog);
    auto* phone = new QLineEdit(dialog);
    phone->setObjectName(QStringLiteral("member_phone"));
    // Merely a hint for on-screen keyboards. It does not restrict what can be typed, so
    // phoneError() still has to check the text.
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto* phoneError = errorLabel(QStringLiteral("member_phone_error"), dialog);
    auto* level = new QComboBox(dialog);
    level->setObjectName(QStringLiteral("member_level"));
    // Each entry carries a small square in the colour that the card uses for that level.
    for (const QString& l : levels()) {
        QPixmap dot(10, 10);
        dot.fill(levelColor(l));
        level->addItem(QIcon(dot), l);
    }
    if (!adding) {
        name->setText(member->value(QStringLiteral("name")).toString());
        phone->setText(member->value(QStringLiteral("phone")).toString());
        // indexOf() gives -1 for a missing or unknown level. The first entry is chosen then, and
        // saving stores that level.
        const int at = levels().indexOf(member->value(QStringLiteral("level")).toString());
        level->setCurrentIndex(at < 0 ? 0 : at);
    }
    form->addWidget(plainLabel(QStringLiteral("姓名 *"), dialog));
    form->addWidget(name);
    form->addWidget(nameError);
    form->addWidget(plainLabel(QStringLiteral("手机号 *"), dialog));
    form->addWidget(phone);
    form->addWidget(phoneError);
    form->addWidget(plainLabel(QStringLiteral("会员等级"), dialog));
    form->addWidget(level);
    // Set by addDialogButtons(); it must be valid before the click is connected.
    QPushButton* confirm = nullptr;
    addDialogButtons(dialog, form, QStringLiteral("member_form"),
        adding ? QStringLiteral("确定") : QStringLiteral("保存"), Theme::Kind::Primary, &confirm);
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    // The request can outlast both the page and the dialog, so each has its own guard and is
    // tested separately.
    QPointer<MemberPage> self(this);
    QPointer<QDialog> dlg(dialog);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString nameText = name->text().trimmed();
        const QString nameRefused = nameText.isEmpty() ? QStringLiteral("请输入姓名") : QString();
        const QString phoneRefused = MemberPage::phoneError(phone->text());
        // Both fields are reported in one go, so the user does not find the second mistake only
        // after mending the first. A field that passes gets an empty text.
        nameError->setError(nameRefused);
        phoneError->setError(phoneRefused);
        if (!nameRefused.isEmpty() || !phoneRefused.isEmpty())
            return;
        // An edit sends just these three fields. The balance and points on the card may be out of
        // date by now, so they are not sent back.
        Record fields { { QStringLiteral("name"), nameText },
            { QStringLiteral("phone"), phone->text().trimmed() },
            { QStringLiteral("level"), level->currentText() } };
        runGuarded(
            confirm,
            [=]() mutable -> QCoro::Task<void> {
                // A new member starts with no balance, no points and the current time. The lambda
                // is mutable so that these can be added to its own copy of fields.
                if (adding) {
                    fields.insert(QStringLiteral("balance"), 0.0);
                    fields.insert(QStringLiteral("points"), 0);
                    fields.insert(QStringLiteral("created_at"), Clock::toIso(Clock::now()));
                    const qint64 newId = co_await ApiClient::addMember(fields);
                    // 0 means that no member was created. Returning here leaves the dialog open
                    // with what was typed.
                    if (newId == 0) {
                        if (self)
                            Notices::error(kRefusedByMainText);
                        co_return;
                    }
                } else {
                    co_await ApiClient::updateMember(id, fields);
                }
                // The request is done by now; if the page has gone, just the closing, the message
                // and the reload are skipped.
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                Notices::success(adding ? QStringLiteral("会员添加成功") : QStringLiteral("会员信息已更新"));
                self->reload();
            },
            adding ? QStringLiteral("添加") : QStringLiteral("更新"));
    });
    dialog->open();
}

// Takes an amount and a payment method and sends them with the member's id. No new balance is
// worked out here: the one shown comes from the card's record and is for information, so an
// outdated figure cannot be written back.
void MemberPage::showRecharge(const Record& member)
{
    const qint64 id = member.value(QStringLiteral("id")).toLongLong();
    auto* dialog = makeDialog(QStringLiteral("member_recharge_dialog"),
        QStringLiteral("会员充值 - ") + member.value(QStringLiteral("name")).toString(), this);
    auto* form = new QVBoxLayout;
    auto* balance = plainLabel(
        QStringLiteral("💳 当前余额: ") + money(member.value(QStringLiteral("balance")).toDouble()), dialog);
    balance->setObjectName(QStringLiteral("member_recharge_balance"));
    Theme::setRole(balance, "chipBox");
    form->addWidget(balance);
    form->addWidget(plainLabel(QStringLiteral("快捷金额"), dialog));
    // Created before the chips because their handlers write into it, though it is placed below
    // them in the form.
    auto* amount = new QLineEdit(dialog);
    amount->setObjectName(QStringLiteral("member_recharge_amount"));
    amount->setPlaceholderText(QStringLiteral("¥ "));
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* chips = new QHBoxLayout;
    QList<QPushButton*> chipButtons;
    for (int value : { 50, 100, 200, 300, 500, 1000 }) {
        auto* chip = new QPushButton(QStringLiteral("¥%1").arg(value), dialog);
        chip->setObjectName(QStringLiteral("member_chip_%1").arg(value));
        // Kept as text so that paintChips() can compare it with the field directly.
        chip->setProperty("amount", QString::number(value));
        chip->setProperty("chip", true);
        chip->setCheckable(true);
        connect(chip, &QPushButton::clicked, amount,
            [amount, value] { amount->setText(QString::number(value)); });
        chips->addWidget(chip);
        chipButtons << chip;
    }
    // Compares texts, not numbers: "100" marks the ¥100 chip, "100.0" marks none. It captures by
    // value because it goes on running after this function has returned.
    auto paintChips = [chipButtons, amount] {
        for (QPushButton* chip : chipButtons) {
            const bool on = chip->property("amount").toString() == amount->text();
            chip->setProperty("highlighted", on);
            chip->setChecked(on);
        }
    };
    connect(amount, &QLineEdit::textChanged, dialog, paintChips);
    // The field has not changed yet, so no signal has set the chips; this call gives them their
    // first state.
    paintChips();
    form->addLayout(chips);
    form->addWidget(plainLabel(QStringLiteral("充值金额 *"), dialog));
    form->addWidget(amount);
    // How the money came: cash goes into the drawer, the others do not.
    form->addWidget(plainLabel(QStringLiteral("支付方式"), dialog));
    auto* methods = new QHBoxLayout;
    // A button group is exclusive by default, so choosing one method releases the other and one
    // always stays checked.
    auto* methodGroup = new QButtonGroup(dialog);
    const std::pair<const char*, QString> methodNames[] { { "cash", QStringLiteral("现金") },
        { "wechat", QStringLiteral("微信") }, { "alipay", QStringLiteral("支付宝") } };
    for (const auto& [key, label] : methodNames) {
        auto* b = new QPushButton(label, dialog);
        b->setObjectName(QStringLiteral("member_recharge_method_") + QLatin1String(key));
        b->setProperty("chip", true);
        b->setCheckable(true);
        // The group is still empty for the first button only, which makes cash the default. The
        // line must stay before addButton(), or no method would be checked and checkedButton() in
        // the confirm handler would be null.
        b->setChecked(methodGroup->buttons().isEmpty());
        methodGroup->addButton(b);
        methods->addWidget(b);
    }
    form->addLayout(methods);
    // Its line is kept empty until needed, so 确认充值 stays where the finger is.
    auto* error = new StatusBox(dialog);
    error->setObjectName(QStringLiteral("member_recharge_error"));
    form->addWidget(error);
    // A refusal stands only while the amount is still refused: a valid one clears it.
    connect(amount, &QLineEdit::textChanged, error, [error](const QString& text) {
        if (!error->status().isEmpty())
            error->setStatus(amountError(text), Theme::Tone::Error);
    });
    QPushButton* confirm = nullptr;
    addDialogButtons(dialog, form, QStringLiteral("member_recharge"), QStringLiteral("确认充值"),
        Theme::Kind::Primary, &confirm);
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    QPointer<MemberPage> self(this);
    QPointer<QDialog> dlg(dialog);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        // The status is set even when there is no refusal, which replaces the message of an
        // earlier attempt.
        const QString refusal = amountError(amount->text());
        error->setStatus(refusal, Theme::Tone::Error);
        if (!refusal.isEmpty())
            return;
        // Can be dereferenced without a test, since amountError() has just accepted this same
        // text.
        const double value = *parseDecimalInput(amount->text());
        // The request carries the button's label, such as 现金, while the key only names the widget.
        // A changed label would therefore change what is sent.
        const QString method = methodGroup->checkedButton()->text();
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                // Throwing on 0 leaves the coroutine before the dialog is closed, so a recharge
                // that did not happen is not announced as a success.
                const qint64 done = co_await ApiClient::recharge(id, value, method);
                if (done == 0) // the member was deleted meanwhile
                    throw AppError(QStringLiteral("会员不存在"));
                // The recharge has already been made at this point; without the page only the
                // feedback is left out.
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                Notices::success(QStringLiteral("充值成功: ") + money(value));
                // The message names the amount paid in; the new balance appears once the cards are
                // rebuilt from the reloaded data.
                self->reload();
            },
            QStringLiteral("充值"));
    });
    dialog->open();
    // Puts the cursor in the amount field, so an amount can be typed at once without choosing a
    // chip.
    amount->setFocus();
}

// The base class is named in the call because this method hides the one of the same name in
// ListPage. The task captures the id alone, so it needs neither the record nor the card it came
// from.
void MemberPage::confirmDelete(const Record& member)
{
    const qint64 id = member.value(QStringLiteral("id")).toLongLong();
    ListPage::confirmDelete(
        QStringLiteral("member_delete"),
        QStringLiteral("确定要删除会员 \"%1\" 吗？\n余额和积分将一并清除，此操作不可撤销。")
            .arg(member.value(QStringLiteral("name")).toString()),
        [id]() -> QCoro::Task<void> { co_await ApiClient::deleteMember(id); }, QStringLiteral("会员已删除"));
}
