/*
 * Shows the login form, signs staff in and hands the window on to the home page or the first-run
 * wizard. The constructor builds the form and queues loadEmployees, which may pass a stored
 * session straight on, may queue the wizard, and otherwise finds the accounts whose initial
 * password the chips and hints offer. handleLogin runs from the form check through the station
 * lock to the login call, then stores the session and opens home, or counts the failure. Session
 * and lock live in Prefs, so their static helpers need no page. Coroutines that use the page after
 * an await test a QPointer to it first.
 */
#include "app/shell/login_page.h"
#include "app/shell/admin_check.h"

#include "app/shell/file_open_state.h"
#include "app/shell/first_run_wizard.h"
#include "app/shell/floating_notices.h"
#include "app/shell/home_route.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/field_error.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/data/password_hash.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QDebug>
#include <QDialog>
#include <QEasingCurve>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qcoro/qcorosignal.h>

#include <vector>

namespace
{
// Seeded accounts are recognised by name, not by role: an account renamed away from these four
// gets no hint and no filled password.
const QString kAdminAccount = QStringLiteral("管理员");
const QStringList kStaffAccounts { QStringLiteral("收银员"), QStringLiteral("服务员"),
    QStringLiteral("后厨") };

// The seeded accounts among `employees` that still hold their initial password. The stored
// forms are checked on the hashing workers, all started before the first is awaited.
QCoro::Task<QStringList> initialPasswordHolders(RecordList employees)
{
    // Both initial passwords are read once, before the loop, and `employees` is taken by value so
    // that the coroutine keeps its own list while it is suspended.
    const QString adminPw = DBHelper::seedAdminPassword();
    const QString staffPw = DBHelper::seedStaffPassword();
    QStringList names;
    std::vector<QCoro::Task<PasswordHash::Check>> checks;
    for (const Record& e : employees) {
        const QString name = e.value(QStringLiteral("name")).toString();
        const QString initial = name == kAdminAccount ? adminPw
            : kStaffAccounts.contains(name)           ? staffPw
                                                      : QString();
        // Two cases are left out here: a name outside the seeded four, whose `initial` is empty,
        // and a record that carries no stored password to compare with.
        const QString stored = e.value(QStringLiteral("password")).toString();
        if (initial.isEmpty() || stored.isEmpty())
            continue;
        // Both lists grow only after the skip above, so index i means the same account in `names`
        // and in `checks`. An append to one alone would pair results with the wrong names.
        names << name;
        checks.push_back(PasswordHash::verifyLater(initial, stored));
    }
    QStringList holders;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        // Results are collected in the order the checks were started, whichever ends first, so the
        // returned names keep the order of `employees`.
        const PasswordHash::Check check = co_await checks[i];
        if (check.matches)
            holders << names[qsizetype(i)];
    }
    co_return holders;
}

// A stored integer, or nothing when it is absent or not a number.
std::optional<qint64> storedInt(const QString& key)
{
    // The absent key is told apart from a stored 0, which lets callers choose their own default:
    // the lock code takes 0, while the session check refuses to go on without a value.
    if (!Prefs::contains(key))
        return std::nullopt;
    bool ok = false;
    const qint64 v = Prefs::getString(key).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Gives -1 when the code is absent or is not a number. toLongLong alone would give 0 there, which
// handleLogin reads as success.
qint64 answerCode(const Record& answer)
{
    bool ok = false;
    const qint64 code = answer.value(QStringLiteral("code")).toLongLong(&ok);
    return answer.contains(QStringLiteral("code")) && ok ? code : -1;
}

// The employee record of a successful login answer, or an empty record.
Record answerEmployee(const Record& answer)
{
    // Each level is tested for being a map before it is opened, so an answer with no data, a null
    // or a list ends as an empty record, which handleLogin treats as a refused login.
    const QVariant data = answer.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant emp = data.toMap().value(QStringLiteral("employee"));
    return emp.typeId() == QMetaType::QVariantMap ? emp.toMap() : Record {};
}

// A null or empty message falls back to a general text, so the red notice is not left blank.
QString answerMessage(const Record& answer)
{
    const QVariant m = answer.value(QStringLiteral("message"));
    const QString text = m.isNull() ? QString() : m.toString();
    return text.isEmpty() ? QStringLiteral("登录失败") : text;
}

} // namespace

