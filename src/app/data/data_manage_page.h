#pragma once

#include "core/export/csv_export.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class DataActions;
class QLabel;
class QPushButton;

// Where staff look after the station's database: backup, restore from a picked file, the
// CSV export, the backup folder and reset, one at a time under a covering busy layer.
class DataManagePage : public QWidget
{
    Q_OBJECT
public:
    // Answers the picked file's path, or nothing when cancelled.
    using FilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;

    explicit DataManagePage(QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    // Test seam: replaces the system file picker (an empty function restores it).
    static void setFilePicker(FilePicker picker);

signals:
    // An action ended, whatever its outcome (also when cancelled).
    void actionEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> backupDatabase();
    QCoro::Task<void> restoreDatabase();
    QCoro::Task<void> showExportDialog();
    QCoro::Task<void> exportKind(CsvExport::Kind kind);
    QCoro::Task<void> openBackupDir();
    QCoro::Task<void> resetDatabase();
    void run(QCoro::Task<void> (DataManagePage::*action)());
    void setBusy(bool busy);
    QPushButton* buildSectionCard(const QString& name, const QColor& color, const QString& glyph,
        const QString& subtitle, const QString& title);

    DataActions* m_actions = nullptr;
    bool m_busy = false;
    bool m_running = false;
    bool m_refused = false;
    QWidget* m_busyLayer = nullptr;
    QLabel* m_busyText = nullptr; // on the busy layer: "正在备份…"
    QLabel* m_status = nullptr; // the last backup's or restore's result
};
