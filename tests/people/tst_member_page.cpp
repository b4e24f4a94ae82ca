// The member screen offscreen over a real database file and, for the client road, the
// scripted main station: paging, the search, the cards, the checks of the dialogs, and
// top-ups, additions, edits and deletions with their notices.

#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "../waits.h"
#include "app/people/member_page.h"
#include "app/shell/theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

using namespace shellfx;

namespace
{

// Inserts past the screen and returns the new id, which the object names of the cards and actions
// contain. Each row gets the same created_at, so the newest-first order the tests expect cannot
// come from the creation time.
qint64 addMember(const QString& name, const QString& phone, double balance = 0, int points = 0,
    const QString& level = QStringLiteral("普通会员"))
{
    return DBHelper::insert(QStringLiteral("members"),
        { { "name", name }, { "phone", phone }, { "balance", balance }, { "points", points },
            { "level", level }, { "created_at", "2026-12-01T10:00:00" } });
}

// Reads the stored balance, so a check with it does not depend on the card having been redrawn.
double balanceOf(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT balance FROM members WHERE id = ?"), { id }).toDouble();
}

// Owns the whole application window with the member page on top. The page pointer is only borrowed
// and is valid as long as app lives. Dialogs, cards and actions are all looked up below the page
// by object name.
struct Screen {
    std::unique_ptr<MyApp> app;
    MemberPage* page = nullptr;

    // The window has to be shown, because isVisible() is false for a child of a hidden window. The
    // fixed size keeps the layout the same for clicks at set points. The closing settle() means
    // that a finished Screen has done its first load, so tests compare the cards right away.
    Screen()
    {
        app = std::make_unique<MyApp>(new MemberPage);
        app->resize(1000, 760);
        app->show();
        page = qobject_cast<MemberPage*>(app->navigator()->top());
        QVERIFY(page);
        settle();
    }
    // Runs the event loop until the page is no longer loading, or fails after kSlowWaitMs. It
    // returns at once when no load is under way, so it belongs after the step that starts one.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), kSlowWaitMs); }
    // Searches at any depth below the page and gives null when nothing has that name, so text()
    // may be asked only for labels that exist.
    template <typename T = QWidget> T* w(const QString& name) const { return page->findChild<T*>(name); }
    QString text(const QString& name) const { return w<QLabel>(name)->text(); }
    // A null result is how the tests see that a dialog has gone, and a non-null one after a
    // refusal that it has stayed.
    QDialog* dialog(const QString& name) const { return page->findChild<QDialog*>(name); }
    // Triggers the entry directly, without opening the card's menu first.
    void action(const QString& name)
    {
        auto* a = page->findChild<QAction*>(name);
        QVERIFY2(a, qPrintable(name));
        a->trigger();
    }
    // The check for an enabled button matters because a click on a disabled one does nothing, and
    // the test would then fail later at a less telling place. The root is the page or a dialog, so
    // the search stays within the part that is meant.
    void press(QWidget* root, const QString& name)
    {
        auto* b = root->findChild<QAbstractButton*>(name);
        QVERIFY2(b && b->isEnabled(), qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Gives the whole history, oldest first. Comparing it with a list of one entry therefore also
    // shows that nothing else was reported before.
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    // Needs at least one notice, so it is called only after a notice has been seen.
    NoticeKind lastKind() const { return app->notices()->records().last().kind; }
};

// With ORVANTA_SHOTS set to a folder, the screens and dialogs are saved there as pictures.
void shot(QWidget* w, const QString& name)
{
    // An unset variable reads as an empty string, and then no picture is taken. The folder must
    // already exist, since saving a picture creates none.
    const QString dir = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Called after the Station is set up and before any rows are added, so that totals, sums and page
// sizes count only the test's own members.
void clearMembers()
{
    DBHelper::exec(QStringLiteral("DELETE FROM members"));
}

} // namespace

// amountChecks and phoneChecks call static functions on a table of texts. The others build the
// Station, then the rows, then the Screen, since the Screen loads in its constructor. Members
// added later appear only after another load or in a new Screen.
class TstMemberPage : public QObject
{
    Q_OBJECT
private slots:
    void amountChecks_data();
    void amountChecks();
    void phoneChecks_data();
    void phoneChecks();
    void pagingAndSums();
    void searchAndEmptyStates();
    void cardsOfOddRows();
    void addEditAndDuplicatePhone();
    void topUpWithChip();
    void topUpBooksChosenMethod_data();
    void topUpBooksChosenMethod();
    void topUpOfDeletedMemberFails();
    void deleteRemovesTheMember();
    void clientRoadTopUpOnceAndRefusals();
    void failedLoadIsRedAndKeepsTheList();
};

void TstMemberPage::amountChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "请输入金额";
    QTest::newRow("blank") << "  "
                           << "请输入金额";
    QTest::newRow("zero") << "0"
                          << "请输入有效金额";
    QTest::newRow("negative") << "-1"
                              << "请输入有效金额";
    QTest::newRow("letters") << "abc"
                             << "请输入有效金额";
    QTest::newRow("nan") << "nan"
                         << "请输入有效金额";
    QTest::newRow("inf") << "inf"
                         << "请输入有效金额";
    QTest::newRow("over the bound") << "100000.01"
                                    << "充值金额必须在0-100000之间";
    QTest::newRow("bound") << "100000"
                           << "";
    QTest::newRow("spaces around") << " 50 "
                                   << "";
    QTest::newRow("decimals") << "150.5"
                              << "";
}

void TstMemberPage::amountChecks()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QCOMPARE(MemberPage::amountError(text), error);
}

// Only the length after trimming counts: 10 and 12 characters are refused, 11 pass, even when they
// are letters. A single blank is trimmed to nothing and so reported as missing, not as too short.
void TstMemberPage::phoneChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << " "
                           << "请输入手机号";
    QTest::newRow("10") << "1380013800"
                        << "请输入11位手机号";
    QTest::newRow("12") << "138001380001"
                        << "请输入11位手机号";
    QTest::newRow("11 digits") << "13800138000"
                               << "";
    QTest::newRow("any 11 characters") << "abcdefghijk"
                                       << "";
    QTest::newRow("trimmed") << " 13800138000 "
                             << "";
}

