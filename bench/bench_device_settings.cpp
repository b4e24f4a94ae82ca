// The device, payment and platform settings screens on a preferences file of 500 keys: one
// keystroke in a secret field (encryption, write and file sync), typing into each kind of
// text field at 30 characters a second, and opening each screen to its first full frame.
// Prints each figure next to its target.

#include "app/devices/external_platform_page.h"
#include "app/devices/hardware_devices_page.h"
#include "app/devices/payment_config_page.h"
#include "app/shell/navigator.h"
#include "core/platform/prefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// Works for 'a' to 'z' only, because the key code is an offset from Key_A: 'c' gives Key_A + 2,
// which is Key_C. sendEvent returns after the widget has handled the event, so a timer around this
// call covers that work.
void keyClick(QWidget* w, char c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QLatin1Char(c)));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QLatin1Char(c)));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// Runs a nested event loop instead of sleeping, so timers and repaints go on during the pause.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void row(const QString& what, const QString& figure, const char* target)
{
    std::printf("  %-56s %-26s target %s\n", qPrintable(what), qPrintable(figure), target);
    std::fflush(stdout);
}

// The clock starts before the Navigator is built, so the window, the page and the drawing all
// count. The result is computed before nav is destroyed, so teardown does not.
template <class Page> double openMs()
{
    QElapsedTimer t;
    t.start();
    Navigator nav;
    nav.resize(480, 900);
    auto* page = new Page;
    nav.open(page);
    nav.show();
    nav.grab(); // the first complete frame
    return t.nsecsElapsed() / 1e6;
}

// Types `count` characters into the field, one every 33 ms as a person at 30 a second; answers
// the longest time a keystroke held the event loop.
double typing(QLineEdit* field, int count)
{
    double longest = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        keyClick(field, char('a' + i % 26));
        // Read before the wait, so the 33 ms pause is not counted.
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
        // With this pause, 200 characters take at least 6.6 s per field.
        wait(33);
    }
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    // Written before any page is built, so every page is opened with the admin role in the
    // preferences.
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    for (int i = 0; i < 500; ++i)
        Prefs::setString(QStringLiteral("filler_key_%1").arg(i), QStringLiteral("value number %1").arg(i));
#ifdef NDEBUG
    std::printf("device settings, preferences file of 500 keys (release build)\n");
#else
    std::printf("device settings, preferences file of 500 keys (debug build: figures are upper bounds)\n");
#endif

    std::printf("\nOpening each screen (median of 7):\n");
    // Each call of f builds and opens a new page, so none of the seven runs reuses widgets from
    // the one before.
    const auto median = [](const std::function<double()>& f) {
        std::vector<double> t;
        for (int i = 0; i < 7; ++i)
            t.push_back(f());
        return percentile(t, 0.5);
    };
    row(QStringLiteral("硬件设备管理"),
        QStringLiteral("%1 ms").arg(median(openMs<HardwareDevicesPage>), 0, 'f', 1), "<= 100 ms");
    row(QStringLiteral("支付设置"), QStringLiteral("%1 ms").arg(median(openMs<PaymentConfigPage>), 0, 'f', 1),
        "<= 100 ms");
    row(QStringLiteral("外卖平台对接"),
        QStringLiteral("%1 ms").arg(median(openMs<ExternalPlatformPage>), 0, 'f', 1), "<= 100 ms");

    // This window stays open for the rest of the run; both typing measurements work on its one
    // payment page.
    Navigator nav;
    nav.resize(480, 900);
    auto* pay = new PaymentConfigPage;
    nav.open(pay);
    nav.show();
    // Widgets are found by object name here and below, so a renamed one must be renamed here too.
    // click also emits clicked, which setChecked would not.
    for (const char* gate : { "pay_wechat_enabled", "pay_alipay_enabled", "pay_scan_enabled" })
        pay->findChild<QCheckBox*>(QString::fromLatin1(gate))->click();

    std::printf("\nOne keystroke in a secret field, 300 keystrokes:\n");
    auto* secret = pay->findChild<QLineEdit*>(QStringLiteral("pay_wechat_apikey"));
    secret->setFocus();
    std::vector<double> strokes;
    // Strokes follow each other with no event loop between them, so the time is only what each
    // stroke does before sendEvent returns. The letters repeat after 26.
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer t;
        t.start();
        keyClick(secret, char('a' + i % 26));
        strokes.push_back(t.nsecsElapsed() / 1e6);
    }
    row(QStringLiteral("encrypt, write and sync"),
        QStringLiteral("p50 %1 ms, p99 %2 ms")
            .arg(percentile(strokes, 0.5), 0, 'f', 2)
            .arg(percentile(strokes, 0.99), 0, 'f', 2),
        "p99 <= 5 ms");

    std::printf("\n200 characters at 30 a second, longest event-loop turn:\n");
    const struct {
        const char* key;
        const char* kind;
    } fields[] = { { "pay_wechat_appid", "plain field" }, { "pay_wechat_apikey", "secret field" },
        { "pay_alipay_privkey", "two-line secret field" }, { "pay_scan_apiurl", "address field" } };
    // The secret field is the one used for the 300 strokes above, so its typing continues from
    // that text.
    for (const auto& f : fields) {
        auto* field = pay->findChild<QLineEdit*>(QString::fromLatin1(f.key));
        field->setFocus();
        row(QString::fromLatin1(f.kind), QStringLiteral("%1 ms").arg(typing(field, 200), 0, 'f', 2),
            "<= 16 ms");
    }
    return 0;
}
