/*
 * Drives the ordering page through simulated clicks and key presses and compares the texts,
 * widgets and cart state that result. A test that needs its own menu replaces the dishes first and
 * then opens the page, after which it taps dishes, opens dialogs and reads labels by object name.
 * Tests with a matching _data function run once per row, and an empty expected value in the
 * quantity and discount rows marks input that must be refused. Bill dialogs are reached through
 * viaMoreSheet, which hands back the dialog, and typeAndConfirm then fills it in; the caller
 * judges the outcome. Prices and ids of the seeded menu are written into several expectations, so
 * a change to that menu changes these tests too.
 */
#include "pos_page_fixture.h"

#include "app/pos/pos_cart_view.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

// The ordering screen on the offscreen platform, driven by object names: catalogue, cart
// lines, bill dialogs and the more-actions sheet.
class TstPosPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around every data row, not just around every test function, so
    // no cart, menu or dialog should be expected to carry over from one row to the next.
    void init() { f.fresh(); }
    void cleanup() { f.done(); }

    void categories_data();
    void categories();
    void arrangementAndColumns_data();
    void arrangementAndColumns();
    void linePricesAndBadges();
    void soldOutTapAddsNothing();
    void pictures();
    void tapsMergeAndQuantityButtons();
    void longCartKeepsOrder();
    void quantityDialog_data();
    void quantityDialog();
    void remarkChips();
    void removalResetsBill();
    void discountDialogs_data();
    void discountDialogs();
    void roundingDialog_data();
    void roundingDialog();
    void moreSheetOnEmptyCart();
    void urgeAndPendingActions();
    void tableModeAndOperator_data();
    void tableModeAndOperator();

private:
    // Opens the more-actions sheet, taps a tile and answers the dialog it opened.
    QWidget* viaMoreSheet(const QString& tile);
    void typeAndConfirm(QWidget* dialog, const QString& input, const QString& text, const QString& ok);

    // One test object serves the whole run, so this fixture is shared by all tests and relies on
    // init and cleanup to start each one afresh.
    PosPageFixture f;
};

// Returns null when the more button cannot be clicked or the sheet does not appear, so callers
// check the result before using it. The tile may lead to two kinds of window: the discount choice
// is an overlay inside the page, while rounding and remark are modal dialogs. Both are looked for,
// which lets one helper serve all the tiles.
QWidget* TstPosPage::viaMoreSheet(const QString& tile)
{
    if (!f.click(QStringLiteral("pos_more")))
        return nullptr;
    QWidget* sheet = f.overlay("pos_more_sheet");
    if (!sheet)
        return nullptr;
    QTest::mouseClick(sheet->findChild<QWidget*>(tile), Qt::LeftButton);
    // The dialog need not be there when the click returns, so the event loop runs until one shows
    // up, for at most 2000 ms. A timeout only logs a warning here; the failure surfaces in the
    // caller's own check of the returned pointer.
    if (!QTest::qWaitFor(
            [this] { return PosPageFixture::modal() || f.overlay("pos_discount_dialog"); }, 2000))
        qWarning("no discount dialog");
    return PosPageFixture::modal() ? PosPageFixture::modal() : f.overlay("pos_discount_dialog");
}

// Does not wait for the dialog to close, because refused input must leave it open. Each caller
// states which of the two it expects. The QVERIFY leaves this helper only: a missing field marks
// the test as failed, but the caller still runs on.
void TstPosPage::typeAndConfirm(QWidget* dialog, const QString& input, const QString& text, const QString& ok)
{
    auto* edit = dialog->findChild<QLineEdit*>(input);
    QVERIFY(edit);
    // Dialogs can open with a value already in the field, such as "2.0" for a quantity. Without
    // clearing it, typing 4 would be mixed with the old text.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::mouseClick(dialog->findChild<QWidget*>(ok), Qt::LeftButton);
}

void TstPosPage::categories_data()
{
    QTest::addColumn<RecordList>("dishes"); // empty: the seeded menu
    QTest::addColumn<QStringList>("chips");
    QTest::addColumn<int>("cards"); // of the first chip
    // An empty dish list stands for the seeded menu. In the second row 凉菜 comes first through dish
    // a, b has no category and so falls under 其他, and c brings 热菜; the first chip then holds a and
    // d, hence 2 cards.
    QTest::newRow("seeded") << RecordList {}
                            << QStringList { "热菜", "凉菜", "汤类", "主食", "饮品", "小吃", "其他" } << 5;
    QTest::newRow("first appearance and 其他") << RecordList {
        { { "name", "a" }, { "category", "凉菜" }, { "price", 1 } }, { { "name", "b" }, { "price", 1 } },
        { { "name", "c" }, { "category", "热菜" }, { "price", 1 } },
        { { "name", "d" }, { "category", "凉菜" }, { "price", 1 } }
    } << QStringList { "凉菜", "其他", "热菜" } << 2;
    // The menu without dishes needs one record that is not available, since an empty list would
    // leave the seeded menu in place. Such a dish yields neither a card nor a chip for its
    // category.
    QTest::newRow("no dishes") << RecordList { { { "name", "x" }, { "is_available", 0 } } } << QStringList {}
                               << 0;
}