// buildUi comes first because refreshPasswordHints writes to the widgets it makes. No holders are
// known yet, so the form starts with the neutral placeholder and no hint line. The load waits for
// the event loop: by then the creator can have placed the page in a navigator, which the load
// needs to move on, and connected to employeesLoaded.
LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("login_page"));
    buildUi();
    refreshPasswordHints();
    QTimer::singleShot(0, this, [this] { loadEmployees(); });
    m_headerAnim->start();
}

LoginPage::~LoginPage() = default;

void LoginPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, Theme::kPrimary);
    g.setColorAt(1, Theme::kWine);
    p.fillRect(rect(), g);
}

void LoginPage::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* centerRow = new QHBoxLayout;
    centerRow->addStretch(1);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("login_card"));
    card->setFixedWidth(400);
    card->setProperty(FloatingNoticeHost::kKeepClear, true); // a start's warnings go beside it
    Theme::makeCard(card);
    centerRow->addWidget(card);
    centerRow->addStretch(1);
    outer->addLayout(centerRow);
    outer->addStretch(1);

    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(32, 28, 32, 24);
    col->setSpacing(10);

    // Header: fades in and slides up when the screen opens.
    m_header = new QWidget(card);
    auto* head = new QVBoxLayout(m_header);
    head->setSpacing(4);
    auto* tile = new QLabel(QStringLiteral("☰"), m_header);
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(64, 64);
    Theme::setRole(tile, "appTile");
    auto* title = new QLabel(QStringLiteral("拓岚饭店管理系统"), m_header);
    title->setObjectName(QStringLiteral("login_title"));
    Theme::setRole(title, "appTitle");
    auto* slogan = new QLabel(QStringLiteral("一次买断 · 数据本地 · 断网可用"), m_header);
    slogan->setProperty("secondary", true);
    auto* version = new QLabel(QStringLiteral("v6.2.0"), m_header);
    version->setProperty("secondary", true);
    Theme::setRole(version, "fine");
    for (QLabel* l : { tile, title, slogan, version })
        head->addWidget(l, 0, Qt::AlignHCenter);
    col->addWidget(m_header);

    // The header starts invisible and the animation only gets set up here; the constructor starts
    // it once the whole form exists.
    auto* fade = new QGraphicsOpacityEffect(m_header);
    fade->setOpacity(0.0);
    m_header->setGraphicsEffect(fade);
    m_headerAnim = new QVariantAnimation(this);
    m_headerAnim->setStartValue(0.0);
    m_headerAnim->setEndValue(1.0);
    m_headerAnim->setDuration(800);
    connect(m_headerAnim, &QVariantAnimation::valueChanged, this, [this, fade, head](const QVariant& v) {
        const double t = v.toDouble();
        fade->setOpacity(QEasingCurve(QEasingCurve::InQuad).valueForProgress(t));
        // The slide is a shrinking top margin of at most 30% of the header's height. For a height
        // of 100, t = 0 gives 30, t = 0.5 gives int(0.25 * 30) = 7 with opacity 0.25, and t = 1
        // gives 0 with full opacity.
        const int offset
            = int((1.0 - QEasingCurve(QEasingCurve::OutQuad).valueForProgress(t)) * m_header->height() * 0.3);
        head->setContentsMargins(0, offset, 0, 0);
    });
    // The effect renders the header through a cached picture that can keep a stale place when the
    // card grows (the first-use hint line appears while the header fades in); once shown, draw it
    // directly.
    connect(m_headerAnim, &QVariantAnimation::finished, this, [this, head] {
        head->setContentsMargins(0, 0, 0, 0);
        // Qt deletes the effect when it is replaced, and the valueChanged handler above still
        // holds its pointer, so the animation must not be started again after this.
        m_header->setGraphicsEffect(nullptr);
    });

    // Role chips.
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // A chip's label is also the account name that selectRole types into the user field, so these
    // texts must stay equal to the names in kAdminAccount and kStaffAccounts.
    chips->addWidget(buildRoleChip(QStringLiteral("管理员"), QStringLiteral("admin"), QStringLiteral("★")));
    chips->addWidget(buildRoleChip(QStringLiteral("收银员"), QStringLiteral("cashier"), QStringLiteral("¥")));
    chips->addWidget(buildRoleChip(QStringLiteral("服务员"), QStringLiteral("waiter"), QStringLiteral("☺")));
    chips->addWidget(buildRoleChip(QStringLiteral("后厨"), QStringLiteral("kitchen"), QStringLiteral("♨")));
    col->addSpacing(6);
    col->addLayout(chips);

    auto* userLabel = new QLabel(QStringLiteral("用户名"), card);
    m_user = new QLineEdit(card);
    m_user->setObjectName(QStringLiteral("login_user"));
    m_user->setMaxLength(kMaxFieldLength);
    m_user->setPlaceholderText(QStringLiteral("输入用户名（默认: 管理员）"));
    // The refusal lines keep their room: 登录 stays under the finger that pressed it.
    m_userError = new FieldError(QStringLiteral("login_user_error"), card);
    col->addWidget(userLabel);
    col->addWidget(m_user);
    col->addWidget(m_userError);

    auto* pwLabel = new QLabel(QStringLiteral("密码"), card);
    auto* pwRow = new QHBoxLayout;
    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("login_password"));
    m_password->setMaxLength(kMaxFieldLength);
    m_password->setEchoMode(QLineEdit::Password);
    m_eye = new QToolButton(card);
    m_eye->setObjectName(QStringLiteral("login_eye"));
    m_eye->setText(QStringLiteral("显示"));
    m_eye->setProperty("eye", true);
    m_eye->setToolTip(QStringLiteral("显示/隐藏密码"));
    m_eye->setCheckable(true);
    connect(m_eye, &QToolButton::toggled, this, [this](bool shown) {
        m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        m_eye->setText(shown ? QStringLiteral("隐藏") : QStringLiteral("显示"));
    });
    pwRow->addWidget(m_password, 1);
    pwRow->addWidget(m_eye);
    m_passwordError = new FieldError(QStringLiteral("login_password_error"), card);
    col->addWidget(pwLabel);
    col->addLayout(pwRow);
    col->addWidget(m_passwordError);
    // Enter works even while the login button is disabled; a second press during a running login
    // is stopped by the m_busy test in handleLogin.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { handleLogin(); });

    m_hintLine = new QLabel(card);
    m_hintLine->setObjectName(QStringLiteral("login_hint_line"));
    // The line contains password text, so characters such as < or & must appear as they are and
    // not be read as markup.
    m_hintLine->setTextFormat(Qt::PlainText);
    Theme::setRole(m_hintLine, "hint");
    col->addWidget(m_hintLine);

    m_loginButton = new QPushButton(QStringLiteral("登 录"), card);
    m_loginButton->setObjectName(QStringLiteral("login_button"));
    m_loginButton->setMinimumHeight(44);
    // The spinner sits in a layout inside the button, centred where the caption stands; setBusy
    // empties the caption while it turns, so the two do not overlap.
    auto* spinRow = new QHBoxLayout(m_loginButton);
    spinRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(m_loginButton);
    spinRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_loginButton, &QPushButton::clicked, this, [this] { handleLogin(); });
    col->addSpacing(4);
    col->addWidget(m_loginButton);

    m_wizardLink = new QPushButton(QStringLiteral("首次使用? 前往设置向导"), card);
    m_wizardLink->setObjectName(QStringLiteral("login_wizard_link"));
    m_wizardLink->setProperty("flat", true);
    m_wizardLink->setCursor(Qt::PointingHandCursor);
    connect(m_wizardLink, &QPushButton::clicked, this, [this] { openWizardFromLink(); });
    col->addWidget(m_wizardLink, 0, Qt::AlignHCenter);

    // Tab leads from the name to the password and from there straight to the login button, ahead
    // of the show/hide button that lies between them on screen.
    setTabOrder(m_user, m_password);
    setTabOrder(m_password, m_loginButton);
}

