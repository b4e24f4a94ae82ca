#pragma once

#include "core/utils/record.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The ordering screen's logic without widgets: dish records as the catalogue reads them, the
// cart lines, and the running bill (subtotal, one discount, one rounding, amount payable).

// Numbers typed by staff and the money texts of the ordering screen.
namespace PosNumbers
{
// parseDecimalInput: the trimmed text read in the C locale, finite only.
std::optional<double> parse(const QString& text);
constexpr double kMaxQuantity = 9999;
// 0 < q <= 9999.
std::optional<double> parseQuantity(const QString& text);
// A rate in 折: 0 < r <= 10.
std::optional<double> parseRate(const QString& text);
// Whole fen, halves away from zero.
qint64 toFen(double yuan);
// Two decimals: 12.30.
QString money(double yuan);
// Card price: "¥28" for a whole price, else "¥12.50".
QString priceText(double price);
// A quantity as a whole number when whole, else one decimal: 2, 1.5.
QString quantityText(double quantity);
// The shortest decimal form that reads back the same, with ".0" on whole numbers: 8.8, 8.0.
QString shortestText(double value);
} // namespace PosNumbers

// One dish of the catalogue, read once from its record.
struct CatalogDish {
    qint64 id = 0;
    QString name;
    double price = 0;
    QString category; // as stored; may be empty
    QString categoryText; // "其他" when the dish has none
    QString imagePath; // as stored
    bool soldOut = false;
    QString kitchenStation; // "热菜间" when the record has none
    bool skipKitchen = false; // served without the kitchen (drinks): not on a kitchen ticket

    static CatalogDish fromRecord(const Record& dish);
};

namespace PosCatalog
{
QList<CatalogDish> fromRecords(const RecordList& dishes);
// Distinct category texts in order of first appearance.
QStringList categories(const QList<CatalogDish>& dishes);
// Positions of the dishes of a category (all dishes for the empty text), in catalogue order.
QList<int> filter(const QList<CatalogDish>& dishes, const QString& category);
// Grid columns for an available width: width / 180, held between 2 and 5.
int columnsFor(int width);
// The arrangement breakpoint: at this width or more the two sides stand side by side.
constexpr int kSideBySideWidth = 700;
// A stored image_path as a file path: empty stays empty, an absolute path (":" or leading "/")
// stands, anything else is a file of <documents>/dish_images.
QString resolveImagePath(const QString& stored);
// The resource of a category's placeholder picture; 热菜's for any other or no category.
QString placeholderFor(const QString& category);
} // namespace PosCatalog

// One cart line. Lines are values: each change builds a new line with a fresh key, and the
// screen finds lines by key (identity), never by content.
struct OrderItem {
    qint64 dishId = 0;
    std::optional<qint64> itemId; // the stored order_items id of a line loaded from an order
    QString name;
    double price = 0;
    double quantity = 0;
    QString remark;
    QString kitchenStation;
    QString specName;
    bool refunded = false; // counts 0 in the bill and cannot be refunded again
    bool skipKitchen = false; // of the dish it was picked from
    quint64 key = 0;

    double amount() const { return price * quantity; }
    bool isStored() const { return itemId.has_value(); }
};

// What the rounding dialog offers for the amount payable F.
struct RoundingOffer {
    double current = 0; // F, as payable now
    double down = 0; // floor of F taken in whole fen
    double up = 0; // ceil of F taken in whole fen
};

// What the cashier chose for a bill, kept to be applied again to another subtotal: a rate at
// its rate, a fixed discount at its amount (at most the subtotal), the rounding in its direction.
struct BillChoice {
    enum class Discount { None, Rate, Amount };
    enum class Rounding { None, Down, Up };
    Discount discount = Discount::None;
    double rate = 0; // in 折, with Discount::Rate
    double amount = 0; // in yuan, with Discount::Amount
    QString label; // the discount's label as shown
    Rounding rounding = Rounding::None;

    bool isEmpty() const { return discount == Discount::None && rounding == Rounding::None; }
    // "8.8折、去尾" of the parts that apply; empty when none does.
    QString text() const;
};

class PosCart
{
public:
    static constexpr int kMaxRemarkLength = 100;
    static const QStringList& quickRemarks();
    static const QStringList& refundReasons();

    const QList<OrderItem>& items() const { return m_items; }
    int size() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    int indexOf(quint64 key) const;
    const OrderItem* find(quint64 key) const;