void TstPosPage::categories()
{
    QFETCH(RecordList, dishes);
    QFETCH(QStringList, chips);
    QFETCH(int, cards);
    if (!dishes.isEmpty())
        PosPageFixture::onlyDishes(dishes);
    f.open();
    QStringList shown;
    // Chips are numbered from 0 without gaps, and the loop stops at the first number that has no
    // widget. A gap in the numbering would therefore show up as a list that is too short.
    for (int i = 0; auto* chip = f.child<QAbstractButton>(QStringLiteral("pos_category_%1").arg(i)); ++i)
        shown << chip->text();
    QCOMPARE(shown, chips);
    QCOMPARE(f.grid()->model()->rowCount(), cards);
    QCOMPARE(f.child(QStringLiteral("pos_dish_empty"))->isVisible(), cards == 0);
    if (chips.isEmpty())
        return;
    QVERIFY(f.child<QAbstractButton>(QStringLiteral("pos_category_0"))->isChecked());
    // Each chip shows its dishes; tapping the selected chip keeps it selected.
    const int last = int(chips.size()) - 1;
    QVERIFY(f.click(QStringLiteral("pos_category_%1").arg(last)));
    QCOMPARE(f.page()->selectedCategory(), chips.last());
    QVERIFY(f.child<QAbstractButton>(QStringLiteral("pos_category_%1").arg(last))->isChecked());
    QVERIFY(f.click(QStringLiteral("pos_category_%1").arg(last)));
    QVERIFY(f.child<QAbstractButton>(QStringLiteral("pos_category_%1").arg(last))->isChecked());
    QVERIFY(!f.child<QAbstractButton>(QStringLiteral("pos_category_0"))->isChecked());
    // Checks the model's rows rather than the painted cards, so dishes below the visible part are
    // covered as well.
    for (int r = 0; r < f.grid()->model()->rowCount(); ++r)
        QCOMPARE(f.grid()->dishModel()->dishAt(r)->categoryText, chips.last());
}

void TstPosPage::arrangementAndColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("sideBySide");
    // 699 and 700 sit on either side of the switch, so moving the limit by a single pixel breaks
    // one of these rows.
    QTest::newRow("699 stacks") << 699 << false;
    QTest::newRow("700 side by side") << 700 << true;
    QTest::newRow("wide") << 1600 << true;
    QTest::newRow("narrow") << 500 << false;
}

void TstPosPage::arrangementAndColumns()
{
    QFETCH(int, width);
    QFETCH(bool, sideBySide);
    // Thirty dishes of one category are more than the widest row of 5 cards, so the first row is
    // full and its length equals the column count. With fewer dishes than columns the count below
    // would come out too low.
    PosPageFixture::onlyDishes([] {
        RecordList many;
        for (int i = 0; i < 30; ++i)
            many.append(
                { { "name", QStringLiteral("菜%1").arg(i) }, { "category", "热菜" }, { "price", 10 } });
        return many;
    }());
    f.open({ width, 900 });
    QWidget* dishSide = f.child(QStringLiteral("pos_dish_side"));
    QWidget* orderSide = f.child(QStringLiteral("pos_order_panel"));
    // The new size may reach the page only after some events, and all the geometry below depends
    // on it, so the width is waited for first.
    QTRY_COMPARE(f.page()->width(), width);
    if (sideBySide) {
        QCOMPARE(dishSide->y(), orderSide->y());
        QVERIFY(dishSide->geometry().right() < orderSide->x());
        // 5 to 4.
        QVERIFY(qAbs(dishSide->width() * 4 - orderSide->width() * 5) <= 9 * 2);
    } else {
        QCOMPARE(dishSide->x(), orderSide->x());
        QVERIFY(dishSide->geometry().bottom() < orderSide->y());
        // The ratio is compared by cross-multiplying, which avoids fractions: heights of 500 and
        // 400 give 2000 - 2000 = 0. Moving one pixel from one side to the other changes the
        // difference by 4 + 5 = 9, so the limit of 18 allows for two pixels, as with 502 and 398,
        // where 2008 - 1990 = 18.
        QVERIFY(qAbs(dishSide->height() * 4 - orderSide->height() * 5) <= 9 * 2);
    }
    // The columns follow the grid's width, and the view really lays out that many per row.
    PosDishGrid* grid = f.grid();
    // Integer division, then held between 2 and 5: a grid 700 wide gives 3, one 300 wide gives 1
    // and is raised to 2, and one 1600 wide gives 8 and is cut to 5. The rule is worked out again
    // here so that the grid's own answer is compared with something independent.
    const int columns = qBound(2, grid->width() / 180, 5);
    QCOMPARE(grid->columns(), columns);
    // Cards with the same top edge as the first card form the first row. This measures what the
    // view did, whereas columns() only tells what it intended.
    const int firstRowY = grid->visualRect(grid->model()->index(0, 0)).y();
    int perRow = 0;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        perRow += grid->visualRect(grid->model()->index(r, 0)).y() == firstRowY ? 1 : 0;
    QCOMPARE(perRow, columns);
    // Cards are 0.9 as wide as high.
    QVERIFY(qAbs(grid->cardSize().width() - grid->cardSize().height() * 0.9) <= 1.0);
}

