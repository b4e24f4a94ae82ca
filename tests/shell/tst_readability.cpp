// Every screen and dialog the test can open, as staff see them in the station's window: each
// visible button has a label, and its text stands out from its background by a readable contrast
// ratio, both read from the rendered button (the button drawn with and without its text); the
// table cards' painted names, the labels' texts and the empty fields' placeholders likewise.
//
// With "-shots <folder>" (and optionally "-size <w>x<h>") it also saves a picture of the whole
// screen for each case, dialogs included; run it under xvfb-run for that.

#include "shell_fixture.h"

#include "app/assistant/orvanta_actionable_page.h"
#include "app/checkout/checkout_page.h"
#include "app/checkout/payment_qrcode_page.h"
#include "app/data/data_manage_page.h"
#include "app/devices/external_platform_page.h"
#include "app/devices/hardware_devices_page.h"
#include "app/devices/payment_config_page.h"
#include "app/home/help_center_page.h"
#include "app/home/home_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/menu/menu_page.h"
#include "app/network/network_config_page.h"
#include "app/orders/order_detail_page.h"
#include "app/orders/order_page.h"
#include "app/people/employee_page.h"
#include "app/people/inventory_page.h"
#include "app/people/member_page.h"
#include "app/pos/pos_page.h"
#include "app/records/attendance_page.h"
#include "app/records/call_record_page.h"
#include "app/records/change_password_page.h"
#include "app/records/notification_page.h"
#include "app/records/operation_logs_page.h"
#include "app/reports/report_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "app/station/apk_download_page.h"
#include "app/station/server_mode_page.h"
#include "app/tables/qrcode_page.h"
#include "app/tables/table_card.h"
#include "app/tables/table_page.h"
#include "core/roles/role_helper.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>
#include <qcoro/qcorotask.h>

using namespace shellfx;

namespace
{
QString s_shotsDir;
QSize s_size(1366, 768);

using Factory = std::function<QWidget*()>;
} // namespace
Q_DECLARE_METATYPE(Factory)
namespace
{

constexpr double kMinRatio = 4.5;
constexpr double kSymbolRatio = 3.0;
constexpr double kDisabledRatio = 1.5;

struct Finding {
    QString where;
    QString problem;
};

// Pixels that differ between the two pictures, and the contrast ratio of the text's colour to
// the background's at the most distinct of them (1 to 21, as WCAG measures it).
struct TextInk {
    int pixels = 0;
    double ratio = 1;
};

// The WCAG 2 relative luminance of a pixel.
double luminance(QRgb c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

TextInk compare(const QImage& with, const QImage& without)
{
    TextInk ink;
    if (with.size() != without.size())
        return ink;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb a = with.pixel(x, y);
            const QRgb b = without.pixel(x, y);
            if (a == b)
                continue;
            ++ink.pixels;
            ink.ratio = qMax(ink.ratio, contrastRatio(a, b));
        }
    return ink;
}

// The button as it shows in its window: its ancestors' own backgrounds under that spot, then
// the button with its children (a translucent background is only readable over that).
QImage render(QWidget* w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QList<QWidget*> chain;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        chain.prepend(p);
        if (p->isWindow())
            break;
    }
    for (QWidget* ancestor : chain) {
        const QPoint at = w->mapTo(ancestor, QPoint());
        ancestor->render(&img, QPoint(), QRegion(QRect(at, w->size())),
            ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    }
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img.convertToFormat(QImage::Format_RGB32);
}

// Scrolls every scroll area that holds the widget so that all of it shows.
void bringIntoView(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p))
            scroll->ensureWidgetVisible(w, 0, 0);
    QApplication::processEvents();
}

// The button's own text, or the texts of the labels it holds (cards built as buttons).
QList<QLabel*> innerLabels(QAbstractButton* b)
{
    QList<QLabel*> out;
    for (QLabel* l : b->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().trimmed().isEmpty() && l->pixmap().isNull())
            out << l;
    return out;
}

bool qtInternal(QAbstractButton* b)
{
    // Parts that Qt draws for its own widgets (a line edit's clear button, scroll arrows).
    const QString cls = QString::fromLatin1(b->metaObject()->className());
    return b->objectName().startsWith(QLatin1String("qt_")) || cls.startsWith(QLatin1String("QLineEdit"))
        || cls == QLatin1String("QTabBar") || qobject_cast<QAbstractButton*>(b->parentWidget()) != nullptr;
}

