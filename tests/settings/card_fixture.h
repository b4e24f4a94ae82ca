#pragma once

// A settings card alone on a temporary station: the card, the notices it shows, and its
// reloads run one at a time through a LoadGate as the settings screen runs them. For the
// client road the station's own ApiServer on 127.0.0.1 plays the main station over the same
// database file.

#include "../shell/shell_fixture.h"

#include "app/settings/settings_card.h"
#include "app/widgets/load_gate.h"
#include "core/server/api_server.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>
#include <optional>

namespace cardfx
{

template <typename Card> struct CardStation {
    shellfx::Station station;
    QWidget window;
    std::unique_ptr<FloatingNoticeHost> notices;
    Card* card = nullptr;
    LoadGate* gate = nullptr;
    bool serving = false;

    explicit CardStation(bool client = false)
    {
        ApiServer::resetForTest();
        if (client) {
            QDir(station.dir.path()).mkpath(QStringLiteral("config"));
            ApiServer::setPortForTest(0);
            ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
            ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
            ApiServer::setRateLimitForTest(0);
            serving = QCoro::waitFor(ApiServer::start());
            ApiClient::setTimeScaleForTests(0.01);
            ApiClient::setMode(QStringLiteral("client"));
            ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
            ApiClient::setAuthToken(ApiServer::adminTokenForTest());
        }
        window.resize(560, 720);
        notices = std::make_unique<FloatingNoticeHost>(&window);
        NoticeHost::setHost(notices.get());
        card = new Card(&window);
        card->setGeometry(10, 10, 520, 560);
        gate = new LoadGate([c = card] { return c->load(); }, card);
        QObject::connect(card, &SettingsCard::reloadRequested, gate, &LoadGate::trigger);
        window.show();
    }
    ~CardStation()
    {
        NoticeHost::setHost(nullptr);
        delete card;
        ApiServer::resetForTest();
        ApiClient::setTimeScaleForTests(1.0);
    }

    // One load to its end (the settings screen's load sequence).
    void load()
    {
        gate->trigger();
        waitIdle();
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!gate->isLoading(), 20000); }

    // The shown widget of that name first: a closed dialog may wait for its deletion.
    template <typename T = QWidget> T* find(const QString& name) const
    {
        const QList<T*> all = window.findChildren<T*>(name);
        for (T* w : all)
            if (w->isVisible())
                return w;
        return all.value(0);
    }
    QString text(const QString& name) const
    {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<missing %1>").arg(name);
    }
    bool enabled(const QString& name) const
    {
        auto* w = find<QWidget>(name);
        return w && w->isEnabled();
    }
    // Presses a button that must be there, shown and enabled.
    bool click(const QString& name) const
    {
        auto* b = find<QAbstractButton>(name);
        if (!b || !b->isVisible() || !b->isEnabled())
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }
    void type(const QString& name, const QString& text) const
    {
        if (auto* e = find<QLineEdit>(name)) {
            e->setText(text);
            return;
        }
        if (auto* p = find<QPlainTextEdit>(name))
            p->setPlainText(text);
    }
    QDialog* dialog(const QString& name) const
    {
        auto* d = find<QDialog>(name);
        return d && d->isVisible() ? d : nullptr;
    }
    QString lastNotice() const
    {
        const auto& r = notices->records();
        return r.isEmpty() ? QString() : r.last().message;
    }
    NoticeKind lastKind() const
    {
        const auto& r = notices->records();
        return r.isEmpty() ? NoticeKind::Info : r.last().kind;
    }
    qsizetype noticeCount() const { return notices->records().size(); }
};

// The employee signed in at the station, as a login stores it.
inline void signIn(qint64 id, const QString& name)
{
    Prefs::setInt(QStringLiteral("current_employee_id"), id);
    Prefs::setString(QStringLiteral("current_employee_name"), name);
}

// A paid order of `amount` taken through the data layer at the clock's time, with the
// cash-book income a payment writes beside it.
inline qint64 paidOrder(double amount, const QString& method, std::optional<qint64> memberId = std::nullopt)
{
    static int n = 0;
    Record order { { QStringLiteral("table_id"), 0 },
        { QStringLiteral("table_name"), QStringLiteral("柜台") },
        { QStringLiteral("order_no"), QStringLiteral("T%1").arg(++n) },
        { QStringLiteral("total_amount"), amount }, { QStringLiteral("final_amount"), amount } };
    RecordList items { { { QStringLiteral("dish_name"), QStringLiteral("套餐") },
        { QStringLiteral("quantity"), 1 }, { QStringLiteral("price"), amount } } };
    const qint64 id = DBHelper::createOrder(order, items);
    DBHelper::payOrder(id, method, memberId);
    DBHelper::createCashRecord(
        { { QStringLiteral("type"), QStringLiteral("收入") }, { QStringLiteral("amount"), amount },
            { QStringLiteral("related_order_id"), id }, { QStringLiteral("payment_method"), method } });
    return id;
}

inline Record newestShift()
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records ORDER BY id DESC LIMIT 1"));
}

} // namespace cardfx
