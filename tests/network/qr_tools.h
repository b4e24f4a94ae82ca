#pragma once

// Reading codes back as phones would: zbarimg on PNG files, pdftoppm/pdfinfo/pdftotext on
// sheets. Tests skip when the tools are missing (the set-up script installs them).

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace qrtools
{

inline bool haveTools()
{
    for (const char* t : { "zbarimg", "pdftoppm", "pdfinfo", "pdftotext" })
        if (QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty())
            return false;
    return true;
}

inline QByteArray run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return p.readAllStandardOutput(); // zbarimg writes D-Bus complaints to standard error
}

// Every code in the picture files, one entry per code (zbarimg --raw prints one per line;
// contents here hold no line breaks).
inline QStringList decodeFiles(const QStringList& files)
{
    QStringList args { QStringLiteral("--raw"), QStringLiteral("-q") };
    args << files;
    const QString out = QString::fromUtf8(run(QStringLiteral("zbarimg"), args));
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QStringList decodeImage(const QImage& image, const QString& folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("grab.png"));
    image.save(file);
    return decodeFiles({ file });
}

inline int pdfPages(const QString& pdf)
{
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), { pdf }));
    for (const QString& line : info.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// The codes of every page, rendered at 150 dpi.
inline QStringList decodePdf(const QString& pdf, const QString& folder)
{
    const QString prefix = QDir(folder).filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"),
        { QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"), pdf, prefix });
    QStringList files;
    for (const QString& f : QDir(folder).entryList({ QStringLiteral("page*.png") }, QDir::Files, QDir::Name))
        files << QDir(folder).filePath(f);
    return decodeFiles(files);
}

inline QString pdfText(const QString& pdf)
{
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") }))
        .normalized(QString::NormalizationForm_KC);
}

} // namespace qrtools