// The ink of a text: `shown` drawn as it is and again with the text taken away by `setText`,
// which then puts it back.
TextInk inkOf(QWidget* shown, const std::function<void(const QString&)>& setText, const QString& text)
{
    const QImage with = render(shown);
    setText(QString());
    const QImage without = render(shown);
    setText(text);
    return compare(with, without);
}

// The ratio a text needs: 4.5:1 for words, 3:1 for a symbol standing alone (as an icon does).
double neededFor(const QString& text)
{
    const bool symbolOnly
        = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    return symbolOnly ? kSymbolRatio : kMinRatio;
}

QString tooFaint(const TextInk& ink, double needed)
{
    return QStringLiteral("text colour too close to its background (contrast %1:1 below %2:1, %3 pixels)")
        .arg(ink.ratio, 0, 'f', 2)
        .arg(needed, 0, 'f', 1)
        .arg(ink.pixels);
}

// What is wrong with one button as a cashier sees it, or nothing.
QString checkButton(QAbstractButton* b)
{
    const QString text = b->text();
    const QList<QLabel*> labels = innerLabels(b);
    if (text.trimmed().isEmpty() && labels.isEmpty()) {
        // An icon-only button or a switch says what it does in its tooltip or accessible name.
        if (!(b->toolTip().trimmed().isEmpty() && b->accessibleName().trimmed().isEmpty()))
            return {};
        return QStringLiteral("empty label");
    }
    bringIntoView(b);
    TextInk ink;
    if (!text.trimmed().isEmpty()) {
        ink = inkOf(
            b, [b](const QString& t) { b->setText(t); }, text);
    } else {
        for (QLabel* l : labels) {
            const TextInk one = inkOf(
                b, [l](const QString& t) { l->setText(t); }, l->text());
            ink.pixels += one.pixels;
            ink.ratio = qMax(ink.ratio, one.ratio);
        }
    }
    // The text's solid pixels carry its full colour: 4.5:1 is what small text needs to be read, 3:1
    // a symbol standing alone (as an icon does). A disabled button's text only has to show.
    const QString shown = text.trimmed().isEmpty() ? labels.first()->text() : text;
    const double needed = !b->isEnabled() ? kDisabledRatio : neededFor(shown);
    if (ink.pixels == 0 || ink.ratio < needed)
        return tooFaint(ink, needed);
    return {};
}

// What is wrong with a table card's painted name and status, or nothing: a copy of the card is
// drawn with its name and again without it.
QString checkTableCard(TableCard* card)
{
    Record table { { QStringLiteral("id"), card->tableId() }, { QStringLiteral("name"), card->name() },
        { QStringLiteral("status"), card->status() }, { QStringLiteral("capacity"), card->capacity() },
        { QStringLiteral("is_locked"), card->isLocked() ? 1 : 0 } };
    TableCard copy(table, card->isPicked(), false);
    copy.setFont(card->font());
    copy.resize(card->size());
    const QImage with = render(&copy);
    table.insert(QStringLiteral("name"), QString());
    copy.setTable(table, card->isPicked(), false);
    const TextInk ink = compare(with, render(&copy));
    if (ink.pixels == 0 || ink.ratio < kMinRatio)
        return QStringLiteral("name too close to its card (contrast %1:1, %2 pixels)")
            .arg(ink.ratio, 0, 'f', 2)
            .arg(ink.pixels);
    return {};
}

bool insideButton(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (qobject_cast<QAbstractButton*>(p))
            return true;
    return false;
}

// An emoji drawn in its own colours (a dish, a role): a picture, not text in the theme's colours.
bool colourPicture(const QString& text)
{
    const QString t = text.trimmed();
    return std::all_of(t.begin(), t.end(), [](QChar c) { return c.isSurrogate() || c.unicode() == 0xFE0F; });
}

// What is wrong with a label's text as it shows, or nothing: it carries information, so it needs
// the same 4.5:1 as a button's (3:1 a lone symbol).
QString checkLabel(QLabel* l)
{
    const QString text = l->text();
    bringIntoView(l);
    const TextInk ink = inkOf(
        l, [l](const QString& t) { l->setText(t); }, text);
    const double needed = neededFor(text);
    if (ink.pixels > 0 && ink.ratio < needed)
        return tooFaint(ink, needed);
    return {};
}

