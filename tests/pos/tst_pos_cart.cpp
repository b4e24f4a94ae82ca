/*
 * Checks how typed numbers are read, how the catalogue is sorted into categories and columns, and
 * how a cart arrives at its bill, all without a window or database. Each _data function fills a
 * table, and the function of the same name runs once per row. Carts are filled with addDish(), or
 * with append() for lines that come from a stored order. Lines are addressed by key, and a change
 * of quantity gives the line a new one, so the tests read the key again before each use. Amounts
 * are compared as formatted text, in whole fen or with a tolerance where doubles are not exact.
 */
#include "core/platform/app_paths.h"
#include "core/pos/pos_cart.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

// The ordering screen's logic: numbers typed by staff, the catalogue, cart lines and the bill.
class TstPosCart : public QObject
{
    Q_OBJECT
private slots:
    void staffNumbers_data();
    void staffNumbers();
    void texts_data();
    void texts();
    void dishRecords_data();
    void dishRecords();
    void categoriesAndFilter();
    void columns_data();
    void columns();
    void imagePaths_data();
    void imagePaths();
    void addWithTypedQuantityAndMerge_data();
    void addWithTypedQuantityAndMerge();
    void storedLinesStayApart();
    void quantityAndRemoval();
    void badges();
    void remarkChips_data();
    void remarkChips();
    void refundedLine();
    void discount_data();
    void discount();
    void discountAmountBounds_data();
    void discountAmountBounds();
    void rounding_data();
    void rounding();
    void choiceAppliedAgain_data();
    void choiceAppliedAgain();
    void billAsSent_data();
    void billAsSent();
};

namespace
{
// Goes through fromRecord(), so its defaults apply here as well: a dish given an empty category is
// found under 其他.
CatalogDish dish(
    qint64 id, const QString& name, double price, const QString& category = QStringLiteral("热菜"))
{
    return CatalogDish::fromRecord(
        Record { { "id", id }, { "name", name }, { "price", price }, { "category", category } });
}
} // namespace

// The three flags are three limits on the same text: any finite number is readable, a quantity
// lies above 0 and up to 9999, a rate above 0 and up to 10. So 10.01 is a quantity but no rate,
// and -1 is readable but neither.
void TstPosCart::staffNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("quantity");
    QTest::addColumn<bool>("rate");
    QTest::newRow("plain") << "8.8" << true << true << true;
    QTest::newRow("blanks") << "  2.5 " << true << true << true;
    QTest::newRow("ten") << "10" << true << true << true;
    QTest::newRow("above ten") << "10.01" << true << true << false;
    QTest::newRow("zero") << "0" << true << false << false;
    QTest::newRow("negative") << "-1" << true << false << false;
    QTest::newRow("max qty") << "9999" << true << true << false;
    QTest::newRow("above max qty") << "9999.5" << true << false << false;
    QTest::newRow("nan") << "nan" << false << false << false;
    QTest::newRow("inf") << "inf" << false << false << false;
    // Beyond the range of a double, and refused like a typed inf rather than taken as a huge
    // number.
    QTest::newRow("overflow") << "1e309" << false << false << false;
    // A comma makes the whole text unreadable, so 2,5 is not taken for 2 or 25, nor 1,000 for 1.
    QTest::newRow("decimal comma") << "2,5" << false << false << false;
    QTest::newRow("group separator") << "1,000" << false << false << false;
    QTest::newRow("text") << "abc" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void TstPosCart::staffNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(bool, quantity);
    QFETCH(bool, rate);
    QCOMPARE(PosNumbers::parse(text).has_value(), readable);
    QCOMPARE(PosNumbers::parseQuantity(text).has_value(), quantity);
    QCOMPARE(PosNumbers::parseRate(text).has_value(), rate);
}

// The same value in four forms: a price drops the decimals of a whole amount, money keeps two, a
// quantity shows at most one, and the shortest text keeps every digit needed but at least one
// decimal.
void TstPosCart::texts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("money");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("shortest");
    QTest::newRow("whole") << 12.0 << "¥12"
                           << "12.00"
                           << "12"
                           << "12.0";
    QTest::newRow("half") << 12.5 << "¥12.50"
                          << "12.50"
                          << "12.5"
                          << "12.5";
    QTest::newRow("8.8") << 8.8 << "¥8.80"
                         << "8.80"
                         << "8.8"
                         << "8.8";
    QTest::newRow("zero") << 0.0 << "¥0"
                          << "0.00"
                          << "0"
                          << "0.0";
    // The row that tells rounding apart: two decimals give 3.46, one gives 3.5, and the shortest
    // text leaves 3.456 unrounded.
    QTest::newRow("cents") << 3.456 << "¥3.46"
                           << "3.46"
                           << "3.5"
                           << "3.456";
}

