#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

// Backup, restore and reset of this station's database for both places that offer them (the
// data management screen and the settings data card): one flow of confirmation, administrator
// check, data-layer call and notices. The places differ only where their texts and their
// restore differ: the screen restores a file the user picks, the card the newest backup.
class DataActions : public QObject
{
    Q_OBJECT
public:
    enum class Place { DataScreen, SettingsCard };
    // Answers the picked file's path, or nothing when cancelled.
    using FilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)>;

    DataActions(QWidget* screen, Place place);

    // Called with true once the data-layer call starts (after every question) and with false
    // when it has ended; not called when the action stops before.
    void setBusyHandler(std::function<void(bool)> busy) { m_busy = std::move(busy); }
    // Called with what a backup or restore is doing ("正在备份…") when it starts and with its
    // result ("备份完成: <path>", "备份失败: <why>") when it ends.
    void setProgressHandler(std::function<void(const QString&)> progress)
    {
        m_progress = std::move(progress);
    }
    // The data screen's picker (the system file picker when none is given).
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    // The system file picker titled "选择备份文件" (data_file_picker), Qt's own dialog so it
    // reads in Chinese.
    static QCoro::Task<std::optional<QString>> systemPicker(QWidget* parent);

    QCoro::Task<void> backup();
    // Answers whether the live database was replaced.
    QCoro::Task<bool> restore();
    QCoro::Task<bool> reset();

private:
    QCoro::Task<std::optional<QString>> restoreSource();
    QCoro::Task<bool> confirmAdmin(QString why);
    void setBusy(bool on);
    void setProgress(const QString& text);

    QPointer<QWidget> m_screen;
    Place m_place;
    std::function<void(bool)> m_busy;
    std::function<void(const QString&)> m_progress;
    FilePicker m_picker;
};
