#pragma once

#include "core/data/db_types.h"

#include "app/widgets/list_page.h"

#include <QWidget>
#include <qcorotask.h>

class LoadGate;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// "会员管理": the members twenty to a page with their level, balance and points; a search
// over the loaded page; add, edit, top-up and delete.
//
// Object names: member_refresh, member_search, member_total, member_balance_sum,
// member_points_sum, member_empty, member_card_<id> (a press opens the top-up),
// member_avatar_<id>, member_level_<id>, member_menu_<id> with the actions
// member_action_recharge_<id> / member_action_edit_<id> / member_action_delete_<id>,
// member_pagination, member_page_prev, member_page_label, member_page_next, member_add.
// Dialogs: member_add_dialog / member_edit_dialog (member_name, member_phone, member_level,
// member_name_error, member_phone_error, member_form_cancel, member_form_confirm),
// member_recharge_dialog (member_recharge_balance, member_chip_<amount>,
// member_recharge_amount, member_recharge_method_cash / _wechat / _alipay (现金 preset),
// member_recharge_error, member_recharge_cancel,
// member_recharge_confirm), member_delete_dialog (member_delete_text, member_delete_cancel,
// member_delete_confirm).
class MemberPage : public ListPage
{
    Q_OBJECT
public:
    explicit MemberPage(QWidget* parent = nullptr);

    static constexpr int kPageSize = 20;
    static constexpr double kMaxRecharge = 100000;
    static const QStringList& levels();
    static QColor levelColor(const QString& level);
    // The field's refusal, or empty when the text passes.
    static QString amountError(const QString& text);
    static QString phoneError(const QString& text);

    // Shows that page of members (from 1), as the pagination bar does.
    void goToPage(int page);
    int page() const { return m_page; }
    qint64 total() const { return m_total; }
    QStringList shownCardNames() const;

protected:
    QCoro::Task<void> load() override;

private:
    void applyFilter();
    void rebuild();
    QWidget* buildCard(const Record& member);
    void showMemberForm(const Record* member);
    void showRecharge(const Record& member);
    void confirmDelete(const Record& member);

    RecordList m_members;
    // The cards of the page's members, in their order, built once per load; a search only
    // hides and shows them.
    QList<std::pair<qint64, QWidget*>> m_cards;
    bool m_cardsStale = true;
    RecordList m_shown;
    int m_page = 1;
    qint64 m_total = 0;

    QLineEdit* m_search = nullptr;
    QLabel* m_totalLabel = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QLabel* m_pointsLabel = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_pagination = nullptr;
    QToolButton* m_prev = nullptr;
    QToolButton* m_next = nullptr;
    QLabel* m_pageLabel = nullptr;
};