void TstPosPage::linePricesAndBadges()
{
    // One price is given as a number and the other as text, and both must come out with two
    // decimals.
    PosPageFixture::onlyDishes({ { { "name", "整价" }, { "category", "热菜" }, { "price", 12 } },
        { { "name", "半价" }, { "category", "热菜" }, { "price", "12.5" } } });
    f.open();
    QVERIFY(f.tapDish(1 + 15)); // ids after the 15 seeded dishes
    QVERIFY(f.tapDish(1 + 15));
    QVERIFY(f.tapDish(2 + 15));
    QCOMPARE(f.text("pos_line_0_price"), "¥12.00");
    QCOMPARE(f.text("pos_line_0_amount"), "¥24.00");
    QCOMPARE(f.text("pos_line_1_price"), "¥12.50");
    QCOMPARE(f.text("pos_line_1_amount"), "¥12.50");
    QCOMPARE(f.text("pos_total"), "¥36.50");
    // The count is of cart lines, not portions: three portions were tapped here, but two of them
    // merged into one line. The total is 2 x 12 + 12.50 = 36.50.
    QCOMPARE(f.text("pos_order_count"), "2道菜");

    // A line with a remark is not counted on the card; a second line of the dish neither.
    QVERIFY(f.click("pos_line_1_remark"));
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    dlg->findChild<QPlainTextEdit*>("pos_remark_text")->insertPlainText("少辣");
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_remark_ok"), Qt::LeftButton);
    // The dish's existing line now carries a remark, so this tap must not merge into it but start
    // a third line without one. The badge of dish 17 is therefore 1 although two portions are in
    // the cart; the next tap merges into the plain line and makes it 2.
    QVERIFY(f.tapDish(2 + 15));
    QCOMPARE(f.text("pos_order_count"), "3道菜");
    const auto& badges = f.grid()->badges();
    QCOMPARE(PosCart::badgeFor(badges, 16, 12), 2.0);
    QCOMPARE(PosCart::badgeFor(badges, 17, 12.5), 1.0);
    QVERIFY(f.tapDish(2 + 15));
    QCOMPARE(PosCart::badgeFor(f.grid()->badges(), 17, 12.5), 2.0);
    // The "added" notice names the dish and goes after 1200 ms.
    QCOMPARE(f.text("pos_added_notice_text"), "已添加 半价");
    QVERIFY(f.child("pos_added_notice")->isVisible());
    // The long limit is for slow machines; the wait ends as soon as the notice is hidden. The
    // exact 1200 ms are not measured.
    QTRY_VERIFY_WITH_TIMEOUT(!f.child("pos_added_notice")->isVisible(), 20000);
}

void TstPosPage::soldOutTapAddsNothing()
{
    PosPageFixture::onlyDishes(
        { { { "name", "售完" }, { "category", "热菜" }, { "price", 9 }, { "is_sold_out", 1 } },
            { { "name", "有货" }, { "category", "热菜" }, { "price", 9 } } });
    f.open();
    // A tap on the sold-out card still counts as delivered, so success here says nothing about the
    // cart; the size check does. The second dish then shows that the same kind of tap does add a
    // line when the dish is in stock.
    QVERIFY(f.tapDish(16));
    QCOMPARE(f.page()->cart().size(), 0);
    QVERIFY(f.child("pos_cart_empty")->isVisible());
    QVERIFY(f.tapDish(17));
    QCOMPARE(f.page()->cart().size(), 1);
    QVERIFY(!f.child("pos_cart_empty")->isVisible());
}

void TstPosPage::pictures()
{
    const QString folder = AppPaths::ensureDir(AppPaths::documentsDir() + "/dish_images");
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QVERIFY(photo.save(folder + "/ok.png"));
    // This file exists but holds no image data, which must be reported as Broken and so be told
    // apart from a file that is not there, reported as Missing.
    QFile bad(folder + "/bad.png");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    // Lies outside dish_images, so it can only be found if an absolute path is used as it stands
    // instead of being looked up in that folder.
    const QString absolute = AppPaths::documentsDir() + "/elsewhere.png";
    QVERIFY(photo.save(absolute));
    RecordList dishes = { { { "name", "ok" }, { "category", "热菜" }, { "image_path", "ok.png" } },
        { { "name", "bad" }, { "category", "热菜" }, { "image_path", "bad.png" } },
        { { "name", "missing" }, { "category", "热菜" }, { "image_path", "missing.png" } },
        { { "name", "absolute" }, { "category", "热菜" }, { "image_path", absolute } } };
    // Many more cards with pictures of their own than fit on the screen.
    for (int i = 0; i < 60; ++i) {
        QVERIFY(photo.save(folder + QStringLiteral("/p%1.png").arg(i)));
        dishes.append({ { "name", QStringLiteral("p%1").arg(i) }, { "category", "热菜" },
            { "image_path", QStringLiteral("p%1.png").arg(i) } });
    }
    PosPageFixture::onlyDishes(dishes);
    f.open({ 1280, 900 });
    DishThumbCache* thumbs = f.grid()->thumbs();
    // The order of the two waits matters. Before the first request nothing is pending either, so
    // waiting for an idle cache alone could succeed before any picture had been read.
    QTRY_VERIFY(thumbs->decodedCount() > 0);
    QTRY_VERIFY(!thumbs->hasPending());
    using S = DishThumbCache::State;
    const QSize size = f.grid()->pictureSize();
    QCOMPARE(thumbs->lookup(PosCatalog::resolveImagePath("ok.png"), size).state, S::Ready);
    QCOMPARE(thumbs->lookup(PosCatalog::resolveImagePath("ok.png"), size).pixmap.size(), size);
    QCOMPARE(thumbs->lookup(PosCatalog::resolveImagePath("bad.png"), size).state, S::Broken);
    QCOMPARE(thumbs->lookup(PosCatalog::resolveImagePath("missing.png"), size).state, S::Missing);
    QCOMPARE(thumbs->lookup(absolute, size).state, S::Ready);
    // Only the cards that were shown had their pictures read.
    const int decoded = thumbs->decodedCount();
    // The menu has 64 dishes, so a count below 30 proves that pictures further down were left
    // unread. The lower limit guards against a pass with hardly anything loaded. A change of
    // window or card size shifts this number.
    QVERIFY2(decoded > 3 && decoded < 30, qPrintable(QString::number(decoded)));
    // The six placeholders ship as resources under the names the menu uses.
    for (const char* category : { "热菜", "凉菜", "汤类", "主食", "饮品", "小吃" })
        QVERIFY2(!thumbs->placeholder(PosCatalog::placeholderFor(category), size).isNull(), category);
}