void TstPosCart::texts()
{
    QFETCH(double, value);
    // QTEST looks up the expected value by column name, so the quoted names have to match those
    // added in texts_data().
    QTEST(PosNumbers::priceText(value), "price");
    QTEST(PosNumbers::money(value), "money");
    QTEST(PosNumbers::quantityText(value), "quantity");
    QTEST(PosNumbers::shortestText(value), "shortest");
}

// A record never fails to load: what is absent or unusable falls back to a default, with price 0,
// category 其他 and station 热菜间. The sold-out flag may come as a number, a bool or text.
void TstPosCart::dishRecords_data()
{
    QTest::addColumn<Record>("record");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("soldOut");
    QTest::addColumn<QString>("station");
    QTest::newRow("full") << Record { { "id", 3 }, { "name", "宫保鸡丁" }, { "price", 38.0 },
        { "category", "热菜" }, { "is_sold_out", 0 }, { "kitchen_station", "凉菜间" } }
                          << qint64(3) << "宫保鸡丁" << 38.0 << "热菜" << false << "凉菜间";
    QTest::newRow("missing fields") << Record {} << qint64(0) << "" << 0.0 << "其他" << false << "热菜间";
    QTest::newRow("price as text") << Record { { "id", "7" }, { "price", "12.5" } } << qint64(7) << "" << 12.5
                                   << "其他" << false << "热菜间";
    // Qt converts the text "nan" to a double without an error, so a successful conversion is not
    // enough; the price must also be finite. The word in a later row fails the conversion itself
    // and ends at 0 too.
    QTest::newRow("price not finite")
        << Record { { "price", "nan" } } << qint64(0) << "" << 0.0 << "其他" << false << "热菜间";
    QTest::newRow("price infinite") << Record { { "price", qInf() } } << qint64(0) << "" << 0.0 << "其他"
                                    << false << "热菜间";
    QTest::newRow("price word") << Record { { "price", "free" } } << qint64(0) << "" << 0.0 << "其他" << false
                                << "热菜间";
    QTest::newRow("sold out int") << Record { { "is_sold_out", 1 } } << qint64(0) << "" << 0.0 << "其他"
                                  << true << "热菜间";
    QTest::newRow("sold out bool") << Record { { "is_sold_out", true } } << qint64(0) << "" << 0.0 << "其他"
                                   << true << "热菜间";
    QTest::newRow("sold out text") << Record { { "is_sold_out", "1" } } << qint64(0) << "" << 0.0 << "其他"
                                   << true << "热菜间";
    // Text is judged by its content: "0" means not sold out although it is not empty.
    QTest::newRow("not sold out text")
        << Record { { "is_sold_out", "0" } } << qint64(0) << "" << 0.0 << "其他" << false << "热菜间";
}

void TstPosCart::dishRecords()
{
    QFETCH(Record, record);
    const CatalogDish d = CatalogDish::fromRecord(record);
    QTEST(d.id, "id");
    QTEST(d.name, "name");
    QTEST(d.price, "price");
    QTEST(d.categoryText, "category");
    QTEST(d.soldOut, "soldOut");
    QTEST(d.kitchenStation, "station");
}

void TstPosCart::categoriesAndFilter()
{
    const QList<CatalogDish> dishes = { dish(1, "a", 1, "热菜"), dish(2, "b", 1, "凉菜"),
        dish(3, "c", 1, "热菜"), dish(4, "d", 1, "饮品"), dish(5, "e", 1, "") };
    // Categories keep the order in which the dishes first name them, and 热菜 appears once although
    // two dishes have it.
    QCOMPARE(PosCatalog::categories(dishes), (QStringList { "热菜", "凉菜", "饮品", "其他" }));
    // The answer holds positions in the list passed in, not dish ids: dishes 1 and 3 stand at 0
    // and 2. An empty category selects every dish.
    QCOMPARE(PosCatalog::filter(dishes, "热菜"), (QList<int> { 0, 2 }));
    QCOMPARE(PosCatalog::filter(dishes, "其他"), (QList<int> { 4 }));
    QCOMPARE(PosCatalog::filter(dishes, ""), (QList<int> { 0, 1, 2, 3, 4 }));
    QVERIFY(PosCatalog::categories({}).isEmpty());
    // The picture of a dish without category, or of an unknown one, is 热菜's.
    QCOMPARE(PosCatalog::placeholderFor(""), ":/assets/dish_images/placeholder_热菜.png");
    QCOMPARE(PosCatalog::placeholderFor("海鲜"), ":/assets/dish_images/placeholder_热菜.png");
    QCOMPARE(PosCatalog::placeholderFor("饮品"), ":/assets/dish_images/placeholder_饮品.png");
}

