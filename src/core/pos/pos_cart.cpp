/*
 * Turns dish records into the catalogue entries a cashier picks from, and keeps the cart: its
 * lines, the selected line, and a discount and rounding on the whole bill. A picked dish passes
 * through typedQuantity() and mergeRow() before it reaches m_items. Later edits find a line by its
 * key and give it a new one, so a caller must not hold on to an old key. The subtotal is summed
 * from the lines on each call, while discount and rounding are stored as amounts. finalAmount()
 * joins the three, and sentDiscount() and sentRounding() restate them in whole fen for an order.
 */
#include "core/pos/pos_cart.h"

#include "core/platform/app_paths.h"
#include "core/utils/decimal_input.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace
{
const QString kDefaultStation = QStringLiteral("热菜间");
const QString kOtherCategory = QStringLiteral("其他");
} // namespace

// ===== PosNumbers =====

std::optional<double> PosNumbers::parse(const QString& text)
{
    return parseDecimalInput(text);
}

std::optional<double> PosNumbers::parseQuantity(const QString& text)
{
    const auto v = parse(text);
    if (!v || *v <= 0 || *v > kMaxQuantity)
        return std::nullopt;
    return v;
}

// The rate counts tenths of the price still to be paid, so 8.8 means 88 %. A rate of 10 is
// accepted and takes nothing off; 0 is refused.
std::optional<double> PosNumbers::parseRate(const QString& text)
{
    const auto v = parse(text);
    if (!v || *v <= 0 || *v > 10)
        return std::nullopt;
    return v;
}

// Rounds to the nearest fen, halves away from zero, so 9.359999 yuan gives 936.
// CheckoutService::toFen() uses the same rule, which keeps cart and checkout amounts comparable.
qint64 PosNumbers::toFen(double yuan)
{
    return qint64(std::llround(yuan * 100.0));
}

QString PosNumbers::money(double yuan)
{
    return QString::number(yuan, 'f', 2);
}

QString PosNumbers::priceText(double price)
{
    // Infinity equals its own floor, hence the separate finite test. A price of 18 reads "¥18",
    // 18.5 reads "¥18.50".
    if (std::isfinite(price) && price == std::floor(price))
        return QStringLiteral("¥") + QString::number(price, 'f', 0);
    return QStringLiteral("¥") + money(price);
}

QString PosNumbers::quantityText(double quantity)
{
    if (quantity == std::floor(quantity))
        return QString::number(quantity, 'f', 0);
    return QString::number(quantity, 'f', 1);
}

// Uses the fewest digits that read back as the same double and keeps at least one decimal: 9 gives
// "9.0", 8.8 gives "8.8". applyRate() builds its label from this text and billChoice() parses it
// back, so the text must stay a plain number.
QString PosNumbers::shortestText(double value)
{
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}

// ===== Catalogue =====

CatalogDish CatalogDish::fromRecord(const Record& dish)
{
    CatalogDish d;
    bool ok = false;
    // A missing or unreadable id becomes 0.
    const qint64 id = dish.value(QStringLiteral("id")).toLongLong(&ok);
    d.id = ok ? id : 0;
    d.name = dish.value(QStringLiteral("name")).toString();

    // A missing, null or non-numeric price leaves the field at its default without a word; a value
    // that converts but is not finite also leaves it there, with a warning.
    const QVariant price = dish.value(QStringLiteral("price"));
    if (price.isValid() && !price.isNull()) {
        const double p = price.toDouble(&ok);
        if (ok && std::isfinite(p)) {
            d.price = p;
        } else if (ok) {
            qWarning().noquote() << QStringLiteral("菜品价格无效，按0计: ") + d.name;
        }
    }

    d.category = dish.value(QStringLiteral("category")).toString();
    // category keeps the stored value, while categoryText is the one to show and group by: a dish
    // without a category falls under "其他".
    d.categoryText = d.category.isEmpty() ? kOtherCategory : d.category;
    d.imagePath = dish.value(QStringLiteral("image_path")).toString();

    // The flag may arrive as a bool, a number or a text. Whatever is not a bool is compared as
    // text, so 1, "1" and "true" count as sold out and anything else, a missing value included,
    // does not.
    const QVariant soldOut = dish.value(QStringLiteral("is_sold_out"));
    if (soldOut.typeId() == QMetaType::Bool)
        d.soldOut = soldOut.toBool();
    else {
        const QString s = soldOut.toString().trimmed();
        d.soldOut = s == QLatin1String("1") || s == QLatin1String("true");
    }

    const QVariant station = dish.value(QStringLiteral("kitchen_station"));
    // Only a missing or null station gets the default; an empty text is kept as it is.
    d.kitchenStation = (station.isValid() && !station.isNull()) ? station.toString() : kDefaultStation;
    d.skipKitchen = dish.value(QStringLiteral("skip_kitchen")).toLongLong() == 1;
    return d;
}

