/*
 * Shows the employees as a column of cards and lets the user add, edit, delete or give a new
 * password to one. load() fetches the list into m_employees and rebuild() draws the cards from it;
 * each card's menu carries a copy of its record into the dialogs. A dialog checks its fields, then
 * sends the write through runGuarded; adding and editing reload the list afterwards. Requests are
 * coroutines that can outlive the page or the dialog, so both are held in a QPointer and tested
 * after the wait.
 */
#include "app/people/employee_page.h"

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
#include "core/client/api_client.h"
#include "core/platform/clock.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace people;

namespace
{
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kRole = QStringLiteral("role");
const QString kPhone = QStringLiteral("phone");
const QString kStatus = QStringLiteral("status");

// The record's id when it is a whole number; a record without one cannot be written.
qint64 requireId(const Record& employee)
{
    // The stored type decides, not the look of the value: an id held as the text "7" is refused,
    // while the double 7.0 passes as 7 and 7.5 does not.
    const QVariant v = employee.value(kId);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Below 9e15 a double still holds each whole number exactly (the limit is 2^53, about
        // 9.007e15), so the cast cannot land on a neighbouring id.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return qint64(d);
        break;
    }
    default:
        break;
    }
    // The callers evaluate this inside their coroutine, as an argument of the API call, so the
    // throw comes before a request is made.
    throw AppError(QStringLiteral("员工ID无效"));
}

// Plain pointers to widgets created for the dialog. The struct owns nothing and is copied into the
// click handlers.
struct SecretField {
    QLineEdit* edit = nullptr;
    FieldError* error = nullptr;
};