// The rows fit one column per 180 pixels, held between 2 and 5: 539 gives 2, 540 gives 3, 720
// gives 4. At 1200 six would fit but 5 is the limit, and at 100 the lower limit of 2 applies.
void TstPosCart::columns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("narrow") << 100 << 2;
    QTest::newRow("300") << 300 << 2;
    QTest::newRow("539") << 539 << 2;
    QTest::newRow("540") << 540 << 3;
    QTest::newRow("720") << 720 << 4;
    QTest::newRow("1200") << 1200 << 5;
}

void TstPosCart::columns()
{
    QFETCH(int, width);
    QTEST(PosCatalog::columnsFor(width), "columns");
}

// A bare file name is looked up in the dish_images folder, while an absolute path stays as it is,
// also one with a drive letter.
void TstPosCart::imagePaths_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected"); // "<docs>" stands for the documents folder
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("file name") << "dish_3_1.jpg"
                               << "<docs>/dish_images/dish_3_1.jpg";
    QTest::newRow("unix path") << "/srv/pics/a.png"
                               << "/srv/pics/a.png";
    QTest::newRow("drive path") << "C:/pics/a.png"
                                << "C:/pics/a.png";
    // Only the last part of a relative path is kept, so the result stays within dish_images.
    QTest::newRow("climbing out") << "../../secret.png"
                                  << "<docs>/dish_images/secret.png";
}

void TstPosCart::imagePaths()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    // Filled in only now, because the documents folder depends on the root set just before.
    expected.replace("<docs>", AppPaths::documentsDir());
    QCOMPARE(PosCatalog::resolveImagePath(stored), expected);
    AppPaths::reset();
}

// An empty text counts as 1, so 0.5 followed by a plain tap gives 1.5. A number outside the
// limits, such as 0 or 10000, adds nothing, whereas a text that is no number at all still adds one
// portion.
void TstPosCart::addWithTypedQuantityAndMerge_data()
{
    QTest::addColumn<QStringList>("typed"); // one typed text per tap on dish 1
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("quantity"); // of the first line
    QTest::newRow("one tap") << QStringList { "" } << 1 << 1.0;
    QTest::newRow("two taps merge") << QStringList { "", "" } << 1 << 2.0;
    QTest::newRow("typed 12") << QStringList { "12" } << 1 << 12.0;
    QTest::newRow("typed 0.5 then 1") << QStringList { "0.5", "" } << 1 << 1.5;
    QTest::newRow("typed 05") << QStringList { "05" } << 1 << 5.0;
    QTest::newRow("typed zero adds nothing") << QStringList { "0" } << 0 << 0.0;
    QTest::newRow("above 9999 refused") << QStringList { "10000" } << 0 << 0.0;
    QTest::newRow("unreadable counts 1") << QStringList { "x" } << 1 << 1.0;
}

void TstPosCart::addWithTypedQuantityAndMerge()
{
    QFETCH(QStringList, typed);
    QFETCH(int, lines);
    QFETCH(double, quantity);
    PosCart cart;
    for (const QString& t : typed)
        cart.addDish(dish(1, "宫保鸡丁", 38), t);
    QCOMPARE(cart.size(), lines);
    if (lines) {
        QCOMPARE(cart.items()[0].quantity, quantity);
        QCOMPARE(cart.selectedIndex(), 0);
    } else {
        QVERIFY(!cart.selected());
    }
}