// The key is stored on the chip as a property because selectRole finds the chip to mark by
// comparing it. The layout later moves the chip from this page to the card.
QWidget* LoginPage::buildRoleChip(const QString& label, const QString& roleKey, const QString& icon)
{
    auto* chip = new QPushButton(icon + QStringLiteral(" ") + label, this);
    chip->setObjectName(QStringLiteral("chip_") + roleKey);
    chip->setCheckable(true);
    chip->setProperty("roleKey", roleKey);
    Theme::setRole(chip, "roleChip");
    connect(chip, &QPushButton::clicked, this, [this, roleKey, label] { selectRole(roleKey, label); });
    m_chips << chip;
    return chip;
}

// Answers false for each name until a load has filled the holders, and at a client station, where
// the list stays empty.
bool LoginPage::accountHoldsInitialPassword(const QStringList& names) const
{
    for (const QString& name : names)
        if (m_initialHolders.contains(name))
            return true;
    return false;
}

void LoginPage::selectRole(const QString& roleKey, const QString& label)
{
    m_selectedRole = roleKey;
    // The click has already toggled the chip by itself. Setting each one from its key leaves just
    // the chosen chip down, also when the selected chip is clicked again.
    for (QPushButton* c : m_chips)
        c->setChecked(c->property("roleKey").toString() == roleKey);
    m_user->setText(label);
    // The password is filled only while that account still holds its initial password.
    const bool admin = roleKey == QLatin1String("admin");
    const QString initial = admin ? DBHelper::seedAdminPassword() : DBHelper::seedStaffPassword();
    // In the other case the field is emptied, so a password typed or filled for the previous
    // account does not stay behind under the new name.
    m_password->setText(accountHoldsInitialPassword({ label }) ? initial : QString());
}