void TstMemberPage::phoneChecks()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QCOMPARE(MemberPage::phoneError(text), error);
}

// A page holds 20 members. The test looks at exactly 20 first and then at 21, the smallest number
// that needs a second page.
void TstMemberPage::pagingAndSums()
{
    Station st;
    clearMembers();
    // The number is padded to eight digits behind 139, so each phone is different and has 11
    // characters: 7 becomes 13900000007.
    for (int i = 1; i <= 20; ++i)
        addMember(
            QStringLiteral("会员%1").arg(i), QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')), 10, 2);
    {
        // The block destroys this first screen before the rows are changed. The second one then
        // loads all 21 members from the start.
        Screen s;
        QVERIFY(!s.w(QStringLiteral("member_pagination"))->isVisible());
        QCOMPARE(s.page->shownCardNames().size(), 20);
    }
    // The lowest id is the member added first. With the newest in front it is the one pushed to
    // page 2.
    const qint64 oldest = DBHelper::scalar(QStringLiteral("SELECT MIN(id) FROM members")).toLongLong();
    // The odd values make this member stand out: a sum that wrongly took it in on page 1 would not
    // give 200 and 40.
    DBHelper::exec(QStringLiteral("UPDATE members SET balance = 99.6, points = 7 WHERE id = ?"), { oldest });
    addMember(QStringLiteral("新会员"), QStringLiteral("13900000099"), 10, 2);
    Screen s;
    QVERIFY(s.w(QStringLiteral("member_pagination"))->isVisible());
    QCOMPARE(s.text(QStringLiteral("member_total")), QStringLiteral("总会员: 21人"));
    // Page 1 holds the new member and 19 of the first 20, each with 10 in balance and 2 points: 20
    // x 10 = 200 and 20 x 2 = 40. The total above counts all 21 members.
    QCOMPARE(s.text(QStringLiteral("member_balance_sum")), QStringLiteral("总余额: ¥200"));
    QCOMPARE(s.text(QStringLiteral("member_points_sum")), QStringLiteral("总积分: 40"));
    QCOMPARE(s.text(QStringLiteral("member_page_label")), QStringLiteral("第 1 / 2 页"));
    shot(s.app.get(), QStringLiteral("member_list"));
    QVERIFY(!s.w<QAbstractButton>(QStringLiteral("member_page_prev"))->isEnabled());
    s.press(s.page, QStringLiteral("member_page_next"));
    // Changing the page starts a load, so the cards are compared only after it has ended.
    s.settle();
    QCOMPARE(s.page->page(), 2);
    // 21 members less the 20 of page 1 leave a single card, the oldest member's.
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("member_card_%1").arg(oldest) });
    QCOMPARE(s.text(QStringLiteral("member_page_label")), QStringLiteral("第 2 / 2 页"));
    QVERIFY(s.w<QAbstractButton>(QStringLiteral("member_page_prev"))->isEnabled());
    QVERIFY(!s.w<QAbstractButton>(QStringLiteral("member_page_next"))->isEnabled());
    // The sums cover the page shown only.
    QCOMPARE(s.text(QStringLiteral("member_balance_sum")), QStringLiteral("总余额: ¥100"));
    // Page 2 has the one member with 99.6 and 7 points. The balance sum above is rounded to whole
    // yuan, which makes 100 of 99.6.
    QCOMPARE(s.text(QStringLiteral("member_points_sum")), QStringLiteral("总积分: 7"));
}