void TstPosPage::tapsMergeAndQuantityButtons()
{
    f.open();
    QVERIFY(f.tapDish(1));
    QVERIFY(f.tapDish(1));
    QCOMPARE(f.page()->cart().size(), 1);
    // Looks the button up anew on each call, so the result does not depend on a tile surviving a
    // change to the cart.
    auto qty
        = [&](int row) { return f.child<QToolButton>(QStringLiteral("pos_line_%1_qty").arg(row))->text(); };
    QCOMPARE(qty(0), "2");
    QVERIFY(f.click("pos_line_0_plus"));
    QCOMPARE(qty(0), "3");
    QVERIFY(f.tapDish(2));
    // The tapped line is selected; so is a line changed by its buttons.
    QCOMPARE(f.page()->cart().selectedIndex(), 1);
    QVERIFY(f.click("pos_line_0_minus"));
    QCOMPARE(qty(0), "2");
    QCOMPARE(f.page()->cart().selectedIndex(), 0);
    QCOMPARE(f.child<QWidget>("pos_line_0")->property("selected").toBool(), true);
    QCOMPARE(f.child<QWidget>("pos_line_1")->property("selected").toBool(), false);
    QCOMPARE(f.text("pos_total"), "¥112.00"); // 2 x 38 + 36
    // Taking one from a quantity of 1 removes the line instead of leaving it at 0. What remains is
    // 2 x 38 = 76.00.
    QVERIFY(f.click("pos_line_1_minus")); // 1 -> removed
    QCOMPARE(f.page()->cart().size(), 1);
    // The cart is already shorter at this point, but the tile may take a few more events to go, so
    // its absence is waited for.
    QTRY_VERIFY(!f.page()->findChild<QWidget*>("pos_line_1"));
    QCOMPARE(f.text("pos_total"), "¥76.00");
}

// Checks that the cart view builds tiles only near the visible part and still shows the right line
// in each. Names carry their original number, so after removals the name of a row tells exactly
// which line it is.
void TstPosPage::longCartKeepsOrder()
{
    RecordList dishes;
    for (int i = 0; i < 60; ++i)
        dishes.append(
            { { "name", QStringLiteral("菜%1").arg(i) }, { "category", "热菜" }, { "price", 1 + i } });
    PosPageFixture::onlyDishes(dishes);
    f.open();
    for (int i = 0; i < 60; ++i)
        QVERIFY(f.tapDish(16 + i));
    auto* view = f.child<PosCartView>("pos_cart_view");
    QVERIFY(view);
    // A line far from the screen has no tile until it is scrolled to.
    QVERIFY(!f.child("pos_line_0"));
    // Scrolling must come first: the buttons are found by object name, and a row away from the
    // screen has no widget to find.
    auto clickLine = [&](int row, const char* part) {
        view->scrollToRow(row);
        return f.click(QStringLiteral("pos_line_%1_%2").arg(row).arg(QLatin1String(part)));
    };
    // The tiles on screen show their own rows' lines, also right after lines before them went.
    auto tilesMatch = [&] {
        for (int r = 0; r < f.page()->cart().size(); ++r) {
            // Rows without a tile are passed over, as that is normal for rows off the screen. For
            // the others, both the row number in the object name and the dish name must fit, which
            // catches a tile that kept its old line after the rows moved up.
            PosLineTile* t = view->tile(r);
            if (t
                && (t->objectName() != QStringLiteral("pos_line_%1").arg(r)
                    || t->findChild<QLabel*>(QStringLiteral("pos_line_%1_name").arg(r))->toolTip()
                        != f.page()->cart().items()[r].name))
                return false;
        }
        return true;
    };
    // Three lines go in this stretch. Removing row 0 takes 菜0, so row 30 is then 菜31; once that is
    // gone, row 30 holds 菜32 and 58 lines are left. Row 57 is then the last, and removing it
    // leaves 57. The remark goes to row 5 in between, after the rows above it have settled.
    QVERIFY(clickLine(0, "remove"));
    QVERIFY(tilesMatch());
    QVERIFY(clickLine(30, "remove"));
    QVERIFY(tilesMatch());
    // A remark of several lines makes its tile taller; the lines after it move down.
    QVERIFY(clickLine(5, "remark"));
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    // Ninety characters stay under the field's limit of 100, so nothing is cut, and the text is
    // long enough to need several lines on the tile.
    dlg->findChild<QPlainTextEdit*>("pos_remark_text")->setPlainText(QString(90, QChar(0x8FA3)));
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_remark_ok"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QVERIFY(tilesMatch());
    QVERIFY(clickLine(57, "remove"));
    QVERIFY(tilesMatch());
    QCOMPARE(f.page()->cart().size(), 57);
    QCOMPARE(f.text("pos_order_count"), "57道菜");
    // With 57 lines in the cart, fewer than 20 tiles shows that tiles are given up again after
    // scrolling and do not pile up.
    QVERIFY2(view->tileCount() < 20, qPrintable(QString::number(view->tileCount())));
    // Every line, scrolled into view, has a tile of its own line, in cart order, top to
    // bottom, none over another and none shorter than its content.
    int lastBottom = -1;
    for (int i = 0; i < 57; ++i) {
        view->scrollToRow(i);
        QWidget* tile = f.child(QStringLiteral("pos_line_%1").arg(i));
        QVERIFY2(tile && tile->isVisible(), qPrintable(QString::number(i)));
        QCOMPARE(
            f.child(QStringLiteral("pos_line_%1_name").arg(i))->toolTip(), f.page()->cart().items()[i].name);
        // A tile's y is relative to the visible part, so the scroll position is added to get a
        // place in the whole list. Only then can tiles seen at different scroll positions be
        // compared.
        const int y = tile->y() + view->verticalScrollBar()->value();
        QVERIFY2(y > lastBottom, qPrintable(QStringLiteral("%1: %2 after %3").arg(i).arg(y).arg(lastBottom)));
        lastBottom = y + tile->height();
        // A wrapping remark makes the needed height depend on the width, in which case the plain
        // size hint would not be the right measure.
        const int needed
            = tile->hasHeightForWidth() ? tile->heightForWidth(tile->width()) : tile->sizeHint().height();
        QVERIFY2(tile->height() >= needed,
            qPrintable(QStringLiteral("%1: %2 < %3").arg(i).arg(tile->height()).arg(needed)));
    }
    QVERIFY(view->rowRect(5).height() > view->rowRect(4).height() + 20);
    // QRect::bottom() is the last row of pixels inside the rectangle, one less than top plus
    // height, hence the 1; the 8 is the gap between tiles. A row with top 100 and height 60 has
    // bottom 159, so the next one starts at 168.
    QCOMPARE(view->rowRect(6).top(), view->rowRect(5).bottom() + 1 + 8);
    // At the end of the list, neither the row that no longer exists nor the first row, now far
    // away, may have a tile.
    view->scrollToRow(56);
    QVERIFY(!f.child("pos_line_57"));
    QVERIFY(!f.child("pos_line_0"));
    QCOMPARE(f.page()->cart().items()[0].name, "菜1");
    QCOMPARE(f.page()->cart().items()[30].name, "菜32");
}

