#include "app/shell/navigator.h"

#include <utility>

Navigator::Navigator(QWidget* parent)
    : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
}

// Whoever still waits on a page is resumed, as for a page that replace/reset removed: a
// coroutine left suspended would never free its frame. The pages go first, so that the
// waiters, each finding its own page gone, touch nothing of this navigator on the way out.
Navigator::~Navigator()
{
    const QList<Entry> left = std::exchange(m_pages, {});
    for (const Entry& e : left)
        delete e.page.data();
    finish(left, {});
}

std::shared_ptr<Navigator::Completion> Navigator::addPage(QWidget* page)
{
    Q_ASSERT(page);
    auto completion = std::make_shared<Completion>();
    m_pages.append({ QPointer<QWidget>(page), completion });
    addWidget(page);
    showTop();
    return completion;
}

QCoro::Task<QVariant> Navigator::push(QWidget* page)
{
    // Held by value: the awaiting coroutine does not outlive its completion. The awaiter is a
    // named local: g++ 12 destroys a temporary awaiter inside `co_return co_await` twice,
    // releasing the completion once too often.
    LeaveAwaiter leave { addPage(page) };
    QVariant result = co_await leave;
    co_return result;
}

void Navigator::open(QWidget* page)
{
    addPage(page);
}

Navigator::Entry Navigator::takeTop()
{
    Entry e = m_pages.takeLast();
    if (e.page) {
        removeWidget(e.page);
        e.page->hide();
        e.page->deleteLater();
    }
    return e;
}

void Navigator::finish(const QList<Entry>& left, const QVariant& result)
{
    // Completions run after the stack is consistent again: an awaiting caller may push at once.
    for (const Entry& e : left) {
        e.completion->done = true;
        e.completion->result = result;
        if (auto h = std::exchange(e.completion->waiter, {}))
            h.resume();
    }
}

bool Navigator::pop(const QVariant& result)
{
    if (!canPop())
        return false;
    const Entry e = takeTop();
    showTop();
    finish({ e }, result);
    return true;
}

bool Navigator::popPage(QWidget* page, const QVariant& result)
{
    if (!page || top() != page)
        return false;
    return pop(result);
}

void Navigator::replaceTop(QWidget* page)
{
    QList<Entry> left;
    if (!m_pages.isEmpty())
        left << takeTop();
    addPage(page);
    finish(left, {});
}

void Navigator::resetTo(QWidget* page)
{
    QList<Entry> left;
    while (!m_pages.isEmpty())
        left << takeTop();
    addPage(page);
    finish(left, {});
}

QWidget* Navigator::top() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().page.data();
}

QList<QWidget*> Navigator::pages() const
{
    QList<QWidget*> list;
    for (const Entry& e : m_pages)
        list << e.page.data();
    return list;
}

void Navigator::showTop()
{
    QWidget* t = top();
    if (!t)
        return;
    setCurrentWidget(t);
    t->setFocus();
    emit topChanged(t);
}

Navigator* Navigator::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    return nullptr;
}
