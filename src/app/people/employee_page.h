#pragma once

#include "core/data/db_types.h"

#include "app/widgets/list_page.h"

#include <QColor>
#include <QWidget>
#include <qcorotask.h>

class LoadGate;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// "员工管理": the staff accounts with role, phone and status; add with a password, edit,
// set a new password, delete.
//
// Object names: employee_page, employee_refresh, employee_add, employee_empty, employee_list,
// employee_card_<id>, employee_avatar_<id>, employee_role_<id>, employee_disabled_<id>,
// employee_phone_<id>, employee_menu_<id> with the actions employee_action_edit_<id> /
// employee_action_password_<id> / employee_action_delete_<id>.
// Dialogs: employee_add_dialog (employee_name, employee_role, employee_phone,
// employee_password, employee_password_toggle, employee_confirm, employee_confirm_toggle, the
// errors employee_name_error / employee_password_error / employee_confirm_error,
// employee_add_cancel, employee_add_confirm), employee_edit_dialog (employee_name,
// employee_role, employee_phone, employee_edit_confirm), employee_password_dialog
// (employee_password, employee_confirm, their toggles and errors, employee_password_confirm),
// employee_delete_dialog (employee_delete_text, employee_delete_confirm).
class EmployeePage : public ListPage
{
    Q_OBJECT
public:
    explicit EmployeePage(QWidget* parent = nullptr);

    struct RoleStyle {
        QString label;
        QString icon;
        QColor color;
    };
    // The role keys the dialogs offer, in their order.
    static const QStringList& roleKeys();
    // A key outside the table shows itself with a person icon; no role counts as "服务员".
    static RoleStyle roleStyle(const QString& role);
    static bool isActive(const Record& employee);
    // The field's refusal, or empty when the text passes. Passwords are taken as typed.
    static QString passwordError(const QString& password, const QString& emptyText);
    static QString confirmError(const QString& password, const QString& confirm);

    QStringList shownCardNames() const;

protected:
    QCoro::Task<void> load() override;

private:
    void rebuild();
    QWidget* buildCard(const Record& employee);
    void showAddDialog();
    void showEditDialog(const Record& employee);
    void showPasswordDialog(const Record& employee);
    void confirmDelete(const Record& employee);

    RecordList m_employees;
    QVBoxLayout* m_cardsLayout = nullptr;
    QLabel* m_empty = nullptr;
};
