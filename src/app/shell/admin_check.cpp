/*
 * Settles whether a name and password typed into a dialog belong to an administrator, either
 * through the staff login or against the employees of a given database file. Both checks take the
 * same course: ask, look at the login lock, check, then answer true, or false with a notice. They
 * are coroutines, so after a wait they test whether the parent widget still exists and answer
 * false without a notice when it has gone.
 */
#include "app/shell/admin_check.h"
#include "app/shell/theme.h"

#include "app/shell/login_page.h"
#include "app/widgets/field_error.h"
#include "core/client/api_client.h"
#include "core/data/db_file_admins.h"
#include "core/notify/notice_host.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

#include <optional>

namespace
{

// -1 stands for an answer without a usable code. A missing key would convert to 0, which the
// caller takes as success, so presence and conversion are both checked.
qint64 answerCode(const Record& answer)
{
    bool ok = false;
    const qint64 code = answer.value(QStringLiteral("code")).toLongLong(&ok);
    return answer.contains(QStringLiteral("code")) && ok ? code : -1;
}

// The type is checked at both levels before converting, so an answer with no data, or with a list
// or text in its place, gives an empty record. The caller treats that as a refused login.
Record answerEmployee(const Record& answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant emp = data.toMap().value(QStringLiteral("employee"));
    return emp.typeId() == QMetaType::QVariantMap ? emp.toMap() : Record {};
}

QString answerMessage(const Record& answer)
{
    const QVariant m = answer.value(QStringLiteral("message"));
    const QString text = m.isNull() ? QString() : m.toString();
    return text.isEmpty() ? QStringLiteral("登录失败") : text;
}

void showError(const QString& message)
{
    NoticeHost::show({}, message, NoticeKind::Error, 3000);
}

} // namespace

