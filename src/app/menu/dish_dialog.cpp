/*
 * Builds the form for one dish and writes what it holds through ApiClient, as an update when a
 * dish was given and as an addition when not. The constructor fills the fields and then takes a
 * snapshot of them with values(). A press on the confirm button runs confirm(), which gets a
 * checked record from buildRecord(), drops columns the snapshot shows as untouched, stores a
 * picture, writes the dish, closes the dialog and reloads the caller's screen. Category, station,
 * picture path and spiciness live in members that the controls update, while the other values are
 * read from their widgets. confirm() can outlast the dialog, so it works on local copies after its
 * first wait.
 */
#include "app/menu/dish_dialog.h"
#include "app/shell/theme.h"

#include "app/menu/dish_image_picker.h"
#include "app/menu/menu_page.h"
#include "app/shell/floating_notices.h"
#include "app/widgets/field_error.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/menu/dish_images.h"
#include "core/utils/decimal_input.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// These keys serve for reading the given dish, for the snapshot and for the record that is
// written. changed() and the column check in confirm() match by key, so all three need the same
// spelling.
const QString kName = QStringLiteral("name");
const QString kCategory = QStringLiteral("category");
const QString kPrice = QStringLiteral("price");
const QString kCost = QStringLiteral("cost");
const QString kUnit = QStringLiteral("unit");
const QString kDescription = QStringLiteral("description");
const QString kStation = QStringLiteral("kitchen_station");
const QString kSkip = QStringLiteral("skip_kitchen");
const QString kSpicy = QStringLiteral("spicy_level");
const QString kMust = QStringLiteral("is_must_order");
const QString kImage = QStringLiteral("image_path");

// Gives the fallback for a missing key and for a null value alike. A stored text that is empty but
// not null comes back empty, without the fallback.
QString textOf(const Record& r, const QString& key, const QString& fallback = {})
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v.toString();
}

// A value that integerValue() cannot read counts as 0, so a dish without the flags shows both
// checks clear and a spiciness of 0.
qint64 intOr0(const Record& r, const QString& key)
{
    return integerValue(r.value(key)).value_or(0);
}

FieldError* errorLabel(const QString& name, QWidget* parent)
{
    return new FieldError(name, parent);
}
} // namespace