QList<CatalogDish> PosCatalog::fromRecords(const RecordList& dishes)
{
    QList<CatalogDish> list;
    list.reserve(dishes.size());
    for (const Record& r : dishes)
        list.append(CatalogDish::fromRecord(r));
    return list;
}

// Categories come out in the order in which the dishes first use them; the set only answers
// whether one was listed already.
QStringList PosCatalog::categories(const QList<CatalogDish>& dishes)
{
    QStringList out;
    QSet<QString> seen;
    for (const CatalogDish& d : dishes) {
        if (!seen.contains(d.categoryText)) {
            seen.insert(d.categoryText);
            out.append(d.categoryText);
        }
    }
    return out;
}

// Returns positions in `dishes`, not dishes, so the rows hold only as long as that list is
// unchanged. An empty category selects every dish.
QList<int> PosCatalog::filter(const QList<CatalogDish>& dishes, const QString& category)
{
    QList<int> rows;
    rows.reserve(dishes.size());
    for (int i = 0; i < dishes.size(); ++i)
        if (category.isEmpty() || dishes[i].categoryText == category)
            rows.append(i);
    return rows;
}

// One column for each 180 units of width, held between 2 and 5: 800 gives 4, 300 gives 2 and 1200
// gives 5.
int PosCatalog::columnsFor(int width)
{
    return qBound(2, width / 180, 5);
}

QString PosCatalog::resolveImagePath(const QString& stored)
{
    if (stored.isEmpty())
        return {};
    // A colon marks a drive letter or a resource path, a leading slash an absolute path; these are
    // returned untouched.
    if (stored.contains(QLatin1Char(':')) || stored.startsWith(QLatin1Char('/')))
        return stored;
    // A relative value names a file of the pictures folder, never a path out of it.
    const QString base = QFileInfo(stored).fileName();
    // A value ending in a slash has no file name, and the dot names are directories. Either gives
    // an empty path, as if no picture were stored.
    if (base.isEmpty() || base == QLatin1String("..") || base == QLatin1String("."))
        return {};
    return AppPaths::documentsDir() + QStringLiteral("/dish_images/") + base;
}

// The category becomes part of the resource path, so a word added to this list needs a placeholder
// picture of that name. Any other category, the empty one included, uses the picture of the first
// word.
QString PosCatalog::placeholderFor(const QString& category)
{
    static const QStringList known = { QStringLiteral("热菜"), QStringLiteral("凉菜"), QStringLiteral("汤类"),
        QStringLiteral("主食"), QStringLiteral("饮品"), QStringLiteral("小吃") };
    const QString c = known.contains(category) ? category : known.first();
    return QStringLiteral(":/assets/dish_images/placeholder_") + c + QStringLiteral(".png");
}

// ===== Cart =====

const QStringList& PosCart::quickRemarks()
{
    static const QStringList list = { QStringLiteral("免葱"), QStringLiteral("免蒜"), QStringLiteral("少盐"),
        QStringLiteral("少油"), QStringLiteral("少糖"), QStringLiteral("多辣"), QStringLiteral("微辣"),
        QStringLiteral("免辣"), QStringLiteral("加饭"), QStringLiteral("加面"), QStringLiteral("热的"),
        QStringLiteral("冰的"), QStringLiteral("去冰"), QStringLiteral("半糖") };
    return list;
}