// A hidden text with its own show/hide toggle, under its title, with its error line.
SecretField addSecretField(QDialog* dialog, QVBoxLayout* form, const QString& title, const QString& name)
{
    form->addWidget(plainLabel(title, dialog));
    auto* row = new QHBoxLayout;
    SecretField f;
    f.edit = new QLineEdit(dialog);
    f.edit->setObjectName(name);
    f.edit->setEchoMode(QLineEdit::Password);
    auto* toggle = new QToolButton(dialog);
    toggle->setObjectName(name + QStringLiteral("_toggle"));
    toggle->setText(QStringLiteral("👁"));
    toggle->setToolTip(QStringLiteral("显示/隐藏"));
    toggle->setCheckable(true);
    // The line edit is the context object, so the connection ends with it. The pointer is captured
    // by itself because f is a local that is gone when the toggle fires.
    QObject::connect(toggle, &QToolButton::toggled, f.edit,
        [edit = f.edit](bool shown) { edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    row->addWidget(f.edit, 1);
    row->addWidget(toggle);
    form->addLayout(row);
    f.error = errorLabel(name + QStringLiteral("_error"), dialog);
    form->addWidget(f.error);
    return f;
}

// Hands on an empty text too, so a line that failed on the last press is updated once its field is
// right. The result is true when there is no error, which lets the callers combine several checks.
bool showError(FieldError* line, const QString& text)
{
    line->setError(text);
    return text.isEmpty();
}

QComboBox* roleChoice(QDialog* dialog, const QString& current)
{
    auto* box = new QComboBox(dialog);
    box->setObjectName(QStringLiteral("employee_role"));
    // The entry shows icon and label, while its data holds the role key that is written to the
    // record: "admin" is stored, 管理员 is shown. Items follow the order of roleKeys(), which is why
    // an index in that list can be used as the index in the box. A role outside the list gives -1,
    // meaning nothing is selected.
    for (const QString& key : EmployeePage::roleKeys()) {
        const auto style = EmployeePage::roleStyle(key);
        box->addItem(style.icon + QLatin1Char(' ') + style.label, key);
    }
    // A stored alias ("kitchen") shows as its role; a stored role outside the table shows no
    // choice and is kept unless one is picked.
    box->setCurrentIndex(EmployeePage::roleKeys().indexOf(RoleHelper::normalizeRole(current)));
    return box;
}
} // namespace

// The roles that can be picked, in the order the role box offers them. A key added here also needs
// a branch in roleStyle, or it gets the generic icon.
const QStringList& EmployeePage::roleKeys()
{
    static const QStringList keys { QStringLiteral("admin"), QStringLiteral("老板"), QStringLiteral("收银员"),
        QStringLiteral("服务员"), QStringLiteral("厨师"), QStringLiteral("传菜员") };
    return keys;
}

EmployeePage::RoleStyle EmployeePage::roleStyle(const QString& stored)
{
    // The seeded accounts store aliases ("cashier", "waiter", "kitchen"): shown by their role.
    const QString role = RoleHelper::normalizeRole(stored);
    if (role == QLatin1String("admin"))
        return { QStringLiteral("管理员"), QStringLiteral("⚙"), Theme::kError };
    if (role == QStringLiteral("老板"))
        return { role, QStringLiteral("💼"), Theme::kPrimary };
    if (role == QStringLiteral("收银员"))
        return { role, QStringLiteral("🧾"), Theme::kPrimary };
    // A record without a role is shown as 服务员; the edit dialog starts from the same default.
    if (role == QStringLiteral("服务员") || role.isEmpty())
        return { QStringLiteral("服务员"), QStringLiteral("🛎"), Theme::kInfo };
    if (role == QStringLiteral("厨师"))
        return { role, QStringLiteral("🍴"), Theme::kSuccess };
    if (role == QStringLiteral("传菜员"))
        return { role, QStringLiteral("🛵"), Theme::kWarningBright };
    // A role outside the table keeps its own text as the label, so the card still tells what is
    // stored.
    return { role, QStringLiteral("👤"), Theme::kInfo };
}

bool EmployeePage::isActive(const Record& employee)
{
    // A record without a status counts as active. With one, "active" is the single text that does;
    // other texts show the employee as disabled.
    const QVariant status = employee.value(kStatus);
    return status.isNull() || status.toString() == QLatin1String("active");
}

QString EmployeePage::passwordError(const QString& password, const QString& emptyText)
{
    // The caller supplies the text for an empty field, since adding and changing a password word
    // it differently. Blanks count towards the length: three are too short, four pass.
    if (password.isEmpty())
        return emptyText;
    if (password.size() < 4)
        return QStringLiteral("密码至少4位");
    return {};
}

QString EmployeePage::confirmError(const QString& password, const QString& confirm)
{
    // Two empty texts match and give no error here, so this check has to go together with
    // passwordError, which catches the empty password.
    return password == confirm ? QString() : QStringLiteral("两次密码不一致");
}

EmployeePage::EmployeePage(QWidget* parent)
    : ListPage(QStringLiteral("employee_page"), parent)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new TopBar(QStringLiteral("员工管理"), true, this);
    bar->setAccentLine(true);
    auto* refresh
        = toolButton(QStringLiteral("employee_refresh"), QStringLiteral("⟳"), QStringLiteral("刷新"), bar);
    // The cast is unchecked: it relies on TopBar laying itself out with a QHBoxLayout.
    static_cast<QHBoxLayout*>(bar->layout())->addWidget(refresh);
    col->addWidget(bar);

    // Has to exist before rebuild() runs at the end of the constructor, as the cards are put into
    // this layout.
    m_cardsLayout = makeCardColumn(QStringLiteral("employee_list"));
    m_empty = emptyState(QStringLiteral("employee_empty"), body());
    m_empty->setText(QStringLiteral("👥\n暂无员工\n点击右下角按钮添加"));
    setEmptyWidget(m_empty);
    col->addWidget(body(), 1);

    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(12, 6, 16, 12);
    addRow->addStretch();
    auto* add = fabButton(QStringLiteral("employee_add"), QStringLiteral("👤＋ 添加员工"), this);
    addRow->addWidget(add);
    col->addLayout(addRow);

    connect(refresh, &QToolButton::clicked, this, &EmployeePage::reload);
    connect(add, &QPushButton::clicked, this, &EmployeePage::showAddDialog);
    // Puts the still empty column in order before the first answer arrives; the cards come with
    // the load.
    rebuild();
    reload();
}