namespace
{
struct Typed {
    QString name;
    QString password;
};

// The dialog "管理员验证": the name and password typed, or nothing when it was cancelled or its
// parent went while it was open.
QCoro::Task<std::optional<Typed>> askAdministrator(QWidget* parent, QString note)
{
    // The parent can be destroyed while the dialog waits, and the dialog, its child, goes with it.
    // Both are watched, because after the wait either raw pointer may dangle.
    QPointer<QWidget> self(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("admin_check_dialog"));
    dialog->setWindowTitle(QStringLiteral("管理员验证"));
    auto* form = new QFormLayout(dialog);
    auto* noteLabel = new QLabel(note, dialog);
    noteLabel->setObjectName(QStringLiteral("admin_check_note"));
    noteLabel->setWordWrap(true);
    form->addRow(noteLabel);
    auto* user = new QLineEdit(dialog);
    user->setObjectName(QStringLiteral("admin_check_user"));
    user->setMaxLength(LoginPage::kMaxFieldLength);
    auto* pw = new QLineEdit(dialog);
    pw->setObjectName(QStringLiteral("admin_check_password"));
    pw->setMaxLength(LoginPage::kMaxFieldLength);
    pw->setEchoMode(QLineEdit::Password);
    auto* userError = new FieldError(QStringLiteral("admin_check_user_error"), dialog);
    auto* pwError = new FieldError(QStringLiteral("admin_check_password_error"), dialog);
    form->addRow(QStringLiteral("用户名"), user);
    form->addRow(QString(), userError);
    form->addRow(QStringLiteral("密码"), pw);
    form->addRow(QString(), pwError);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("admin_check_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setObjectName(QStringLiteral("admin_check_ok"));
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    form->addRow(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // A field left empty keeps the dialog open and says which: nothing is checked, so no
    // failed attempt is counted.
    QObject::connect(ok, &QPushButton::clicked, dialog, [=] {
        // The name is trimmed but the password is not: a name of two spaces is reported as empty,
        // while a password of two spaces is accepted as typed.
        const bool userOk = !user->text().trimmed().isEmpty();
        const bool pwOk = !pw->text().isEmpty();
        userError->setError(userOk ? QString() : QStringLiteral("请输入用户名"));
        pwError->setError(pwOk ? QString() : QStringLiteral("请输入密码"));
        if (userOk && pwOk)
            dialog->accept();
        else
            (userOk ? pw : user)->setFocus();
    });
    QPointer<QDialog> guard(dialog);
    // open() returns at once, without an event loop of its own; the coroutine is suspended until
    // finished brings the dialog's result.
    dialog->open();
    const int accepted = co_await qCoro(dialog, &QDialog::finished);
    if (!self || !guard)
        co_return std::nullopt;
    Typed typed { user->text().trimmed(), pw->text() };
    dialog->deleteLater();
    if (accepted != QDialog::Accepted || typed.name.isEmpty() || typed.password.isEmpty())
        co_return std::nullopt;
    co_return typed;
}
} // namespace

QCoro::Task<bool> confirmAdministrator(QWidget* parent, QString note, QString refusal)
{
    QPointer<QWidget> self(parent);
    const std::optional<Typed> typed = co_await askAdministrator(parent, note);
    if (!typed || !self)
        co_return false;
    const QString name = typed->name;
    const QString password = typed->password;

    try {
        // The lock is read after the dialog closes, so one that began or ran out while the user
        // was typing counts as it stands now. A locked station sends no login.
        const QString locked = LoginPage::checkLock(Clock::nowMs());
        if (!locked.isEmpty()) {
            showError(locked);
            co_return false;
        }
        const Record answer = co_await ApiClient::authLogin(name, password);
        if (!self)
            co_return false;
        const Record employee = answerEmployee(answer);
        // Success takes both code 0 and an employee record. Code 0 without one gets the general
        // text, since the message of such an answer need not describe a failure.
        if (answerCode(answer) != 0 || employee.isEmpty()) {
            showError(LoginPage::refusalText(
                answerCode(answer) == 0 ? QStringLiteral("登录失败") : answerMessage(answer)));
            co_return false;
        }
        // Cleared before the role is looked at: the password was right, so an account refused
        // below for its role does not keep earlier failures.
        Prefs::setInt(QStringLiteral("failed_login_count"), 0);
        Prefs::setInt(QStringLiteral("lockout_until"), 0);
        if (RoleHelper::normalizeRole(employee.value(QStringLiteral("role")).toString())
            != QLatin1String("admin")) {
            showError(refusal);
            co_return false;
        }
        co_return true;
    } catch (const std::exception& e) {
        if (self)
            showError(QStringLiteral("验证失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

// The same course as confirmAdministrator, but the outcome of DbFileAdmins::check already covers
// the role, so there is no employee record to inspect here.
QCoro::Task<bool> confirmFileAdministrator(QWidget* parent, QString path, QString note)
{
    QPointer<QWidget> self(parent);
    const std::optional<Typed> typed = co_await askAdministrator(parent, note);
    if (!typed || !self)
        co_return false;
    try {
        const QString locked = LoginPage::checkLock(Clock::nowMs());
        if (!locked.isEmpty()) {
            showError(locked);
            co_return false;
        }
        using Outcome = DbFileAdmins::Answer::Outcome;
        const DbFileAdmins::Answer answer = co_await DbFileAdmins::check(path, typed->name, typed->password);
        if (!self)
            co_return false;
        switch (answer.outcome) {
        case Outcome::Admin:
            Prefs::setInt(QStringLiteral("failed_login_count"), 0);
            Prefs::setInt(QStringLiteral("lockout_until"), 0);
            co_return true;
        // The password was right but the account lacks the role: the answer is false, yet earlier
        // failures are cleared as for an administrator.
        case Outcome::NotAdmin:
            Prefs::setInt(QStringLiteral("failed_login_count"), 0);
            Prefs::setInt(QStringLiteral("lockout_until"), 0);
            showError(answer.message);
            co_return false;
        case Outcome::Refused:
            showError(LoginPage::refusalText(answer.message));
            co_return false;
        // Shown as it is, without LoginPage::refusalText, because no password was judged.
        case Outcome::Unreadable:
            showError(answer.message);
            co_return false;
        }
    } catch (const std::exception& e) {
        if (self)
            showError(QStringLiteral("验证失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}