void TstPosPage::quantityDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("quantity"); // empty: refused, the dialog stays open
    QTest::newRow("2.5") << "2.5"
                         << "2.5";
    QTest::newRow("blanks") << " 4 "
                            << "4";
    QTest::newRow("9999") << "9999"
                          << "9999";
    QTest::newRow("zero") << "0"
                          << "";
    QTest::newRow("negative") << "-1"
                              << "";
    QTest::newRow("text") << "abc"
                          << "";
    QTest::newRow("nan") << "nan"
                         << "";
    QTest::newRow("inf") << "inf"
                         << "";
    QTest::newRow("overflow") << "1e309"
                              << "";
    QTest::newRow("decimal comma") << "2,5"
                                   << "";
    QTest::newRow("above 9999") << "10000"
                                << "";
}

// Starts from a quantity of 2, set by two taps, so that both a refusal and a cancel can be seen to
// leave the old value. The dialog shows it with one decimal, while the button on the line shows a
// whole number without.
void TstPosPage::quantityDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, quantity);
    f.open();
    QVERIFY(f.tapDish(3));
    QVERIFY(f.tapDish(3));
    QVERIFY(f.click("pos_line_0_qty"));
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    QCOMPARE(dlg->objectName(), "pos_qty_dialog");
    QCOMPARE(dlg->findChild<QLineEdit*>("pos_qty_input")->text(), "2.0");
    typeAndConfirm(dlg, "pos_qty_input", typed, "pos_qty_ok");
    if (quantity.isEmpty()) {
        // The same dialog object must still be open, not a new one in its place.
        QCOMPARE(PosPageFixture::modal(), dlg);
        QCOMPARE(f.page()->cart().items()[0].quantity, 2.0);
        QTest::mouseClick(dlg->findChild<QWidget*>("pos_qty_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!PosPageFixture::modal());
        QCOMPARE(f.page()->cart().items()[0].quantity, 2.0);
    } else {
        QTRY_VERIFY(!PosPageFixture::modal());
        QCOMPARE(f.child<QToolButton>("pos_line_0_qty")->text(), quantity);
    }
}

void TstPosPage::remarkChips()
{
    f.open();
    QVERIFY(f.tapDish(1));
    QVERIFY(f.click("pos_line_0_remark"));
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    auto* text = dlg->findChild<QPlainTextEdit*>("pos_remark_text");
    auto chip
        = [&](int i) { return dlg->findChild<QPushButton*>(QStringLiteral("pos_remark_chip_%1").arg(i)); };
    QCOMPARE(chip(0)->text(), "免葱");
    QCOMPARE(chip(13)->text(), "半糖");
    QTest::mouseClick(chip(0), Qt::LeftButton);
    QTest::mouseClick(chip(2), Qt::LeftButton);
    QCOMPARE(text->toPlainText(), "免葱,少盐");
    QVERIFY(chip(0)->isChecked() && chip(2)->isChecked() && !chip(1)->isChecked());
    // Tapping a selected chip takes its word out together with the comma, so no stray separator is
    // left at the start.
    QTest::mouseClick(chip(0), Qt::LeftButton);
    QCOMPARE(text->toPlainText(), "少盐");
    QVERIFY(!chip(0)->isChecked() && chip(2)->isChecked());
    // Typing a word selects its chip; the field takes at most 100 characters.
    text->insertPlainText(" 去冰");
    // Chips follow the text as well as the other way round: a word set off by a blank instead of a
    // comma selects its chip too.
    QVERIFY(chip(12)->isChecked());
    // The text is set from code here, so the limit must hold for any change to the field and not
    // just for key presses.
    text->setPlainText(QString(120, QLatin1Char('x')));
    QCOMPARE(text->toPlainText().size(), 100);
    // Blanks at both ends are dropped on confirming, while the tags must survive as ordinary
    // characters. The label's plain text format, checked below, is what keeps them from being
    // shown as bold.
    text->setPlainText(QStringLiteral("  少盐,<b>多辣</b>  "));
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_remark_ok"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.page()->cart().items()[0].remark, "少盐,<b>多辣</b>");
    auto* row = f.child<QLabel>("pos_line_0_remark_text");
    QVERIFY(row->isVisible());
    QCOMPARE(row->text(), "备注: 少盐,<b>多辣</b>");
    QCOMPARE(row->textFormat(), Qt::PlainText);

    // Cancel changes nothing.
    QVERIFY(f.click("pos_line_0_remark"));
    dlg = PosPageFixture::modal();
    QTest::mouseClick(dlg->findChild<QPushButton*>("pos_remark_chip_5"), Qt::LeftButton);
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_remark_cancel"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.page()->cart().items()[0].remark, "少盐,<b>多辣</b>");
}

// The bill starts at 38 + 36 = 74, less 4.50 is 69.50. After the first line goes, 36 - 4.50 =
// 31.50 is left. The remaining line then becomes row 0, which is why the same button name is
// clicked twice. The dish tapped at the end costs its full 28.00, so no part of the old discount
// lives on.
void TstPosPage::removalResetsBill()
{
    f.open();
    QVERIFY(f.tapDish(1)); // 38
    QVERIFY(f.tapDish(2)); // 36
    QWidget* dlg = viaMoreSheet("pos_more_discount");
    QVERIFY(dlg);
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_discount_amount"), Qt::LeftButton);
    QTRY_VERIFY(PosPageFixture::modal());
    typeAndConfirm(PosPageFixture::modal(), "pos_amount_input", "4.5", "pos_amount_ok");
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.text("pos_total"), "¥69.50");
    QCOMPARE(f.text("pos_bill_detail"), "折扣-¥4.50");
    // Removing a line that is not the last keeps the discount.
    QVERIFY(f.click("pos_line_0_remove"));
    QCOMPARE(f.text("pos_total"), "¥31.50");
    QVERIFY(f.child("pos_bill_detail")->isVisible());
    // The last line resets the bill.
    QVERIFY(f.click("pos_line_0_remove"));
    QCOMPARE(f.text("pos_total"), "¥0.00");
    QVERIFY(!f.child("pos_bill_detail")->isVisible());
    QCOMPARE(f.page()->cart().discountLabel(), QString());
    QVERIFY(f.child("pos_cart_empty")->isVisible());
    QVERIFY(f.tapDish(3));
    QCOMPARE(f.text("pos_total"), "¥28.00");
}