QCoro::Task<void> EmployeePage::load()
{
    // The page can be destroyed while the request is under way. Both paths out of the wait test
    // this pointer before a member is touched.
    QPointer<EmployeePage> self(this);
    bool changed = false;
    try {
        RecordList list = co_await ApiClient::getEmployees(ApiClient::Read::Strict);
        if (!self)
            co_return;
        // The cards show m_employees: a reload that finds the same list keeps them (building
        // 200 cards again held the loop for 150-300 ms).
        changed = list != m_employees;
        // Moved only after the comparison above, which needs both lists intact.
        m_employees = std::move(list);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // A failed load leaves m_employees and changed as they were, so the cards of the last good
        // load stay on screen under the notice.
        Notices::failure(QStringLiteral("加载员工列表"), QString::fromUtf8(e.what()));
    }
    // Reached after a failure as well, and also when the list is unchanged and rebuild() is
    // skipped, so the loading state ends in each case.
    markLoaded(!m_employees.isEmpty());
    if (changed)
        rebuild();
}

// Builds the names from the records rather than from the widgets. The prefix and the id text must
// stay the same as the object name set in buildCard.
QStringList EmployeePage::shownCardNames() const
{
    QStringList out;
    for (const Record& e : m_employees)
        out << QStringLiteral("employee_card_%1").arg(e.value(kId).toString());
    return out;
}

void EmployeePage::rebuild()
{
    // takeAt hands the item over, so it is deleted here, and the loop also removes the stretch at
    // the end, which has no widget. The cards go through deleteLater because one of them may still
    // be in the middle of delivering an event, such as its own menu action.
    while (QLayoutItem* item = m_cardsLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const Record& e : m_employees)
        m_cardsLayout->addWidget(buildCard(e));
    // Takes up the space left below the cards so that a short list stays at the top. It was
    // removed with the old items and has to be added again after the last card.
    m_cardsLayout->addStretch();
    // Before the first load has ended the list is empty merely because nothing has arrived, so the
    // constructor's call must not report it as loaded.
    if (loadedOnce())
        markLoaded(!m_employees.isEmpty());
}

