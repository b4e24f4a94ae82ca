// The assistant's chat screen and its local model: opening the screen until the greeting is
// painted (model search and warm-up in the background), 200 questions in a row (the
// conversation grows to 400 bubbles) from send to the painted reply, and the longest
// event-loop turn while the model file is copied (300 MiB sparse candidate) and while the
// runner's stand-in sleeps 3 s. Targets: opening <= 150 ms; reply p99 <= 30 ms; turns <= 50 ms.
// With "-shots DIR" it saves pictures of the screen instead.
#include "../tests/assistant/fake_runner.h"

#include "app/assistant/food_host_bridge.h"
#include "app/assistant/orvanta_actionable_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/assistant/orvanta_actions.h"
#include "core/data/db_helper.h"
#include "core/platform/prefs.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace fakellm;

namespace
{

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Notes when a widget has painted.
class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The longest gap between ticks of a 1 ms timer, minus the tick: the longest event-loop turn.
class TurnMeter : public QObject
{
public:
    TurnMeter()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, (now - m_last) / 1e6 - 1.0);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_longest = 0;
};

QLabel* lastBubbleLabel(OrvantaActionableAssistantPage* page)
{
    const auto bubbles = page->bubbles();
    return bubbles.isEmpty() ? nullptr
                             : bubbles.last()->findChild<QLabel*>(QStringLiteral("assistant_msg_text"));
}