// The empty state has two texts, one for no members at all and one for a search that matches none.
// The first needs an empty table, so it is checked in a screen of its own before the members are
// added.
void TstMemberPage::searchAndEmptyStates()
{
    Station st;
    clearMembers();
    {
        Screen s;
        QCOMPARE(s.text(QStringLiteral("member_empty")), QStringLiteral("👥\n暂无会员"));
        QVERIFY(s.w(QStringLiteral("member_empty"))->isVisible());
        shot(s.app.get(), QStringLiteral("member_empty"));
    }
    const qint64 a = addMember(QStringLiteral("Alice"), QStringLiteral("13812345678"));
    // The phone ends in 138 while Alice's starts with it, so the search below has to match
    // anywhere in the number.
    const qint64 b = addMember(QStringLiteral("张三"), QStringLiteral("13912345138"));
    const qint64 c = addMember(QStringLiteral("李四"), QStringLiteral("15000000000"));
    Screen s;
    // QPointer turns null when its widget is destroyed. This shows whether the card hidden by a
    // search is still the same object afterwards, where a plain pointer would dangle.
    const QPointer<QWidget> cardOfC = s.w(QStringLiteral("member_card_%1").arg(c));
    QVERIFY(cardOfC);
    typeInto(s.page, QStringLiteral("member_search"), QStringLiteral("138"));
    QVERIFY(cardOfC && cardOfC->isHidden());
    // Two cards are left, still with the newer member first. The cards are compared without a
    // wait, so the search acts as the text changes.
    QCOMPARE(s.page->shownCardNames(),
        (QStringList { QStringLiteral("member_card_%1").arg(b), QStringLiteral("member_card_%1").arg(a) }));
    // Mixed case finds "Alice", so case is ignored in names.
    typeInto(s.page, QStringLiteral("member_search"), QStringLiteral("aLI"));
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("member_card_%1").arg(a) });
    typeInto(s.page, QStringLiteral("member_search"), QStringLiteral("王五"));
    QVERIFY(s.page->shownCardNames().isEmpty());
    QCOMPARE(s.text(QStringLiteral("member_empty")), QStringLiteral("👥\n未找到匹配的会员"));
    s.w<QLineEdit>(QStringLiteral("member_search"))->clear();
    QCOMPARE(s.page->shownCardNames().size(), 3);
    // A search hides and shows the page's cards; it builds none again.
    QCOMPARE(s.w(QStringLiteral("member_card_%1").arg(c)), cardOfC.data());
    QVERIFY(cardOfC->isVisible());
}