// Builds the placeholder and the hint line from the same two flags, so they agree. The staff part
// stays as long as at least one of the three staff accounts holds its initial password; with no
// holder left, the line is hidden and the placeholder is neutral.
void LoginPage::refreshPasswordHints()
{
    const QString adminPw = DBHelper::seedAdminPassword();
    const QString staffPw = DBHelper::seedStaffPassword();
    const bool showAdmin = accountHoldsInitialPassword({ kAdminAccount });
    const bool showStaff = accountHoldsInitialPassword(kStaffAccounts);

    QStringList hint;
    QStringList line;
    if (showAdmin) {
        hint << QStringLiteral("管理员: ") + adminPw;
        line << QStringLiteral("管理员 ") + adminPw;
    }
    if (showStaff) {
        hint << QStringLiteral("其他: ") + staffPw;
        line << QStringLiteral("其他角色 ") + staffPw;
    }
    m_password->setPlaceholderText(
        hint.isEmpty() ? QStringLiteral("请输入密码") : hint.join(QStringLiteral(" / ")));
    m_hintLine->setText(
        line.isEmpty() ? QString() : QStringLiteral("首次使用：") + line.join(QStringLiteral(" / ")));
    m_hintLine->setVisible(!line.isEmpty());
}

// Both fields are judged on each call, so two refusals can show together and a corrected field
// loses its old one. The name is trimmed but the password is not: a name of spaces is refused, a
// password of spaces is passed on.
bool LoginPage::validateForm()
{
    const bool userOk = !m_user->text().trimmed().isEmpty();
    const bool pwOk = !m_password->text().isEmpty();
    m_userError->setError(userOk ? QString() : QStringLiteral("请输入用户名"));
    m_passwordError->setError(pwOk ? QString() : QStringLiteral("请输入密码"));
    return userOk && pwOk;
}

// The button is only the visible half of the guard; m_busy is what handleLogin and
// openWizardFromLink test. The text fields stay editable meanwhile.
void LoginPage::setBusy(bool busy)
{
    m_busy = busy;
    m_loginButton->setEnabled(!busy);
    m_loginButton->setText(busy ? QString() : QStringLiteral("登 录"));
    m_spinner->setRunning(busy);
}

void LoginPage::showError(const QString& message)
{
    // Ending the busy state here lets callers return right after an error without leaving the form
    // locked.
    setBusy(false);
    NoticeHost::show({}, message, NoticeKind::Error, 3000);
}

// `role` is written as given, so callers normalise it first. `nowMs` starts the session's eight
// hours, which loadEmployees measures from login_timestamp.
void LoginPage::storeSession(const Record& employee, const QString& role, qint64 nowMs)
{
    Prefs::setInt(QStringLiteral("current_employee_id"), employee.value(QStringLiteral("id")).toLongLong());
    Prefs::setString(
        QStringLiteral("current_employee_name"), employee.value(QStringLiteral("name")).toString());
    Prefs::setString(QStringLiteral("current_employee_role"), role);
    Prefs::setInt(QStringLiteral("login_timestamp"), nowMs);
}

// The keys are removed, not blanked, so storedInt finds no id or time and loadEmployees cannot
// resume the session. The failure count and the lock stay as they are.
void LoginPage::clearSession()
{
    for (const char* key :
        { "current_employee_id", "current_employee_name", "current_employee_role", "login_timestamp" })
        Prefs::remove(QString::fromLatin1(key));
}

// resetTo takes this page off the stack and schedules its deletion, so callers should do no more
// than finish up afterwards. Outside a navigator nothing happens and the form stays.
void LoginPage::openHome()
{
    if (Navigator* nav = Navigator::of(this))
        nav->resetTo(createHomePage());
}

