#pragma once

#include <QColor>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <QWidget>

// A QR code of a text, painted as square modules in one colour on white with a quiet zone
// of four modules. The encoded matrix is cached per text. A text too long for any QR
// version shows "内容过长，无法生成二维码" in the code's place.
class QrView : public QWidget
{
    Q_OBJECT
public:
    explicit QrView(QWidget* parent = nullptr);
    QrView(const QString& text, int side, const QColor& color = Qt::black, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    // The three finder patterns in their own colour (invalid: the modules' colour).
    void setFinderColor(const QColor& color);
    // A square of this many pixels.
    void setSide(int side);

    // Whether the text could be encoded (false while empty or too long).
    bool hasCode() const;

    // The modules of a text, row by row (true = dark); null when it cannot be encoded.
    struct Matrix {
        int width = 0;
        QVector<bool> dark;
    };
    static QSharedPointer<const Matrix> encode(const QString& text);
    static constexpr int kQuietZone = 4;
    static QString tooLongText() { return QStringLiteral("内容过长，无法生成二维码"); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QColor m_color = Qt::black;
    QColor m_finderColor;
    QSharedPointer<const Matrix> m_matrix;
};
