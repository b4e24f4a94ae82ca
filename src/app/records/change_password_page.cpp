/*
 * Offers a form with three masked fields and a button that changes the password of the given
 * employee. A press runs submit() through runGuarded: it checks the input, then the login lock,
 * and only then sends the request, while setBusy() swaps the button's text for a spinner. Success
 * takes the page off the Navigator; a refusal or a failure leaves it open with the fields as
 * typed.
 */
#include "app/records/change_password_page.h"
#include "app/home/home_icons.h"
#include "app/shell/theme.h"

#include "app/shell/floating_notices.h"
#include "app/shell/login_page.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/platform/clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Input checks and refusals read in the default colour; failures are red.
void plainNotice(const QString& text)
{
    NoticeHost::show({}, text, NoticeKind::Info);
}

// Only the ASCII digits count, so "123456" is true while "12345a" and full-width digits are false.
// Empty text is false too.
bool digitsOnly(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !text.isEmpty();
}

QLineEdit* passwordField(
    const QString& name, const QString& placeholder, HomeIcons::Kind icon, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    // What is set here must be typeable on the login screen.
    edit->setMaxLength(LoginPage::kMaxFieldLength);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(44);
    Theme::setRole(edit, "largeField");
    edit->addAction(HomeIcons::icon(icon, Theme::kTextSoft, 18), QLineEdit::LeadingPosition);
    return edit;
}

} // namespace

ChangePasswordPage::ChangePasswordPage(qint64 employeeId, const QString& employeeName, QWidget* parent)
    : QWidget(parent)
    , m_employeeId(employeeId)
    , m_employeeName(employeeName)
{
    setObjectName(QStringLiteral("ChangePasswordPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("修改密码"), true, this));

    auto* body = new QWidget(this);
    body->setMaximumWidth(520);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    auto* account = new QLabel(QStringLiteral("当前账号: ") + employeeName, body);
    account->setObjectName(QStringLiteral("pw_account"));
    account->setTextFormat(Qt::PlainText);
    Theme::setRole(account, "section");
    col->addWidget(account);
    m_old
        = passwordField(QStringLiteral("pw_old"), QStringLiteral("旧密码"), HomeIcons::Kind::LockOpen, body);
    m_new = passwordField(QStringLiteral("pw_new"), QStringLiteral("新密码（至少6位，不能纯数字）"),
        HomeIcons::Kind::Lock, body);
    m_confirm = passwordField(
        QStringLiteral("pw_confirm"), QStringLiteral("确认新密码"), HomeIcons::Kind::Lock, body);
    col->addWidget(m_old);
    col->addWidget(m_new);
    col->addWidget(m_confirm);
    m_submit = new QPushButton(QStringLiteral("确认修改"), body);
    m_submit->setObjectName(QStringLiteral("pw_submit"));
    m_submit->setMinimumHeight(48);
    m_submit->setCursor(Qt::PointingHandCursor);
    Theme::setRole(m_submit, "bigAction");
    // The spinner sits in a layout inside the button, centred where the text was; setBusy()
    // empties the text so the two do not overlap.
    auto* inner = new QHBoxLayout(m_submit);
    inner->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(m_submit, Qt::white);
    m_spinner->hide();
    inner->addWidget(m_spinner, 0, Qt::AlignCenter);
    col->addWidget(m_submit);
    col->addStretch(1);
    // The stretches share the width 1 : 4 : 1 until the body reaches its maximum. In 600 pixels it
    // gets about 400; in 900 its share would be 600, so it stops at 520 and the sides take the
    // rest.
    auto* center = new QHBoxLayout;
    center->addStretch(1);
    center->addWidget(body, 4);
    center->addStretch(1);
    root->addLayout(center, 1);

    connect(m_submit, &QPushButton::clicked, this, [this] {
        runGuarded(
            m_submit, [this] { return submit(); }, QStringLiteral("修改密码"));
    });
}

void ChangePasswordPage::setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setText(busy ? QString() : QStringLiteral("确认修改"));
    m_spinner->setVisible(busy);
    // The animation runs only while the spinner is visible.
    m_spinner->setRunning(busy);
}

QCoro::Task<void> ChangePasswordPage::submit()
{
    // Spaces at both ends are cut before the checks, and the cut text is also what is sent. "
    // abc12 " therefore has five characters and is refused as too short.
    const QString oldPassword = m_old->text().trimmed();
    const QString newPassword = m_new->text().trimmed();
    const QString confirm = m_confirm->text().trimmed();
    QString refusal;
    // The first rule that fails gives the single message, so the order matters: "123456" with a
    // different confirmation is refused for being all digits, not for the mismatch. An empty new
    // password is caught by the length rule.
    if (oldPassword.isEmpty())
        refusal = QStringLiteral("请输入旧密码");
    else if (newPassword.size() < 6)
        refusal = QStringLiteral("新密码至少6位");
    else if (newPassword == oldPassword)
        refusal = QStringLiteral("新密码不能与旧密码相同");
    else if (digitsOnly(newPassword))
        refusal = QStringLiteral("密码不能为纯数字，请加字母");
    else if (confirm != newPassword)
        refusal = QStringLiteral("两次输入的新密码不一致");
    if (!refusal.isEmpty()) {
        plainNotice(refusal);
        emit submitEnded();
        co_return;
    }
    // The old password is a password typed at this station: the login lock holds for it too.
    const QString locked = LoginPage::checkLock(Clock::nowMs());
    // The returned text is both the answer and the message: empty means not locked.
    if (!locked.isEmpty()) {
        Notices::error(locked);
        emit submitEnded();
        co_return;
    }
    QPointer<ChangePasswordPage> self(this);
    // Set only after the local checks, so those early returns have no busy state to undo.
    setBusy(true);
    try {
        const ApiClient::Envelope answer
            = co_await ApiClient::changePassword(m_employeeId, oldPassword, newPassword);
        // With the page gone there is no one to tell: no notice is shown and submitEnded is not
        // emitted.
        if (!self)
            co_return;
        if (ApiClient::isSuccess(answer)) {
            // The button is restored and the signal sent before popPage(), which may be the end of
            // this page; after it the coroutine returns without touching a member.
            setBusy(false);
            Notices::success(QStringLiteral("密码修改成功"));
            emit submitEnded();
            if (Navigator* nav = Navigator::of(this))
                nav->popPage(this);
            co_return;
        }
        // The exact wording decides the branch: only this one message goes through refusalText().
        // Any other is shown as received, and an empty one is replaced by a general text.
        const QString message = answer.value(QStringLiteral("message")).toString();
        if (message == QStringLiteral("旧密码错误"))
            Notices::error(LoginPage::refusalText(message)); // counts as a failed login
        else
            Notices::error(message.isEmpty() ? QStringLiteral("修改失败") : message);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::error(QStringLiteral("错误: ") + QString::fromUtf8(e.what()));
    }
    // Reached after a refused change and after an exception alike; the success path has already
    // done both steps itself.
    setBusy(false);
    emit submitEnded();
}
