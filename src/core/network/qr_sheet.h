#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <qcorotask.h>

// The printable sheet of table codes: an A4 PDF, nine codes a page in three columns, written
// to the documents folder. Built in slices between events so the screen stays usable.
namespace QrSheet
{

struct Entry {
    QString name;
    QString content;
};

// The code of a text as a 400 × 400 picture: level L, the smallest version, black modules
// on a transparent canvas with a four-module quiet zone inside it. Null when the text is
// empty or too long for any version.
QImage renderQrImage(const QString& text);
QByteArray renderQrPng(const QString& text);

// Writes "orvanta_qrcodes_<ms>.pdf" in the documents folder and answers its full path.
// Throws AppError (the reason: a missing font, a folder that cannot be made or written) and
// leaves no file behind then.
QCoro::Task<QString> exportPdf(QList<Entry> entries, QString modeLabel, bool publicMode);

// The font family the sheet's texts use; it holds the Chinese characters.
QString fontFamily();
void setFontFamilyForTest(const QString& family); // empty: back to the default
// Pages built per event-loop turn and codes rendered per turn (test and benchmark seam).
void setSliceForTest(int codesPerTurn);

} // namespace QrSheet
