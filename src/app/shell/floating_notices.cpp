/*
 * Draws short-lived notices as frames stacked over a parent widget and forwards plain helper calls
 * to the registered notice host. A call to showNotice either updates a frame already on screen,
 * found by title and kind, or builds a new one with its own timer. State about a frame lives in
 * its dynamic properties, while the lists of visible and joined frames hold guarded pointers.
 * Joined frames are redrawn in batches by one shared timer. Adding, dismissing or redrawing a
 * frame, and a resize or show of the parent, all end in relayout, which sizes, places, shows or
 * hides the host.
 */
#include "app/shell/floating_notices.h"

#include "app/shell/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

// Does not register itself as the notice host. The closing relayout hides it, since no notice is
// on screen yet.
FloatingNoticeHost::FloatingNoticeHost(QWidget* overlayParent)
    : QWidget(overlayParent)
{
    setObjectName(QStringLiteral("noticeHost"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    if (overlayParent)
        overlayParent->installEventFilter(this);
    m_joinTimer = new QTimer(this);
    m_joinTimer->setSingleShot(true);
    m_joinTimer->setInterval(kJoinedUpdateMs);
    connect(m_joinTimer, &QTimer::timeout, this, &FloatingNoticeHost::updateJoined);
    relayout();
}

FloatingNoticeHost::~FloatingNoticeHost()
{
    // Unregisters only itself, so a host registered in its place stays in use.
    if (NoticeHost::host() == this)
        NoticeHost::setHost(nullptr);
}

// The name is both written to a frame's "kind" property and compared in shownLike, so the two uses
// have to agree. Info leaves the switch and shares the final return with values outside the
// enumerators.
QString FloatingNoticeHost::kindName(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Success:
        return QStringLiteral("success");
    case NoticeKind::Error:
        return QStringLiteral("error");
    case NoticeKind::Warning:
        return QStringLiteral("warning");
    case NoticeKind::Kitchen:
        return QStringLiteral("kitchen");
    case NoticeKind::Info:
        break;
    }
    return QStringLiteral("info");
}

QColor FloatingNoticeHost::colorFor(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Success:
        return Theme::kSuccess;
    case NoticeKind::Error:
        return Theme::kError;
    case NoticeKind::Warning:
        return Theme::kWarningDeep;
    case NoticeKind::Kitchen:
        return Theme::kPrimary;
    case NoticeKind::Info:
        break;
    }
    return Theme::kInfo;
}

void FloatingNoticeHost::showNotice(
    const QString& title, const QString& message, NoticeKind kind, int durationMs)
{
    // Recorded before the join check, so a notice that merges into another still gets its own
    // entry. Beyond kMaxRecords the oldest entries go first.
    m_records.append({ title, message, kind, durationMs });
    if (m_records.size() > kMaxRecords)
        m_records.remove(0, m_records.size() - kMaxRecords);

    // Untitled notices answer a user's own action and stand alone; titled ones are news.
    if (QFrame* same = title.isEmpty() ? nullptr : shownLike(title, kind)) {
        // The count property is exact at once; the label showing it waits for updateJoined.
        same->setProperty("count", countOf(same) + 1);
        same->setProperty("latest", message);
        // Restarting drops the time left: a 3000 ms notice joined after 2000 ms stays 3000 ms
        // more, 5000 ms in all.
        if (auto* timer = same->findChild<QTimer*>(QStringLiteral("noticeTimer")))
            timer->start(qMax(0, durationMs));
        if (!m_joined.contains(same))
            m_joined << same;
        // A running timer is left alone. Restarting it on each join would put the redraw off for
        // as long as a burst lasts.
        if (!m_joinTimer->isActive())
            m_joinTimer->start();
        return;
    }

    auto* notice = new QFrame(this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setAttribute(Qt::WA_StyledBackground, true);
    // shownLike matches on the title and kind properties. They are set before the frame is shown,
    // so style rules that select on them apply when it is polished.
    notice->setProperty("title", title);
    notice->setProperty("count", 1);
    // Drawn in colorFor(kind) by the application sheet's rules for property "kind".
    notice->setProperty("kind", kindName(kind));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    QStyle::StandardPixmap pix = QStyle::SP_MessageBoxInformation;
    if (kind == NoticeKind::Success)
        pix = QStyle::SP_DialogApplyButton;
    else if (kind == NoticeKind::Error)
        pix = QStyle::SP_MessageBoxCritical;
    else if (kind == NoticeKind::Warning)
        pix = QStyle::SP_MessageBoxWarning;
    auto* icon = new QLabel(notice);
    icon->setObjectName(QStringLiteral("noticeIcon"));
    if (kind == NoticeKind::Kitchen) {
        // The restaurant icon: the kitchen's news is never drawn as a failure.
        icon->setText(QStringLiteral("🍳"));
    } else {
        icon->setPixmap(style()->standardIcon(pix).pixmap(20, 20));
    }
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, notice);
        t->setObjectName(QStringLiteral("noticeTitle"));
        // Plain text keeps markup in a title literal; the label's default would detect it and
        // render it as rich text.
        t->setTextFormat(Qt::PlainText);
        head->addWidget(t);
    }
    // "×N" once others have joined; its own label, so the title is never laid out again.
    auto* count = new QLabel(notice);
    // updateJoined finds this label and the message label by object name, as the join path finds
    // the timer, so a rename has to be made in both places.
    count->setObjectName(QStringLiteral("noticeCount"));
    count->setTextFormat(Qt::PlainText);
    count->hide();
    head->addWidget(count);
    head->addStretch(1);
    texts->addLayout(head);
    auto* m = new QLabel(message, notice);
    m->setObjectName(QStringLiteral("noticeMessage"));
    m->setTextFormat(Qt::PlainText);
    m->setWordWrap(true);
    texts->addWidget(m);
    row->addLayout(texts, 1);

    // Layout position 0 and the front of m_visible go together, keeping both newest first.
    m_layout->insertWidget(0, notice);
    m_visible.prepend(notice);
    // A fourth notice pushes out the oldest, whatever time that one had left.
    while (m_visible.size() > kMaxVisible) {
        QPointer<QFrame> oldest = m_visible.takeLast();
        if (oldest) {
            m_layout->removeWidget(oldest);
            oldest->deleteLater();
        }
    }
    // The timer is a child of its notice and is destroyed with it, so it cannot fire for a deleted
    // frame.
    auto* timer = new QTimer(notice);
    timer->setObjectName(QStringLiteral("noticeTimer"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, notice] { dismiss(notice); });
    // A zero or negative duration dismisses the notice on a following pass of the event loop; it
    // does not mean "stay".
    timer->start(qMax(0, durationMs));
    notice->show();
    relayout();
}