// Rows that the add dialog would not produce, put in directly: one member without a name and one
// with a level the page does not know. Both must still get a card.
void TstMemberPage::cardsOfOddRows()
{
    Station st;
    clearMembers();
    const qint64 noName
        = addMember(QString(), QStringLiteral("13800000001"), 0, 0, QStringLiteral("金卡会员"));
    const qint64 odd
        = addMember(QStringLiteral("王五"), QStringLiteral("13800000002"), 0, 0, QStringLiteral("铂金会员"));
    Screen s;
    // With no first letter to show, the avatar falls back to a question mark.
    QCOMPARE(s.text(QStringLiteral("member_avatar_%1").arg(noName)), QStringLiteral("?"));
    QCOMPARE(s.text(QStringLiteral("member_level_%1").arg(odd)), QStringLiteral("铂金会员"));
    // An unknown level in the plain grey, a known one in its own colour.
    QCOMPARE(s.w(QStringLiteral("member_level_%1").arg(odd))->property("hue").toString(),
        Theme::hueName(Theme::kTextMedium));
    QCOMPARE(s.w(QStringLiteral("member_level_%1").arg(noName))->property("hue").toString(),
        Theme::hueName(Theme::kGold));
    s.action(QStringLiteral("member_action_edit_%1").arg(odd));
    QDialog* d = s.dialog(QStringLiteral("member_edit_dialog"));
    QVERIFY(d);
    // The card shows the unknown level as stored, but the edit dialog has no such choice and
    // starts on the ordinary level.
    QCOMPARE(
        d->findChild<QComboBox*>(QStringLiteral("member_level"))->currentText(), QStringLiteral("普通会员"));
}