// A rate is given in tenths of the price to pay, so 8.8 turns 100 into 88 and takes off 12. It
// must be above 0 and at most 10; at 10 nothing is taken off and the detail text stays empty. An
// amount must be above 0 and no more than the subtotal.
void TstPosPage::discountDialogs_data()
{
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<QString>("kind"); // rate or amount
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("total"); // empty: refused
    QTest::addColumn<QString>("detail");
    QTest::newRow("rate 8.8") << QList<double> { 100 } << "rate"
                              << "8.8"
                              << "¥88.00"
                              << "折扣-¥12.00";
    QTest::newRow("rate 10") << QList<double> { 100 } << "rate"
                             << "10"
                             << "¥100.00"
                             << "";
    // 33.3 x 0.88 is 29.304, shown as 29.30, and the part taken off is 3.996, shown as 4.00. The
    // two shown figures still add up to 33.30.
    QTest::newRow("rate 8.8 not rounded") << QList<double> { 33.3 } << "rate"
                                          << "8.8"
                                          << "¥29.30"
                                          << "折扣-¥4.00";
    QTest::newRow("rate 0") << QList<double> { 100 } << "rate"
                            << "0"
                            << ""
                            << "";
    QTest::newRow("rate 10.01") << QList<double> { 100 } << "rate"
                                << "10.01"
                                << ""
                                << "";
    QTest::newRow("rate text") << QList<double> { 100 } << "rate"
                               << "abc"
                               << ""
                               << "";
    QTest::newRow("rate nan") << QList<double> { 100 } << "rate"
                              << "nan"
                              << ""
                              << "";
    QTest::newRow("rate comma") << QList<double> { 100 } << "rate"
                                << "8,8"
                                << ""
                                << "";
    QTest::newRow("amount") << QList<double> { 100 } << "amount"
                            << "3.456"
                            << "¥96.54"
                            << "折扣-¥3.46";
    QTest::newRow("amount equal") << QList<double> { 100 } << "amount"
                                  << "100"
                                  << "¥0.00"
                                  << "折扣-¥100.00";
    // 0.1 + 0.7 is 0.7999999999999999 in doubles; the screen shows 0.80 and takes 0.80.
    QTest::newRow("amount equal to shown") << QList<double> { 0.1, 0.7 } << "amount"
                                           << "0.80"
                                           << "¥0.00"
                                           << "折扣-¥0.80";
    QTest::newRow("amount above") << QList<double> { 100 } << "amount"
                                  << "100.01"
                                  << ""
                                  << "";
    QTest::newRow("amount zero") << QList<double> { 100 } << "amount"
                                 << "0"
                                 << ""
                                 << "";
    QTest::newRow("amount inf") << QList<double> { 100 } << "amount"
                                << "inf"
                                << ""
                                << "";
    QTest::newRow("amount overflow") << QList<double> { 100 } << "amount"
                                     << "1e309"
                                     << ""
                                     << "";
}

