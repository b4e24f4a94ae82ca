#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <coroutine>
#include <memory>
#include <qcoro/qcorotask.h>

// The stack of pages of the window, each page a widget built in code (there are no named
// routes). The top page is shown; a page that leaves the stack is destroyed, so async work
// of a page re-checks its QPointer after each co_await.
class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Shows the page on top. The task completes when the page leaves the stack: with the
    // result given to pop(), or null when replace/reset removed it.
    QCoro::Task<QVariant> push(QWidget* page);
    // The same without waiting for the result.
    void open(QWidget* page);

    // Removes the top page, unless it is the only one. Answers whether one was removed.
    bool pop(const QVariant& result = {});
    // Pops only when the given page is on top: late work of a page cannot pop another.
    bool popPage(QWidget* page, const QVariant& result = {});
    // The new page takes the place of the top page.
    void replaceTop(QWidget* page);
    // The new page becomes the only page (log-out, login to home).
    void resetTo(QWidget* page);

    bool canPop() const { return m_pages.size() > 1; }
    int depth() const { return int(m_pages.size()); }
    QWidget* top() const;
    QList<QWidget*> pages() const;

    // The navigator that holds this widget, walking up its parents.
    static Navigator* of(const QWidget* widget);

signals:
    void topChanged(QWidget* page);

private:
    // The result of one pushed page and the coroutine waiting for it.
    struct Completion {
        bool done = false;
        QVariant result;
        std::coroutine_handle<> waiter;
    };
    struct LeaveAwaiter {
        std::shared_ptr<Completion> c;
        bool await_ready() const noexcept { return c->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { c->waiter = h; }
        QVariant await_resume() const { return c->result; }
    };
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<Completion> completion;
    };
    std::shared_ptr<Completion> addPage(QWidget* page);
    Entry takeTop();
    void finish(const QList<Entry>& left, const QVariant& result);
    void showTop();

    QList<Entry> m_pages;
};
