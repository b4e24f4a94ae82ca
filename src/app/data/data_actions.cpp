#include "app/data/data_actions.h"

#include "app/data/data_dialogs.h"
#include "app/shell/admin_check.h"
#include "app/shell/floating_notices.h"
#include "app/shell/startup.h"
#include "app/shell/theme.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/utils/app_error.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <qcoro/qcorosignal.h>

QCoro::Task<std::optional<QString>> DataActions::systemPicker(QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("选择备份文件"));
    dialog->setObjectName(QStringLiteral("data_file_picker"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Wide enough for the names, kinds and whole dates.
    dialog->resize(900, 520);
    if (auto* list = dialog->findChild<QTreeView*>()) {
        list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog*>(dialog), &QDialog::finished);
    if (!guard)
        co_return std::nullopt;
    const QStringList files = guard->selectedFiles();
    guard->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

DataActions::DataActions(QWidget* screen, Place place)
    : QObject(screen)
    , m_screen(screen)
    , m_place(place)
{
}

void DataActions::setBusy(bool on)
{
    if (m_busy)
        m_busy(on);
}

void DataActions::setProgress(const QString& text)
{
    if (m_progress)
        m_progress(text);
}

QCoro::Task<bool> DataActions::confirmAdmin(QString why)
{
    // A client station's data client refuses by itself before touching anything.
    if (ApiClient::isClient())
        co_return true;
    co_return co_await confirmAdministrator(m_screen, why, why);
}

QCoro::Task<void> DataActions::backup()
{
    QPointer<DataActions> self(this);
    setBusy(true);
    // The copy runs off the loop; a large file takes a while, so the screen says what goes on.
    setProgress(QStringLiteral("正在备份…"));
    try {
        const QString path = co_await ApiClient::backupDatabase();
        if (!self || !m_screen)
            co_return;
        setProgress(QStringLiteral("备份完成: ") + path);
        Notices::success(QStringLiteral("备份成功: ") + path);
    } catch (const std::exception& e) {
        if (!self || !m_screen)
            co_return;
        setProgress(QStringLiteral("备份失败: ") + errorText(e));
        Notices::error(QStringLiteral("备份失败: ") + shownError(e));
    }
    setBusy(false);
}

QCoro::Task<std::optional<QString>> DataActions::restoreSource()
{
    QPointer<DataActions> self(this);
    if (m_place == Place::DataScreen) {
        std::optional<QString> path;
        // Two statements: g++ 12 destroys a conditional's task twice inside co_await.
        if (m_picker)
            path = co_await m_picker(m_screen);
        else
            path = co_await DataActions::systemPicker(m_screen);
        if (!self || !m_screen || !path || path->isEmpty())
            co_return std::nullopt;
        co_return path;
    }
    const QString folder = co_await ApiClient::getBackupDirectory();
    if (!self || !m_screen)
        co_return std::nullopt;
    if (!QFileInfo(folder).isDir()) {
        Notices::error(QStringLiteral("备份目录不存在，请先备份数据"));
        co_return std::nullopt;
    }
    const QString newest = DataDialogs::newestBackup(folder);
    if (newest.isEmpty()) {
        Notices::error(QStringLiteral("没有找到备份文件，请先备份数据"));
        co_return std::nullopt;
    }
    co_return newest;
}

QCoro::Task<bool> DataActions::restore()
{
    QPointer<DataActions> self(this);
    const bool screen = m_place == Place::DataScreen;
    std::optional<QString> path;
    if (screen) {
        // The picked file first, then the question.
        path = co_await restoreSource();
        if (!self || !path)
            co_return false;
    }
    // Chosen before the await: gcc 12 destroys a conditional's temporary twice across co_await.
    const QString title = screen ? QStringLiteral("确认恢复") : QStringLiteral("恢复数据");
    const QString question = screen
        ? QStringLiteral("恢复将覆盖当前所有数据，确定继续吗？")
        : QStringLiteral("确定要从备份恢复数据库吗？\n当前数据将被覆盖，此操作不可撤销。");
    const bool go = co_await DataDialogs::confirm(
        m_screen, title, question, QStringLiteral("确定恢复"), Theme::Kind::Warning);
    if (!self || !m_screen || !go)
        co_return false;
    try {
        if (!screen) {
            // The newest backup is looked for once confirmed.
            path = co_await restoreSource();
            if (!self || !path)
                co_return false;
        }
        // Every record is replaced: an administrator confirms, even one logged in for hours.
        const bool admin = co_await confirmAdmin(QStringLiteral("恢复数据需要管理员账号。"));
        if (!self || !m_screen || !admin)
            co_return false;
        setBusy(true);
        setProgress(QStringLiteral("正在恢复…"));
        const bool ok = co_await ApiClient::restoreDatabase(*path);
        if (!self || !m_screen)
            co_return false;
        setBusy(false);
        if (!ok) {
            // The data layer says why whenever it can; this is the rest.
            setProgress(QStringLiteral("恢复失败"));
            Notices::error(QStringLiteral("恢复失败"));
            co_return false;
        }
        const QString done
            = screen ? QStringLiteral("恢复成功，重启后生效") : QStringLiteral("恢复成功，建议重启应用");
        // Which backup went back, and what the restore's open did with it (an import, counters
        // carried back), as a start says it: in the notification centre, and on the screen.
        const QString restored = DBHelper::restoredText(*path);
        NotificationService::instance().notifySystem(QStringLiteral("数据恢复"), restored);
        const QStringList warnings = Startup::openWarnings(DBHelper::lastFileImport());
        for (const QString& w : warnings)
            NotificationService::instance().notifySystem(QStringLiteral("数据恢复"), w);
        setProgress(done + QStringLiteral("。") + restored);
        if (warnings.isEmpty())
            Notices::success(done);
        else
            Notices::warning(done + QLatin1Char('\n') + warnings.first().section(QChar(u'；'), 0, 0)
                    + QStringLiteral("\n详见通知中心"),
                10000);
        co_return true;
    } catch (const std::exception& e) {
        if (!self || !m_screen)
            co_return false;
        setBusy(false);
        // A refused file says why ("包含未知的触发器: …"); the current data stays.
        setProgress(QStringLiteral("恢复失败: ") + errorText(e));
        Notices::error(QStringLiteral("恢复失败: ") + shownError(e));
    }
    co_return false;
}

QCoro::Task<bool> DataActions::reset()
{
    QPointer<DataActions> self(this);
    const bool screen = m_place == Place::DataScreen;
    // Chosen before the await: gcc 12 destroys a conditional's temporary twice across co_await.
    const QString question = screen
        ? QStringLiteral("此操作将清空所有数据且不可恢复！建议先备份。\n\n确定要重置吗？")
        : QStringLiteral("⚠️ "
                         "警告：此操作将清空所有数据！\n\n包括：菜品、订单、会员、员工等所有记录。\n\n"
                         "建议先备份数据。确定继续吗？");
    const bool go = co_await DataDialogs::confirm(
        m_screen, QStringLiteral("重置数据库"), question, QStringLiteral("确定重置"), Theme::Kind::Danger);
    if (!self || !m_screen || !go)
        co_return false;
    const bool admin = co_await confirmAdmin(QStringLiteral("重置数据库需要管理员账号。"));
    if (!self || !m_screen || !admin)
        co_return false;
    setBusy(true);
    try {
        co_await ApiClient::resetDatabase();
        if (!self || !m_screen)
            co_return false;
        setBusy(false);
        Notices::success(
            screen ? QStringLiteral("重置成功，重启后生效") : QStringLiteral("数据库已重置，建议重启应用"));
        co_return true;
    } catch (const std::exception& e) {
        if (!self || !m_screen)
            co_return false;
        setBusy(false);
        Notices::error(QStringLiteral("重置失败: ") + shownError(e));
    }
    co_return false;
}
