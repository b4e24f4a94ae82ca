#include "app/shell/unopened_page.h"

#include "app/shell/file_open_state.h"
#include "app/shell/login_page.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "app/shell/theme.h"
#include "app/widgets/status_box.h"
#include "app/widgets/text_wrap.h"
#include "core/platform/clock.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
QLabel* wrapped(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
} // namespace

UnopenedPage::UnopenedPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unopened_page"));
    auto* outer = new QVBoxLayout(this);
    // A reason that lists many findings scrolls inside the window rather than leaving it.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("unopened_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false); // the page's gradient shows through
    outer->addWidget(scroll);
    auto* host = new QWidget(scroll);
    scroll->setWidget(host);
    host->setAutoFillBackground(false);
    auto* hostCol = new QVBoxLayout(host);
    hostCol->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* card = new QFrame(host);
    card->setObjectName(QStringLiteral("unopened_card"));
    card->setFixedWidth(560);
    Theme::makeCard(card);
    row->addWidget(card);
    row->addStretch(1);
    hostCol->addLayout(row);
    hostCol->addStretch(1);

    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(32, 28, 32, 24);
    col->setSpacing(12);
    auto* app = wrapped(QStringLiteral("拓岚饭店管理系统"), card, QStringLiteral("unopened_app"));
    Theme::setRole(app, "muted");
    col->addWidget(app);
    auto* title
        = wrapped(QStringLiteral("本站暂停服务：数据库文件未能打开"), card, QStringLiteral("unopened_title"));
    Theme::setRole(title, "heading");
    col->addWidget(title);
    col->addWidget(wrapped(QStringLiteral("在问题处理好之前，本站不接单、不对其他设备提供服务，也不能登录。"),
        card, QStringLiteral("unopened_effect")));
    m_reason = wrapped({}, card, QStringLiteral("unopened_reason"));
    Theme::setRole(m_reason, "chipBox");
    col->addWidget(m_reason);
    m_next = wrapped({}, card, QStringLiteral("unopened_next"));
    Theme::setRole(m_next, "hint");
    col->addWidget(m_next);
    m_status = new StatusBox(card);
    m_status->setObjectName(QStringLiteral("unopened_status"));
    col->addWidget(m_status);
    m_retry = new QPushButton(QStringLiteral("重试"), card);
    m_retry->setObjectName(QStringLiteral("unopened_retry"));
    m_retry->setMinimumHeight(44);
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
    col->addWidget(m_retry);

    connect(&FileOpenState::instance(), &FileOpenState::changed, this, &UnopenedPage::refresh);
    refresh();
}

void UnopenedPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, Theme::kPrimary);
    g.setColorAt(1, Theme::kWine);
    p.fillRect(rect(), g);
}

void UnopenedPage::refresh()
{
    const FileOpenState& state = FileOpenState::instance();
    if (state.isOpen()) {
        // The file is open: the station serves again, and staff sign in. After the signal that
        // told of it has been handled, not inside it.
        if (m_leaving)
            return;
        m_leaving = true;
        QTimer::singleShot(0, this, [this] {
            if (Navigator* nav = Navigator::of(this))
                nav->resetTo(new LoginPage);
        });
        return;
    }
    m_reason->setText(TextWrap::breakable(state.reason()));
    // A file another program holds is tried again every few seconds without a hand.
    m_retry->setVisible(!state.retriesByItself());
    m_next->setText(state.retriesByItself()
            ? QStringLiteral("本站每隔几秒自动重试，打开后自动进入登录页。")
            : QStringLiteral("按上面的提示处理好后，点“重试”即可，不必重新启动程序。"));
}

QCoro::Task<void> UnopenedPage::retry()
{
    if (m_retrying)
        co_return;
    QPointer<UnopenedPage> self(this);
    m_retrying = true;
    m_retry->setEnabled(false);
    m_status->setStatus(QStringLiteral("正在重试…"));
    const bool opened = co_await Startup::retry();
    if (!self)
        co_return;
    m_retrying = false;
    m_retry->setEnabled(true);
    if (opened)
        m_status->setStatus(QStringLiteral("已打开，正在进入登录页…"), Theme::Tone::Success);
    else
        m_status->setStatus(QStringLiteral("仍未能打开（%1），原因见上")
                                .arg(Clock::now().toString(QStringLiteral("HH:mm:ss"))),
            Theme::Tone::Error);
    emit retryFinished(opened);
}
