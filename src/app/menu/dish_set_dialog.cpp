/*
 * Edits a dish set in a modal dialog and writes it through ApiClient. m_items is the truth for the
 * item rows: the fields write into it as the user types, and rebuildItems() draws the rows anew
 * from it whenever one is added or removed. Confirming builds a record from the fields and
 * m_items, waits for the write, closes the dialog, waits for the reload and then shows the notice.
 * Dialog and parent may both go away during those waits, so confirm() works from copies and
 * guarded pointers.
 */
#include "app/menu/dish_set_dialog.h"
#include "app/shell/theme.h"

#include "app/shell/floating_notices.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/menu/dish_images.h"
#include "core/utils/decimal_input.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// A null value counts as an empty list. Elements that are not objects are skipped, so
// [{"name":"A"}, 3] gives one record.
RecordList decodeSetItems(const QVariant& itemsJson)
{
    const QString text = itemsJson.isNull() ? QStringLiteral("[]") : itemsJson.toString();
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    RecordList out;
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return out;
    for (const QJsonValue& v : doc.array())
        if (v.isObject())
            out << v.toObject().toVariantMap();
    return out;
}

// " 3 " gives 3; "", "2.5" and a number too big for an int give 1. The sign is not checked, so "0"
// stays 0.
int parseQuantity(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 1;
}

// An empty record means adding, any other means editing. The parent matters beyond placement:
// confirm() takes it as the screen to report to, and without one it stops after the write, before
// closing and reloading.
DishSetDialog::DishSetDialog(const Record& set, std::function<QCoro::Task<void>()> reload, QWidget* parent)
    : QDialog(parent)
    , m_set(set)
    , m_edit(!set.isEmpty())
    , m_reload(std::move(reload))
{
    setObjectName(QStringLiteral("set_dialog"));
    setWindowTitle(m_edit ? QStringLiteral("编辑套餐") : QStringLiteral("添加套餐"));
    // Closing destroys the dialog, even while confirm() is still waiting.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(460, 520);
    if (m_edit)
        m_items = decodeSetItems(set.value(QStringLiteral("items_json")));

    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    Theme::setRole(title, "title");
    outer->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* col = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    col->addWidget(new QLabel(QStringLiteral("套餐名称"), content));
    m_name = new QLineEdit(set.value(QStringLiteral("name")).toString(), content);
    m_name->setObjectName(QStringLiteral("set_dialog_name"));
    col->addWidget(m_name);
    col->addWidget(new QLabel(QStringLiteral("套餐价格"), content));
    m_price = new QLineEdit(numberText(set.value(QStringLiteral("price"))), content);
    m_price->setObjectName(QStringLiteral("set_dialog_price"));
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    col->addWidget(m_price);

    auto* itemsHead = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("套餐内容"), content);
    Theme::setRole(label, "strong");
    auto* add = new QPushButton(QStringLiteral("添加项目"), content);
    add->setObjectName(QStringLiteral("set_dialog_add_item"));
    add->setFlat(true);
    connect(add, &QPushButton::clicked, this, [this] {
        // The new row carries a price of 0 although no field shows it; it goes into items_json
        // with the rest.
        m_items << Record { { QStringLiteral("name"), QString() }, { QStringLiteral("quantity"), 1 },
            { QStringLiteral("price"), 0 } };
        rebuildItems();
    });
    itemsHead->addWidget(label);
    itemsHead->addStretch(1);
    itemsHead->addWidget(add);
    col->addLayout(itemsHead);
    m_itemBox = new QWidget(content);
    m_itemLayout = new QVBoxLayout(m_itemBox);
    m_itemLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(m_itemBox);
    col->addStretch(1);
    rebuildItems();

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("set_dialog_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    m_confirm = new QPushButton(m_edit ? QStringLiteral("保存") : QStringLiteral("添加"), this);
    m_confirm->setObjectName(QStringLiteral("set_dialog_confirm"));
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        runGuarded(
            m_confirm, [this] { return confirm(); }, QStringLiteral("操作"));
    });
}