void TstPosCart::storedLinesStayApart()
{
    PosCart cart;
    // Same name and price but another id merges, keeping the first id.
    cart.addDish(dish(1, "米饭", 2), "");
    // Lines merge by name and price, not by id; the merged line goes on under id 1.
    cart.addDish(dish(9, "米饭", 2), "");
    QCOMPARE(cart.size(), 1);
    QCOMPARE(cart.items()[0].dishId, qint64(1));
    // A remark starts a second line; the selection moves to the cart's last line.
    cart.setRemark(cart.items()[0].key, "少辣");
    cart.addDish(dish(2, "可乐", 5), "");
    // The remark on the first 米饭 keeps this one from merging, so it becomes a third line behind
    // 可乐.
    const auto merged = cart.addDish(dish(1, "米饭", 2), "");
    QCOMPARE(cart.size(), 3);
    QCOMPARE(merged.result, PosCart::AddResult::Added);
    QCOMPARE(cart.selectedIndex(), 2);
    // This merges into the middle line, whose quantity becomes 2, yet the selection stays on the
    // last line instead of moving to the one that was changed.
    cart.addDish(dish(2, "可乐", 5), "");
    QCOMPARE(cart.items()[1].quantity, 2.0);
    QCOMPARE(cart.selectedIndex(), 2);

    // A line loaded from a stored order is never merged into and its quantity is not set here.
    PosCart stored;
    OrderItem line;
    line.dishId = 1;
    // An itemId makes this a line of a stored order. The same dish then opens a second line beside
    // it, and setQuantity() answers -1 and leaves the 1 alone.
    line.itemId = 41;
    line.name = "米饭";
    line.price = 2;
    line.quantity = 1;
    stored.append(line);
    stored.addDish(dish(1, "米饭", 2), "");
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.items()[0].quantity, 1.0);
    QCOMPARE(stored.setQuantity(stored.items()[0].key, 3), -1);
    QCOMPARE(stored.items()[0].quantity, 1.0);
}

void TstPosCart::quantityAndRemoval()
{
    PosCart cart;
    cart.addDish(dish(1, "a", 10), "");
    cart.addDish(dish(2, "b", 20), "");
    // Copied before the change on purpose: setQuantity() answers the line's index, 0, and the line
    // stays in place under a new key, so the copy finds nothing afterwards.
    const quint64 first = cart.items()[0].key;
    QCOMPARE(cart.setQuantity(first, 2.5), 0);
    QCOMPARE(cart.items()[0].quantity, 2.5);
    QCOMPARE(cart.selectedIndex(), 0);
    // The old line is gone: a dialog that confirms on it changes nothing.
    QCOMPARE(cart.setQuantity(first, 4), -1);
    // The key is current here, so the refusal comes from the quantity 0; a line is taken out with
    // remove() only.
    QCOMPARE(cart.setQuantity(cart.items()[0].key, 0), -1);

    cart.applyAmount(4.5);
    // The lines come to 2.5 × 10 + 20 = 45, less 4.5 is 40.5, and rounding down to 40 stores -0.5.
    // Both figures must outlive the removal of the first line.
    cart.applyRounding(std::floor(cart.finalAmount()));
    // Removing a line that is not the last keeps the bill; the selection clears with its line.
    QCOMPARE(cart.remove(cart.items()[0].key), 0);
    QVERIFY(!cart.selected());
    QCOMPARE(cart.discountAmount(), 4.5);
    QCOMPARE(cart.roundingAmount(), -0.5);
    // Removing the last line resets it.
    QCOMPARE(cart.remove(cart.items()[0].key), 0);
    QCOMPARE(cart.discountAmount(), 0.0);
    QCOMPARE(cart.discountLabel(), QString());
    QCOMPARE(cart.roundingAmount(), 0.0);
}

void TstPosCart::badges()
{
    PosCart cart;
    cart.addDish(dish(1, "a", 10), "2");
    cart.addDish(dish(1, "a", 10), ""); // merged: 3
    cart.setRemark(cart.items()[0].key, "少辣");
    cart.addDish(dish(1, "a", 10), "1.5"); // a second line without remark
    cart.addDish(dish(2, "b", 12), "");
    const auto table = cart.badges();
    // The line with 少辣 holds 3, but the card shows 1.5 rather than 4.5: only the line without a
    // remark counts, the one a further tap would merge into.
    QCOMPARE(PosCart::badgeFor(table, 1, 10), 1.5);
    // Asking the cart directly has to agree with the prepared table.
    QCOMPARE(cart.quantityOnCard(1, 10), 1.5);
    QCOMPARE(PosCart::badgeFor(table, 2, 12), 1.0);
    // Another price of the same dish (the menu changed) is not this card's line.
    QCOMPARE(PosCart::badgeFor(table, 2, 13), 0.0);
    QCOMPARE(PosCart::badgeFor(table, 3, 10), 0.0);
}

