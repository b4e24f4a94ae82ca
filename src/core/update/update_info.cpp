/*
 * Turns the `data` object of an update answer into an UpdateInfo and judges or formats the result.
 * fromJson reads its text keys through textAt and checks the number and the flag itself, so a
 * wrong type raises before a half-filled offer can be returned.
 */
#include "core/update/update_info.h"

#include "core/utils/app_error.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>

namespace
{
QString textAt(const QJsonObject& o, const QString& key, bool* present = nullptr)
{
    const QJsonValue v = o.value(key);
    if (present)
        *present = !v.isUndefined() && !v.isNull();
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isString())
        throw AppError(QStringLiteral("更新信息格式错误: %1 不是文本").arg(key));
    return v.toString();
}
} // namespace

UpdateInfo UpdateInfo::fromJson(const QJsonObject& data)
{
    UpdateInfo info;
    bool latest = false;
    info.version = textAt(data, QStringLiteral("latest_version"), &latest);
    // A present but empty `latest_version` still counts; `version` is read only when the first key
    // is absent or null.
    if (!latest)
        info.version = textAt(data, QStringLiteral("version"));
    info.downloadUrl = textAt(data, QStringLiteral("download_url"));
    info.releaseNotes = textAt(data, QStringLiteral("release_notes"));
    info.md5 = textAt(data, QStringLiteral("md5"));
    const QJsonValue size = data.value(QStringLiteral("file_size"));
    if (!size.isUndefined() && !size.isNull()) {
        // A non-number becomes NaN, so one test refuses it along with fractions such as 1536.5.
        // Beyond 2^53 a double no longer holds every whole number.
        const double d = size.isDouble() ? size.toDouble() : std::nan("");
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9007199254740992.0)
            throw AppError(QStringLiteral("更新信息格式错误: file_size 不是整数"));
        info.fileSize = qint64(d);
    }
    const QJsonValue force = data.value(QStringLiteral("force_update"));
    if (!force.isUndefined() && !force.isNull()) {
        if (!force.isBool())
            throw AppError(QStringLiteral("更新信息格式错误: force_update 不是布尔值"));
        info.forceUpdate = force.toBool();
    }
    return info;
}

QString UpdateInfo::fileSizeText() const
{
    if (fileSize < 1024)
        return QString::number(fileSize) + QStringLiteral(" B");
    if (fileSize < 1048576)
        return QString::number(double(fileSize) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    // 1536 gives "1.5 KB"; there is no larger unit, so 3 GiB gives "3072.0 MB".
    return QString::number(double(fileSize) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

bool UpdateInfo::isVerifiable() const
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    // The defaults, size 0 and an empty digest, fail here, so an offer lacking either still
    // parses.
    return fileSize > 0 && hex.match(md5).hasMatch();
}