// Pictures of the screen for the record: the greeting, an answer with its buttons and hint,
// the all-actions sheet over the screen, a long conversation at its end, and the model's
// messages at the top.
int saveShots(MyApp& window, QWidget* base, const QString& dir)
{
    QDir().mkpath(dir);
    const auto grabAll = [&window](const QString& path, QWidget* sheet) {
        QImage shot = window.grab().toImage();
        if (sheet) {
            QPainter p(&shot);
            p.fillRect(shot.rect(), QColor(0, 0, 0, 90));
            p.drawPixmap(sheet->geometry().topLeft() - window.geometry().topLeft(), sheet->grab());
        }
        shot.save(path);
    };
    {
        Runner r(QString {});
        FoodHostBridge::openAssistant(base);
        auto* page = qobject_cast<OrvantaActionableAssistantPage*>(window.navigator()->top());
        waitUntil([] { return false; }, 300);
        grabAll(dir + QStringLiteral("/1_greeting.png"), nullptr);
        page->findChild<QPushButton*>(QStringLiteral("assistant_chip_5"))->click();
        page->findChild<QPushButton*>(QStringLiteral("assistant_chip_1"))->click();
        waitUntil([] { return false; }, 600);
        grabAll(dir + QStringLiteral("/2_answers_with_buttons.png"), nullptr);
        page->showAllActions();
        waitUntil([] { return false; }, 300);
        grabAll(dir + QStringLiteral("/3_all_actions_sheet.png"), page->allActionsSheet());
        page->allActionsSheet()->close();
        waitUntil([] { return false; }, 300);
        // A long conversation, a long question wrapped over several lines, the view at its end.
        for (int i = 0; i < 20; ++i)
            page->findChild<QPushButton*>(QStringLiteral("assistant_chip_%1").arg(i % 7))->click();
        auto* input = page->findChild<QLineEdit*>(QStringLiteral("assistant_input"));
        input->setText(QString(12, QLatin1Char(' '))
                           .replace(QStringLiteral(" "), QStringLiteral("打印机不打印了怎么办，")));
        page->findChild<QPushButton*>(QStringLiteral("assistant_send"))->click();
        waitUntil([] { return false; }, 600);
        grabAll(dir + QStringLiteral("/5_long_conversation.png"), nullptr);
        window.navigator()->pop();
        waitUntil([&] { return window.navigator()->depth() == 1; }, 2000);
    }
    {
        Runner r;
        r.addModel();
        r.say(QStringLiteral("先点结账，再选桌台收钱。"));
        FoodHostBridge::openAssistant(base);
        auto* page = qobject_cast<OrvantaActionableAssistantPage*>(window.navigator()->top());
        waitUntil([&] { return page->bubbles().size() == 3; }, 10000);
        waitUntil([] { return false; }, 300);
        grabAll(dir + QStringLiteral("/4_model_messages.png"), nullptr);
        window.navigator()->pop();
        waitUntil([&] { return window.navigator()->depth() == 1; }, 2000);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTemporaryDir root;
    AppPaths::setRoot(root.path());
    Prefs::setStorePath(root.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();

    auto* base = new QWidget;
    MyApp window(base);
    window.resize(1100, 760);
    window.show();
    waitUntil([&] { return window.isVisible(); }, 2000);
    const int shotsAt = QCoreApplication::arguments().indexOf(QStringLiteral("-shots"));
    if (shotsAt > 0 && shotsAt + 1 < QCoreApplication::arguments().size())
        return saveShots(window, base, QCoreApplication::arguments().at(shotsAt + 1));

    // 1. Opening until the greeting is painted, without a model and with one whose runner
    // sleeps 3 s (its warm-up starts in the background).
    for (const bool withModel : { false, true }) {
        Runner r(withModel ? QStringLiteral("llamaruntime") : QString());
        if (withModel) {
            r.addModel();
            r.say(QStringLiteral("先点结账，再选桌台收钱。"));
            r.write(QStringLiteral("sleep_tenths"), "30");
        }
        std::vector<double> opens;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            FoodHostBridge::openAssistant(base);
            auto* page = qobject_cast<OrvantaActionableAssistantPage*>(window.navigator()->top());
            PaintWatch watch;
            QLabel* greeting = page ? lastBubbleLabel(page) : nullptr;
            if (!greeting)
                return 1;
            greeting->installEventFilter(&watch);
            waitUntil([&] { return watch.painted; }, 5000);
            opens.push_back(t.nsecsElapsed() / 1e6);
            greeting->removeEventFilter(&watch);
            window.navigator()->pop();
            waitUntil([&] { return window.navigator()->depth() == 1; }, 2000);
        }
        std::printf(
            "open to painted greeting (%s): first %.1f ms, median %.1f ms, max %.1f ms (target <= 150 ms)\n",
            withModel ? "model, runner sleeping 3 s" : "no model", opens.front(), pct(opens, 0.5),
            pct(opens, 1.0));
        waitUntil([] { return !OrvantaLlm::runnerRunning(); }, 10000);
    }

    // 2. 200 questions in a row.
    {
        Runner r(QString {});
        FoodHostBridge::openAssistant(base);
        auto* page = qobject_cast<OrvantaActionableAssistantPage*>(window.navigator()->top());
        auto* input = page->findChild<QLineEdit*>(QStringLiteral("assistant_input"));
        auto* send = page->findChild<QPushButton*>(QStringLiteral("assistant_send"));
        const QStringList questions = OrvantaActions::quickQuestions()
            + QStringList { QStringLiteral("会员怎么充值"), QStringLiteral("库存预警在哪"),
                  QStringLiteral("今天营业额") };
        std::vector<double> replies, handled;
        for (int i = 0; i < 200; ++i) {
            const int before = int(page->conversation()->messages().size());
            PaintWatch watch;
            QElapsedTimer t;
            t.start();
            input->setText(questions.at(i % questions.size()));
            send->click();
            // The work on the loop for one question: both bubbles added and laid out, the slide
            // to the end started.
            handled.push_back(t.nsecsElapsed() / 1e6);
            if (page->conversation()->messages().size() != before + 2)
                return 2;
            // The reply's bubble is shown at once; the slide to the end starts where it shows.
            QLabel* reply = lastBubbleLabel(page);
            if (!reply || reply->text() != page->conversation()->messages().last().text)
                return 3;
            reply->installEventFilter(&watch);
            waitUntil([&] { return watch.painted; }, 5000);
            replies.push_back(t.nsecsElapsed() / 1e6);
            reply->removeEventFilter(&watch);
        }
        std::printf("send to painted reply, 200 questions (%lld messages, %lld bubble widgets at the end): "
                    "p50 %.2f ms, "
                    "p99 %.2f ms, max %.2f ms (target p99 <= 30 ms)\n",
            (long long)page->conversation()->messages().size(),
            (long long)page->findChildren<QLabel*>(QStringLiteral("assistant_msg_text")).size(),
            pct(replies, 0.5), pct(replies, 0.99), pct(replies, 1.0));
        std::printf("  of which the press itself (question and reply added and laid out, the slide started): "
                    "p50 %.2f ms, p99 %.2f ms; the rest is drawing the frame\n",
            pct(handled, 0.5), pct(handled, 0.99));
        window.navigator()->pop();
        waitUntil([&] { return window.navigator()->depth() == 1; }, 2000);
    }

    // 3. The loop while the model file is copied, and while a runner works.
    {
        Runner r;
        QTemporaryDir phone;
        const QString candidate = phone.filePath(QStringLiteral("orvanta-food-ai-model.gguf"));
        const qint64 size = 300LL * 1024 * 1024;
        makeSparse(candidate, size);
        OrvantaModelLocator::setCandidatesForTest({ candidate });
        TurnMeter meter;
        QElapsedTimer t;
        t.start();
        const QString found = QCoro::waitFor(OrvantaModelLocator::findModel());
        const double secs = t.nsecsElapsed() / 1e9;
        std::printf("copy of a 300 MiB candidate: %s in %.2f s (%.0f MiB/s), longest loop turn %.1f ms "
                    "(target <= 50 ms)\n",
            found.isEmpty() ? "FAILED" : "done", secs, 300 / secs, meter.longestMs());
        QFile::remove(found);
    }
    {
        Runner r;
        r.addModel();
        r.say(QStringLiteral("先点结账，再选桌台收钱。"));
        r.write(QStringLiteral("sleep_tenths"), "30");
        QCoro::waitFor(OrvantaLlm::instance().init());
        TurnMeter meter;
        QElapsedTimer t;
        t.start();
        const QString answer
            = QCoro::waitFor(OrvantaLlm::instance().generate(QStringLiteral("s"), QStringLiteral("u"), 40));
        std::printf("runner stand-in sleeping 3 s: answered %s after %.2f s, longest loop turn %.1f ms "
                    "(target <= 50 ms)\n",
            answer.isEmpty() ? "nothing" : "yes", t.nsecsElapsed() / 1e9, meter.longestMs());
    }
    return 0;
}