// One add dialog goes through three attempts: refused by its own checks, refused for the phone,
// and then saved. The member it creates holds the phone that the edit afterwards runs into.
void TstMemberPage::addEditAndDuplicatePhone()
{
    Station st;
    clearMembers();
    const qint64 first = addMember(QStringLiteral("张三"), QStringLiteral("13800000001"));
    Screen s;
    s.press(s.page, QStringLiteral("member_add"));
    QDialog* d = s.dialog(QStringLiteral("member_add_dialog"));
    QVERIFY(d);
    // Ten digits, one too few, with the name left empty. One press must report both errors, not
    // just the first.
    typeInto(d, QStringLiteral("member_phone"), QStringLiteral("1380000000"));
    s.press(d, QStringLiteral("member_form_confirm"));
    QCOMPARE(
        d->findChild<QLabel*>(QStringLiteral("member_name_error"))->text(), QStringLiteral("请输入姓名"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("member_phone_error"))->text(),
        QStringLiteral("请输入11位手机号"));
    shot(d, QStringLiteral("member_add_dialog_refused"));
    // A phone another member holds is refused by the data layer; the dialog stays.
    typeInto(d, QStringLiteral("member_name"), QStringLiteral(" 李四 "));
    typeInto(d, QStringLiteral("member_phone"), QStringLiteral("13800000001"));
    // Index 2 is the gold level, as the stored row shows further down.
    d->findChild<QComboBox*>(QStringLiteral("member_level"))->setCurrentIndex(2);
    s.press(d, QStringLiteral("member_form_confirm"));
    // The list has only this entry, so the two errors in the form before raised no notice. They
    // were shown in the dialog alone.
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("添加失败: 该手机号已存在") });
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("member_add_dialog")));
    typeInto(d, QStringLiteral("member_phone"), QStringLiteral("13800000002"));
    s.press(d, QStringLiteral("member_form_confirm"));
    // The dialog closes only after the save has succeeded, so its absence is waited for before the
    // last notice is read.
    QTRY_VERIFY(!s.dialog(QStringLiteral("member_add_dialog")));
    QCOMPARE(s.notices().last(), QStringLiteral("会员添加成功"));
    s.settle();
    // The newest member comes first, which is the one just added. The name was typed with blanks
    // around it and is stored without them.
    const Record added = DBHelper::getMembers().first();
    QCOMPARE(added.value("name").toString(), QStringLiteral("李四"));
    QCOMPARE(added.value("level").toString(), QStringLiteral("金卡会员"));
    QCOMPARE(added.value("balance").toDouble(), 0.0);
    QCOMPARE(s.page->shownCardNames().size(), 2);

    // Editing onto the other member's phone is refused too; a new phone is saved.
    s.action(QStringLiteral("member_action_edit_%1").arg(first));
    d = s.dialog(QStringLiteral("member_edit_dialog"));
    QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("member_phone"))->text(), QStringLiteral("13800000001"));
    // This phone belongs to the member added above, so the edit must be refused.
    typeInto(d, QStringLiteral("member_phone"), QStringLiteral("13800000002"));
    s.press(d, QStringLiteral("member_form_confirm"));
    // Waits for the last entry to change, since until then it is still the success message of the
    // addition.
    QTRY_COMPARE(s.notices().last(), QStringLiteral("更新失败: 该手机号已存在"));
    // The same dialog is used again, so it must have stayed open after the refusal.
    typeInto(d, QStringLiteral("member_phone"), QStringLiteral("13800000003"));
    s.press(d, QStringLiteral("member_form_confirm"));
    QTRY_COMPARE(s.notices().last(), QStringLiteral("会员信息已更新"));
    QTRY_VERIFY(!s.dialog(QStringLiteral("member_edit_dialog")));
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT phone FROM members WHERE id = ?"), { first }).toString(),
        QStringLiteral("13800000003"));
}