// An empty record means a new dish; anything else is an edit. The order inside matters: the
// members come first, then the widgets that show them, and the snapshot last, once every field has
// its opening value.
DishDialog::DishDialog(const Record& dish, std::function<QCoro::Task<void>()> reload, QWidget* parent)
    : QDialog(parent)
    , m_dish(dish)
    , m_edit(!dish.isEmpty())
    , m_reload(std::move(reload))
{
    setObjectName(QStringLiteral("dish_dialog"));
    setWindowTitle(m_edit ? QStringLiteral("编辑菜品") : QStringLiteral("添加菜品"));
    // close() therefore ends the object's life, which is why confirm() watches the dialog through
    // a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(520, 640);

    m_category = textOf(dish, kCategory, QStringLiteral("热菜"));
    m_station = textOf(dish, kStation, QStringLiteral("热菜间"));
    m_imagePath = textOf(dish, kImage);
    m_spicy = int(intOr0(dish, kSpicy));

    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    Theme::setRole(title, "title");
    outer->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_picker = new DishImagePicker(content);
    m_picker->setImagePath(m_imagePath);
    // The picker only reports a choice. This handler remembers the path for the record and passes
    // it back, and without that second step the tile would go on showing the previous picture.
    connect(m_picker, &DishImagePicker::changed, this, [this](const QString& path) {
        m_imagePath = path;
        m_picker->setImagePath(path);
    });
    form->addWidget(m_picker, 0, Qt::AlignHCenter);

    // Appends label and widget at the current end of the form, so an error line belonging to the
    // field has to be added directly after the call.
    auto field = [&](const QString& label, QWidget* w) {
        auto* l = new QLabel(label, content);
        form->addWidget(l);
        form->addWidget(w);
    };
    m_name = new QLineEdit(textOf(dish, kName), content);
    m_name->setObjectName(QStringLiteral("dish_dialog_name"));
    field(QStringLiteral("菜品名称"), m_name);
    m_nameError = errorLabel(QStringLiteral("dish_dialog_name_error"), content);
    form->addWidget(m_nameError);

    m_categoryBox = new QComboBox(content);
    m_categoryBox->setObjectName(QStringLiteral("dish_dialog_category"));
    m_categoryBox->addItems(MenuPage::categoryChoices());
    // A category outside the list gives indexOf() -1, which max() turns into 0: the box shows the
    // first choice while m_category still holds the stored text.
    m_categoryBox->setCurrentIndex(std::max(0, int(MenuPage::categoryChoices().indexOf(m_category))));
    // Only a choice the user makes replaces the remembered value: a category outside the
    // list survives a save with the drop-down untouched.
    connect(m_categoryBox, &QComboBox::activated, this,
        [this](int i) { m_category = MenuPage::categoryChoices().value(i); });
    m_stationBox = new QComboBox(content);
    m_stationBox->setObjectName(QStringLiteral("dish_dialog_station"));
    m_stationBox->addItems(MenuPage::stationChoices());
    // Same rule as for the category: an unlisted station displays entry 0 and m_station keeps its
    // value until the user picks one.
    m_stationBox->setCurrentIndex(std::max(0, int(MenuPage::stationChoices().indexOf(m_station))));
    connect(m_stationBox, &QComboBox::activated, this,
        [this](int i) { m_station = MenuPage::stationChoices().value(i); });
    // The kitchen station beside the category, as the cost beside the price: the form with
    // its refusal lines kept fits a 720-pixel-high window without scrolling.
    auto* choiceRow = new QHBoxLayout;
    choiceRow->addWidget(new QLabel(QStringLiteral("分类"), content));
    choiceRow->addWidget(m_categoryBox, 1);
    choiceRow->addWidget(new QLabel(QStringLiteral("出品档口"), content));
    choiceRow->addWidget(m_stationBox, 1);
    form->addLayout(choiceRow);

    auto* priceRow = new QHBoxLayout;
    m_price = new QLineEdit(numberText(dish.value(kPrice)), content);
    m_price->setObjectName(QStringLiteral("dish_dialog_price"));
    m_price->setPlaceholderText(QStringLiteral("价格"));
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_unit = new QLineEdit(textOf(dish, kUnit, QStringLiteral("份")), content);
    m_unit->setObjectName(QStringLiteral("dish_dialog_unit"));
    m_unit->setPlaceholderText(QStringLiteral("单位"));
    priceRow->addWidget(new QLabel(QStringLiteral("价格"), content));
    priceRow->addWidget(m_price, 2);
    priceRow->addWidget(new QLabel(QStringLiteral("单位"), content));
    priceRow->addWidget(m_unit, 1);
    // The cost beside them: the whole form fits a 720-pixel-high window without scrolling.
    const QString cost = numberText(dish.value(kCost));
    // A dish without a cost opens with "0" in the field, which values() reads as 0.0.
    m_cost = new QLineEdit(cost.isEmpty() ? QStringLiteral("0") : cost, content);
    m_cost->setObjectName(QStringLiteral("dish_dialog_cost"));
    m_cost->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    priceRow->addWidget(new QLabel(QStringLiteral("成本"), content));
    priceRow->addWidget(m_cost, 2);
    form->addLayout(priceRow);
    // One line serves the whole row, but buildRecord() puts only refusals of the price into it.
    m_priceError = errorLabel(QStringLiteral("dish_dialog_price_error"), content);
    form->addWidget(m_priceError);

    m_description = new QPlainTextEdit(textOf(dish, kDescription), content);
    m_description->setObjectName(QStringLiteral("dish_dialog_description"));
    // Room for two lines of text plus 16 pixels for the frame and margins: a line spacing of 20
    // gives a height of 56.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 2 + 16);
    field(QStringLiteral("描述"), m_description);

    auto* checks = new QHBoxLayout;
    m_skip = new QCheckBox(QStringLiteral("免厨"), content);
    m_skip->setObjectName(QStringLiteral("dish_dialog_skip_kitchen"));
    // Only a stored 1 checks the box; 0, a missing value or another number leaves it clear.
    m_skip->setChecked(intOr0(dish, kSkip) == 1);
    m_must = new QCheckBox(QStringLiteral("必点"), content);
    m_must->setObjectName(QStringLiteral("dish_dialog_must_order"));
    m_must->setChecked(intOr0(dish, kMust) == 1);
    checks->addWidget(m_skip);
    checks->addWidget(m_must);
    checks->addStretch(1);
    form->addLayout(checks);

    // The spiciness on the same line as the two checks.
    auto* spicy = checks;
    spicy->addWidget(new QLabel(QStringLiteral("辣度: "), content));
    // Four buttons stand for the levels 0 to 3. The index is captured by value, so each button
    // keeps its own level after the loop has ended.
    for (int i = 0; i < 4; ++i) {
        auto* flame = new QToolButton(content);
        flame->setObjectName(QStringLiteral("dish_dialog_spicy_%1").arg(i));
        flame->setAutoRaise(true);
        connect(flame, &QToolButton::clicked, this, [this, i] { setSpicy(i); });
        m_flames << flame;
        spicy->addWidget(flame);
    }
    spicy->addStretch(1);
    form->addStretch(1);
    // Has to follow the loop, since setSpicy() paints the buttons collected in m_flames and would
    // find none before it.
    setSpicy(m_spicy);

    // What an untouched field writes; compared on confirm for dishes lacking a key.
    m_initial = values(parseDecimalInput(m_price->text()).value_or(0.0));

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("dish_dialog_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    m_confirm = new QPushButton(m_edit ? QStringLiteral("保存") : QStringLiteral("添加"), this);
    m_confirm->setObjectName(QStringLiteral("dish_dialog_confirm"));
    // Enter in a line edit then confirms the form.
    m_confirm->setDefault(true);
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

// Lights each flame up to and including the level: level 2 lights buttons 0, 1 and 2 and leaves 3
// unlit, and level 0 still lights the first. The level is not clamped, so a stored value above 3
// lights all four and is written back unchanged unless a flame is clicked.
void DishDialog::setSpicy(int level)
{
    m_spicy = level;
    for (int i = 0; i < m_flames.size(); ++i) {
        const bool on = i <= level;
        m_flames[i]->setText(on ? QStringLiteral("🔥") : QStringLiteral("♨"));
        m_flames[i]->setProperty("filled", on);
        Theme::setRole(m_flames[i], "flame");
    }
}

// Both checks run before the method returns, so a missing name and a bad price are reported in the
// same press. A valid field gets an empty message, which replaces the one from an earlier attempt.
// The empty record is the refusal sign confirm() looks for; values() always fills in keys, so an
// accepted form is never mistaken for it.
Record DishDialog::buildRecord()
{
    bool ok = true;
    const QString name = m_name->text().trimmed();
    m_nameError->setError(name.isEmpty() ? QStringLiteral("请输入菜品名称") : QString());
    ok = ok && !name.isEmpty();

    const QString priceText = m_price->text().trimmed();
    // The text decides the message: "" asks for a price, "abc" is no number, "-5" is negative, and
    // "0" passes because a free dish is allowed.
    const std::optional<double> price = parseDecimalInput(priceText);
    QString priceError;
    if (priceText.isEmpty())
        priceError = QStringLiteral("请输入价格");
    else if (!price)
        priceError = QStringLiteral("请输入有效数字");
    else if (*price < 0)
        priceError = QStringLiteral("菜品价格不能为负数"); // the main station refuses it too
    m_priceError->setError(priceError);
    if (!ok || !priceError.isEmpty())
        return {};

    // The price is certain to hold a value here, as a failed parse has set priceError and returned
    // above.
    return values(*price);
}

// Reads the form without checking it. The snapshot and the written record both come from here, so
// trimming and defaults apply to both and an untouched field compares equal.
Record DishDialog::values(double price) const
{
    QString unit = m_unit->text().trimmed();
    // A unit of nothing but spaces is trimmed to empty and replaced by the default as well.
    if (unit.isEmpty())
        unit = QStringLiteral("份");
    Record r;
    r.insert(kName, m_name->text().trimmed());
    r.insert(kCategory, m_category);
    r.insert(kPrice, price);
    r.insert(kCost, parseDecimalInput(m_cost->text()).value_or(0.0));
    r.insert(kUnit, unit);
    r.insert(kDescription, m_description->toPlainText().trimmed());
    r.insert(kStation, m_station);
    r.insert(kSkip, m_skip->isChecked() ? 1 : 0);
    r.insert(kSpicy, m_spicy);
    r.insert(kMust, m_must->isChecked() ? 1 : 0);
    r.insert(kImage, m_imagePath);
    return r;
}

// A key the snapshot lacks counts as changed. For a dish without a cost the snapshot holds 0.0:
// left alone, the field gives 0.0 again and confirm() drops the key, while typing 12.5 keeps it.
bool DishDialog::changed(const QString& key, const QVariant& value) const
{
    return !m_initial.contains(key) || m_initial.value(key) != value;
}

// Runs as a coroutine started by the button. Everything read from members is fetched before the
// first co_await, because the dialog may be gone when the coroutine resumes.
QCoro::Task<void> DishDialog::confirm()
{
    Record record = buildRecord();
    if (record.isEmpty())
        co_return;
    // A dish read from an older main station may lack columns: an untouched field then
    // leaves its column alone instead of writing the fallback over the stored value.
    if (m_edit)
        for (const QString& key : record.keys())
            if (!m_dish.contains(key) && !changed(key, record.value(key)))
                record.remove(key);

    QPointer<DishDialog> self(this);
    // The screen that opened the dialog: once it has closed, the result is nobody's to see.
    QPointer<QWidget> screen(parentWidget());
    // A copy, since the dialog and its m_reload may be destroyed while the reload is still
    // running. If the function is a lambda coroutine, its captures live in this copy and must last
    // until it ends.
    const auto reload = m_reload;
    const bool edit = m_edit;
    const QString path = m_imagePath;
    QString pictureError;
    if (edit) {
        const qint64 id = integerValue(m_dish.value(QStringLiteral("id"))).value_or(0);
        const QString stored = textOf(m_dish, kImage);
        // An empty path skips the copying and leaves whatever the record says about the picture,
        // so removing a picture writes an empty path. An unchanged stored name needs no new copy
        // either.
        if (!path.isEmpty() && !DishImages::isUnchangedBareName(path, stored)) {
            const DishImages::Saved saved = DishImages::save(id, path);
            if (saved.name.isEmpty()) {
                record.remove(kImage); // keep the picture the dish has
                pictureError = saved.error;
            } else {
                // Until here the record carries the path the user picked; the dish must refer to
                // the stored copy instead.
                record.insert(kImage, saved.name);
            }
        }
        co_await ApiClient::updateDish(id, record);
    } else {
        // The form has no controls for these two, so a new dish starts out available and not sold
        // out.
        record.insert(QStringLiteral("is_available"), 1);
        record.insert(QStringLiteral("is_sold_out"), 0);
        const qint64 id = co_await ApiClient::addDish(record);
        // An id of 0 means the dish was not added. Returning before close() leaves the dialog open
        // with the user's input.
        if (id == 0) {
            Notices::error(kRefusedByMainText);
            co_return;
        }
        // The stored copy is saved under the dish's id, which exists only after addDish(), hence
        // the second write. It replaces the picked path sent in the first one, with an empty text
        // if the copying failed.
        if (!path.isEmpty()) {
            const DishImages::Saved saved = DishImages::save(id, path);
            pictureError = saved.error;
            Record picture;
            picture.insert(kImage, saved.name);
            co_await ApiClient::updateDish(id, picture);
        }
    }
    // A null screen ends the work silently, though the dish is already written. A dialog created
    // without a parent stops here too.
    if (!screen)
        co_return;
    if (self)
        self->close();
    // Waited for, so the success notice appears over the reloaded screen. The screen may close
    // during this wait, which calls for the second check.
    co_await reload();
    if (!screen)
        co_return;
    Notices::success(edit ? QStringLiteral("修改成功") : QStringLiteral("添加成功"));
    if (!pictureError.isEmpty())
        Notices::warning(QStringLiteral("菜品已保存，图片未保存: ") + pictureError);
}
