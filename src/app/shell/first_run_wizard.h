#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QGridLayout;
class Spinner;
class TopBar;

// Sets a station up in five steps: agreement, shop name, first account, dining tables and
// a summary. Finishing stores the shop, creates the account and the tables (local modes),
// records the session keys, and pops the page with the result true: the new account then
// signs in on the login screen.
class FirstRunWizard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSteps = 5;
    static constexpr int kMaxTables = 99;
    static constexpr int kMaxCapacity = 50;
    static constexpr int kPreviewChips = 12;

    explicit FirstRunWizard(QWidget* parent = nullptr);
    ~FirstRunWizard() override;

    int currentStep() const { return m_step; }
    int tableCount() const { return m_tableCount; }
    int capacity() const { return m_capacity; }
    bool isSaving() const { return m_saving; }
    // The labels and stored role keys of step 2's choices.
    static QList<QPair<QString, QString>> roleChoices();
    static QString roleLabel(const QString& key);

signals:
    // The finish (successful or not) is over.
    void finishDone(bool ok);

private:
    QWidget* buildDisclaimerStep();
    QWidget* buildShopNameStep();
    QWidget* buildEmployeeStep();
    QWidget* buildTableStep();
    QWidget* buildDoneStep();
    QWidget* buildStepIndicator();
    void addSummaryRow(QGridLayout* grid, int row, const QString& label, const QString& objectName);
    QWidget* wrapStep(QWidget* content);

    bool canProceed() const;
    void nextStep();
    void prevStep();
    void refresh();
    void refreshPreview();
    void refreshSummary();
    QCoro::Task<void> finishWizard();
    QString prefix() const;

    int m_step = 0;
    int m_tableCount = 5;
    int m_capacity = 4;
    bool m_saving = false;
    // Progress of an interrupted finish, so that a retry continues where it stopped.
    qint64 m_createdEmployeeId = 0;
    int m_tablesMade = 0;

    TopBar* m_bar = nullptr;
    QList<QWidget*> m_segmentBars;
    QList<QLabel*> m_segmentLabels;
    QStackedWidget* m_stack = nullptr;
    QCheckBox* m_agree = nullptr;
    QLineEdit* m_shopName = nullptr;
    QLineEdit* m_adminName = nullptr;
    QComboBox* m_role = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_password = nullptr;
    QToolButton* m_eye = nullptr;
    QLineEdit* m_prefix = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_capacityLabel = nullptr;
    QToolButton* m_countMinus = nullptr;
    QToolButton* m_countPlus = nullptr;
    QToolButton* m_capacityMinus = nullptr;
    QToolButton* m_capacityPlus = nullptr;
    QWidget* m_preview = nullptr;
    QLabel* m_previewMore = nullptr;
    QPushButton* m_prevButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_finishButton = nullptr;
    Spinner* m_spinner = nullptr;
};