// Pressing a chip adds its word behind a comma or takes it out again. The comma goes with the word
// wherever it stood, so no leading, trailing or double comma is left.
void TstPosCart::remarkChips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("result");
    QTest::newRow("first word") << ""
                                << "免葱"
                                << "免葱";
    QTest::newRow("second word") << "免葱"
                                 << "少盐"
                                 << "免葱,少盐";
    QTest::newRow("remove first") << "免葱,少盐"
                                  << "免葱"
                                  << "少盐";
    QTest::newRow("remove last") << "免葱,少盐"
                                 << "少盐"
                                 << "免葱";
    QTest::newRow("remove middle") << "免葱,少盐,少油"
                                   << "少盐"
                                   << "免葱,少油";
    QTest::newRow("remove only") << "免葱"
                                 << "免葱"
                                 << "";
    // The word is also found inside text typed by hand, so the press removes it from there instead
    // of adding it a second time.
    QTest::newRow("inside free text") << "不要免葱了"
                                      << "免葱"
                                      << "不要了";
}

void TstPosCart::remarkChips()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QTEST(PosCart::toggleRemarkWord(text, word), "result");
}

void TstPosCart::refundedLine()
{
    PosCart cart;
    OrderItem line;
    line.itemId = 5;
    line.name = "宫保鸡丁";
    line.price = 38;
    line.quantity = 2;
    line.remark = "少辣";
    cart.append(line);
    // The same variable serves for a second line without a remark; the first line keeps its 少辣,
    // since the cart holds its own copy.
    line.remark.clear();
    line.itemId = 6;
    cart.append(line);
    cart.select(cart.items()[0].key);
    // Two lines of 2 × 38 make 152 before anything is refunded.
    QCOMPARE(cart.subtotal(), 152.0);
    QCOMPARE(cart.markRefunded(cart.items()[0].key, "做错了"), 0);
    QCOMPARE(cart.markRefunded(cart.items()[1].key, "其他"), 1);
    // The refund note is appended behind a separator if the line has a remark and stands alone if
    // it has none. The line itself stays in the cart and stays selected, but counts 0.
    QCOMPARE(cart.items()[0].remark, "少辣 | 已退菜(做错了)");
    QCOMPARE(cart.items()[1].remark, "已退菜(其他)");
    QVERIFY(cart.items()[0].refunded);
    QCOMPARE(cart.selectedIndex(), 0);
    // A refunded line is not charged.
    QCOMPARE(cart.subtotal(), 0.0);
    QCOMPARE(cart.finalAmount(), 0.0);
}

// A rate is the share still paid, in tenths: 8.8 on 100 charges 88 and takes off 12, and 10 takes
// off nothing but still has a label.
void TstPosCart::discount_data()
{
    QTest::addColumn<double>("subtotal");
    QTest::addColumn<QString>("rate"); // empty: by amount
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("discount");
    QTest::addColumn<QString>("payable");
    QTest::newRow("8.8") << 100.0 << "8.8" << 0.0 << "8.8折" << 12.0 << "88.00";
    QTest::newRow("whole rate") << 100.0 << "8" << 0.0 << "8.0折" << 20.0 << "80.00";
    QTest::newRow("rate 9.50") << 100.0 << "9.50" << 0.0 << "9.5折" << 5.0 << "95.00";
    QTest::newRow("rate 10") << 100.0 << "10" << 0.0 << "10.0折" << 0.0 << "100.00";
    // The discount is 33.3 × 0.12 = 3.996 and is kept unrounded; 29.304 remains and is shown as
    // 29.30.
    QTest::newRow("not rounded to cents") << 33.3 << "8.8" << 0.0 << "8.8折" << 3.996 << "29.30";
    QTest::newRow("amount") << 100.0 << "" << 3.456 << "减¥3.46" << 3.456 << "96.54";
    QTest::newRow("amount equal") << 100.0 << "" << 100.0 << "减¥100.00" << 100.0 << "0.00";
}

void TstPosCart::discount()
{
    QFETCH(double, subtotal);
    QFETCH(QString, rate);
    QFETCH(double, amount);
    QFETCH(double, discount);
    PosCart cart;
    cart.addDish(dish(1, "a", subtotal), "");
    if (rate.isEmpty()) {
        // Asked before applying, as amountAcceptable() holds the limits for a typed amount.
        QVERIFY(cart.amountAcceptable(amount));
        cart.applyAmount(amount);
    } else {
        cart.applyRate(*PosNumbers::parseRate(rate));
    }
    QTEST(cart.discountLabel(), "label");
    // The tolerance is needed because products such as 33.3 × 0.12 are not exact in doubles.
    QVERIFY(std::abs(cart.discountAmount() - discount) < 1e-9);
    QTEST(PosNumbers::money(cart.finalAmount()), "payable");
    // The discount is a fixed amount: more lines do not recompute it.
    cart.addDish(dish(2, "b", 50), "");
    QVERIFY(std::abs(cart.discountAmount() - discount) < 1e-9);
    cart.clearDiscount();
    QCOMPARE(cart.discountAmount(), 0.0);
    QCOMPARE(cart.billDetail(), QString());
}

