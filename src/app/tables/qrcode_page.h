#pragma once

#include "core/network/table_qr.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QWidget>

class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QDialog;

// The table QR-code screen: one code per table under the ordering addresses, a large view of
// a code, and the codes' contents printed as text on the receipt printer.
class QrcodePage : public QWidget
{
    Q_OBJECT
public:
    explicit QrcodePage(QWidget* parent = nullptr);

    // The code's payload: the Wi-Fi join string when it applies, else the table's public
    // ordering address (empty without one).
    QString qrContent(qint64 tableId, const QString& tableName) const;
    bool isLoading() const { return m_loading; }
    QString lanUrl() const { return m_lanUrl; }
    QString publicUrl() const { return m_publicUrl; }
    const RecordList& tables() const { return m_tables; }
    // The open large view, if any.
    QDialog* largeView() const;

    static constexpr int kColumns = 3;
    static constexpr double kAspect = 0.75; // width to height

signals:
    void loaded();
    void printEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> loadData();
    void rebuild();
    void layoutCards();
    void showFullscreenQr(const QString& name, const QString& payload);
    QCoro::Task<void> printSingleQr(QString name, QString payload);
    QCoro::Task<void> printAllQrcodes();

    RecordList m_tables;
    bool m_loading = true;
    QString m_wifiIp;
    QString m_lanUrl;
    QString m_publicUrl;
    TableQr::WifiSettings m_wifi;

    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_lanLabel = nullptr;
    QLabel* m_publicLabel = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QList<QWidget*> m_cards;
};
