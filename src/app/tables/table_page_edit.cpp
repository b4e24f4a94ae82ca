// The table screen's editing: the options sheet of a table, the table dialog (add and edit),
// deleting tables, the area manager, the area dialog and deleting areas.
#include "app/shell/theme.h"
#include "app/tables/table_page.h"

#include "app/shell/floating_notices.h"
#include "app/tables/table_dialogs.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/elided_label.h"
#include "core/client/api_client.h"
#include "core/utils/app_error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace
{
// Duration in milliseconds, so 4 seconds, passed to the success, warning and failure notices
// below.
constexpr int kNoticeMs = 4000;
// Fill for the save and add buttons of the table and area forms. The two delete confirmations pass
// Theme::kError instead.
const QColor kRed = Theme::kPrimary;

// Turns a result of 0 into an exception, so a call that changed nothing leaves the try block
// before the dialog closes or a success notice appears. Any other value passes through unchanged.
qint64 required(qint64 result)
{
    if (result == 0)
        throw AppError(QStringLiteral("操作未生效"));
    return result;
}

// Pairs of stored value and shown label, in the order the type field lists them. The list is built
// on the first call and returned by reference, so callers share one copy.
const QList<std::pair<QString, QString>>& tableTypes()
{
    static const QList<std::pair<QString, QString>> types { { QStringLiteral("round"),
                                                                QStringLiteral("圆桌") },
        { QStringLiteral("square"), QStringLiteral("方桌") },
        { QStringLiteral("rect"), QStringLiteral("长桌") } };
    return types;
}

// A choice field that may hold a value outside its entries: it then shows no entry and keeps
// the value until the user picks one.
struct Choice {
    QVariant value;
    bool present = true; // the loaded record carried the key
    // Set by bindChoice once an entry is picked after binding, and not cleared again, even if the
    // user goes back to the first value. The save handler then writes the key although the loaded
    // record lacked it.
    bool touched = false;
};

// Selects the entry whose data matches the choice, then keeps the choice in step with the user's
// picks. Call it after the box has its entries, because the search runs once over those present. A
// value without a matching entry gives index -1, and the choice keeps that value.
void bindChoice(QComboBox* box, const std::shared_ptr<Choice>& choice)
{
    int index = -1;
    for (int i = 0; i < box->count(); ++i) {
        const QVariant data = box->itemData(i);
        // Null matches null only, so "no area" finds the entry without data and is not compared as
        // an empty string.
        const bool bothNull = data.isNull() && choice->value.isNull();
        // Comparing as text ignores the stored number type: an area id of 7 matches whether either
        // side holds it as int or qint64, since both read "7".
        if (bothNull
            || (!data.isNull() && !choice->value.isNull() && data.toString() == choice->value.toString())) {
            index = i;
            break;
        }
    }
    box->setCurrentIndex(index);
    // Connected after the initial selection, which therefore does not count as a pick by the user.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box, choice](int i) {
        // Clearing the selection is not a choice: value and touched stay as they were.
        // showTableDialog relies on this when it resets a box to -1 after binding.
        if (i < 0)
            return;
        choice->touched = true;
        choice->value = box->itemData(i);
    });
}

// Plain text format keeps markup-like characters in the text from being rendered as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

// Offers edit, delete and cancel for one table. There is no permission check here; showTableDialog
// and deleteTable each make their own before doing anything.
void TablePage::showTableOptions(const Record& table)
{
    auto* sheet = new BottomSheet(this, TableRules::nameOf(table) + QStringLiteral(" 选项"));
    sheet->setObjectName(QStringLiteral("table_options"));
    auto entry = [sheet](const QString& name, const QString& text, const char* tone) {
        auto* b = new QPushButton(text, sheet);
        b->setObjectName(name);
        b->setMinimumHeight(44);
        b->setProperty("tone", QString::fromLatin1(tone));
        Theme::setRole(b, "optionEntry");
        sheet->body()->addWidget(b);
        return b;
    };
    QPointer<TablePage> self(this);
    // The table is captured by value because the reference parameter is only good during this
    // call, while the click comes later. The sheet closes before the dialog opens, so the two are
    // not stacked.
    connect(entry(QStringLiteral("option_edit"), QStringLiteral("✎ 编辑桌台"), "info"), &QPushButton::clicked,
        sheet, [self, sheet, table] {
            sheet->close();
            if (self)
                self->showTableDialog(table);
        });
    connect(entry(QStringLiteral("option_delete"), QStringLiteral("🗑 删除桌台"), "error"),
        &QPushButton::clicked, sheet, [self, sheet, table] {
            sheet->close();
            if (self)
                self->deleteTable(table);
        });
    connect(entry(QStringLiteral("option_cancel"), QStringLiteral("取消"), "secondary"),
        &QPushButton::clicked, sheet, &QWidget::close);
    sheet->popup();
}

