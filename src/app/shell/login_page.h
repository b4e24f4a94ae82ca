#pragma once

#include "core/utils/record.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

class FieldError;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class Spinner;

// The station's front door: staff log in by name and password, with a station-wide lock
// after 5 failures in a row and an 8-hour session. It leads to the first-run wizard, by a
// link and by itself while the first run is unfinished.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kSessionMs = 28'800'000; // 8 hours
    static constexpr qint64 kLockMs = 900'000; // 15 minutes
    static constexpr int kMaxFailures = 5;
    static constexpr int kMaxFieldLength = 64;

    explicit LoginPage(QWidget* parent = nullptr);
    ~LoginPage() override;

    // The employee list loaded when the screen opened (and again after the wizard).
    const RecordList& employees() const { return m_employees; }
    bool isBusy() const { return m_busy; }

    // Writes the four session keys together, as a login does.
    static void storeSession(const Record& employee, const QString& role, qint64 nowMs);
    static void clearSession();

    // The station's login lock, shared by every check of a password typed at this station.
    static QString lockMessage(qint64 minutes);
    // The text shown for a refused login, counting the failure; also used by the wizard
    // link's administrator check and the password change.
    static QString refusalText(const QString& message);
    // The lock message while the station is locked, else an empty text (and an expired
    // lock is cleared).
    static QString checkLock(qint64 nowMs);

signals:
    // Each load of the employee list has finished (tests and the wizard hand-off wait on it).
    void employeesLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildUi();
    QWidget* buildRoleChip(const QString& label, const QString& roleKey, const QString& icon);
    void selectRole(const QString& roleKey, const QString& label);
    void refreshPasswordHints();
    // Whether one of these seeded accounts still holds its initial password (as last loaded).
    bool accountHoldsInitialPassword(const QStringList& names) const;
    bool validateForm();

    QCoro::Task<void> loadEmployees();
    QCoro::Task<void> navigateToWizard();
    QCoro::Task<void> openWizardFromLink();
    QCoro::Task<bool> confirmAdministrator();
    QCoro::Task<void> handleLogin();
    static void recordFailedLogin(qint64 nowMs);
    void openHome();
    void setBusy(bool busy);
    void showError(const QString& message);

    RecordList m_employees;
    QStringList m_initialHolders;
    QString m_selectedRole;
    bool m_busy = false;
    bool m_wizardOpen = false;

    QWidget* m_header = nullptr;
    QVariantAnimation* m_headerAnim = nullptr;
    QList<QPushButton*> m_chips;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    FieldError* m_userError = nullptr;
    FieldError* m_passwordError = nullptr;
    QToolButton* m_eye = nullptr;
    QLabel* m_hintLine = nullptr;
    QPushButton* m_loginButton = nullptr;
    Spinner* m_spinner = nullptr;
    QPushButton* m_wizardLink = nullptr;
};