QCoro::Task<void> LoginPage::loadEmployees()
{
    // The page can be closed during either wait. The pointer then turns null and the coroutine
    // leaves without touching a member or emitting the signal.
    QPointer<LoginPage> self(this);
    try {
        RecordList list = co_await ApiClient::getEmployees();
        if (!self)
            co_return;
        m_employees = list;
        // No wizard and no session over a file that is not open.
        const bool fileOpen = FileOpenState::instance().isOpen();
        if (fileOpen && !Prefs::getBool(QStringLiteral("first_run_done"), false)) {
            // Queued rather than awaited, because navigateToWizard itself ends by calling
            // loadEmployees; this load can finish first. The timer is bound to the page and does
            // not fire once it is gone. If first_run_done is still unset when the wizard closes,
            // that later load queues it again.
            QTimer::singleShot(0, this, [this] { navigateToWizard(); });
        } else if (fileOpen) {
            // The stored session passes on before the initial-password checks below: the form
            // must not be replaced once someone may have started typing into it.
            const auto id = storedInt(QStringLiteral("current_employee_id"));
            const auto ts = storedInt(QStringLiteral("login_timestamp"));
            // Needs an id, a login time and the auto_login setting together. A login 7 h 59 min
            // old (28,740,000 ms) passes; at exactly 8 hours the comparison fails and the form
            // stays.
            if (id && ts && Prefs::getBool(QStringLiteral("auto_login"), false)
                && Clock::nowMs() - *ts < kSessionMs) {
                openHome();
                // Deletion of the page is only scheduled, so it can still emit; this early return
                // would otherwise skip the signal at the end and leave its listeners waiting.
                emit employeesLoaded();
                co_return;
            }
        }
        // Stored forms never travel to a client station, so there nothing is shown or filled.
        QStringList holders;
        if (!ApiClient::isClient())
            holders = co_await initialPasswordHolders(list);
        if (!self)
            co_return;
        m_initialHolders = holders;
        refreshPasswordHints();
    } catch (const std::exception& e) {
        // A failed load is logged and not shown, since handleLogin does not use the list. Holders
        // found by an earlier load are kept, and employeesLoaded still follows below.
        qInfo().noquote() << QStringLiteral("加载员工列表失败: ") + QString::fromUtf8(e.what());
    }
    if (self)
        emit employeesLoaded();
}

QCoro::Task<void> LoginPage::navigateToWizard()
{
    Navigator* nav = Navigator::of(this);
    // The queued start and the link can both arrive here; the flag keeps a second wizard from
    // being pushed over the first.
    if (m_wizardOpen || !nav)
        co_return;
    QPointer<LoginPage> self(this);
    m_wizardOpen = true;
    // Suspends until the wizard has left the stack. A navigator being destroyed also resumes this
    // wait, after deleting its pages, which is why the page is tested before the flag is reset.
    co_await nav->push(new FirstRunWizard);
    if (!self)
        co_return;
    m_wizardOpen = false;
    // A finished wizard leaves the station at this screen, where the new account signs in
    // (as the wizard's last step says). Passing on to the home screen by itself here would
    // replace the form while it is being typed into: the clicks meant for its fields would
    // land on the home screen's tiles and, through them, on the next screens.
    co_await loadEmployees();
}

QCoro::Task<void> LoginPage::openWizardFromLink()
{
    if (m_wizardOpen || m_busy)
        co_return;
    // Tested before the administrator check, so nobody is asked for an account while the file that
    // holds the accounts is closed.
    if (!FileOpenState::instance().isOpen()) {
        showError(FileOpenState::instance().reason());
        co_return;
    }
    QPointer<LoginPage> self(this);
    // Once the station is set up, only an administrator may run the wizard again.
    if (Prefs::getBool(QStringLiteral("first_run_done"), false)) {
        const bool ok = co_await confirmAdministrator();
        if (!self || !ok)
            co_return;
    }
    // navigateToWizard tests m_wizardOpen once more, which matters because the confirmation above
    // may have taken a while.
    co_await navigateToWizard();
}

QCoro::Task<bool> LoginPage::confirmAdministrator()
{
    // The leading :: picks the free function; without it the name would mean this member itself.
    co_return co_await ::confirmAdministrator(this, QStringLiteral("重新运行设置向导需要管理员账号。"),
        QStringLiteral("需要管理员账号才能重新运行设置向导"));
}