QWidget* EmployeePage::buildCard(const Record& employee)
{
    // The id ends the object names of the card's parts, which keeps them apart between employees.
    const QString id = employee.value(kId).toString();
    const RoleStyle style = roleStyle(employee.value(kRole).toString());
    const bool active = isActive(employee);

    auto* card = new QFrame(m_cardsLayout->parentWidget());
    card->setObjectName(QStringLiteral("employee_card_%1").arg(id));
    Theme::setRole(card, "card");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);

    // The avatar alone loses its colour for a disabled employee; the role tag below keeps the
    // role's colour and a separate badge says 已禁用.
    const QColor c = active ? style.color : Theme::kTextMedium;
    auto* avatar = plainLabel(style.icon, card);
    avatar->setObjectName(QStringLiteral("employee_avatar_%1").arg(id));
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setProperty("iconColor", c.name());
    // The role's colour; grey on grey when the employee is disabled.
    Theme::setRole(avatar, "roleAvatar");
    Theme::setHue(avatar, c, active ? "light" : "off");
    row->addWidget(avatar);

    auto* mid = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    auto* name = new ElidedLabel(employee.value(kName).toString(), card);
    name->setObjectName(QStringLiteral("employee_name_%1").arg(id));
    Theme::setRole(name, "section");
    nameRow->addWidget(name);
    auto* role = plainLabel(style.label, card);
    role->setObjectName(QStringLiteral("employee_role_%1").arg(id));
    role->setProperty("roleColor", style.color.name());
    // The role's colour.
    Theme::setRole(role, "hueTag");
    Theme::setHue(role, style.color, "light");
    nameRow->addWidget(role);
    if (!active) {
        auto* off = plainLabel(QStringLiteral("已禁用"), card);
        off->setObjectName(QStringLiteral("employee_disabled_%1").arg(id));
        Theme::setRole(off, "badge");
        Theme::setTone(off, Theme::Tone::Error);
        nameRow->addWidget(off);
    }
    nameRow->addStretch();
    mid->addLayout(nameRow);
    const QString phoneText = employee.value(kPhone).toString();
    auto* phone = plainLabel(phoneText.isEmpty() ? QStringLiteral("未设置手机号") : phoneText, card);
    phone->setObjectName(QStringLiteral("employee_phone_%1").arg(id));
    Theme::setRole(phone, "muted");
    mid->addWidget(phone);
    row->addLayout(mid, 1);

    auto* menuButton = new QToolButton(card);
    menuButton->setObjectName(QStringLiteral("employee_menu_%1").arg(id));
    menuButton->setText(QStringLiteral("⋮"));
    // The menu opens on the press itself, as the button has no action of its own.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    Theme::setRole(menuButton, "kebab");
    auto* menu = new ActionMenu(menuButton);
    auto* edit = menu->addEntry(QStringLiteral("employee_action_edit_%1").arg(id), QStringLiteral("编辑"),
        PosIcons::icon(PosIcons::Kind::Edit, Theme::kTextStrong));
    auto* password = menu->addEntry(QStringLiteral("employee_action_password_%1").arg(id),
        QStringLiteral("修改密码"), PosIcons::icon(PosIcons::Kind::Lock, Theme::kTextStrong));
    auto* del = menu->addEntry(QStringLiteral("employee_action_delete_%1").arg(id), QStringLiteral("删除"),
        PosIcons::icon(PosIcons::Kind::Delete, Theme::kError), true);
    menuButton->setMenu(menu);
    row->addWidget(menuButton);

    // The three handlers capture the record by value, so a dialog opened from here keeps its data
    // even if a reload replaces m_employees and deletes the card meanwhile.
    connect(edit, &QAction::triggered, this, [this, employee] { showEditDialog(employee); });
    connect(password, &QAction::triggered, this, [this, employee] { showPasswordDialog(employee); });
    connect(del, &QAction::triggered, this, [this, employee] { confirmDelete(employee); });
    return card;
}

