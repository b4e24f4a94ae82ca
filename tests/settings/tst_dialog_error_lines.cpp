// The settings cards' dialogs at the sizes of the stations' screens: a refusal shows on the
// line kept for it under its field, and the confirm button stays where the finger found it.

#include "card_fixture.h"

#include "app/settings/area_card.h"
#include "app/settings/cash_card.h"
#include "app/settings/shift_card.h"

using namespace cardfx;

namespace
{

// The confirm button's place in its dialog and on the screen, once pending layout work is done.
QString placeOf(QDialog* d, const QString& confirm)
{
    QCoreApplication::processEvents();
    auto* b = d->findChild<QWidget*>(confirm);
    if (!b)
        return QStringLiteral("<no %1>").arg(confirm);
    const QPoint in = b->mapTo(d, QPoint(0, 0));
    const QPoint on = b->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1,%2 %3x%4 at %5,%6")
        .arg(in.x())
        .arg(in.y())
        .arg(b->width())
        .arg(b->height())
        .arg(on.x())
        .arg(on.y());
}

void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class TstDialogErrorLines : public QObject
{
    Q_OBJECT
private slots:
    void confirmStaysPut_data();
    void confirmStaysPut();

private:
    template <typename Card> void run();
};

void TstDialogErrorLines::confirmStaysPut_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("size");
    struct Row {
        const char* name;
        QString card, opener, dialog, field, typed, confirm, errorLine, error;
    };
    const QList<Row> rows {
        { "记账", "cash", "cash_add", "cash_dialog", "cash_amount", "abc", "cash_save", "cash_amount_error",
            "请输入有效金额" },
        { "添加区域", "area", "settings_area_add", "settings_area_dialog", "settings_area_name", "   ",
            "settings_area_save", "settings_area_name_error", "请输入名称" },
        { "交班", "shift", "shift_end", "handover_dialog", "handover_cash", "1e3", "handover_confirm",
            "handover_cash_error", "请输入有效金额" },
    };
    for (const QSize size : { QSize(1366, 768), QSize(1280, 720) })
        for (const Row& r : rows)
            QTest::addRow("%s %dx%d", r.name, size.width(), size.height())
                << r.card << r.opener << r.dialog << r.field << r.typed << r.confirm << r.errorLine << r.error
                << size;
}

void TstDialogErrorLines::confirmStaysPut()
{
    QFETCH(QString, card);
    if (card == QLatin1String("cash"))
        run<CashCard>();
    else if (card == QLatin1String("area"))
        run<AreaCard>();
    else
        run<ShiftCard>();
}

template <typename Card> void TstDialogErrorLines::run()
{
    QFETCH(QString, opener);
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, confirm);
    QFETCH(QString, errorLine);
    QFETCH(QString, error);
    QFETCH(QSize, size);

    CardStation<Card> s;
    signIn(4, QStringLiteral("收银小王"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin")); // areas are managed
    if constexpr (std::is_same_v<Card, ShiftCard>)
        DBHelper::startShift(4, QStringLiteral("收银小王"));
    if constexpr (std::is_same_v<Card, AreaCard>)
        s.card->applyRole();
    s.window.resize(size);
    s.card->setGeometry(QRect(QPoint(10, 10), size - QSize(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    s.load();
    QVERIFY(s.click(opener));
    QDialog* d = s.dialog(dialog);
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    if constexpr (std::is_same_v<Card, ShiftCard>) // the day's figures are in
        QTRY_VERIFY(s.template find<QWidget>(QStringLiteral("handover_loading"))->isHidden());
    s.type(field, typed);
    const QString shotName = QStringLiteral("%1_%2x%3").arg(dialog).arg(size.width()).arg(size.height());
    shot(d, shotName);

    const QString before = placeOf(d, confirm);
    QVERIFY(s.click(confirm));
    auto* line = d->findChild<QLabel*>(errorLine);
    QVERIFY2(line, qPrintable(errorLine));
    QCOMPARE(line->text(), error);
    QVERIFY(line->isVisible());
    QVERIFY(line->height() >= line->fontMetrics().height()); // the whole line, not clipped
    QCOMPARE(s.dialog(dialog), d); // refused: still open
    shot(d, shotName + QStringLiteral("_refused"));
    QCOMPARE(placeOf(d, confirm), before);
}

QTEST_MAIN(TstDialogErrorLines)
#include "tst_dialog_error_lines.moc"