// Must run after each insertion or removal, because the handlers hold their row's index. With
// three rows, removing row 0 turns row 1 into row 0; its old handlers would go on writing to index
// 1, now another item.
void DishSetDialog::rebuildItems()
{
    while (QLayoutItem* item = m_itemLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The click that removes a row comes from a button inside it, so the row may only be
            // deleted later. Until then it is hidden and loses its name.
            w->hide();
            w->setObjectName({});
            w->deleteLater();
        }
        // takeAt() hands over the layout item, but not the widget it held.
        delete item;
    }
    for (int i = 0; i < m_items.size(); ++i) {
        auto* row = new QWidget(m_itemBox);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLineEdit(m_items[i].value(QStringLiteral("name")).toString(), row);
        name->setObjectName(QStringLiteral("set_item_name_%1").arg(i));
        name->setPlaceholderText(QStringLiteral("菜品名"));
        // textEdited fires for typing and not for text set by code. The handler only updates
        // m_items and rebuilds nothing, so the field keeps its focus and cursor.
        connect(name, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { m_items[i].insert(QStringLiteral("name"), t); });
        const auto qty = integerValue(m_items[i].value(QStringLiteral("quantity")));
        // A missing or unreadable quantity is shown as 1; m_items changes only when the field is
        // edited.
        auto* quantity = new QLineEdit(qty ? QString::number(*qty) : QStringLiteral("1"), row);
        quantity->setObjectName(QStringLiteral("set_item_qty_%1").arg(i));
        quantity->setPlaceholderText(QStringLiteral("数量"));
        quantity->setFixedWidth(60);
        // Clearing the field stores 1 while the field itself stays empty.
        connect(quantity, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { m_items[i].insert(QStringLiteral("quantity"), parseQuantity(t)); });
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("set_item_remove_%1").arg(i));
        remove->setToolTip(QStringLiteral("删除"));
        remove->setText(QStringLiteral("✕"));
        Theme::setKind(remove, Theme::Kind::Danger);
        connect(remove, &QToolButton::clicked, this, [this, i] {
            m_items.removeAt(i);
            rebuildItems();
        });
        h->addWidget(name, 1);
        h->addWidget(quantity);
        h->addWidget(remove);
        m_itemLayout->addWidget(row);
    }
}

// An empty record is the sign for a blank name. The id is not part of the result; confirm() passes
// it separately when editing.
Record DishSetDialog::buildRecord() const
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return {};
    QJsonArray items;
    // Items go out as whole records, so keys without a field here, such as the price, survive an
    // edit.
    for (const Record& item : m_items)
        items.append(QJsonObject::fromVariantMap(item));
    Record r;
    r.insert(QStringLiteral("name"), name);
    // A price that cannot be parsed is written as 0.
    r.insert(QStringLiteral("price"), parseDecimalInput(m_price->text()).value_or(0.0));
    r.insert(
        QStringLiteral("items_json"), QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
    r.insert(QStringLiteral("is_active"), 1);
    return r;
}

// A coroutine: after each co_await the dialog may be gone, so everything needed later is copied
// into locals first and no member is read after the wait.
QCoro::Task<void> DishSetDialog::confirm()
{
    const Record record = buildRecord();
    if (record.isEmpty()) {
        Notices::error(QStringLiteral("请输入套餐名称"));
        co_return;
    }
    QPointer<DishSetDialog> self(this);
    // The screen that opened the dialog: once it has closed, the result is nobody's to see.
    QPointer<QWidget> screen(parentWidget());
    const auto reload = m_reload;
    const bool edit = m_edit;
    if (edit) {
        co_await ApiClient::updateDishSet(
            integerValue(m_set.value(QStringLiteral("id"))).value_or(0), record);
    } else if (co_await ApiClient::addDishSet(record) == 0) {
        Notices::error(kRefusedByMainText);
        co_return;
    }
    if (!screen)
        co_return;
    // The user may have cancelled during the write, and then there is no dialog left to close.
    if (self)
        self->close();
    co_await reload();
    // Checked again, since the screen can also close during the reload. The notice comes last, so
    // it appears once the reload is through.
    if (!screen)
        co_return;
    Notices::success(edit ? QStringLiteral("修改成功") : QStringLiteral("添加成功"));
}