const QStringList& PosCart::refundReasons()
{
    static const QStringList list
        = { QStringLiteral("做错了"), QStringLiteral("客人不要了"), QStringLiteral("等太久了"),
              QStringLiteral("菜品问题"), QStringLiteral("重复下单"), QStringLiteral("其他") };
    return list;
}

// The counter is shared by all carts and is raised before use, so keys start at 1 and 0 is never
// handed out.
quint64 PosCart::nextKey()
{
    static quint64 s_next = 0;
    return ++s_next;
}

int PosCart::indexOf(quint64 key) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].key == key)
            return i;
    return -1;
}

// The pointer leads into m_items and must not be kept across a change to the lines.
const OrderItem* PosCart::find(quint64 key) const
{
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_items[i];
}

const OrderItem* PosCart::selected() const
{
    return m_selected ? find(*m_selected) : nullptr;
}

int PosCart::selectedIndex() const
{
    return m_selected ? indexOf(*m_selected) : -1;
}

// A key that no line holds clears the selection instead of leaving it pointing at nothing.
void PosCart::select(std::optional<quint64> key)
{
    if (key && indexOf(*key) < 0)
        key.reset();
    m_selected = key;
}

// Blank input means a quantity of 1. A refused quantity returns nothing and puts the reason in
// `refusal`, which may be null; on success `refusal` is left untouched.
std::optional<double> PosCart::typedQuantity(const QString& quantityInput, AddResult* refusal)
{
    if (quantityInput.trimmed().isEmpty())
        return 1.0;
    // The buffer holds digits and one point: text that reads as no number (".") taps the
    // default quantity.
    const std::optional<double> read = parseDecimalInput(quantityInput);
    if (!read)
        return 1.0;
    const double typed = *read;
    if (typed > PosNumbers::kMaxQuantity) {
        if (refusal)
            *refusal = AddResult::OutOfRange;
        return std::nullopt;
    }
    if (typed <= 0) {
        if (refusal)
            *refusal = AddResult::NotPositive;
        return std::nullopt;
    }
    return typed;
}

// A line matches by name and exact price, not by dish id. A line with a remark never matches, so a
// plain dish is not added to one that is cooked differently.
int PosCart::mergeRow(const CatalogDish& dish) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        const OrderItem& line = m_items[i];
        // Stored lines stay apart from new ones, so submit and checkout can tell them apart.
        if (line.name == dish.name && line.remark.isEmpty() && line.price == dish.price && !line.isStored()
            && !line.refunded)
            return i;
    }
    return -1;
}

PosCart::AddOutcome PosCart::addDish(const CatalogDish& dish, const QString& quantityInput)
{
    AddOutcome out;
    // On refusal the reason is already in out.result, and the cart and its selection stay as they
    // were.
    const auto quantity = typedQuantity(quantityInput, &out.result);
    if (!quantity)
        return out;

    int row = mergeRow(dish);
    if (row < 0) {
        OrderItem line;
        line.dishId = dish.id;
        line.name = dish.name;
        line.price = dish.price;
        line.quantity = *quantity;
        line.kitchenStation = dish.kitchenStation;
        line.skipKitchen = dish.skipKitchen;
        line.key = nextKey();
        m_items.append(line);
        row = int(m_items.size()) - 1;
        out.result = AddResult::Added;
    } else {
        // The new quantity is added to the line's own, so 2 on the line and blank input make 3.
        // The line keeps its row but gets a new key.
        OrderItem line = m_items[row];
        line.quantity += *quantity;
        line.key = nextKey();
        m_items[row] = line;
        out.result = AddResult::Merged;
    }
    m_selected = m_items.last().key;
    out.row = row;
    return out;
}

