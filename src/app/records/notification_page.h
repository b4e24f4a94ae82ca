#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class QToolButton;
class QVBoxLayout;
class QLabel;
struct NotificationItem;

// The station's in-app notifications, newest first, filtered by type: tap marks one read,
// "全部已读" marks all, the menu clears the list. Shows the service's list as of its last
// rebuild; its own actions rebuild it.
class NotificationPage : public QWidget
{
    Q_OBJECT
public:
    explicit NotificationPage(QWidget* parent = nullptr);

    QString filter() const { return m_filter; }
    void setFilter(const QString& key);
    void rebuild();
    // The clear dialog ("清空通知"), opened without waiting.
    void showClearDialog();

private:
    QWidget* buildCard(const NotificationItem& item, QWidget* parent);

    QString m_filter = QStringLiteral("all");
    QToolButton* m_markAll = nullptr;
    QWidget* m_listHost = nullptr;
    QVBoxLayout* m_list = nullptr;
    QList<QPushButton*> m_chips;
};