QFrame* FloatingNoticeHost::shownLike(const QString& title, NoticeKind kind) const
{
    for (const auto& n : m_visible)
        if (n && n->property("title").toString() == title && n->property("kind").toString() == kindName(kind))
            return n.data();
    return nullptr;
}

int FloatingNoticeHost::countOf(const QFrame* notice)
{
    return notice ? notice->property("count").toInt() : 0;
}

void FloatingNoticeHost::updateJoined()
{
    // The list is emptied before the loop, so a later join queues its frame afresh. Entries are
    // null where a notice was deleted before the timer fired.
    for (const auto& n : std::exchange(m_joined, {})) {
        if (!n)
            continue;
        if (auto* count = n->findChild<QLabel*>(QStringLiteral("noticeCount"))) {
            count->setText(QStringLiteral("×") + QString::number(countOf(n)));
            count->show();
        }
        if (auto* message = n->findChild<QLabel*>(QStringLiteral("noticeMessage")))
            message->setText(n->property("latest").toString());
    }
    relayout();
}

// Runs from the notice's own timer, hence deleteLater: deleting at once would destroy the timer
// while it is still emitting. The notice leaves m_visible before relayout, which hides the host
// when that list is empty.
void FloatingNoticeHost::dismiss(QFrame* notice)
{
    m_visible.removeAll(notice);
    m_layout->removeWidget(notice);
    notice->deleteLater();
    relayout();
}

QList<QFrame*> FloatingNoticeHost::visibleNotices() const
{
    QList<QFrame*> list;
    for (const auto& n : m_visible)
        if (n)
            list << n.data();
    return list;
}

bool FloatingNoticeHost::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches; the parent still handles the event itself.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        relayout();
    return QWidget::eventFilter(watched, event);
}

void FloatingNoticeHost::relayout()
{
    QWidget* p = parentWidget();
    if (!p)
        return;
    // Leaves 20 px each side, held between 200 and 480: a parent 1000 wide gives 480, one 400 wide
    // gives 360.
    int width = qMin(480, qMax(200, p->width() - 40));
    // Wrapped texts take the height they need at the width given, every line of them whole.
    const auto heightAt = [this](int w) {
        if (m_visible.isEmpty())
            return 0;
        return m_layout->hasHeightForWidth() ? m_layout->heightForWidth(w) : m_layout->sizeHint().height();
    };
    // Below the app bar of the page on show, so its title and back arrow stay readable.
    int top = 20;
    QRect keepClear;
    for (QWidget* w : p->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        const QString name = w->objectName();
        // Only a bar touching the parent's top edge counts. One 56 high moves the notices to 64;
        // one 10 high leaves them at 20.
        if ((name == QLatin1String("topBar") || name == QLatin1String("home_appbar"))
            && w->mapTo(p, QPoint(0, 0)).y() == 0)
            top = qMax(top, w->height() + 8);
        // Several marked widgets merge into one bounding rectangle.
        if (w->property(kKeepClear).toBool())
            keepClear |= QRect(w->mapTo(p, QPoint(0, 0)), w->size());
    }
    int x = (p->width() - width) / 2;
    int height = heightAt(width);
    // What the page keeps clear (the login card) stays readable: the notices go above it where
    // they fit, else beside it, else at the top as anywhere else.
    if (!keepClear.isEmpty() && QRect(x, top, width, height).intersects(keepClear.adjusted(0, -kGap, 0, 0))) {
        // QRect::right() is the last pixel inside, hence the extra 1. With a parent 1280 wide and
        // a card over 440 to 839, side is 408, so the notices are 408 wide at x 856 and end 16 px
        // before the edge.
        const int side = p->width() - keepClear.right() - 1 - 2 * kGap;
        if (side >= kMinSideWidth) {
            width = qMin(480, side);
            x = keepClear.right() + 1 + kGap + (side - width) / 2;
            // Measured again because a narrower column wraps text onto more lines.
            height = heightAt(width);
        }
    }
    setGeometry(x, top, width, height);
    setVisible(!m_visible.isEmpty());
    // Brings the host back above siblings stacked over it since the last layout.
    raise();
}

namespace Notices
{
void success(const QString& text, int durationMs)
{
    // The empty title keeps these helpers out of the join path in showNotice: two equal calls give
    // two separate notices.
    NoticeHost::show({}, text, NoticeKind::Success, durationMs);
}
void failure(const QString& action, const QString& error, int durationMs)
{
    NoticeHost::show({}, action + QStringLiteral("失败: ") + error, NoticeKind::Error, durationMs);
}
void error(const QString& text, int durationMs)
{
    NoticeHost::show({}, text, NoticeKind::Error, durationMs);
}
void warning(const QString& text, int durationMs)
{
    NoticeHost::show({}, text, NoticeKind::Warning, durationMs);
}
} // namespace Notices
