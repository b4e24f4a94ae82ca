#pragma once

#include "core/notify/notice_host.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

// Floating notices over the top page: colour, icon, title and text (plain text), shown for
// their duration. The newest is on top and at most three show at once. Every notice shown
// is recorded, so tests can read what the user was told.
class FloatingNoticeHost : public QWidget, public NoticeHost
{
    Q_OBJECT
public:
    struct Record {
        QString title;
        QString message;
        NoticeKind kind;
        int durationMs;
    };
    static constexpr int kMaxVisible = 3;

    // Lies over `overlayParent`, following its size; clicks pass through to the page.
    explicit FloatingNoticeHost(QWidget* overlayParent);
    ~FloatingNoticeHost() override;

    void showNotice(const QString& title, const QString& message, NoticeKind kind, int durationMs) override;

    const QList<Record>& records() const { return m_records; }
    void clearRecords() { m_records.clear(); }
    // The notices on screen, newest first.
    QList<QFrame*> visibleNotices() const;

    static QColor colorFor(NoticeKind kind);
    // The kind as the style sheet's rules name it (property "kind" of a notice).
    static QString kindName(NoticeKind kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void dismiss(QFrame* notice);

    QVBoxLayout* m_layout = nullptr;
    QList<QPointer<QFrame>> m_visible; // newest first
    QList<Record> m_records;
};

// The house forms of screen notices, through whatever host is registered.
namespace Notices
{
void success(const QString& text, int durationMs = 3000);
// "<action>失败: <error>" on red.
void failure(const QString& action, const QString& error, int durationMs = 3000);
void error(const QString& text, int durationMs = 3000);
void warning(const QString& text, int durationMs = 3000);
} // namespace Notices
