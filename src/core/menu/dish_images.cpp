/*
 * Builds the names and paths of dish pictures, copies a picked picture into the picture folder,
 * and reads numbers out of loosely typed values. The path helpers work on text alone, except that
 * resolveForTile() also looks whether the file exists. save() joins them: it makes the folder,
 * checks the source, forms the name from dish id, time and extension, and copies.
 */
#include "core/menu/dish_images.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace DishImages
{

QString folder()
{
    return AppPaths::documentsDir() + QStringLiteral("/dish_images");
}

QString extension(const QString& sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    // The dot is looked for in the file name alone, so one in a directory name is not taken.
    // "a.b.PNG" gives ".PNG"; "photo" and "photo." both give ".jpg".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    bool plain = !suffix.isEmpty();
    for (const QChar ch : suffix)
        plain = plain && ch.unicode() < 128 && ch.isLetterOrNumber();
    return plain ? QLatin1Char('.') + suffix : QStringLiteral(".jpg");
}

QString fileName(qint64 dishId, const QString& sourcePath, qint64 epochMs)
{
    return QStringLiteral("dish_%1_%2").arg(dishId).arg(epochMs) + extension(sourcePath);
}

QString baseName(const QString& name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a slash lastIndexOf() answers -1, so mid(0) keeps the whole name; backslashes were
    // turned first, so "a\b.jpg" gives "b.jpg".
    return n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
}

QString resolveForThumbnail(const QString& imagePath)
{
    if (imagePath.isEmpty())
        return {};
    if (imagePath.contains(QLatin1Char(':')) || imagePath.startsWith(QLatin1Char('/')))
        return imagePath;
    return folder() + QLatin1Char('/') + baseName(imagePath);
}

static bool tileAbsolute(const QString& p)
{
    return p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1String("C:"))
        || p.contains(QLatin1Char('\\'));
}

QString resolveForTile(const QString& imagePath)
{
    if (imagePath.isEmpty())
        return {};
    if (tileAbsolute(imagePath))
        return imagePath;
    const QString joined = folder() + QLatin1Char('/') + baseName(imagePath);
    return QFileInfo::exists(joined) ? joined : QString();
}

// An absolute path answers false even when it equals the stored one.
bool isUnchangedBareName(const QString& dialogPath, const QString& storedPath)
{
    return !dialogPath.isEmpty() && dialogPath == storedPath && !dialogPath.contains(QLatin1Char(':'))
        && !dialogPath.startsWith(QLatin1Char('/'));
}

Saved save(qint64 dishId, const QString& sourcePath)
{
    // An empty error stands for success through the steps below: the first step that fails fills
    // it, and the name is set only once the copy is complete.
    Saved out;
    const QString dir = folder();
    if (!QDir().mkpath(dir))
        out.error = QStringLiteral("无法创建文件夹 ") + dir;
    else if (!QFileInfo(sourcePath).isFile())
        out.error = QStringLiteral("文件不存在: ") + sourcePath;
    else {
        const QString name = fileName(dishId, sourcePath, Clock::now().toMSecsSinceEpoch());
        const QString target = dir + QLatin1Char('/') + name;
        // QFile::copy() refuses to overwrite, so a file already bearing this name has to go first.
        QFile::remove(target);
        QFile source(sourcePath);
        if (source.copy(target))
            out.name = name;
        else
            out.error = source.errorString();
    }
    if (!out.error.isEmpty())
        AppLogger::warning(QStringLiteral("保存菜品图片失败: ") + out.error);
    return out;
}

} // namespace DishImages

std::optional<qint64> integerValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Below 9.0e15 a double still holds each whole number exactly (the limit is 2^53, about
        // 9.007e15), and the cast cannot overflow. 28.0 gives 28; 28.5, NaN and infinity give
        // nothing.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QString numberText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return {};
        QString t = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // The shortest form of 28.0 is "28", so ".0" is added to mark it as a decimal; "28.5" and
        // exponent forms such as "1e+20" stay as they are.
        if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
            t += QStringLiteral(".0");
        return t;
    }
    default:
        return {};
    }
}