// Without a value the dialog adds a table, with one it edits that table. It only collects input:
// the save handler builds the record and hands it to saveTable, which sends it and closes the
// dialog on success. open() returns at once, so whatever the handlers need must be captured by
// value or belong to the dialog.
void TablePage::showTableDialog(std::optional<Record> table)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        return;
    const bool editing = table.has_value();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("table_dialog"));
    // The dialog deletes itself once closed, which can happen while a save is still waiting for
    // its answer. That is why saveTable receives a QPointer and tests it before each use.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(editing ? QStringLiteral("编辑桌台") : QStringLiteral("添加桌台"));
    // As wide as the other form dialogs: the fields show a whole area name.
    dialog->setMinimumWidth(380);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(editing ? TableRules::nameOf(*table) : QString(), dialog);
    name->setObjectName(QStringLiteral("table_name_input"));
    auto* capacity = new QLineEdit(
        editing ? QString::number(TableRules::capacityOf(*table)) : QStringLiteral("4"), dialog);
    capacity->setObjectName(QStringLiteral("table_capacity_input"));
    // This is a hint for on-screen keyboards and does not stop other characters from being typed,
    // so the text is still parsed on save.
    capacity->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* area = new QComboBox(dialog);
    area->setObjectName(QStringLiteral("table_area_input"));
    // The entry without data stands for "no area"; bindChoice selects it when the choice is null.
    area->addItem(QStringLiteral("未分配"), QVariant());
    for (const Record& a : m_areas) {
        area->addItem(TableRules::nameOf(a), TableRules::idOf(a));
        area->setItemData(area->count() - 1, TableRules::nameOf(a), Qt::ToolTipRole);
    }
    // A long area name never widens the dialog: the field cuts it, the entry shows it on hover.
    area->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    area->setMinimumContentsLength(12);
    auto* type = new QComboBox(dialog);
    type->setObjectName(QStringLiteral("table_type_input"));
    for (const auto& [value, label] : tableTypes())
        type->addItem(label, value);
    form->addRow(QStringLiteral("桌台名称"), name);
    form->addRow(QStringLiteral("容纳人数"), capacity);
    form->addRow(QStringLiteral("所属区域"), area);
    form->addRow(QStringLiteral("桌型"), type);
    col->addLayout(form);

    // Shared pointers, because the choices must outlive this function: the box's change handler
    // writes them and the save handler reads them later.
    auto areaChoice = std::make_shared<Choice>();
    auto typeChoice = std::make_shared<Choice>();
    if (editing) {
        // A reduced entry without these keys (an older main station) leaves them out of the
        // edit unless the user picks a value.
        areaChoice->present = table->contains(QStringLiteral("area_id"));
        areaChoice->value = table->value(QStringLiteral("area_id"));
        typeChoice->present = table->contains(QStringLiteral("table_type"));
        const QVariant t = table->value(QStringLiteral("table_type"));
        // A null type is shown as "round", and saving the edit then writes "round", since the key
        // was present in the record.
        typeChoice->value = t.isNull() ? QVariant(QStringLiteral("round")) : t;
    } else {
        // A new table starts in the area currently selected on the page, or unassigned when none
        // is selected.
        areaChoice->value = m_selectedAreaId ? QVariant(*m_selectedAreaId) : QVariant();
        typeChoice->value = QStringLiteral("round");
    }
    bindChoice(area, areaChoice);
    bindChoice(type, typeChoice);
    // With the key missing, the null value has just selected the "no area" entry, which would
    // claim something the record did not say. Showing no entry avoids that, and picking "no area"
    // now counts as a change from -1 to 0. The type box below is reset for the same reason, as its
    // fallback had selected "round".
    if (editing && !areaChoice->present)
        area->setCurrentIndex(-1);
    if (editing && !typeChoice->present)
        type->setCurrentIndex(-1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("table_dialog_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* save = new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), dialog);
    save->setObjectName(QStringLiteral("table_dialog_save"));
    TableDialogs::styleFilled(save, kRed);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    // Both pointers turn null when their object is destroyed, so the handler and the coroutine it
    // starts can tell whether page and dialog still exist.
    QPointer<TablePage> self(this);
    QPointer<QDialog> guard(dialog);
    connect(save, &QPushButton::clicked, dialog, [=] {
        const QString trimmed = name->text().trimmed();
        // A name of nothing but spaces is treated as empty: nothing is sent and the dialog stays
        // open.
        if (trimmed.isEmpty() || !self)
            return;
        // Text that does not parse as a whole number gives 4, the same capacity the add form
        // starts with.
        const int cap = TableRules::parseWholeNumber(capacity->text()).value_or(4);
        // Replaces an empty variant by an explicit nullptr value, so "no area" is written as a
        // null under its key rather than as a variant without a type.
        const auto nullable = [](const QVariant& v) { return v.isNull() ? QVariant::fromValue(nullptr) : v; };
        Record record;
        record.insert(QStringLiteral("name"), trimmed);
        record.insert(QStringLiteral("capacity"), cap);
        // An addition always writes both keys. An edit writes a key if the record had it or the
        // user picked a value; for example, a record loaded without area_id and left alone is sent
        // without area_id.
        if (!editing || areaChoice->present || areaChoice->touched)
            record.insert(QStringLiteral("area_id"), nullable(areaChoice->value));
        if (!editing || typeChoice->present || typeChoice->touched)
            record.insert(QStringLiteral("table_type"), nullable(typeChoice->value));
        // Status and sort order are set on creation only, so an edit does not reset them. With 12
        // tables loaded, the new one gets sort order 12.
        if (!editing) {
            record.insert(QStringLiteral("status"), TableRules::kFree);
            record.insert(QStringLiteral("sort_order"), qint64(self->m_tables.size()));
        }
        // Blocks a second click while the request runs. saveTable enables the button again when
        // the dialog has to stay open.
        save->setEnabled(false);
        // The nested "fields" key is what tells saveTable that this is an edit, and it keeps the
        // id apart from the values to write.
        self->saveTable(guard,
            editing ? std::optional<Record>(Record {
                { QStringLiteral("id"), TableRules::idOf(*table) }, { QStringLiteral("fields"), record } })
                    : std::optional<Record>(record));
    });
    dialog->open();
}

// `table`: for an edit {id, fields}, for an addition the new record.
QCoro::Task<void> TablePage::saveTable(QPointer<QDialog> dialog, std::optional<Record> table)
{
    // The page can be destroyed during any co_await. After each one, test self before touching
    // members or calling loadData; the parameters and locals live in the coroutine frame and
    // remain usable.
    QPointer<TablePage> self(this);
    const bool editing = table->contains(QStringLiteral("fields"));
    // Finds the button by its object name, which must stay the same as the one set in
    // showTableDialog. Does nothing if the dialog has gone.
    auto enableSave = [dialog] {
        if (dialog)
            if (auto* b = dialog->findChild<QPushButton*>(QStringLiteral("table_dialog_save")))
                b->setEnabled(true);
    };
    // Checked again because time has passed since the dialog opened. The button was disabled by
    // the click, so it must be enabled before leaving.
    if (!checkPermission(QStringLiteral("table_manage"))) {
        enableSave();
        co_return;
    }
    try {
        if (editing)
            required(co_await ApiClient::updateTableFull(table->value(QStringLiteral("id")).toLongLong(),
                table->value(QStringLiteral("fields")).toMap()));
        else
            required(co_await ApiClient::addTable(*table));
        // Closes only after the write has succeeded, so a failed request leaves the user's input
        // in place. This comes before the page test because it depends on the dialog alone.
        if (dialog)
            dialog->accept();
        if (!self)
            co_return;
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(editing ? QStringLiteral("修改成功") : QStringLiteral("添加成功"), kNoticeMs);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::failure(editing ? QStringLiteral("修改") : QStringLiteral("添加"), errorText(e), kNoticeMs);
        // Lets the user correct the input and try again if the dialog is still open.
        enableSave();
    }
}

// Takes the record by value because the coroutine goes on after the caller has returned. The order
// is permission, table status, confirmation, request, reload, notice; a stop at one step skips the
// rest.
QCoro::Task<void> TablePage::deleteTable(Record table)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    // A table in use is refused before the question is asked, so the user does not confirm
    // something that cannot go ahead.
    if (TableRules::statusOf(table) == TableRules::kDining) {
        Notices::warning(QStringLiteral("用餐中的桌台不能删除"), kNoticeMs);
        co_return;
    }
    QPointer<TablePage> self(this);
    QDialog* dialog
        = TableDialogs::confirm(this, QStringLiteral("delete_confirm"), QStringLiteral("确认删除"),
            QStringLiteral("确定要删除\"") + TableRules::nameOf(table) + QStringLiteral("\"吗？"),
            QStringLiteral("删除"), Theme::kError);
    dialog->open();
    // Suspends until the dialog finishes while the event loop keeps running. Cancelling and Escape
    // also emit finished, with a code other than Accepted.
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    if (!self || answer != QDialog::Accepted)
        co_return;
    // Taken after the confirmation, so a cancelled question does not mark the table. The local
    // lives until the coroutine ends and so spans both the delete request and the reload.
    auto busy = markBusy(TableRules::idOf(table));
    try {
        required(co_await ApiClient::delTable(TableRules::idOf(table)));
        if (!self)
            co_return;
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(QStringLiteral("删除成功"), kNoticeMs);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("删除"), errorText(e), kNoticeMs);
    }
}