// Stored lines are refused here, as are quantities that are zero, negative or not finite; -1 tells
// the caller that nothing changed. On success the edited line becomes the selected one.
int PosCart::setQuantity(quint64 key, double quantity)
{
    const int i = indexOf(key);
    if (i < 0 || quantity <= 0 || !std::isfinite(quantity) || m_items[i].isStored())
        return -1;
    OrderItem line = m_items[i];
    line.quantity = quantity;
    line.key = nextKey();
    m_items[i] = line;
    m_selected = line.key;
    return i;
}

// Unlike setQuantity(), this accepts stored lines too. A line given a remark no longer takes part
// in mergeRow() or the card badges, and clearing the remark brings it back.
int PosCart::setRemark(quint64 key, const QString& remark)
{
    const int i = indexOf(key);
    if (i < 0)
        return -1;
    OrderItem line = m_items[i];
    line.remark = remark.trimmed().left(kMaxRemarkLength);
    line.key = nextKey();
    m_items[i] = line;
    m_selected = line.key;
    return i;
}

int PosCart::remove(quint64 key)
{
    const int i = indexOf(key);
    if (i < 0)
        return -1;
    m_items.removeAt(i);
    if (m_selected == key)
        m_selected.reset();
    // The discount and rounding go with the last line, so the next sale does not start with them.
    if (m_items.isEmpty())
        resetBill();
    return i;
}

// The line stays in the cart with its quantity, and the flag takes it out of subtotal(). The mark
// goes behind an existing remark: "少盐" becomes "少盐 | 已退菜(做错了)".
int PosCart::markRefunded(quint64 key, const QString& reason)
{
    const int i = indexOf(key);
    if (i < 0)
        return -1;
    OrderItem line = m_items[i];
    line.remark = line.remark.isEmpty() ? refundMark(reason)
                                        : line.remark + QStringLiteral(" | ") + refundMark(reason);
    line.refunded = true;
    line.key = nextKey();
    // The selection follows the line to its new key, but a refund does not select a line that was
    // not selected before.
    if (m_selected == key)
        m_selected = line.key;
    m_items[i] = line;
    return i;
}

// Whatever key the line brings is replaced, and the selection does not move.
int PosCart::append(OrderItem line)
{
    line.key = nextKey();
    m_items.append(line);
    return int(m_items.size()) - 1;
}

void PosCart::clear()
{
    m_items.clear();
    m_selected.reset();
    resetBill();
}

// Answers with the first matching line without a remark, not with a sum over several. badges() has
// to keep to the same rule.
double PosCart::quantityOnCard(qint64 dishId, double price) const
{
    for (const OrderItem& line : m_items)
        if (line.dishId == dishId && line.remark.isEmpty() && line.price == price)
            return line.quantity;
    return 0;
}

// Gathers in one pass what quantityOnCard() would answer for each dish and price, so that many
// cards can be looked up through badgeFor() without walking the lines again. Only the first line
// of a price is entered.
PosCart::Badges PosCart::badges() const
{
    Badges table;
    for (const OrderItem& line : m_items) {
        if (!line.remark.isEmpty())
            continue;
        auto& prices = table[line.dishId];
        bool seen = false;
        for (const auto& p : prices)
            seen = seen || p.first == line.price;
        if (!seen)
            prices.append({ line.price, line.quantity });
    }
    return table;
}

double PosCart::badgeFor(const Badges& badges, qint64 dishId, double price)
{
    const auto it = badges.constFind(dishId);
    if (it == badges.cend())
        return 0;
    for (const auto& p : *it)
        if (p.first == price)
            return p.second;
    return 0;
}

// ===== Bill =====

double PosCart::subtotal() const
{
    double sum = 0.0;
    for (const OrderItem& line : m_items)
        if (!line.refunded)
            sum += line.price * line.quantity;
    return sum;
}

// The rounding is signed, so it is added. A discount larger than the subtotal, possible once lines
// are removed, gives 0 and not a negative amount.
double PosCart::finalAmount() const
{
    const double f = subtotal() - m_discountAmount + m_roundingAmount;
    return f < 0 ? 0.0 : f;
}