QString LoginPage::lockMessage(qint64 minutes)
{
    return QStringLiteral("登录失败次数过多，请%1分钟后再试").arg(minutes);
}

QString LoginPage::checkLock(qint64 nowMs)
{
    const qint64 until = storedInt(QStringLiteral("lockout_until")).value_or(0);
    // Minutes are rounded up, so a locked station is never told 0: 1 ms left gives 60,000 / 60,000
    // = 1, 61,000 ms gives 2, and a full lock of 900,000 ms gives 15.
    if (nowMs < until)
        return lockMessage((until - nowMs + 59'999) / 60'000);
    // The count is cleared along with the expired lock. Left at 5, it would lock the station again
    // at the next single failure.
    if (until > 0) {
        Prefs::setInt(QStringLiteral("failed_login_count"), 0);
        Prefs::setInt(QStringLiteral("lockout_until"), 0);
    }
    return {};
}

// Runs once for each refused attempt. The fifth failure in a row sets the lock to end 900,000 ms
// after `nowMs`; until then lockout_until is left alone.
void LoginPage::recordFailedLogin(qint64 nowMs)
{
    const qint64 count = storedInt(QStringLiteral("failed_login_count")).value_or(0) + 1;
    Prefs::setInt(QStringLiteral("failed_login_count"), count);
    if (count >= kMaxFailures)
        Prefs::setInt(QStringLiteral("lockout_until"), nowMs + kLockMs);
}

// Has a side effect, so call it once per refusal and not merely to get the text. The count is read
// after it was raised: the third failure leaves 5 - 3 = 2 attempts, which are named only if the
// message speaks of a wrong password. At 0 left the lock text replaces the message.
QString LoginPage::refusalText(const QString& message)
{
    recordFailedLogin(Clock::nowMs());
    const qint64 left = kMaxFailures - storedInt(QStringLiteral("failed_login_count")).value_or(0);
    if (left > 0 && message.contains(QStringLiteral("密码错误")))
        return message + QStringLiteral("，还剩") + QString::number(left) + QStringLiteral("次尝试机会");
    if (left > 0)
        return message;
    // The 15 is kLockMs in minutes and has to change with it.
    return lockMessage(15);
}

QCoro::Task<void> LoginPage::handleLogin()
{
    if (m_busy || !validateForm())
        co_return;
    QPointer<LoginPage> self(this);
    setBusy(true);
    // Name and password are copied before the wait, because the fields can be edited while the
    // call runs.
    const QString name = m_user->text().trimmed();
    const QString password = m_password->text();
    // The accounts are in the file that is not open: say that, not that the name is unknown,
    // and count no failure.
    if (!FileOpenState::instance().isOpen()) {
        showError(FileOpenState::instance().reason());
        co_return;
    }
    try {
        // Asked before the login call: a locked station sends no request, and tries made during
        // the lock neither count nor prolong it.
        const QString locked = checkLock(Clock::nowMs());
        if (!locked.isEmpty()) {
            showError(locked);
            co_return;
        }
        const Record answer = co_await ApiClient::authLogin(name, password);
        if (!self)
            co_return;
        const Record employee = answerEmployee(answer);
        if (answerCode(answer) == 0 && !employee.isEmpty()) {
            // A success wipes earlier failures, so only failures in a row lead to the lock.
            Prefs::setInt(QStringLiteral("failed_login_count"), 0);
            Prefs::setInt(QStringLiteral("lockout_until"), 0);
            // An employee without a role gets the least-privileged staff role, never admin.
            const QVariant role = employee.value(QStringLiteral("role"));
            const QString stored
                = role.isNull() || role.toString().isEmpty() ? QStringLiteral("服务员") : role.toString();
            // The session is stored before openHome builds the home page, so it is already in
            // place when that page is created.
            storeSession(employee, RoleHelper::normalizeRole(stored), Clock::nowMs());
            setBusy(false);
            openHome();
            co_return;
        }
        // A "success" without an employee is a failed login, whatever its message says.
        showError(refusalText(answerCode(answer) == 0 ? QStringLiteral("登录失败") : answerMessage(answer)));
    } catch (const std::exception& e) {
        // An exception from the login call is shown without going through refusalText, so a
        // connection that fails does not use up an attempt.
        if (self)
            showError(QStringLiteral("登录失败: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        setBusy(false);
}