// Lists the areas as they are now, one card each, with actions to add, edit and delete. The cards
// are not updated in place: saveArea and deleteArea close this sheet after a successful write, and
// the next opening builds it afresh.
void TablePage::showAreaManager()
{
    if (!checkPermission(QStringLiteral("table_manage")))
        return;
    QVBoxLayout* body = nullptr;
    QDialog* sheet = TableDialogs::stackableSheet(
        this, QStringLiteral("area_manager"), QStringLiteral("区域管理"), &body);
    // Remembered so that the area dialog and the delete confirmation can use the sheet as parent,
    // and so that a successful write can close it.
    m_areaManager = sheet;
    auto* add = new QPushButton(QStringLiteral("＋ 添加区域"), sheet);
    add->setObjectName(QStringLiteral("area_add"));
    TableDialogs::styleFilled(add, kRed);
    body->addWidget(add, 0, Qt::AlignRight);
    auto* divider = new QFrame(sheet);
    divider->setFrameShape(QFrame::HLine);
    Theme::setRole(divider, "lineSoft");
    body->addWidget(divider);
    // Created without a parent because setWidget hands it to the scroll area. Its layout is
    // installed before that call, as QScrollArea requires; the cards may follow later.
    auto* list = new QWidget;
    auto* listCol = new QVBoxLayout(list);
    listCol->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    body->addWidget(scroll, 1);
    QPointer<TablePage> self(this);
    connect(add, &QPushButton::clicked, sheet, [self] {
        if (self)
            self->showAreaDialog(std::nullopt);
    });
    for (const Record& a : m_areas) {
        const qint64 id = TableRules::idOf(a);
        // The id makes the object names of each card unique: area 7 has area_card_7, area_edit_7
        // and area_delete_7.
        const QString key = QString::number(id);
        auto* card = new QFrame(list);
        card->setObjectName(QStringLiteral("area_card_") + key);
        Theme::setRole(card, "outlined");
        auto* row = new QHBoxLayout(card);
        const bool privateRoom = a.value(QStringLiteral("is_private")).toLongLong() == 1;
        auto* icon = new QLabel(privateRoom ? QStringLiteral("🚪") : QStringLiteral("↗"), card);
        Theme::setRole(icon, "glyph");
        Theme::setTone(icon, Theme::Tone::Accent);
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        // The area's name may be far longer than the sheet: cut, whole on hover.
        auto* title = new ElidedLabel(TableRules::nameOf(a), card);
        title->setObjectName(QStringLiteral("area_name_") + key);
        Theme::setRole(title, "body");
        const QVariant sort = a.value(QStringLiteral("sort_order"));
        // The count comes from the tables already loaded, without a request. An area with 3 tables
        // and no sort order reads "桌台: 3 | 排序: 0".
        QString subtitle = QStringLiteral("桌台: %1 | 排序: %2")
                               .arg(TableRules::countInArea(m_tables, id))
                               .arg(sort.isNull() ? 0 : sort.toLongLong());
        if (privateRoom)
            subtitle += QStringLiteral(" | 包厢");
        auto* sub = plainLabel(subtitle, card);
        sub->setObjectName(QStringLiteral("area_subtitle_") + key);
        Theme::setRole(sub, "entryHint");
        texts->addWidget(title);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        auto* edit = new QPushButton(QStringLiteral("编辑"), card);
        edit->setObjectName(QStringLiteral("area_edit_") + key);
        edit->setProperty("tone", QStringLiteral("info"));
        Theme::setRole(edit, "textAction");
        auto* del = new QPushButton(QStringLiteral("删除"), card);
        del->setObjectName(QStringLiteral("area_delete_") + key);
        del->setProperty("tone", QStringLiteral("error"));
        Theme::setRole(del, "textAction");
        row->addWidget(edit);
        row->addWidget(del);
        // The handlers copy the record, so they stay valid when m_areas is reloaded. With the
        // sheet as context, the connections end when it is destroyed.
        connect(edit, &QPushButton::clicked, sheet, [self, a] {
            if (self)
                self->showAreaDialog(a);
        });
        connect(del, &QPushButton::clicked, sheet, [self, a] {
            if (self)
                self->deleteArea(a);
        });
        listCol->addWidget(card);
    }
    // The stretch takes the spare height, so a few cards stay together at the top.
    listCol->addStretch();
    sheet->open();
}