// An empty field's placeholder may be lighter than its text, but still has to show (3:1).
QString checkPlaceholder(QLineEdit* e)
{
    const QString hint = e->placeholderText();
    bringIntoView(e);
    const TextInk ink = inkOf(
        e, [e](const QString& t) { e->setPlaceholderText(t); }, hint);
    if (ink.pixels > 0 && ink.ratio < kSymbolRatio)
        return QStringLiteral("placeholder too close to its field (contrast %1:1 below 3:1)")
            .arg(ink.ratio, 0, 'f', 2);
    return {};
}

QList<Finding> checkWindow(QWidget* root, const QString& where)
{
    QList<Finding> out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->width() < 4 || l->height() < 4 || l->text().trimmed().isEmpty()
            || !l->pixmap().isNull() || insideButton(l) || colourPicture(l->text()))
            continue;
        const QString problem = checkLabel(l);
        if (!problem.isEmpty())
            out << Finding { where + QLatin1Char('/') + l->objectName() + QStringLiteral(" \"") + l->text()
                    + QLatin1Char('"'),
                problem };
    }
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (!e->isVisible() || !e->text().isEmpty() || e->placeholderText().isEmpty())
            continue;
        const QString problem = checkPlaceholder(e);
        if (!problem.isEmpty())
            out << Finding { where + QLatin1Char('/') + e->objectName() + QStringLiteral(" placeholder \"")
                    + e->placeholderText() + QLatin1Char('"'),
                problem };
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->width() < 4 || b->height() < 4 || qtInternal(b))
            continue;
        const QString problem = checkButton(b);
        if (!problem.isEmpty())
            out << Finding { where + QLatin1Char('/') + b->objectName() + QStringLiteral(" \"") + b->text()
                    + QLatin1Char('"'),
                problem };
    }
    for (TableCard* card : root->findChildren<TableCard*>()) {
        if (!card->isVisible())
            continue;
        const QString problem = checkTableCard(card);
        if (!problem.isEmpty())
            out << Finding { where + QLatin1Char('/') + card->objectName() + QStringLiteral(" \"")
                    + card->name() + QLatin1Char('"'),
                problem };
    }
    return out;
}

QList<QWidget*> visibleWindows()
{
    QList<QWidget*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            out << top;
    return out;
}

void settle(int ms = 600)
{
    QTest::qWait(ms);
}

// An open, unpaid order of two dishes, one of them urgent with a remark: its detail shows
// every kind of line and every action.
qint64 openOrder()
{
    const qint64 id = DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", "R1" }, { "table_name", "A1" }, { "total_amount", 66.0 }, { "final_amount", 66.0 },
            { "payment_status", "未支付" }, { "order_status", "进行中" }, { "kitchen_status", "制作中" },
            { "operator_name", "管理员" }, { "created_at", Clock::toIso(Clock::now()) } });
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", id }, { "dish_name", "宫保鸡丁" }, { "price", 38.0 }, { "quantity", 1 },
            { "subtotal", 38.0 }, { "status", "待制作" }, { "kitchen_station", "热菜间" },
            { "remark", "少辣" }, { "is_urgent", 1 } });
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", id }, { "dish_name", "米饭" }, { "price", 14.0 }, { "quantity", 2 },
            { "subtotal", 28.0 }, { "status", "待制作" }, { "kitchen_station", "热菜间" } });
    return id;
}

// A member, a table in use with its order, a dish and a payment code: the dialogs that need
// one of them have something to show.
qint64 addMember()
{
    return DBHelper::insert(QStringLiteral("members"),
        { { "name", "张三" }, { "phone", "13800000001" }, { "level", "金卡会员" }, { "balance", 120.0 },
            { "points", 30 } });
}

void tableInUse(qint64 tableId)
{
    const qint64 order = openOrder();
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = ?"), { tableId });
    DBHelper::exec(QStringLiteral("UPDATE orders SET table_id = ? WHERE id = ?"), { tableId, order });
}

qint64 addDish()
{
    return DBHelper::addDish(
        { { "name", "宫保鸡丁" }, { "price", 38.0 }, { "category", "热菜" }, { "is_available", 1 } });
}