    std::optional<quint64> selectedKey() const { return m_selected; }
    const OrderItem* selected() const;
    int selectedIndex() const;
    void select(std::optional<quint64> key);

    // Adding a dish. The typed quantity text is read first: empty or no number means 1, a
    // value of 0 or less adds nothing, above 9999 or not finite is refused. The line merges
    // into the first line of the same name and price that has no remark and was not loaded
    // from a stored order; otherwise a new line is appended. The last line becomes selected.
    enum class AddResult { Added, Merged, NotPositive, OutOfRange };
    struct AddOutcome {
        AddResult result = AddResult::NotPositive;
        int row = -1; // the line added to or merged into
    };
    AddOutcome addDish(const CatalogDish& dish, const QString& quantityInput);
    // The quantity a tap adds for the typed text, or the refusal (NotPositive, OutOfRange).
    static std::optional<double> typedQuantity(const QString& quantityInput, AddResult* refusal = nullptr);
    // The row a tap on this dish merges into, or -1 for a new line.
    int mergeRow(const CatalogDish& dish) const;
    // Sets a quantity (q > 0) of a line that is still in the cart and not a stored line;
    // the new line becomes selected. Answers its row, or -1.
    int setQuantity(quint64 key, double quantity);
    // Sets the remark (trimmed, at most 100 characters); the new line becomes selected.
    int setRemark(quint64 key, const QString& remark);
    // Takes a line out; an empty cart resets discount and rounding. Answers the old row, or -1.
    int remove(quint64 key);
    // Marks a line refunded: the refund mark is appended to its remark. Answers its row, or -1.
    int markRefunded(quint64 key, const QString& reason);
    // Appends a line as it stands (lines loaded from stored orders); answers its row.
    int append(OrderItem line);
    // Empties the cart, the selection and the bill.
    void clear();

    // The quantity a dish card shows: the first line of that dish id and price without remark.
    double quantityOnCard(qint64 dishId, double price) const;
    // Dish id -> (price, quantity) of such first lines, rebuilt from the cart.
    using Badges = QHash<qint64, QList<QPair<double, double>>>;
    Badges badges() const;
    static double badgeFor(const Badges& badges, qint64 dishId, double price);

    // ===== Bill =====
    double subtotal() const;
    double finalAmount() const;
    double discountAmount() const { return m_discountAmount; }
    QString discountLabel() const { return m_discountLabel; }
    double roundingAmount() const { return m_roundingAmount; }
    // The bill as an order carries it: the discount at most the subtotal, and the rounding no
    // further down than what the discount leaves, so that the order's payable is the 0.00
    // shown when lines were taken out under a discount or a rounding (an order's discount
    // and rounding never exceed its total).
    double sentDiscount() const;
    double sentRounding() const;
    // "折扣-¥.. | 抹零¥.." of the parts that apply; empty when none does.
    QString billDetail() const;

    void applyRate(double rate);
    // 0 < amount <= subtotal, compared in whole fen.
    bool amountAcceptable(double amount) const;
    void applyAmount(double amount);
    void clearDiscount();
    RoundingOffer roundingOffer() const;
    // Sets the rounding so that the amount payable becomes the given whole amount (its
    // direction taken as the cashier's choice).
    void applyRounding(double target);
    // The cashier's 去尾 or 进位 of the amount payable now to the whole yuan (the rounding
    // dialog's offer), kept as chosen even where the amount is already whole and nothing is
    // taken off or added; None clears the rounding.
    void roundBill(BillChoice::Rounding mode);
    void clearRounding();
    // The bill's discount and rounding as choices: a label "<rate>折" is a rate, any other
    // discount a fixed amount; the rounding as the cashier chose it.
    BillChoice billChoice() const;
    // Applies the choices to the lines now in the cart, replacing the bill's discount and
    // rounding.
    void applyChoice(const BillChoice& choice);
    // For a held cart taken back.
    void setBill(double discountAmount, const QString& discountLabel, double roundingAmount);

    // The remark dialog's chip tap: appends the word when the text lacks it, else takes it out.
    static QString toggleRemarkWord(const QString& text, const QString& word);
    static QString refundMark(const QString& reason);

private:
    static quint64 nextKey();
    void resetBill();

    QList<OrderItem> m_items;
    std::optional<quint64> m_selected;
    double m_discountAmount = 0;
    QString m_discountLabel;
    double m_roundingAmount = 0;
    BillChoice::Rounding m_roundingMode = BillChoice::Rounding::None;
};
