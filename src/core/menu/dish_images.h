#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// Dish pictures live in "dish_images" of the documents folder; a dish's image_path holds
// the empty text (no picture), a bare file name in that folder, or an absolute path.
namespace DishImages
{

QString folder();

// ".<suffix>" of the file name (case kept); ".jpg" when the name has no suffix or the
// suffix is not plain ASCII letters and digits, so the name never leaves the folder.
QString extension(const QString& sourcePath);

// "dish_<id>_<ms><ext>".
QString fileName(qint64 dishId, const QString& sourcePath, qint64 epochMs);

// Only the last path element of a stored bare name: "../x.jpg" stays inside the folder.
QString baseName(const QString& name);

// For thumbnails: "" for "", a path holding ":" or starting with "/" unchanged, else the
// name inside the folder (existence not checked).
QString resolveForThumbnail(const QString& imagePath);

// For the picture tile: "" for "", a path starting with "/" or "C:" or holding a
// backslash unchanged, else the name inside the folder when that file exists, else "".
QString resolveForTile(const QString& imagePath);

// Whether the dish dialog may send the stored name unchanged: a bare name equal to it.
bool isUnchangedBareName(const QString& dialogPath, const QString& storedPath);

struct Saved {
    QString name; // the bare name stored, empty on failure
    QString error; // why nothing was stored
};

// Copies the picked picture into the folder under a fresh name (the clock read once).
Saved save(qint64 dishId, const QString& sourcePath);

} // namespace DishImages

// Reading dish-like records: an integer is an integer value, or a decimal with no
// fraction (JSON numbers arrive as decimals); anything else is not one.
std::optional<qint64> integerValue(const QVariant& v);

// A stored number as staff read it: the integer 28 as "28", the decimal 28 as "28.0",
// 28.5 as "28.5"; "" when the value is not a number.
QString numberText(const QVariant& v);