// The widget named `name`, or the first whose name starts with it when it ends in "*".
template <typename T> T* named(QObject* root, const QString& name)
{
    if (!name.endsWith(QLatin1Char('*')))
        return root->findChild<T*>(name);
    for (T* candidate : root->findChildren<T*>())
        if (candidate->objectName().startsWith(name.chopped(1)))
            return candidate;
    return nullptr;
}
} // namespace

class TstReadability : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void screens_data();
    void screens();
    void dialogs_data();
    void dialogs();
    void noticeLiesBelowAppBar_data();
    void noticeLiesBelowAppBar();
    void checkCatchesUnreadableButtons_data();
    void checkCatchesUnreadableButtons();
    void checkCatchesUnreadableLabels_data();
    void checkCatchesUnreadableLabels();
    void checkCatchesFaintPlaceholders_data();
    void checkCatchesFaintPlaceholders();

private:
    void openFresh(const Factory& make);
    bool press(const QString& press);
    void clearNotices();
    void shot(const QString& name);
    void closeDialogs();

    std::unique_ptr<Station> m_station;
    std::unique_ptr<MyApp> m_app;
};

void TstReadability::initTestCase()
{
    m_station = std::make_unique<Station>();
    // Signed in as the administrator: every screen and every button is offered.
    Prefs::setString(QStringLiteral("current_employee_id"), QStringLiteral("1"));
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("管理员"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
    m_app = std::make_unique<MyApp>(new QWidget);
    m_app->resize(s_size);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

void TstReadability::cleanupTestCase()
{
    DataManagePage::setFilePicker({});
    closeDialogs();
    m_app.reset();
    m_station.reset();
}

void TstReadability::closeDialogs()
{
    for (int round = 0; round < 4; ++round)
        for (QWidget* w : visibleWindows())
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
    QTest::qWait(50);
}

void TstReadability::clearNotices()
{
    // A notice left from the case before would lie over this screen's app bar in its picture.
    for (auto* host : m_app->findChildren<FloatingNoticeHost*>())
        for (QFrame* notice : host->visibleNotices())
            delete notice;
}

void TstReadability::openFresh(const Factory& make)
{
    closeDialogs();
    m_app->navigator()->open(make());
    settle();
    clearNotices();
}

// One press of a case: "name" clicks the shown widget of that name (a trailing "*" takes the
// first whose name starts so), "button:action" triggers a menu entry of the button's menu as the
// menu would, "!action" triggers a card menu's entry, "view@row" taps a row of a list view.
bool TstReadability::press(const QString& press)
{
    if (press.startsWith(QLatin1Char('!'))) {
        // Of the screen on top: the menu's button shows.
        const QString name = press.mid(1);
        for (QAction* a : m_app->findChildren<QAction*>()) {
            auto* menu = qobject_cast<QWidget*>(a->parent());
            if (!menu || !menu->parentWidget() || !menu->parentWidget()->isVisible()
                || !(name.endsWith(QLatin1Char('*')) ? a->objectName().startsWith(name.chopped(1))
                                                     : a->objectName() == name))
                continue;
            a->trigger();
            return true;
        }
        return false;
    }
    const QString target = press.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('@'), 0, 0);
    QWidget* w = nullptr;
    for (QWidget* top : visibleWindows()) {
        const QList<QWidget*> all = top->findChildren<QWidget*>();
        for (QWidget* candidate : all)
            if (candidate->isVisible()
                && (target.endsWith(QLatin1Char('*')) ? candidate->objectName().startsWith(target.chopped(1))
                                                      : candidate->objectName() == target)
                && !w)
                w = candidate;
    }
    if (!w)
        return false;
    if (press.contains(QLatin1Char(':'))) {
        auto* a = named<QAction>(w, press.section(QLatin1Char(':'), 1));
        if (a)
            a->trigger();
        return a;
    }
    if (auto* scroll
        = qobject_cast<QScrollArea*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
        scroll->ensureWidgetVisible(w);
    if (press.contains(QLatin1Char('@'))) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view || !view->model() || view->model()->rowCount() == 0)
            return false;
        const QRect row
            = view->visualRect(view->model()->index(press.section(QLatin1Char('@'), 1).toInt(), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->click();
    } else {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    return true;
}

void TstReadability::shot(const QString& name)
{
    if (s_shotsDir.isEmpty())
        return;
    QDir().mkpath(s_shotsDir);
    QScreen* screen = m_app->screen();
    const QRect area(m_app->mapToGlobal(QPoint()), m_app->size());
    QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull())
        picture = m_app->grab();
    picture.save(
        QDir(s_shotsDir)
            .filePath(QStringLiteral("%1_%2x%3.png").arg(name).arg(s_size.width()).arg(s_size.height())));
}

void TstReadability::screens_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("part"); // a part further down, scrolled into view
    QTest::newRow("home") << Factory([] { return new HomePage; }) << QString();
    QTest::newRow("tables") << Factory([] { return new TablePage; }) << QString();
    QTest::newRow("tables_merged") << Factory([] {
        // The last two tables: the table dialogs below start from free tables 1 and 2.
        tableInUse(9);
        DBHelper::mergeTables(9, { 10 }, {}, QStringLiteral("管理员"));
        return new TablePage;
    }) << QString();
    QTest::newRow("pos_quick") << Factory([] { return new PosPage; }) << QString();
    QTest::newRow("pos_table") << Factory([] { return new PosPage(1, QStringLiteral("A1")); }) << QString();
    QTest::newRow("orders") << Factory([] {
        openOrder();
        return new OrderPage;
    }) << QString();
    QTest::newRow("order_detail") << Factory([] { return new OrderDetailPage(openOrder()); }) << QString();
    QTest::newRow("qrcodes") << Factory([] { return new QrcodePage; }) << QString();
    QTest::newRow("menu") << Factory([] { return new MenuPage; }) << QString();
    QTest::newRow("members") << Factory([] {
        addMember();
        return new MemberPage;
    }) << QString();
    QTest::newRow("employees") << Factory([] { return new EmployeePage; }) << QString();
    QTest::newRow("inventory") << Factory([] { return new InventoryPage; }) << QString();
    QTest::newRow("settings") << Factory([] { return new SettingsPage; }) << QString();
    QTest::newRow("data") << Factory([] { return new DataManagePage; }) << QString();
    QTest::newRow("reports") << Factory([] { return new ReportPage; }) << QString();
    QTest::newRow("kitchen") << Factory([] {
        openOrder();
        return new KitchenPage;
    }) << QString();
    QTest::newRow("notifications") << Factory([] { return new NotificationPage; }) << QString();
    QTest::newRow("server_mode") << Factory([] { return new ServerModePage; }) << QString();
    QTest::newRow("hardware") << Factory([] { return new HardwareDevicesPage; }) << QString();
    QTest::newRow("payment_config") << Factory([] { return new PaymentConfigPage; }) << QString();
    QTest::newRow("external_platform") << Factory([] { return new ExternalPlatformPage; }) << QString();
    QTest::newRow("call_records") << Factory([] { return new CallRecordPage; }) << QString();
    QTest::newRow("operation_logs") << Factory([] { return new OperationLogsPage; }) << QString();
    QTest::newRow("attendance") << Factory([] {
        QCoro::waitFor(ApiClient::addAttendance(1, QStringLiteral("管理员"), QStringLiteral("上班")));
        return new AttendancePage(1, QStringLiteral("管理员"));
    }) << QString();
    QTest::newRow("change_password") << Factory([] {
        return new ChangePasswordPage(1, QStringLiteral("管理员"));
    }) << QString();
    QTest::newRow("help") << Factory([] { return new HelpCenterPage; }) << QString();
    QTest::newRow("checkout") << Factory([] {
        openOrder();
        return new CheckoutPage;
    }) << QString();
    QTest::newRow("payment_codes") << Factory([] {
        Prefs::setString(QStringLiteral("wechat_qrcode_url"), QStringLiteral("wxp://f2f0readability"));
        return new PaymentQrcodePage;
    }) << QString();
    QTest::newRow("network") << Factory([] { return new NetworkConfigPage; }) << QString();
    QTest::newRow("apk_download") << Factory([] { return new ApkDownloadPage; }) << QString();
    QTest::newRow("assistant") << Factory([] {
        return new OrvantaActionableAssistantPage(QStringLiteral("food"), nullptr);
    }) << QString();
    // The settings screen's cards further down, each brought into view.
    for (const char* card : { "settings_printer_card", "cash_card", "shift_card", "settings_area_card",
             "settings_data_card", "settings_system_card", "version_card" })
        QTest::newRow(card) << Factory([] { return new SettingsPage; }) << QString::fromLatin1(card);
}

void TstReadability::screens()
{
    QFETCH(Factory, make);
    QFETCH(QString, part);
    openFresh(make);
    if (!part.isEmpty()) {
        QWidget* w = named<QWidget>(m_app->navigator()->top(), part);
        QVERIFY2(w, qPrintable(part));
        bringIntoView(w);
        settle(100);
    }
    shot(QString::fromLatin1(QTest::currentDataTag()));
    QStringList problems;
    for (const Finding& f : checkWindow(m_app.get(), QString::fromLatin1(QTest::currentDataTag())))
        problems << f.where + QStringLiteral(": ") + f.problem;
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TstReadability::dialogs_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QStringList>("presses"); // object names pressed in turn
    QTest::newRow("member_add") << Factory([] { return new MemberPage; }) << QStringList { "member_add" };
    QTest::newRow("employee_add") << Factory([] { return new EmployeePage; })
                                  << QStringList { "employee_add" };
    QTest::newRow("inventory_add") << Factory([] { return new InventoryPage; })
                                   << QStringList { "inventory_add" };
    QTest::newRow("dish_add") << Factory([] { return new MenuPage; }) << QStringList { "dish_add" };
    QTest::newRow("dish_import") << Factory([] { return new MenuPage; }) << QStringList { "menu_import" };
    QTest::newRow("cash_record") << Factory([] { return new SettingsPage; }) << QStringList { "cash_add" };
    QTest::newRow("area_add") << Factory([] { return new SettingsPage; })
                              << QStringList { "settings_area_add" };
    QTest::newRow("antivirus") << Factory([] { return new SettingsPage; })
                               << QStringList { "settings_antivirus" };
    QTest::newRow("data_reset") << Factory([] { return new DataManagePage; }) << QStringList { "data_reset" };
    // Qt's own file picker, in Chinese (names of kinds, dates) with the program's locale.
    QTest::newRow("restore_picker") << Factory([] {
        DataManagePage::setFilePicker({});
        return new DataManagePage;
    }) << QStringList { "data_restore" };
    // The question once a file is picked, and the settings card's own (newest backup).
    QTest::newRow("restore_confirm") << Factory([] {
        DataManagePage::setFilePicker([](QWidget*) -> QCoro::Task<std::optional<QString>> {
            co_return QDir::temp().filePath(QStringLiteral("orvanta_backup_20261215.db"));
        });
        return new DataManagePage;
    }) << QStringList { "data_restore" };
    QTest::newRow("settings_restore")
        << Factory([] { return new SettingsPage; }) << QStringList { "settings_restore" };
    QTest::newRow("notify_clear") << Factory([] { return new NotificationPage; })
                                  << QStringList { "notify_menu:notify_clear" };
    QTest::newRow("table_add") << Factory([] { return new TablePage; }) << QStringList { "table_add" };
    QTest::newRow("area_manager") << Factory([] { return new TablePage; })
                                  << QStringList { "area_manager_button" };
    QTest::newRow("refund") << Factory([] { return new OrderDetailPage(openOrder()); })
                            << QStringList { "item_menu_*:item_refund_*" };
    QTest::newRow("pay") << Factory([] { return new OrderDetailPage(openOrder()); })
                         << QStringList { "detail_pay" };
    QTest::newRow("table_actions") << Factory([] { return new TablePage; }) << QStringList { "table_card_1" };
    QTest::newRow("table_open") << Factory([] { return new TablePage; })
                                << QStringList { "table_card_1", "action_open" };
    QTest::newRow("table_switch") << Factory([] {
        tableInUse(1);
        return new TablePage;
    }) << QStringList { "table_card_1", "action_switch" };
    QTest::newRow("table_merge") << Factory([] {
        return new TablePage;
    }) << QStringList { "table_merge_toggle", "table_card_1", "table_card_2", "merge_fab" };
    QTest::newRow("checkout_dialog") << Factory([] {
        openOrder();
        return new CheckoutPage;
    }) << QStringList { "desk_order_*" };
    QTest::newRow("checkout_cash") << Factory([] {
        openOrder();
        return new CheckoutPage;
    }) << QStringList { "desk_order_*", "pay_cash" };
    QTest::newRow("checkout_wechat") << Factory([] {
        Prefs::setString(QStringLiteral("wechat_qrcode_url"), QStringLiteral("wxp://f2f0readability"));
        openOrder();
        return new CheckoutPage;
    }) << QStringList { "desk_order_*", "pay_wechat" };
    QTest::newRow("checkout_member") << Factory([] {
        addMember();
        openOrder();
        return new CheckoutPage;
    }) << QStringList { "desk_order_*", "pay_member" };
    QTest::newRow("payment_code_edit")
        << Factory([] { return new PaymentQrcodePage; }) << QStringList { "qr_edit" };
    QTest::newRow("member_topup") << Factory([] {
        addMember();
        return new MemberPage;
    }) << QStringList { "!member_action_recharge_*" };
    QTest::newRow("member_edit") << Factory([] {
        addMember();
        return new MemberPage;
    }) << QStringList { "!member_action_edit_*" };
    QTest::newRow("employee_edit") << Factory([] { return new EmployeePage; })
                                   << QStringList { "!employee_action_edit_*" };
    QTest::newRow("dish_edit") << Factory([] {
        addDish();
        return new MenuPage;
    }) << QStringList { "dish_list@0" };
    QTest::newRow("pos_refund") << Factory([] {
        tableInUse(1);
        return new PosPage(1, QStringLiteral("A1"));
    }) << QStringList { "checkout_cancel", "pos_line_0", "pos_refund" };
    QTest::newRow("assistant_actions")
        << Factory([] { return new OrvantaActionableAssistantPage(QStringLiteral("food"), nullptr); })
        << QStringList { "assistant_all_actions" };
    QTest::newRow("handover") << Factory([] { return new SettingsPage; })
                              << QStringList { "shift_start", "shift_end" };
}

void TstReadability::dialogs()
{
    QFETCH(Factory, make);
    QFETCH(QStringList, presses);
    openFresh(make);
    for (const QString& one : presses) {
        // A press waits for what it presses to show: a slow build opens dialogs late. Pressed
        // once only (a second press on a table card would close its sheet).
        QElapsedTimer waited;
        waited.start();
        bool pressed = press(one);
        while (!pressed && waited.elapsed() < 10000) {
            QTest::qWait(50);
            pressed = press(one);
        }
        QVERIFY2(pressed, qPrintable(one));
        settle(300);
    }
    clearNotices();
    QDialog* dialog = nullptr;
    for (QWidget* w : visibleWindows())
        if (auto* d = qobject_cast<QDialog*>(w))
            dialog = d;
    QVERIFY2(dialog, "no dialog opened");
    // The dialog lies inside the window, below the app bar.
    const QRect window(m_app->mapToGlobal(QPoint()), m_app->size());
    QVERIFY2(
        window.contains(dialog->frameGeometry()), qPrintable(QStringLiteral("dialog outside the window")));
    shot(QString::fromLatin1(QTest::currentDataTag()));
    QStringList problems;
    for (const Finding& f : checkWindow(dialog, dialog->objectName()))
        problems << f.where + QStringLiteral(": ") + f.problem;
    closeDialogs();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TstReadability::noticeLiesBelowAppBar_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("bar");
    QTest::newRow("home") << Factory([] { return new HomePage; }) << "home_appbar";
    QTest::newRow("settings") << Factory([] { return new SettingsPage; }) << "topBar";
}

void TstReadability::noticeLiesBelowAppBar()
{
    QFETCH(Factory, make);
    QFETCH(QString, bar);
    openFresh(make);
    Notices::warning(QStringLiteral("该桌台没有待结账的订单"));
    QFrame* appBar = nullptr;
    for (auto* f : m_app->navigator()->top()->findChildren<QFrame*>(bar))
        if (f->isVisible())
            appBar = f;
    QVERIFY(appBar);
    const int barBottom = appBar->mapToGlobal(QPoint(0, appBar->height())).y();
    int shown = 0;
    for (auto* host : m_app->findChildren<FloatingNoticeHost*>())
        for (QFrame* notice : host->visibleNotices()) {
            ++shown;
            QVERIFY2(notice->mapToGlobal(QPoint()).y() >= barBottom,
                qPrintable(QStringLiteral("notice at %1, bar ends at %2")
                               .arg(notice->mapToGlobal(QPoint()).y())
                               .arg(barBottom)));
        }
    QCOMPARE(shown, 1);
    clearNotices();
}

void TstReadability::checkCatchesUnreadableButtons_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("readable");
    QTest::newRow("primary") << "确定"
                             << "" << true;
    QTest::newRow("plain") << "取消"
                           << "plain" << true;
    QTest::newRow("red on red") << "清空"
                                << "QPushButton { color: #D32F2F; background: #D32F2F; }" << false;
    QTest::newRow("white on white") << "收入"
                                    << "QPushButton { color: white; background: white; }" << false;
    // White on the bright green and orange the punch buttons had (2.8:1, 3.1:1), and on the deep
    // green they have (5.1:1).
    QTest::newRow("white on bright green") << "上班打卡"
                                           << "QPushButton { color: white; background: #4CAF50; }" << false;
    QTest::newRow("white on orange") << "下班打卡"
                                     << "QPushButton { color: white; background: #EF6C00; }" << false;
    QTest::newRow("white on deep green") << "上班打卡"
                                         << "QPushButton { color: white; background: #2E7D32; }" << true;
    QTest::newRow("empty label") << ""
                                 << "" << false;
}