// Adds an area when called without a value, otherwise edits the given one. As with tables, the
// dialog only gathers input; saveArea writes it, closes the dialog and the manager, and reloads
// the page.
void TablePage::showAreaDialog(std::optional<Record> area)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        return;
    const bool editing = area.has_value();
    // Opened over the area manager while that exists, otherwise over the page. The cast gives both
    // branches the same pointer type.
    QWidget* parent = m_areaManager ? m_areaManager.data() : static_cast<QWidget*>(this);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("area_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(editing ? QStringLiteral("编辑区域") : QStringLiteral("添加区域"));
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(editing ? TableRules::nameOf(*area) : QString(), dialog);
    name->setObjectName(QStringLiteral("area_name_input"));
    // A missing or null sort order, like a new area, starts at 0, which is also what the manager's
    // card shows for it.
    const QVariant sortValue = editing ? area->value(QStringLiteral("sort_order")) : QVariant();
    auto* sort = new QLineEdit(
        sortValue.isNull() ? QStringLiteral("0") : QString::number(sortValue.toLongLong()), dialog);
    sort->setObjectName(QStringLiteral("area_sort_input"));
    sort->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* privateBox = new QCheckBox(QStringLiteral("是否包厢"), dialog);
    privateBox->setObjectName(QStringLiteral("area_private_input"));
    privateBox->setChecked(editing && area->value(QStringLiteral("is_private")).toLongLong() == 1);
    form->addRow(QStringLiteral("区域名称"), name);
    form->addRow(QStringLiteral("排序号"), sort);
    form->addRow(QString(), privateBox);
    col->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("area_dialog_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* save = new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), dialog);
    save->setObjectName(QStringLiteral("area_dialog_save"));
    TableDialogs::styleFilled(save, kRed);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<TablePage> self(this);
    QPointer<QDialog> guard(dialog);
    connect(save, &QPushButton::clicked, dialog, [=] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty() || !self)
            return;
        Record record;
        record.insert(QStringLiteral("name"), trimmed);
        // Text that does not parse as a whole number is saved as 0.
        record.insert(QStringLiteral("sort_order"), TableRules::parseWholeNumber(sort->text()).value_or(0));
        record.insert(QStringLiteral("is_private"), privateBox->isChecked() ? 1 : 0);
        // The id travels inside the record under a private key. Its presence marks an edit, and
        // saveArea takes it out before sending.
        if (editing)
            record.insert(QStringLiteral("__id"), TableRules::idOf(*area));
        save->setEnabled(false);
        self->saveArea(guard, record);
    });
    dialog->open();
}

