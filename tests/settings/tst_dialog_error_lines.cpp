// The settings cards' dialogs at the sizes of the stations' screens: a refusal shows on the
// line kept for it under its field, and the confirm button stays where the finger found it.

#include "../widgets/error_lines.h"
#include "card_fixture.h"

#include "app/settings/area_card.h"
#include "app/settings/cash_card.h"
#include "app/settings/shift_card.h"
#include "app/shell/theme.h"

#include <QApplication>

using namespace cardfx;

// One data-driven test serves three kinds of card. The first column picks the template instance,
// and run() fetches the remaining columns itself, which works because QFETCH reads the current row
// from any function called by the test.
class TstSettingsDialogErrorLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void confirmStaysPut_data();
    void confirmStaysPut();

private:
    template <typename Card> void run();
};

void TstSettingsDialogErrorLines::initTestCase()
{
    // The application's style sheet, as the window sets it: the sizes are the station's.
    Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void TstSettingsDialogErrorLines::confirmStaysPut_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("cashRecord"); // a cash entry today: the hand-over names the drawer's sum
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("byEnter"); // Enter in the field, not a click on the confirm
    // The flag comes last and has a default, so rows without a cash record can leave it out.
    struct Row {
        const char* name;
        QString card, opener, dialog, field, typed, confirm, errorLine, error;
        bool cashRecord = false;
    };
    const QList<Row> rows {
        { "记账", "cash", "cash_add", "cash_dialog", "cash_amount", "abc", "cash_save", "cash_amount_error",
            "请输入有效金额" },
        { "添加区域", "area", "settings_area_add", "settings_area_dialog", "settings_area_name", "   ",
            "settings_area_save", "settings_area_name_error", "请输入名称" },
        { "交班", "shift", "shift_end", "handover_dialog", "handover_cash", "1e3", "handover_confirm",
            "handover_cash_error", "请输入有效金额" },
        { "交班 有现金记录", "shift", "shift_end", "handover_dialog", "handover_cash", "1e3",
            "handover_confirm", "handover_cash_error", "请输入有效金额", true },
    };
    // Every row runs at each screen size, and then once more by Enter at the last size. With three
    // sizes that would be 4 x 3 + 4 = 16 runs.
    for (const QSize& size : ErrorLines::kScreenSizes)
        for (const Row& r : rows)
            QTest::addRow("%s %dx%d", r.name, size.width(), size.height())
                << r.card << r.opener << r.dialog << r.field << r.typed << r.confirm << r.errorLine << r.error
                << r.cashRecord << size << false;
    // Enter is the dialog's confirm: the same refusal, in the same place.
    for (const Row& r : rows)
        QTest::addRow("%s Enter", r.name)
            << r.card << r.opener << r.dialog << r.field << r.typed << r.confirm << r.errorLine << r.error
            << r.cashRecord << ErrorLines::kScreenSizes.last() << true;
}

// Any name other than "cash" and "area" means the shift card.
void TstSettingsDialogErrorLines::confirmStaysPut()
{
    QFETCH(QString, card);
    if (card == QLatin1String("cash"))
        run<CashCard>();
    else if (card == QLatin1String("area"))
        run<AreaCard>();
    else
        run<ShiftCard>();
}

// Stored state comes first, then the window's size, then load() and the dialog, so that the card
// and its dialog are laid out and filled for the case under test.
template <typename Card> void TstSettingsDialogErrorLines::run()
{
    QFETCH(QString, opener);
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, confirm);
    QFETCH(QString, errorLine);
    QFETCH(QString, error);
    QFETCH(bool, cashRecord);
    QFETCH(QSize, size);
    QFETCH(bool, byEnter);

    CardStation<Card> s;
    signIn(4, QStringLiteral("收银小王"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin")); // areas are managed
    // The shift belongs to the employee signed in above, with the same number and name, and gives
    // the hand-over a shift to end.
    if constexpr (std::is_same_v<Card, ShiftCard>)
        DBHelper::startShift(4, QStringLiteral("收银小王"));
    if (cashRecord)
        QVERIFY(DBHelper::createCashRecord({ { "type", "收入" }, { "amount", 480.0 },
                    { "payment_method", "现金" }, { "category", "其他" } })
            > 0);
    // The call is compiled for AreaCard alone; for the other types the branch is discarded, so
    // they need no applyRole().
    if constexpr (std::is_same_v<Card, AreaCard>)
        s.card->applyRole();
    s.window.resize(size);
    // Leaves a margin of 10 pixels on each side: a window of 1024 x 768 gives a card of 1004 x 748
    // at (10, 10).
    s.card->setGeometry(QRect(QPoint(10, 10), size - QSize(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    s.load();
    QVERIFY(s.click(opener));
    QDialog* d = s.dialog(dialog);
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    if constexpr (std::is_same_v<Card, ShiftCard>) // the day's figures are in
        QTRY_VERIFY(s.template find<QWidget>(QStringLiteral("handover_loading"))->isHidden());
    // Typed after the hand-over's loading line is gone, so the figures arriving cannot disturb the
    // field or the layout being measured.
    s.type(field, typed);
    if (cashRecord)
        QVERIFY(s.template find<QWidget>(QStringLiteral("handover_cash_hint"))->isVisible());
    // A hand-over with a cash record at 1024 x 768 gives "handover_dialog_cash_1024x768"; the
    // suffix keeps it apart from the plain hand-over, which uses the same dialog. Enter runs pass
    // an empty name, as they repeat a size already named.
    const QString shotName = byEnter ? QString()
                                     : QStringLiteral("%1%2_%3x%4")
                                           .arg(dialog, cashRecord ? QStringLiteral("_cash") : QString())
                                           .arg(size.width())
                                           .arg(size.height());
    ErrorLines::check(
        d, { confirm }, { { errorLine, error } },
        [&] {
            if (byEnter)
                QTest::keyClick(s.template find<QLineEdit>(field), Qt::Key_Return);
            else
                QVERIFY(s.click(confirm));
        },
        shotName);
    // A failed check inside a helper returns from that helper alone, so the test has to stop here
    // by itself.
    if (QTest::currentTestFailed())
        return;
    // Comparing the pointer also rules out a dialog that was closed and opened again.
    QCOMPARE(s.dialog(dialog), d); // refused: still open
    // The remark is in view without scrolling, under the refusal.
    if constexpr (std::is_same_v<Card, ShiftCard>)
        ErrorLines::wholeInView(d->findChild<QWidget*>(QStringLiteral("handover_remark")));
}

QTEST_MAIN(TstSettingsDialogErrorLines)
#include "tst_dialog_error_lines.moc"