// What an order carries is kept in whole fen: a rate leaves 9.359999… in the double, and the
// stored discount, rounding and final must add up to what the cashier saw.
double PosCart::sentDiscount() const
{
    // The discount is held between nothing and the subtotal in fen, so a subtotal of 93.60 with
    // 9.359999 off sends 9.36.
    const qint64 subFen = std::max<qint64>(PosNumbers::toFen(subtotal()), 0);
    return double(std::clamp<qint64>(PosNumbers::toFen(m_discountAmount), 0, subFen)) / 100.0;
}

double PosCart::sentRounding() const
{
    // Without a rounding the answer is exactly 0, so that discount and total, each rounded to fen
    // separately, cannot produce one.
    if (m_roundingAmount == 0)
        return 0.0;
    // The rounding takes what is left to the payable shown (never below nothing).
    const qint64 leftFen
        = std::max<qint64>(PosNumbers::toFen(subtotal()), 0) - PosNumbers::toFen(sentDiscount());
    // Taken as the difference to the final amount, not from m_roundingAmount itself. With 93.60
    // less 9.36, 8424 fen are left; a bill rounded down to 84 gives 8400 - 8424 = -24, sent as
    // -0.24.
    return double(PosNumbers::toFen(finalAmount()) - leftFen) / 100.0;
}

QString PosCart::billDetail() const
{
    QStringList parts;
    if (m_discountAmount > 0)
        parts << QStringLiteral("折扣-¥") + PosNumbers::money(m_discountAmount);
    // A negative amount brings its own minus sign, as in "¥-0.24"; only the plus has to be added
    // by hand.
    if (m_roundingAmount != 0)
        parts << QStringLiteral("抹零") + (m_roundingAmount > 0 ? QStringLiteral("+") : QString())
                + QStringLiteral("¥") + PosNumbers::money(m_roundingAmount);
    return parts.join(QStringLiteral(" | "));
}

void PosCart::applyRate(double rate)
{
    m_discountLabel = PosNumbers::shortestText(rate) + QStringLiteral("折");
    // At rate 8.8 a subtotal of 100 gets 12 off. The result is a fixed amount that does not follow
    // later changes to the lines; passing billChoice() to applyChoice() works it out afresh.
    m_discountAmount = subtotal() * (1 - rate / 10);
}

// Judged in whole fen: 0.004 rounds to 0 fen and is refused, while an amount equal to the subtotal
// is accepted. applyAmount() does not check, so this must be asked first.
bool PosCart::amountAcceptable(double amount) const
{
    if (!std::isfinite(amount))
        return false;
    const qint64 fen = PosNumbers::toFen(amount);
    return amount > 0 && fen > 0 && fen <= PosNumbers::toFen(subtotal());
}

void PosCart::applyAmount(double amount)
{
    m_discountLabel = QStringLiteral("减¥") + PosNumbers::money(amount);
    m_discountAmount = amount;
}

void PosCart::clearDiscount()
{
    m_discountAmount = 0;
    m_discountLabel.clear();
}

RoundingOffer PosCart::roundingOffer() const
{
    RoundingOffer offer;
    offer.current = finalAmount();
    // Whole fen first: float noise such as 10.000000000000002 must not offer a yuan more.
    const double inFen = double(PosNumbers::toFen(offer.current)) / 100.0;
    offer.down = std::floor(inFen);
    offer.up = std::ceil(inFen);
    return offer;
}

namespace
{
BillChoice::Rounding roundingOfAmount(double rounding)
{
    return rounding < 0 ? BillChoice::Rounding::Down
        : rounding > 0  ? BillChoice::Rounding::Up
                        : BillChoice::Rounding::None;
}
} // namespace

void PosCart::applyRounding(double target)
{
    // finalAmount() already contains the present rounding, so the difference is added to it, not
    // put in its place. A bill of 84.24 with target 84 gets -0.24; the same target again adds 0
    // and keeps -0.24.
    double r = m_roundingAmount + (target - finalAmount());
    // Float noise must not count as a rounding, or the mode below would become Up or Down for a
    // bill that was whole.
    if (std::abs(r) < 1e-9)
        r = 0;
    m_roundingAmount = r;
    m_roundingMode = roundingOfAmount(r);
}