// An amount must reach at least one fen and may not exceed the subtotal as shown. On 20,
// therefore, 20.00 is accepted, while 20.01 and 0.001 are refused.
void TstPosCart::discountAmountBounds_data()
{
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<double>("amount");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << QList<double> { 20 } << 0.0 << false;
    QTest::newRow("negative") << QList<double> { 20 } << -1.0 << false;
    QTest::newRow("above") << QList<double> { 20 } << 20.01 << false;
    QTest::newRow("equal") << QList<double> { 20 } << 20.0 << true;
    // 0.1 + 0.7 is 0.7999999999999999 in doubles and shows 0.80: an amount of 0.80 equals it.
    QTest::newRow("equal to the shown subtotal") << QList<double> { 0.1, 0.7 } << 0.8 << true;
    QTest::newRow("less than a fen") << QList<double> { 20 } << 0.001 << false;
    QTest::newRow("infinite") << QList<double> { 20 } << qInf() << false;
}

void TstPosCart::discountAmountBounds()
{
    QFETCH(QList<double>, prices);
    QFETCH(double, amount);
    PosCart cart;
    // Numbering the names keeps lines apart that happen to have equal prices; equal names would
    // merge them.
    for (int i = 0; i < prices.size(); ++i)
        cart.addDish(dish(i + 1, QString::number(i), prices[i]), "");
    QTEST(cart.amountAcceptable(amount), "accepted");
}

// A choice remembers what the cashier picked, a rate, an amount or a direction of rounding, and
// not the figures it led to. Applied to other lines, it works out new figures.
void TstPosCart::choiceAppliedAgain_data()
{
    QTest::addColumn<QList<double>>("before");
    QTest::addColumn<QString>("rate"); // empty: none
    QTest::addColumn<double>("amount"); // 0: none
    QTest::addColumn<int>("rounding"); // -1 down, 0 none, 1 up
    QTest::addColumn<QList<double>>("after");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // The new lines come to 163; at 8.5 that is 138.55, and rounding down again gives 138.00. The
    // discount of the first bill, 18.75, is not carried over.
    QTest::newRow("rate at its rate, down again")
        << QList<double> { 100, 25 } << "8.5" << 0.0 << -1 << QList<double> { 100, 25, 38 } << "138.00"
        << "8.5折"
        << "8.5折、去尾";
    // 163 - 10.5 = 152.5, rounded up to 153. An amount stays the same on a larger bill, unlike a
    // rate.
    QTest::newRow("amount, up again")
        << QList<double> { 125 } << "" << 10.5 << 1 << QList<double> { 163 } << "153.00"
        << "减¥10.50"
        << "减¥10.50、进位";
    // The discount is held to the new subtotal of 50, so nothing is payable, but the label still
    // names the 110 that was chosen.
    QTest::newRow("amount at most the new subtotal")
        << QList<double> { 100, 20 } << "" << 110.0 << 0 << QList<double> { 50 } << "0.00"
        << "减¥110.00"
        << "减¥110.00";
    QTest::newRow("rate of 10") << QList<double> { 33.3 } << "10" << 0.0 << 0 << QList<double> { 33.3, 5 }
                                << "38.30"
                                << "10.0折"
                                << "10.0折";
    QTest::newRow("rounding alone") << QList<double> { 10.5 } << "" << 0.0 << -1
                                    << QList<double> { 10.5, 2.2 } << "12.00"
                                    << ""
                                    << "去尾";
    QTest::newRow("nothing chosen") << QList<double> { 10.5 } << "" << 0.0 << 0 << QList<double> { 10.5, 2 }
                                    << "12.50"
                                    << ""
                                    << "";
}

