#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class QToolButton;

// The 120 by 120 picture tile of the dish dialog: the picture (or the "点击选择"
// placeholder), a red remove mark over a resolved path, and a click anywhere else to pick
// a file. It never writes files: the owner keeps the path it reports.
class DishImagePicker : public QWidget
{
    Q_OBJECT
public:
    // The one chooser of picture files; the program asks QFileDialog, tests set their own.
    // Answers the chosen path, or "" when the user cancelled; may raise.
    using Chooser = std::function<QString(QWidget* parent)>;
    static void setChooser(Chooser chooser);
    static Chooser chooser();

    explicit DishImagePicker(QWidget* parent = nullptr);
    void setImagePath(const QString& path);
    QString imagePath() const { return m_path; }
    // The file shown, "" for the placeholder without a remove mark.
    QString resolvedPath() const { return m_resolved; }
    // Whether a picture was decoded from the resolved file.
    bool showsPicture() const { return !m_image.isNull(); }

signals:
    // A newly picked file's path, or "" when the picture was removed.
    void changed(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void pick();
    QString m_path;
    QString m_resolved;
    QImage m_image;
    bool m_first = true;
    QToolButton* m_remove = nullptr;
};

// Reads a picture scaled to cover the box without decoding the whole file first (a
// 12-megapixel photo stays cheap). A null image when the file is no picture.
QImage decodeScaled(const QString& path, QSize box);