void PosCart::roundBill(BillChoice::Rounding mode)
{
    if (mode == BillChoice::Rounding::None)
        clearRounding();
    else if (mode == BillChoice::Rounding::Down)
        applyRounding(roundingOffer().down);
    else if (mode == BillChoice::Rounding::Up)
        applyRounding(roundingOffer().up);
    // Set last, over the mode applyRounding() derived from the amount. A bill that was already
    // whole has no rounding amount, yet the chosen direction is remembered and takes effect when
    // applyChoice() meets a different total.
    m_roundingMode = mode;
}

void PosCart::clearRounding()
{
    m_roundingAmount = 0;
    m_roundingMode = BillChoice::Rounding::None;
}

QString BillChoice::text() const
{
    QStringList parts;
    if (discount != Discount::None && !label.isEmpty())
        parts << label;
    if (rounding == Rounding::Down)
        parts << QStringLiteral("去尾");
    else if (rounding == Rounding::Up)
        parts << QStringLiteral("进位");
    return parts.join(QStringLiteral("、"));
}

// What the cashier chose, in a form that can be applied to other lines. The rate is read back from
// the label, since only the amount is stored: "8.8折" loses its last character and parses as 8.8. A
// label of another form counts as a fixed amount if there is a discount.
BillChoice PosCart::billChoice() const
{
    BillChoice c;
    c.label = m_discountLabel;
    bool ok = false;
    const double rate
        = m_discountLabel.endsWith(QStringLiteral("折")) ? m_discountLabel.chopped(1).toDouble(&ok) : 0.0;
    if (ok && rate > 0 && rate <= 10) {
        c.discount = BillChoice::Discount::Rate;
        c.rate = rate;
    } else if (m_discountAmount > 0) {
        c.discount = BillChoice::Discount::Amount;
        c.amount = m_discountAmount;
    }
    c.rounding = m_roundingMode;
    return c;
}

// The discount comes first, because the rounding is worked out from the bill that the discount
// leaves.
void PosCart::applyChoice(const BillChoice& choice)
{
    switch (choice.discount) {
    case BillChoice::Discount::Rate:
        applyRate(choice.rate);
        break;
    case BillChoice::Discount::Amount:
        // A fixed amount may exceed the new lines: 20 off a subtotal of 15 becomes 15.
        m_discountAmount = std::min(choice.amount, std::max(subtotal(), 0.0));
        m_discountLabel = choice.label;
        break;
    case BillChoice::Discount::None:
        clearDiscount();
        break;
    }
    // The old rounding has to go before the new one, or roundingOffer() would start from a bill
    // that is already rounded.
    clearRounding();
    roundBill(choice.rounding);
}

void PosCart::setBill(double discountAmount, const QString& discountLabel, double roundingAmount)
{
    m_discountAmount = discountAmount;
    m_discountLabel = discountLabel;
    m_roundingAmount = roundingAmount;
    // A bill taken back keeps only its amount: the direction is the amount's.
    m_roundingMode = roundingOfAmount(roundingAmount);
}

void PosCart::resetBill()
{
    setBill(0, QString(), 0);
}

// Adds the word when the text lacks it and otherwise takes it out, judging by plain substring.
// From "免葱,少盐" the word "免葱" leaves ",少盐", and the clean-up of commas makes it "少盐".
QString PosCart::toggleRemarkWord(const QString& text, const QString& word)
{
    if (!text.contains(word))
        return text.isEmpty() ? word : text + QStringLiteral(",") + word;
    QString t = text;
    // The word goes together with the comma before it where there is one; the plain removal after
    // it catches a word at the start. In the other order the comma would be left behind.
    t.remove(QStringLiteral(",") + word);
    t.remove(word);
    t.replace(QStringLiteral(",,"), QStringLiteral(","));
    if (t.startsWith(QLatin1Char(',')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char(',')))
        t.chop(1);
    return t;
}

QString PosCart::refundMark(const QString& reason)
{
    return QStringLiteral("已退菜(") + reason + QStringLiteral(")");
}