void TstReadability::checkCatchesUnreadableButtons()
{
    QFETCH(QString, text);
    QFETCH(QString, sheet);
    QFETCH(bool, readable);
    QWidget host;
    auto* b = new QPushButton(text, &host);
    b->resize(120, 40);
    if (sheet == QLatin1String("plain"))
        Theme::setKind(b, Theme::Kind::Plain);
    else if (!sheet.isEmpty())
        b->setStyleSheet(sheet);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(checkButton(b).isEmpty(), readable);
}

void TstReadability::checkCatchesUnreadableLabels_data()
{
    QTest::addColumn<QString>("look"); // "role:<role>", "tone:<tone>" or a style sheet
    QTest::addColumn<bool>("readable");
    // The theme's faint and warning texts, against the grey and the orange they were (2.7:1, 3.1:1).
    QTest::newRow("faint role") << "role:faint" << true;
    QTest::newRow("warning tone") << "tone:warning" << true;
    QTest::newRow("old faint grey") << "QLabel { color: #9E9E9E; }" << false;
    QTest::newRow("bright orange") << "QLabel { color: #EF6C00; }" << false;
}

void TstReadability::checkCatchesUnreadableLabels()
{
    QFETCH(QString, look);
    QFETCH(bool, readable);
    QWidget host;
    host.setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(&host, "panel");
    auto* l = new QLabel(QStringLiteral("暂无操作日志"), &host);
    l->resize(160, 30);
    if (look.startsWith(QLatin1String("role:")))
        Theme::setRole(l, qPrintable(look.mid(5)));
    else if (look == QLatin1String("tone:warning"))
        Theme::setTone(l, Theme::Tone::Warning);
    else
        l->setStyleSheet(look);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(checkLabel(l).isEmpty(), readable);
}