void TstPosCart::choiceAppliedAgain()
{
    QFETCH(QList<double>, before);
    QFETCH(QString, rate);
    QFETCH(double, amount);
    QFETCH(int, rounding);
    QFETCH(QList<double>, after);
    PosCart cart;
    for (int i = 0; i < before.size(); ++i)
        cart.addDish(dish(i + 1, QString::number(i), before[i]), "");
    if (!rate.isEmpty())
        cart.applyRate(rate.toDouble());
    if (amount > 0)
        cart.applyAmount(amount);
    // The offer is asked for after the discount is applied, because it starts from the discounted
    // amount.
    if (rounding != 0)
        cart.applyRounding(rounding < 0 ? cart.roundingOffer().down : cart.roundingOffer().up);
    const BillChoice choice = cart.billChoice();
    QTEST(choice.text(), "text");
    // A rate of 10 counts as a choice although it takes nothing off.
    QCOMPARE(choice.isEmpty(), rate.isEmpty() && amount == 0 && rounding == 0);

    // The bill reloaded with other lines and the stored figures, then the choices again.
    PosCart reloaded;
    for (int i = 0; i < after.size(); ++i)
        reloaded.addDish(dish(i + 1, QString::number(i), after[i]), "");
    // Figures that must not survive: applyChoice() replaces them even if nothing was chosen, where
    // the final amount is the plain 12.50 and the label is empty.
    reloaded.setBill(5, QStringLiteral("减¥5.00"), -0.3);
    reloaded.applyChoice(choice);
    QTEST(PosNumbers::money(reloaded.finalAmount()), "final");
    QTEST(reloaded.discountLabel(), "label");
    QVERIFY(reloaded.discountAmount() >= 0 && reloaded.discountAmount() <= reloaded.subtotal());
    // Rounding down may come to 0 when the amount is already whole, but it may never be positive;
    // without a choice of rounding it has to be 0.
    QCOMPARE(reloaded.roundingAmount() < 0, rounding < 0 && reloaded.roundingAmount() != 0);
    QCOMPARE(reloaded.roundingAmount() > 0, rounding > 0);
}

void TstPosCart::rounding_data()
{
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<double>("discount");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("down");
    QTest::addColumn<QString>("up");
    QTest::newRow("10.50") << QList<double> { 10.5 } << 0.0 << "10.50"
                           << "10.00"
                           << "11.00";
    // A whole amount is offered unchanged in both directions, so rounding up does not add a yuan.
    QTest::newRow("whole") << QList<double> { 10 } << 0.0 << "10.00"
                           << "10.00"
                           << "10.00";
    // 0.7 + 2.2 + 0.1 is 3.0000000000000004 in doubles: no yuan more is offered.
    QTest::newRow("float noise") << QList<double> { 0.7, 2.2, 0.1 } << 0.0 << "3.00"
                                 << "3.00"
                                 << "3.00";
    QTest::newRow("clamped at zero") << QList<double> { 20 } << 20.0 << "0.00"
                                     << "0.00"
                                     << "0.00";
}

void TstPosCart::rounding()
{
    QFETCH(QList<double>, prices);
    QFETCH(double, discount);
    QFETCH(QString, current);
    QFETCH(QString, down);
    QFETCH(QString, up);
    PosCart cart;
    for (int i = 0; i < prices.size(); ++i)
        cart.addDish(dish(i + 1, QString::number(i), prices[i]), "");
    if (discount > 0)
        cart.applyAmount(discount);
    const RoundingOffer offer = cart.roundingOffer();
    QCOMPARE(PosNumbers::money(offer.current), current);
    QCOMPARE(PosNumbers::money(offer.down), down);
    QCOMPARE(PosNumbers::money(offer.up), up);

    cart.applyRounding(offer.down);
    QCOMPARE(PosNumbers::money(cart.finalAmount()), down);
    // Rounding again from the rounded amount keeps it; clearing brings back the amount.
    cart.applyRounding(cart.roundingOffer().up);
    // The amount was already whole after rounding down, so its new offer upwards is the same
    // amount: 10.50 stays at 10.00 and does not go to 11.00.
    QCOMPARE(PosNumbers::money(cart.finalAmount()), down);
    if (current == down)
        QCOMPARE(cart.roundingAmount(), 0.0);
    // Uses the offer taken before any rounding. The new rounding replaces the old one instead of
    // adding to it, so 10.50 goes from 10.00 to 11.00.
    cart.applyRounding(offer.up);
    QCOMPARE(PosNumbers::money(cart.finalAmount()), up);
    cart.clearRounding();
    QCOMPARE(PosNumbers::money(cart.finalAmount()), current);

    // Rounding down then a discount larger than the rest never goes below 0.
    cart.applyRounding(offer.down);
    cart.applyAmount(cart.subtotal());
    // With 10.50 the rounding of -0.5 is still set when the discount takes the whole subtotal; the
    // sum of -0.5 is held at 0.
    QCOMPARE(cart.finalAmount(), 0.0);
}

