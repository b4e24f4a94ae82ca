#pragma once

#include "app/home/home_icons.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>
#include <optional>

class AreaCard;
class LoadGate;
class PrinterCard;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SettingsCard;
class Spinner;
class SystemSettingsCard;

// "系统设置": the station's one screen of settings and administration, thirteen sections in
// one scrolling list. One load at a time (LoadGate): opening and "刷新" run the shop name and
// every card's load together, then renew the one notification subscription. Entries and
// actions show only to the roles that hold their right, and are checked again when used.
// Object names: settings_page, settings_refresh, settings_spinner, settings_bell,
// settings_bell_badge, settings_section_<n> (1..13, title settings_section_<n>_title),
// settings_shop_loading, settings_shop_name, settings_shop_save, settings_entry_<key>
// (hardware, payment, external_platform, payment_qrcode, network, employee,
// change_password, attendance, operation_logs, notifications), settings_notify_badge,
// settings_logout, settings_logout_dialog (settings_logout_cancel, settings_logout_ok).
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The pull to refresh: the whole load again (or once more after the running one).
    void refresh();
    bool isLoading() const;
    int loadsStarted() const;
    int loadsFinished() const { return m_loadsFinished; }
    int unreadCount() const { return m_unread; }
    // Times a delivered notification updated the count (one per notification).
    int notificationUpdates() const { return m_notificationUpdates; }
    std::optional<qint64> employeeId() const { return m_employeeId; }
    std::optional<QString> employeeName() const { return m_employeeName; }
    // Titles of the sections shown, top to bottom.
    QStringList visibleSections() const;

    PrinterCard* printerCard() const { return m_printer; }
    SystemSettingsCard* systemCard() const { return m_system; }
    AreaCard* areaCard() const { return m_area; }
    QList<SettingsCard*> cards() const { return m_cards; }

    QDialog* showLogoutDialog();

signals:
    // A load ended and none follows.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> loadAllData();
    void loadShopName();
    void saveShopName();
    void listenNotifications();
    void showUnread();
    void applyRole();
    void openEntry(const QString& permission, const QString& screenClass, const QString& title);
    void openStaffEntry(const QString& screenClass, const QString& title);
    QVBoxLayout* addSection(int number, HomeIcons::Kind icon, const QString& title);

    LoadGate* m_gate = nullptr;
    bool m_opened = false;
    int m_loadsFinished = 0;
    int m_unread = 0;
    int m_notificationUpdates = 0;
    bool m_shopLoaded = false;
    std::optional<qint64> m_employeeId;
    std::optional<QString> m_employeeName;
    QMetaObject::Connection m_subscription;

    QVBoxLayout* m_column = nullptr;
    QList<QWidget*> m_sections;
    Spinner* m_spinner = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_bell = nullptr;
    QLabel* m_bellBadge = nullptr;
    QWidget* m_shopLoading = nullptr;
    QWidget* m_shopForm = nullptr;
    QLineEdit* m_shopName = nullptr;
    QLabel* m_notifyBadge = nullptr;
    QLabel* m_notifySubtitle = nullptr;
    PrinterCard* m_printer = nullptr;
    SystemSettingsCard* m_system = nullptr;
    AreaCard* m_area = nullptr;
    SettingsCard* m_dataCard = nullptr;
    QList<SettingsCard*> m_cards; // in the order their loads start
    // Entries that need a right beyond settings, with it.
    QList<QPair<QWidget*, QString>> m_gated;
};