void TstReadability::checkCatchesFaintPlaceholders_data()
{
    QTest::addColumn<bool>("themed");
    QTest::addColumn<bool>("readable");
    QTest::newRow("theme's placeholder") << true << true;
    QTest::newRow("disabled grey") << false << false;
}

void TstReadability::checkCatchesFaintPlaceholders()
{
    QFETCH(bool, themed);
    QFETCH(bool, readable);
    QWidget host;
    auto* e = new QLineEdit(&host);
    e->setPlaceholderText(QStringLiteral("搜索菜品"));
    e->resize(200, 36);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    if (!themed) {
        // After the style sheet has polished the field, which sets its palette.
        QPalette pal = e->palette();
        pal.setColor(QPalette::PlaceholderText, Theme::kTextDisabled);
        e->setPalette(pal);
    }
    QCOMPARE(checkPlaceholder(e).isEmpty(), readable);
}

int main(int argc, char** argv)
{
    // As the program starts: the process's locale is Chinese before the application exists.
    Theme::prepareSystemLocale();
    QApplication app(argc, argv);
    QList<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "-shots" && i + 1 < argc) {
            s_shotsDir = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (QByteArray(argv[i]) == "-size" && i + 1 < argc) {
            const QList<QByteArray> wh = QByteArray(argv[++i]).split('x');
            if (wh.size() == 2)
                s_size = QSize(wh[0].toInt(), wh[1].toInt());
            continue;
        }
        args << argv[i];
    }
    TstReadability test;
    return QTest::qExec(&test, int(args.size()), args.data());
}

#include "tst_readability.moc"