// `area`: the record to write; an edit carries the area's id under "__id".
QCoro::Task<void> TablePage::saveArea(QPointer<QDialog> dialog, std::optional<Record> area)
{
    QPointer<TablePage> self(this);
    // Works on a copy because the helper key is removed below.
    Record record = *area;
    // Must be read before take() removes the key, or an edit would be sent as an addition.
    const bool editing = record.contains(QStringLiteral("__id"));
    // Keeps "__id" out of the data sent. For an addition take() yields an empty value and id
    // becomes 0, which is then not used.
    const qint64 id = record.take(QStringLiteral("__id")).toLongLong();
    auto enableSave = [dialog] {
        if (dialog)
            if (auto* b = dialog->findChild<QPushButton*>(QStringLiteral("area_dialog_save")))
                b->setEnabled(true);
    };
    if (!checkPermission(QStringLiteral("table_manage"))) {
        enableSave();
        co_return;
    }
    try {
        if (editing)
            required(co_await ApiClient::updateTableArea(id, record));
        else
            required(co_await ApiClient::addTableArea(record));
        if (dialog)
            dialog->accept();
        if (!self)
            co_return;
        // The manager's cards show the state before this write, so it is closed rather than left
        // open with old entries. The area dialog, its child, has been accepted just before.
        if (m_areaManager)
            m_areaManager->close();
        co_await loadData();
        if (!self)
            co_return;
        Notices::success(editing ? QStringLiteral("修改成功") : QStringLiteral("添加成功"), kNoticeMs);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("操作"), errorText(e), kNoticeMs);
        enableSave();
    }
}