void EmployeePage::showAddDialog()
{
    auto* dialog = makeDialog(QStringLiteral("employee_add_dialog"), QStringLiteral("添加员工"), this);
    auto* form = new QVBoxLayout;
    form->addWidget(plainLabel(QStringLiteral("姓名 *"), dialog));
    auto* name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("employee_name"));
    form->addWidget(name);
    auto* nameError = errorLabel(QStringLiteral("employee_name_error"), dialog);
    form->addWidget(nameError);
    form->addWidget(plainLabel(QStringLiteral("角色"), dialog));
    // A new employee starts as 服务员, so the role box has a selection from the start and its data is
    // not empty when the record is built.
    auto* role = roleChoice(dialog, QStringLiteral("服务员"));
    form->addWidget(role);
    form->addWidget(plainLabel(QStringLiteral("手机号"), dialog));
    auto* phone = new QLineEdit(dialog);
    phone->setObjectName(QStringLiteral("employee_phone"));
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    form->addWidget(phone);
    const SecretField password
        = addSecretField(dialog, form, QStringLiteral("密码 *"), QStringLiteral("employee_password"));
    const SecretField confirmField
        = addSecretField(dialog, form, QStringLiteral("确认密码 *"), QStringLiteral("employee_confirm"));
    QPushButton* confirm = nullptr;
    addDialogButtons(
        dialog, form, QStringLiteral("employee_add"), QStringLiteral("确定"), Theme::Kind::Primary, &confirm);
    // The form goes in at index 1, behind the first item that makeDialog has laid out. The
    // unchecked cast needs that layout to be a QVBoxLayout.
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    QPointer<EmployeePage> self(this);
    QPointer<QDialog> dlg(dialog);
    // The dialog is the context object, so the handler cannot run after it is gone and the
    // captured field pointers are valid on each press.
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString nameText = name->text().trimmed();
        const QString typed = password.edit->text(); // as typed: blanks are part of a password
        bool ok = showError(nameError, nameText.isEmpty() ? QStringLiteral("请输入姓名") : QString());
        // &= instead of && makes all three checks run, so one press marks all wrong fields: an
        // empty name, the password "123" and the repeat "12" give three messages together.
        ok &= showError(password.error, passwordError(typed, QStringLiteral("请输入密码")));
        ok &= showError(confirmField.error, confirmError(typed, confirmField.edit->text()));
        if (!ok)
            return;
        // The fields are read into a record before the coroutine starts. After the wait the dialog
        // may be closed and its widgets deleted, so the coroutine uses this copy and not the
        // fields.
        const Record employee { { kName, nameText }, { kRole, role->currentData().toString() },
            { kPhone, phone->text().trimmed() }, { QStringLiteral("password"), typed },
            { kStatus, QStringLiteral("active") },
            { QStringLiteral("created_at"), Clock::toIso(Clock::now()) } };
        // The coroutine reads its captures after the wait, and they live in the lambda object, not
        // in the coroutine frame. runGuarded therefore has to keep the lambda alive until the task
        // has ended.
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                const qint64 id = co_await ApiClient::addEmployee(employee);
                if (!self)
                    co_return;
                // An id of 0 means the employee was not added. The dialog stays open with what was
                // typed, so the user can change it and press again.
                if (id == 0) {
                    Notices::error(kRefusedByMainText);
                    co_return;
                }
                // The user may have closed the dialog during the wait; the success notice and the
                // reload follow either way.
                if (dlg)
                    dlg->close();
                Notices::success(QStringLiteral("员工添加成功"));
                self->reload();
            },
            QStringLiteral("添加"));
    });
    dialog->open();
    name->setFocus();
}

void EmployeePage::showEditDialog(const Record& employee)
{
    auto* dialog = makeDialog(QStringLiteral("employee_edit_dialog"), QStringLiteral("编辑员工"), this);
    auto* form = new QVBoxLayout;
    form->addWidget(plainLabel(QStringLiteral("姓名 *"), dialog));
    auto* name = new QLineEdit(employee.value(kName).toString(), dialog);
    name->setObjectName(QStringLiteral("employee_name"));
    form->addWidget(name);
    auto* nameError = errorLabel(QStringLiteral("employee_name_error"), dialog);
    form->addWidget(nameError);
    form->addWidget(plainLabel(QStringLiteral("角色"), dialog));
    QString storedRole = employee.value(kRole).toString();
    // The default goes into storedRole itself, so saving an employee without a role writes 服务员
    // even if the box was not touched.
    if (storedRole.isEmpty())
        storedRole = QStringLiteral("服务员");
    auto* role = roleChoice(dialog, storedRole);
    form->addWidget(role);
    form->addWidget(plainLabel(QStringLiteral("手机号"), dialog));
    auto* phone = new QLineEdit(employee.value(kPhone).toString(), dialog);
    phone->setObjectName(QStringLiteral("employee_phone"));
    form->addWidget(phone);
    // addDialogButtons fills this in through the pointer; the connection below needs the button.
    QPushButton* confirm = nullptr;
    addDialogButtons(dialog, form, QStringLiteral("employee_edit"), QStringLiteral("保存"),
        Theme::Kind::Primary, &confirm);
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    QPointer<EmployeePage> self(this);
    QPointer<QDialog> dlg(dialog);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString nameText = name->text().trimmed();
        if (!showError(nameError, nameText.isEmpty() ? QStringLiteral("请输入姓名") : QString()))
            return;
        // Only name, role and phone are sent; password and status are not part of this dialog.
        // Stored "kitchen" with its own role still picked sends "kitchen" again, picking 老板 sends
        // 老板, and an empty choice sends the stored role.
        const Record fields { { kName, nameText },
            // The stored text stays when its role is what is picked (an alias is not rewritten).
            { kRole,
                role->currentIndex() < 0
                        || RoleHelper::normalizeRole(storedRole) == role->currentData().toString()
                    ? storedRole
                    : role->currentData().toString() },
            { kPhone, phone->text().trimmed() } };
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                // The result of the call is not looked at: an exception, from requireId or from
                // the request, is what skips the closing and the success notice below, leaving the
                // dialog open.
                co_await ApiClient::updateEmployee(requireId(employee), fields);
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                Notices::success(QStringLiteral("员工信息已更新"));
                self->reload();
            },
            QStringLiteral("更新"));
    });
    dialog->open();
}

