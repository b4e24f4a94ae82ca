#pragma once

#include "core/notify/notice_host.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QTimer;
class QVBoxLayout;

// Floating notices over the top page: colour, icon, title and text (plain text), shown for
// their duration. The newest is on top and at most three show at once. A notice of the same
// title and kind as one on screen joins it: the one notice counts them ("×37"), shows the
// latest text and stays its duration from the latest, so a burst costs no widget, polish or
// layout per notice. The newest notices shown are recorded, so tests can read what the user
// was told.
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
    // A widget of a page with this property true (the login card) is never covered: the
    // notices go above it where they fit, else beside it.
    static constexpr const char* kKeepClear = "noticesKeepClear";
    static constexpr int kMaxRecords = 500;
    // A joined notice's count and text are brought up to date at most this often.
    static constexpr int kJoinedUpdateMs = 250;

    // Lies over `overlayParent`, following its size; clicks pass through to the page.
    explicit FloatingNoticeHost(QWidget* overlayParent);
    ~FloatingNoticeHost() override;

    void showNotice(const QString& title, const QString& message, NoticeKind kind, int durationMs) override;

    const QList<Record>& records() const { return m_records; }
    void clearRecords() { m_records.clear(); }
    // The notices on screen, newest first.
    QList<QFrame*> visibleNotices() const;

    // How many notices a notice on screen stands for (1 until another joined it).
    static int countOf(const QFrame* notice);

    static QColor colorFor(NoticeKind kind);
    // The kind as the style sheet's rules name it (property "kind" of a notice).
    static QString kindName(NoticeKind kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kGap = 16;
    static constexpr int kMinSideWidth = 240;
    void relayout();
    void dismiss(QFrame* notice);
    QFrame* shownLike(const QString& title, NoticeKind kind) const;
    void updateJoined();

    QVBoxLayout* m_layout = nullptr;
    QList<QPointer<QFrame>> m_visible; // newest first
    QList<Record> m_records;
    QList<QPointer<QFrame>> m_joined; // notices whose count or text changed since shown
    QTimer* m_joinTimer = nullptr;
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