// Runs both dialogs through the same steps; the kind picks the button in the choice and the prefix
// of the object names. Each price becomes a dish of its own, tapped in list order, so the doubles
// are added up in that order.
void TstPosPage::discountDialogs()
{
    QFETCH(QList<double>, prices);
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QString, total);
    QFETCH(QString, detail);
    RecordList dishes;
    for (double p : prices)
        dishes.append({ { "name", QString::number(p) }, { "category", "热菜" }, { "price", p } });
    PosPageFixture::onlyDishes(dishes);
    f.open();
    for (int i = 0; i < prices.size(); ++i)
        QVERIFY(f.tapDish(16 + i));
    const QString before = f.text("pos_total");

    QWidget* choice = viaMoreSheet("pos_more_discount");
    QVERIFY(choice);
    QCOMPARE(choice->objectName(), "pos_discount_dialog");
    QVERIFY(!choice->findChild<QWidget*>("pos_discount_cancel")); // no discount yet
    QTest::mouseClick(
        choice->findChild<QWidget*>(kind == "rate" ? "pos_discount_rate" : "pos_discount_amount"),
        Qt::LeftButton);
    QTRY_VERIFY(PosPageFixture::modal());
    QWidget* dlg = PosPageFixture::modal();
    const QString prefix = kind == "rate" ? "pos_rate" : "pos_amount";
    typeAndConfirm(dlg, prefix + "_input", typed, prefix + "_ok");
    // A refusal has to leave three things alone: the dialog stays open, a notice is given and the
    // total does not move. Cancelling afterwards must not apply the refused text either.
    if (total.isEmpty()) {
        QCOMPARE(PosPageFixture::modal(), dlg);
        QCOMPARE(f.lastNotice(), kind == "rate" ? "请输入有效的折扣率（0-10）" : "请输入有效的减免金额");
        QCOMPARE(f.text("pos_total"), before);
        QTest::mouseClick(dlg->findChild<QWidget*>(prefix + "_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!PosPageFixture::modal());
        QCOMPARE(f.text("pos_total"), before);
        return;
    }
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.text("pos_total"), total);
    QCOMPARE(f.text("pos_bill_detail"), detail);
    QCOMPARE(f.child("pos_bill_detail")->isVisible(), !detail.isEmpty());

    // The choice offers 取消折扣 only while a discount is above 0, and it clears it.
    choice = viaMoreSheet("pos_more_discount");
    QVERIFY(choice);
    auto* clear = choice->findChild<QWidget*>("pos_discount_cancel");
    // An empty detail text means nothing was taken off, as with rate 10, and then there is nothing
    // to cancel. A discount that brings the total to 0.00 still counts as one and can be
    // cancelled.
    QCOMPARE(clear != nullptr, !detail.isEmpty());
    if (clear) {
        QTest::mouseClick(clear, Qt::LeftButton);
        QTRY_COMPARE(f.text("pos_total"), before);
        QVERIFY(!f.child("pos_bill_detail")->isVisible());
    } else {
        QTest::keyClick(choice, Qt::Key_Escape);
        QVERIFY(!f.overlay("pos_discount_dialog"));
    }
}

// Rounding goes to whole yuan: 10.50 becomes 10.00 or 11.00. In the second row a plain ceiling of
// the sum of doubles would give 4, so the expected 3.00 shows that such tiny excess is dropped
// first. Nothing is rounded off there, so no detail text is expected.
void TstPosPage::roundingDialog_data()
{
    QTest::addColumn<QList<double>>("prices");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("down");
    QTest::addColumn<QString>("up");
    QTest::addColumn<QString>("detailDown");
    QTest::newRow("10.50") << QList<double> { 10.5 } << "当前金额: ¥10.50"
                           << "实收: ¥10.00"
                           << "实收: ¥11.00"
                           << "抹零¥-0.50";
    // 0.7 + 2.2 + 0.1 is 3.0000000000000004 in doubles: no yuan more is offered.
    QTest::newRow("float noise") << QList<double> { 0.7, 2.2, 0.1 } << "当前金额: ¥3.00"
                                 << "实收: ¥3.00"
                                 << "实收: ¥3.00"
                                 << "";
}

void TstPosPage::roundingDialog()
{
    QFETCH(QList<double>, prices);
    RecordList dishes;
    for (double p : prices)
        dishes.append({ { "name", QString::number(p) }, { "category", "热菜" }, { "price", p } });
    PosPageFixture::onlyDishes(dishes);
    f.open();
    for (int i = 0; i < prices.size(); ++i)
        QVERIFY(f.tapDish(16 + i));
    const QString before = f.text("pos_total");

    QWidget* dlg = viaMoreSheet("pos_more_rounding");
    QVERIFY(dlg);
    // QTEST compares with the named column of the current row, so these columns need no QFETCH of
    // their own.
    QTEST(dlg->findChild<QLabel*>("pos_round_current")->text(), "current");
    QTEST(dlg->findChild<QLabel*>("pos_round_down_subtitle")->text(), "down");
    QTEST(dlg->findChild<QLabel*>("pos_round_up_subtitle")->text(), "up");
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_round_down"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QFETCH(QString, down);
    // Cuts the label in front of the figure, so "实收: ¥10.00" gives "10.00", which is then compared
    // with the total.
    QCOMPARE(f.text("pos_total"), "¥" + down.mid(QStringLiteral("实收: ¥").size()));
    QTEST(f.text("pos_bill_detail"), "detailDown");

    // Rounding up from there keeps the whole amount; 取消抹零 brings the amount back.
    dlg = viaMoreSheet("pos_more_rounding");
    // The dialog works from the amount as already rounded. With 10.50 rounded down to 10.00,
    // rounding up offers 10.00 and not 11.00.
    QCOMPARE(dlg->findChild<QLabel*>("pos_round_up_subtitle")->text(), down);
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_round_up"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.text("pos_total"), "¥" + down.mid(QStringLiteral("实收: ¥").size()));
    dlg = viaMoreSheet("pos_more_rounding");
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_round_clear"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.text("pos_total"), before);

    // Rounded down, then an amount discount of the whole subtotal: 0.00, never below.
    dlg = viaMoreSheet("pos_more_rounding");
    QTest::mouseClick(dlg->findChild<QWidget*>("pos_round_down"), Qt::LeftButton);
    QTRY_VERIFY(!PosPageFixture::modal());
    QWidget* choice = viaMoreSheet("pos_more_discount");
    QTest::mouseClick(choice->findChild<QWidget*>("pos_discount_amount"), Qt::LeftButton);
    QTRY_VERIFY(PosPageFixture::modal());
    // Drops the currency sign and types the subtotal from before rounding. For 10.50 that is more
    // than the 10.00 now due, yet it is accepted, since the limit is the subtotal. Discount and
    // rounding together would give 10.50 - 10.50 - 0.50 = -0.50, which must be held at 0.00.
    typeAndConfirm(PosPageFixture::modal(), "pos_amount_input", before.mid(1), "pos_amount_ok");
    QTRY_VERIFY(!PosPageFixture::modal());
    QCOMPARE(f.text("pos_total"), "¥0.00");
}