void EmployeePage::showPasswordDialog(const Record& employee)
{
    auto* dialog = makeDialog(QStringLiteral("employee_password_dialog"),
        QStringLiteral("修改密码 - ") + employee.value(kName).toString(), this);
    auto* form = new QVBoxLayout;
    // These object names are the same as in the add dialog, so a lookup has to start from the
    // dialog and not from the page.
    const SecretField password
        = addSecretField(dialog, form, QStringLiteral("新密码 *"), QStringLiteral("employee_password"));
    const SecretField confirmField
        = addSecretField(dialog, form, QStringLiteral("确认密码 *"), QStringLiteral("employee_confirm"));
    QPushButton* confirm = nullptr;
    addDialogButtons(dialog, form, QStringLiteral("employee_password"), QStringLiteral("确定"),
        Theme::Kind::Primary, &confirm);
    static_cast<QVBoxLayout*>(dialog->layout())->insertLayout(1, form);

    QPointer<EmployeePage> self(this);
    QPointer<QDialog> dlg(dialog);
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString typed = password.edit->text();
        bool ok = showError(password.error, passwordError(typed, QStringLiteral("请输入新密码")));
        // Runs even if the first check failed, so both lines are brought up to date by the same
        // press.
        ok &= showError(confirmField.error, confirmError(typed, confirmField.edit->text()));
        if (!ok)
            return;
        runGuarded(
            confirm,
            [=]() -> QCoro::Task<void> {
                // The password is the single field sent, exactly as typed and without trimming, as
                // in the add dialog.
                const Record fields { { QStringLiteral("password"), typed } };
                co_await ApiClient::updateEmployee(requireId(employee), fields);
                if (!self)
                    co_return;
                if (dlg)
                    dlg->close();
                // No reload follows, unlike after an edit: the cards show nothing that depends on
                // the password.
                Notices::success(QStringLiteral("密码已更新"));
            },
            QStringLiteral("修改密码"));
    });
    dialog->open();
}

// Supplies the question, the request and the success text to the base class. The call must be
// qualified, because this method's name hides the base's confirmDelete. The request captures the
// record by value, so it does not depend on the card or on m_employees while the question is open.
void EmployeePage::confirmDelete(const Record& employee)
{
    // The id is checked when 删除 is pressed: a record without one is refused there.
    ListPage::confirmDelete(
        QStringLiteral("employee_delete"),
        QStringLiteral("确定要删除员工 \"%1\" 吗？此操作不可撤销。").arg(employee.value(kName).toString()),
        [employee]() -> QCoro::Task<void> { co_await ApiClient::deleteEmployee(requireId(employee)); },
        QStringLiteral("员工已删除"));
}