void TstPosCart::billAsSent_data()
{
    // Lines, a discount by amount and a rounding to a whole amount set on all of them, then
    // the first line taken out; what an order of the cart carries afterwards.
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<double>("discount");
    QTest::addColumn<double>("rate"); // a discount rate in place of the amount, 0 for none
    QTest::addColumn<QString>("roundTo"); // "down", "up" or "" for none
    QTest::addColumn<double>("sentDiscount");
    QTest::addColumn<double>("sentRounding");
    // The discount of 30 was fine on 50. With the line of 30 gone only 20 is left, so 20 is sent
    // and the payable is 0.
    QTest::newRow("discount 30 on a cart reduced to 20")
        << QList<double> { 30, 20 } << 30.0 << 0.0 << "" << 20.0 << 0.0;
    QTest::newRow("discount within what is left")
        << QList<double> { 30, 20 } << 5.0 << 0.0 << "" << 5.0 << 0.0;
    // 50.5 rounded down to 50 (-0.5), then only 0.3 left: the rounding takes it to 0.00.
    QTest::newRow("rounding larger than what is left")
        << QList<double> { 50.2, 0.3 } << 0.0 << 0.0 << "down" << 0.0 << -0.3;
    // 50.5 - 40 = 10.5 is rounded down by 0.5. Once 40 is taken out, the discount uses up the
    // remaining 10.5, and no rounding is left to send.
    QTest::newRow("discount and rounding past what is left")
        << QList<double> { 40, 10.5 } << 40.0 << 0.0 << "down" << 10.5 << 0.0;
    // 8.8折 of 79 then 去尾, the ¥1 line taken out: ¥78 − 9.48 − 0.52 = ¥68, sent in whole fen.
    QTest::newRow("rate and rounding in whole fen")
        << QList<double> { 1, 38, 40 } << 0.0 << 8.8 << "down" << 9.48 << -0.52;
    // 21.4 was rounded up to 22 by 0.6; the remaining 20.4 with the same 0.6 comes to 21.
    QTest::newRow("rounding up kept") << QList<double> { 1, 20.4 } << 0.0 << 0.0 << "up" << 0.0 << 0.6;
}

void TstPosCart::billAsSent()
{
    QFETCH(QList<double>, prices);
    QFETCH(double, discount);
    QFETCH(double, rate);
    QFETCH(QString, roundTo);
    QFETCH(double, sentDiscount);
    QFETCH(double, sentRounding);
    PosCart cart;
    for (int i = 0; i < prices.size(); ++i)
        cart.addDish(dish(i + 1, QString::number(i), prices[i]), "");
    if (discount > 0)
        cart.applyAmount(discount);
    if (rate > 0)
        cart.applyRate(rate);
    if (!roundTo.isEmpty())
        cart.applyRounding(roundTo == "down" ? cart.roundingOffer().down : cart.roundingOffer().up);
    // Taking out the first line leaves the discount and rounding as set, so they may now be larger
    // than the rest of the bill.
    QCOMPARE(cart.remove(cart.items().first().key), 0);

    // The cart keeps what the cashier set; the order gets a bill within its total that comes
    // to the payable shown, in whole fen (the file must not hold 9.359999…).
    if (rate == 0)
        QCOMPARE(cart.discountAmount(), discount);
    const auto fen = [](double yuan) { return std::llround(yuan * 100); };
    // An exact comparison on purpose: the value must be the very double nearest to its whole
    // number of fen, so a leftover such as 9.4799999 fails here even though it shows as 9.48.
    QVERIFY2(cart.sentDiscount() == fen(cart.sentDiscount()) / 100.0,
        qPrintable(QString::number(cart.sentDiscount(), 'g', 17)));
    QVERIFY2(cart.sentRounding() == fen(cart.sentRounding()) / 100.0,
        qPrintable(QString::number(cart.sentRounding(), 'g', 17)));
    // The expected figures are compared as whole numbers of fen, which leaves out differences in
    // the last digits of a double.
    QCOMPARE(fen(cart.sentDiscount()), fen(sentDiscount));
    QCOMPARE(fen(cart.sentRounding()), fen(sentRounding));
    QVERIFY(fen(cart.sentDiscount()) <= fen(cart.subtotal()));
    QVERIFY(std::abs(fen(cart.sentRounding())) <= fen(cart.subtotal()));
    // The three figures sent must add up to the payable by themselves: in the row with the rate,
    // 7800 - 948 - 52 = 6800 fen.
    QCOMPARE(
        fen(cart.subtotal()) - fen(cart.sentDiscount()) + fen(cart.sentRounding()), fen(cart.finalAmount()));
}

QTEST_MAIN(TstPosCart)
#include "tst_pos_cart.moc"
