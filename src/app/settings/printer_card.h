#pragma once

#include "app/settings/settings_card.h"
#include "core/print/print_service.h"

#include <QList>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The receipt printer: detection, the choice, the address of a network printer, the paper
// width, the connection test (the only way the print service gets its printer) and a test page.
// Object names: settings_printer_status, settings_printer_row_<n>, settings_printer_address,
// settings_paper_58, settings_paper_80, settings_printer_detect, settings_printer_connect,
// settings_printer_test.
class PrinterCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit PrinterCard(QWidget* parent = nullptr);

    // Restores the stored choice and paper width (the print service is not told).
    QCoro::Task<void> load() override;

    const QList<PrinterInfo>& detected() const { return m_detected; }
    std::optional<PrinterInfo> chosen() const { return m_chosen; }
    int paperWidth() const { return m_paperWidth; }

    QCoro::Task<void> detectPrinters();
    QCoro::Task<void> connectPrinter();
    QCoro::Task<void> testPrint();

private:
    void choose(const PrinterInfo& printer);
    void rebuildList();
    void refresh();

    QList<PrinterInfo> m_detected;
    std::optional<PrinterInfo> m_chosen;
    int m_paperWidth = 58;
    bool m_detecting = false;
    bool m_connecting = false;
    bool m_printing = false;

    QLabel* m_status = nullptr;
    QWidget* m_listHost = nullptr;
    QVBoxLayout* m_list = nullptr;
    QList<QRadioButton*> m_rows;
    QWidget* m_addressRow = nullptr;
    QLineEdit* m_address = nullptr;
    QPushButton* m_paper58 = nullptr;
    QPushButton* m_paper80 = nullptr;
    QPushButton* m_detect = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_test = nullptr;
};