// Follows one dialog from a preset amount through a refusal to a top-up of a typed amount. The
// member starts with 10 in balance and 5 points.
void TstMemberPage::topUpWithChip()
{
    Station st;
    clearMembers();
    const qint64 id = addMember(QStringLiteral("张三"), QStringLiteral("13800000001"), 10, 5);
    Screen s;
    // Clicks the card itself at a fixed point instead of using its menu. This opens the top-up
    // dialog as well.
    QTest::mouseClick(s.w(QStringLiteral("member_card_%1").arg(id)), Qt::LeftButton, {}, QPoint(200, 20));
    QDialog* d = s.dialog(QStringLiteral("member_recharge_dialog"));
    QVERIFY(d);
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("member_recharge_dialog_title"))->text(),
        QStringLiteral("会员充值 - 张三"));
    s.press(d, QStringLiteral("member_chip_200"));
    QCOMPARE(
        d->findChild<QLineEdit*>(QStringLiteral("member_recharge_amount"))->text(), QStringLiteral("200"));
    // Only the chip whose amount is in the field is highlighted.
    QVERIFY(d->findChild<QWidget*>(QStringLiteral("member_chip_200"))->property("highlighted").toBool());
    QVERIFY(!d->findChild<QWidget*>(QStringLiteral("member_chip_100"))->property("highlighted").toBool());
    shot(d, QStringLiteral("member_recharge_dialog"));
    // Where the confirm button sits in the dialog, once pending layout work is done.
    const auto confirmPlace = [d] {
        // Layout changes are posted as events, so they are processed first. Otherwise the old
        // position would be measured. Mapping to the dialog makes the result independent of where
        // the window is.
        QCoreApplication::processEvents();
        QWidget* b = d->findChild<QWidget*>(QStringLiteral("member_recharge_confirm"));
        return QRect(b->mapTo(d, QPoint(0, 0)), b->size());
    };
    // Taken while no error is shown. Both later measurements, with the error and after it has
    // gone, must give this same rectangle, so that the button does not move under the user's
    // finger.
    const QRect before = confirmPlace();
    auto* error = d->findChild<QLabel*>(QStringLiteral("member_recharge_error"));
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("nan"));
    s.press(d, QStringLiteral("member_recharge_confirm"));
    QCOMPARE(error->text(), QStringLiteral("请输入有效金额"));
    QCOMPARE(balanceOf(id), 10.0);
    // The refusal takes a line kept for it, and goes once a valid amount is picked.
    QCOMPARE(confirmPlace(), before);
    s.press(d, QStringLiteral("member_chip_100"));
    // The error goes as soon as the chip sets a valid amount, before confirm is pressed again.
    QCOMPARE(error->text(), QString());
    QCOMPARE(confirmPlace(), before);
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("150.5"));
    s.press(d, QStringLiteral("member_recharge_confirm"));
    QTRY_VERIFY(!s.dialog(QStringLiteral("member_recharge_dialog")));
    // The typed 150.5 is shown with two decimals. It is the only notice, because the refusal of
    // "nan" was shown in the dialog.
    QCOMPARE(s.notices(), QStringList { QStringLiteral("充值成功: ¥150.50") });
    s.settle();
    // 10 + 150.5 = 160.5, so only the last amount was booked and neither of the two chips.
    QCOMPARE(balanceOf(id), 160.5);
    // A top-up adds money and leaves the points as they were.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT points FROM members WHERE id = ?"), { id }).toInt(), 5);
    QCOMPARE(s.text(QStringLiteral("member_balance_%1").arg(id)), QStringLiteral("¥160.50"));
}

// Each row names the button to press and the method expected in the cash book. The texts stored
// there are the ones on the buttons.
void TstMemberPage::topUpBooksChosenMethod_data()
{
    QTest::addColumn<QString>("press"); // "" keeps the preset
    QTest::addColumn<QString>("method");
    QTest::newRow("preset") << ""
                            << "现金";
    QTest::newRow("WeChat") << "member_recharge_method_wechat"
                            << "微信";
    QTest::newRow("Alipay") << "member_recharge_method_alipay"
                            << "支付宝";
}

void TstMemberPage::topUpBooksChosenMethod()
{
    QFETCH(QString, press);
    QFETCH(QString, method);
    Station st;
    clearMembers();
    // With the cash book emptied first, the single record found at the end must come from this
    // top-up.
    DBHelper::exec(QStringLiteral("DELETE FROM cash_records"));
    const qint64 id = addMember(QStringLiteral("张三"), QStringLiteral("13800000001"), 10);
    Screen s;
    s.action(QStringLiteral("member_action_recharge_%1").arg(id));
    QDialog* d = s.dialog(QStringLiteral("member_recharge_dialog"));
    QVERIFY(d);
    QStringList offered;
    // Collects the button texts in the order of the keys and compares them as a whole, so a
    // changed label shows up as well.
    for (const char* key : { "cash", "wechat", "alipay" })
        offered << d->findChild<QAbstractButton*>(
                        QStringLiteral("member_recharge_method_") + QLatin1String(key))
                       ->text();
    QCOMPARE(offered, (QStringList { "现金", "微信", "支付宝" }));
    QVERIFY(d->findChild<QAbstractButton*>(QStringLiteral("member_recharge_method_cash"))->isChecked());
    // For the preset row nothing is pressed, and the top-up must use the cash button that was
    // already checked.
    if (!press.isEmpty())
        s.press(d, press);
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("80"));
    s.press(d, QStringLiteral("member_recharge_confirm"));
    QTRY_VERIFY(!s.dialog(QStringLiteral("member_recharge_dialog")));
    s.settle();
    QCOMPARE(balanceOf(id), 90.0);
    // One top-up does two things: it raises the balance from 10 to 90 and writes one cash record
    // of 80 under its own category.
    const RecordList book = DBHelper::query(QStringLiteral("SELECT * FROM cash_records"));
    QCOMPARE(book.size(), 1);
    QCOMPARE(book.first().value("payment_method").toString(), method);
    QCOMPARE(book.first().value("category").toString(), QStringLiteral("会员充值"));
    QCOMPARE(book.first().value("amount").toDouble(), 80.0);
}