// Deletes an area that has no tables. Like deleteTable it takes the record by value, asks first
// and reloads afterwards; it also closes the manager, whose cards would still list the deleted
// area.
QCoro::Task<void> TablePage::deleteArea(Record area)
{
    if (!checkPermission(QStringLiteral("table_manage")))
        co_return;
    const qint64 id = TableRules::idOf(area);
    // Counted over the loaded tables. With 3 tables in the area the user is told to move those 3
    // first, and no confirmation appears.
    const int count = TableRules::countInArea(m_tables, id);
    if (count > 0) {
        Notices::warning(QStringLiteral("该区域下有 %1 张桌台，请先移除").arg(count), kNoticeMs);
        co_return;
    }
    QPointer<TablePage> self(this);
    // The question belongs to the manager while that exists, so it appears above it and not behind
    // it.
    QWidget* parent = m_areaManager ? m_areaManager.data() : static_cast<QWidget*>(this);
    QDialog* dialog
        = TableDialogs::confirm(parent, QStringLiteral("area_delete_confirm"), QStringLiteral("确认删除"),
            QStringLiteral("确定要删除区域\"") + TableRules::nameOf(area) + QStringLiteral("\"吗？"),
            QStringLiteral("删除"), Theme::kError);
    dialog->open();
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    if (!self || answer != QDialog::Accepted)
        co_return;
    try {
        required(co_await ApiClient::deleteTableArea(id));
        if (!self)
            co_return;
        // Tested anew because the manager may have been closed and destroyed while the request was
        // running.
        if (m_areaManager)
            m_areaManager->close();
        co_await loadData();
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("删除"), errorText(e), kNoticeMs);
    }
}