void TstPosPage::moreSheetOnEmptyCart()
{
    f.open();
    QVERIFY(f.click("pos_more"));
    QWidget* sheet = f.overlay("pos_more_sheet");
    QVERIFY(sheet);
    for (const char* tile : { "pos_more_discount", "pos_more_rounding", "pos_more_remark", "pos_more_print" })
        QVERIFY2(!sheet->findChild<QWidget*>(tile)->isEnabled(), tile);
    QVERIFY(sheet->findChild<QLabel*>("pos_more_hint")->isVisible());
    QTest::mouseClick(sheet->findChild<QWidget*>("pos_more_discount"), Qt::LeftButton);
    // Dialogs open with a delay, so the event loop gets a moment to bring up an unwanted one.
    // Without it the check below could pass too early.
    QTest::qWait(50);
    QVERIFY(!PosPageFixture::modal());
    QVERIFY(f.overlay("pos_more_sheet"));
    // A tap outside the sheet closes it.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    // The overlay widget includes the area around the sheet, so a click near its top left corner
    // counts as outside.
    QVERIFY(!f.overlay("pos_more_sheet"));

    // With a selected line every tile is enabled, and 备注 opens the selected line's remark.
    QVERIFY(f.tapDish(1));
    QVERIFY(f.tapDish(2));
    QVERIFY(f.click("pos_line_0"));
    QCOMPARE(f.page()->cart().selectedIndex(), 0);
    QWidget* dlg = viaMoreSheet("pos_more_remark");
    QVERIFY(dlg);
    QCOMPARE(dlg->objectName(), "pos_remark_dialog");
    QCOMPARE(dlg->findChild<QLabel*>("dialog_title")->text(), "备注 - 宫保鸡丁");
}

// Follows one picked dish through urging, removal and checkout. Urging has two effects, checked
// separately: an entry in the notification service, headed by the station's name, and a short
// notice on the page.
void TstPosPage::urgeAndPendingActions()
{
    f.open();
    QVERIFY(!f.child("pos_urge")->isEnabled());
    QVERIFY(!f.child("pos_refund")->isEnabled());
    QVERIFY(!f.child("pos_main_button")->isEnabled());
    QVERIFY(f.tapDish(1));
    QVERIFY(f.child("pos_urge")->isEnabled());
    QVERIFY(f.click("pos_urge"));
    const auto items = NotificationService::instance().notifications();
    QVERIFY(!items.isEmpty());
    QCOMPARE(items.first().message, "柜台 ⚡催菜! 宫保鸡丁请加快！");
    QCOMPARE(f.lastNotice(), "已催菜: 宫保鸡丁");
    // A picked line is urged on this station only; the urge button on tiles waits for stored orders.
    QVERIFY(!f.child("pos_line_0_urge")->isVisible());
    // 退菜 on a picked line removes it.
    QVERIFY(f.click("pos_refund"));
    QCOMPARE(f.page()->cart().size(), 0);
    // The main button hands the cart to the checkout, which refuses a session without a role.
    QVERIFY(f.tapDish(1));
    QVERIFY(f.click("pos_main_button"));
    QVERIFY(f.lastNotice().startsWith("无权访问此功能"));
    // A refused checkout must leave the cart as it was, so the order can still be completed later.
    QCOMPARE(f.page()->cart().size(), 1);
}

// Invalid variants stand for no table, which is counter mode. With no employee stored, the
// operator's name falls back to 收银员. The tags in the table name check that the title shows them
// literally.
void TstPosPage::tableModeAndOperator_data()
{
    QTest::addColumn<QVariant>("tableId");
    QTest::addColumn<QVariant>("tableName");
    QTest::addColumn<QString>("employee");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("operatorName");
    QTest::newRow("counter") << QVariant() << QVariant() << ""
                             << "收银台"
                             << "结账"
                             << "收银员";
    QTest::newRow("table") << QVariant(3) << QVariant("<b>A3</b>") << "王芳"
                           << "收银台 - <b>A3</b>"
                           << "下单"
                           << "王芳";
}

void TstPosPage::tableModeAndOperator()
{
    QFETCH(QVariant, tableId);
    QFETCH(QVariant, tableName);
    QFETCH(QString, employee);
    // The stored name is set before the page opens, so it is there whenever the page reads it.
    if (!employee.isEmpty())
        Prefs::setString("current_employee_name", employee);
    const std::optional<qint64> id
        = tableId.isValid() ? std::optional<qint64>(tableId.toLongLong()) : std::nullopt;
    const std::optional<QString> name
        = tableName.isValid() ? std::optional<QString>(tableName.toString()) : std::nullopt;
    f.open({ 1280, 800 }, id, name);
    auto* title = f.page()->findChild<QLabel*>("topBarTitle");
    QTEST(title->text(), "title");
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QTEST(f.child<QPushButton>("pos_main_button")->text(), "main");
    QTEST(f.page()->operatorName(), "operatorName");
    QVERIFY(!f.child("pos_main_button")->isEnabled());
    // Table mode has a second 结账 that is always enabled.
    auto* checkout = f.child<QPushButton>("pos_checkout");
    // The extra button must exist exactly when a table id was given, so counter mode is tested for
    // its absence. It is enabled even though the cart is empty, unlike the main button just above.
    QCOMPARE(checkout != nullptr, id.has_value());
    if (checkout)
        QVERIFY(checkout->isEnabled());
    QCOMPARE(f.page()->cart().size(), 0); // opening for a table loads nothing here
}

// Supplies main() with an application object and runs the tests. The class with Q_OBJECT is
// declared in a source file and not in a header, so its moc file has to be included here, after
// the class.
QTEST_MAIN(TstPosPage)
#include "tst_pos_page.moc"
