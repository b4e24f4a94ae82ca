#include "app/shell/admin_check.h"
#include "app/shell/theme.h"

#include "app/shell/login_page.h"
#include "core/client/api_client.h"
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

namespace
{

qint64 answerCode(const Record& answer)
{
    bool ok = false;
    const qint64 code = answer.value(QStringLiteral("code")).toLongLong(&ok);
    return answer.contains(QStringLiteral("code")) && ok ? code : -1;
}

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

QCoro::Task<bool> confirmAdministrator(QWidget* parent, QString note, QString refusal)
{
    QPointer<QWidget> self(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("admin_check_dialog"));
    dialog->setWindowTitle(QStringLiteral("管理员验证"));
    auto* form = new QFormLayout(dialog);
    auto* noteLabel = new QLabel(note, dialog);
    noteLabel->setObjectName(QStringLiteral("admin_check_note"));
    form->addRow(noteLabel);
    auto* user = new QLineEdit(dialog);
    user->setObjectName(QStringLiteral("admin_check_user"));
    user->setMaxLength(LoginPage::kMaxFieldLength);
    auto* pw = new QLineEdit(dialog);
    pw->setObjectName(QStringLiteral("admin_check_password"));
    pw->setMaxLength(LoginPage::kMaxFieldLength);
    pw->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("用户名"), user);
    form->addRow(QStringLiteral("密码"), pw);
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
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int accepted = co_await qCoro(dialog, &QDialog::finished);
    if (!self || !guard)
        co_return false;
    const QString name = user->text().trimmed();
    const QString password = pw->text();
    dialog->deleteLater();
    if (accepted != QDialog::Accepted || name.isEmpty() || password.isEmpty())
        co_return false;

    try {
        const QString locked = LoginPage::checkLock(Clock::nowMs());
        if (!locked.isEmpty()) {
            showError(locked);
            co_return false;
        }
        const Record answer = co_await ApiClient::authLogin(name, password);
        if (!self)
            co_return false;
        const Record employee = answerEmployee(answer);
        if (answerCode(answer) != 0 || employee.isEmpty()) {
            showError(LoginPage::refusalText(
                answerCode(answer) == 0 ? QStringLiteral("登录失败") : answerMessage(answer)));
            co_return false;
        }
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
