/*
 * Turns start at sign-in on and off by writing, reading and deleting one desktop entry file.
 * Enabling goes from executablePath() through entryContent() to writeEntry(), and DesktopEntry
 * does the quoting, escaping and parsing. The file decides the answer of isAutoStartEnabled(); the
 * preference is only written here. The three tasks never await anything, so their file work is
 * done on the calling thread.
 */
#include "core/platform/autostart_service.h"

#include "core/platform/desktop_entry.h"
#include "core/platform/prefs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{
QString s_dir;
QString s_executable;

const QString kPrefKey = QStringLiteral("autostart_enabled");

// The Unicode control category includes line breaks, tabs and NUL; a raw line break would split
// the entry's line in two.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Writes the entry; the reason when it cannot.
QString writeEntry(const QString& executable)
{
    // Built before the disk is touched, so a path that cannot be written leaves folder and old
    // entry as they were.
    const QByteArray content = AutostartService::entryContent(executable);
    if (content.isEmpty())
        return QStringLiteral("程序路径含控制字符: 无法写入启动项");
    const QString dir = AutostartService::autostartDir();
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
        return QStringLiteral("无法创建目录 ") + dir;
    // QSaveFile writes a temporary file and puts it in place at commit(), so a failed write leaves
    // an earlier entry whole. commit() also fails after a write error, which is why write() is not
    // checked by itself.
    QSaveFile file(AutostartService::entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(content);
    if (!file.commit())
        return file.errorString();
    return {};
}
} // namespace

QString AutostartService::autostartDir()
{
    if (!s_dir.isEmpty())
        return s_dir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
}

QString AutostartService::entryPath()
{
    return autostartDir() + QLatin1Char('/') + QLatin1String(kEntryName);
}

QString AutostartService::executablePath()
{
    if (!s_executable.isEmpty())
        return s_executable;
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

void AutostartService::setAutostartDir(const QString& dir)
{
    s_dir = dir;
}
void AutostartService::setExecutablePath(const QString& path)
{
    s_executable = path;
}

QByteArray AutostartService::entryContent(const QString& executable)
{
    if (executable.isEmpty() || hasControlCharacter(executable))
        return {};
    // Quoting comes first and string escapes second; executableOf() undoes them in the reverse
    // order. For /opt/a$b the quoting gives "/opt/a\$b" and the escaping "/opt/a\\$b", quotes
    // included.
    const QString exec = DesktopEntry::escapeString(DesktopEntry::quoteExecArgument(executable));
    // Started in the program's folder, where it finds its config folder, not in the home folder.
    const QString folder = DesktopEntry::escapeString(QFileInfo(executable).absolutePath());
    // One arg() call fills both places in a single pass, so a %2 within the path is not taken for
    // a placeholder.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=拓岚饭店管理系统\nExec=%1\nPath=%2\n")
        .arg(exec, folder)
        .toUtf8();
}

QString AutostartService::executableOf(const QByteArray& content)
{
    const auto keys = DesktopEntry::parse(content);
    if (!keys)
        return {};
    // A missing Exec key reads as an empty string, which splits into no arguments and so ends in
    // an empty answer.
    const auto args
        = DesktopEntry::splitExec(DesktopEntry::unescapeString(keys->value(QStringLiteral("Exec"))));
    return args && !args->isEmpty() ? args->first() : QString();
}

QCoro::Task<bool> AutostartService::isAutoStartEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    const auto keys = DesktopEntry::parse(file.readAll());
    // A hidden entry is one the user switched off in the desktop's own settings.
    co_return keys.has_value() && keys->value(QStringLiteral("Hidden")) != QLatin1String("true");
}

QCoro::Task<bool> AutostartService::enableAutoStart()
{
    const QString reason = writeEntry(executablePath());
    if (!reason.isEmpty())
        qWarning().noquote() << QStringLiteral("设置开机自启失败: ") + reason;
    const bool ok = reason.isEmpty();
    // Stored after the attempt and from its result, so a failed write records false.
    Prefs::setBool(kPrefKey, ok);
    co_return ok;
}

QCoro::Task<bool> AutostartService::disableAutoStart()
{
    const QString path = entryPath();
    // Stays false when there is no entry to delete, though the preference is still stored as false
    // below.
    bool ok = false;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        ok = file.remove();
        if (!ok) {
            // As when the removal cannot be attempted at all: nothing stored.
            qWarning().noquote() << QStringLiteral("取消开机自启失败: ") + file.errorString();
            co_return false;
        }
    }
    Prefs::setBool(kPrefKey, false);
    co_return ok;
}