// The dialog is opened while the member still exists, and the row is deleted behind it. The dialog
// cannot know this, so the refusal has to come from the booking.
void TstMemberPage::topUpOfDeletedMemberFails()
{
    Station st;
    clearMembers();
    const qint64 id = addMember(QStringLiteral("张三"), QStringLiteral("13800000001"), 10);
    Screen s;
    s.action(QStringLiteral("member_action_recharge_%1").arg(id));
    DBHelper::deleteMember(id);
    QDialog* d = s.dialog(QStringLiteral("member_recharge_dialog"));
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("50"));
    s.press(d, QStringLiteral("member_recharge_confirm"));
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("充值失败: 会员不存在") });
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    // The refusal leaves the dialog open.
    QVERIFY(s.dialog(QStringLiteral("member_recharge_dialog")));
}

void TstMemberPage::deleteRemovesTheMember()
{
    Station st;
    clearMembers();
    const qint64 id = addMember(QStringLiteral("张三"), QStringLiteral("13800000001"), 10);
    Screen s;
    // The card's menu: every entry with its icon, 删除 in red.
    for (const QString entry : { "recharge", "edit", "delete" }) {
        // The button's name is built from the entry and the id, for example
        // member_action_edit_7_button for a member with id 7. The arg() calls fill %1 first and
        // then %2, so their order matters.
        auto* b = s.w<QPushButton>(QStringLiteral("member_action_%1_%2_button").arg(entry).arg(id));
        QVERIFY2(b && !b->icon().isNull(), qPrintable(entry));
        // The menuEntry property tells the entries apart: only delete is marked as danger.
        QCOMPARE(b->property("menuEntry").toString(),
            entry == QLatin1String("delete") ? QStringLiteral("danger") : QStringLiteral("normal"));
    }
    s.action(QStringLiteral("member_action_delete_%1").arg(id));
    QDialog* d = s.dialog(QStringLiteral("member_delete_dialog"));
    // The question names the member, so it is clear which card the action belonged to.
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("member_delete_text"))->text(),
        QStringLiteral("确定要删除会员 \"张三\" 吗？\n余额和积分将一并清除，此操作不可撤销。"));
    shot(d, QStringLiteral("member_delete_dialog"));
    s.press(d, QStringLiteral("member_delete_confirm"));
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("会员已删除") });
    s.settle();
    // Both sides are checked, the empty table and the screen after its reload, which goes back to
    // the text for no members.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toInt(), 0);
    QVERIFY(s.page->shownCardNames().isEmpty());
    QCOMPARE(s.text(QStringLiteral("member_empty")), QStringLiteral("👥\n暂无会员"));
}

// Uses a scripted server, so the test can decide how long a reply takes and what it says. The
// address is set before the Screen is built, because its constructor already sends the first
// request.
void TstMemberPage::clientRoadTopUpOnceAndRefusals()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    const QVariantMap member { { "id", 5 }, { "name", "张三" }, { "phone", "13800000001" },
        { "balance", 10.0 }, { "points", 0 }, { "level", "普通会员" } };
    main.on("GET", "/api/members",
        FakeResponse::ok(QVariantMap { { "list", QVariantList { member } }, { "total", 1 } }));
    // The reply is held back for 300 ms, so the second press falls into the time when the first
    // request is still running.
    FakeResponse slow = FakeResponse::ok(QVariantMap { { "id", 5 } });
    slow.delayMs = 300;
    // The replies are taken in order: the slow success for the first top-up, the refusal for the
    // second one.
    main.script("POST", "/api/member/5/recharge",
        { slow, FakeResponse::fail(QStringLiteral("充值金额必须在0-100000之间")) });
    Screen s;
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("member_card_5") });

    // A double press tops up once.
    s.action(QStringLiteral("member_action_recharge_5"));
    QDialog* d = s.dialog(QStringLiteral("member_recharge_dialog"));
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("100"));
    auto* confirm = d->findChild<QAbstractButton*>(QStringLiteral("member_recharge_confirm"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The button must be off as soon as the first click returns, without the event loop running in
    // between. This is what stops the second click.
    QVERIFY(!confirm->isEnabled());
    // Clicked directly and not through press(), which would fail on a disabled button.
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("充值成功: ¥100.00") });
    // Counted after the success notice. A second request would also have used up the refusal meant
    // for the next step.
    QCOMPARE(main.count("POST", "/api/member/5/recharge"), 1);
    QCOMPARE(
        main.requests("POST", "/api/member/5/recharge").first().json().value("amount").toDouble(), 100.0);
    // Nothing was chosen in the dialog, so the preset method is what gets sent.
    QCOMPARE(
        main.requests("POST", "/api/member/5/recharge").first().json().value("payment_method").toString(),
        QStringLiteral("现金"));
    s.settle();

    // A refusal is red with the main station's reason; the dialog stays open.
    s.action(QStringLiteral("member_action_recharge_5"));
    // Looked up again, because the pointer from the first top-up belongs to a dialog that has been
    // closed.
    d = s.dialog(QStringLiteral("member_recharge_dialog"));
    typeInto(d, QStringLiteral("member_recharge_amount"), QStringLiteral("20"));
    s.press(d, QStringLiteral("member_recharge_confirm"));
    // The first notice is still in the history, so the refusal is the second entry.
    QTRY_COMPARE(s.notices().size(), 2);
    QCOMPARE(s.notices().last(), QStringLiteral("充值失败: 充值金额必须在0-100000之间"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("member_recharge_dialog")));
    // After the refusal the button has to be enabled again, or the open dialog could not be used
    // for another try.
    QTRY_VERIFY(d->findChild<QAbstractButton*>(QStringLiteral("member_recharge_confirm"))->isEnabled());
}

// The first load gets the good reply and the press on refresh the failure. The member comes
// without points and level, and its card has to appear all the same.
void TstMemberPage::failedLoadIsRedAndKeepsTheList()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    const QVariantMap member { { "id", 5 }, { "name", "张三" }, { "phone", "13800000001" },
        { "balance", 10.0 } };
    main.script("GET", "/api/members",
        { FakeResponse::ok(QVariantMap { { "list", QVariantList { member } }, { "total", 1 } }),
            FakeResponse::fail(QStringLiteral("数据库繁忙"), 500) });
    Screen s;
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("member_card_5") });
    s.press(s.page, QStringLiteral("member_refresh"));
    // The load counts as finished when it has failed too, otherwise this would run into its
    // timeout.
    s.settle();
    QTRY_COMPARE(s.notices().size(), 1);
    QVERIFY2(
        s.notices().first().startsWith(QStringLiteral("加载会员失败: ")), qPrintable(s.notices().first()));
    QVERIFY2(s.notices().first().contains(QStringLiteral("数据库繁忙")), qPrintable(s.notices().first()));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    // The card from the first load stays, although the second reply brought no list.
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("member_card_5") });
    // A failed load says nothing about whether there are members, so the text for an empty list
    // must not appear.
    QVERIFY(!s.text(QStringLiteral("member_empty")).contains(QStringLiteral("暂无会员")));
}

QTEST_MAIN(TstMemberPage)
#include "tst_member_page.moc"
