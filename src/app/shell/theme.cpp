#include "app/shell/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace Theme
{

QString styleSheet()
{
    return QStringLiteral(R"(
QWidget { color: #1A1A1A; }
QLabel[secondary="true"] { color: #666666; }
QFrame#topBar { background: #1A1A2E; border: none; }
QFrame#topBar QLabel#topBarTitle { color: white; font-size: 18px; font-weight: 600; }
QFrame#topBar QToolButton { color: white; background: transparent; border: none; font-size: 18px; padding: 4px 10px; }
QFrame#topBar QToolButton:hover { background: rgba(255,255,255,30); border-radius: 6px; }
QPushButton { background: #C41E3A; color: white; border: none; border-radius: 12px; padding: 8px 18px; }
QPushButton:hover { background: #A9182F; }
QPushButton:pressed { background: #8E1428; }
QPushButton:disabled { background: #E8A3AF; color: #FFFFFF; }
QPushButton[flat="true"] { background: transparent; color: #C41E3A; padding: 4px 8px; }
QPushButton[flat="true"]:hover { text-decoration: underline; }
QPushButton[flat="true"]:disabled { color: #BDBDBD; }
QPushButton[chip="true"] { background: #FDE8EC; color: #1A1A1A; border: 1px solid #E0E0E0; border-radius: 15px; padding: 5px 14px; }
QPushButton[chip="true"]:checked { background: #C41E3A; color: white; font-weight: bold; border-color: #C41E3A; }
QPushButton[fab="true"] { background: #C41E3A; color: white; border-radius: 28px; min-width: 56px; min-height: 56px; }
QFrame[card="true"] { background: white; border-radius: 14px; }
QFrame[divider="true"] { background: #E0E0E0; border: none; max-height: 1px; min-height: 1px; }
QFrame#bottomNav { background: #1A1A2E; }
QFrame#bottomNav QToolButton { color: #888888; background: transparent; border: none; }
QFrame#bottomNav QToolButton:checked { color: #C41E3A; }
QLineEdit, QComboBox, QSpinBox { background: white; border: 1px solid #E0E0E0; border-radius: 8px; padding: 6px 8px; min-height: 22px; }
QLineEdit:focus, QComboBox:focus { border: 1px solid #C41E3A; }
QComboBox::drop-down { border: none; width: 24px; }
QLabel[fieldError="true"] { color: #D32F2F; font-size: 12px; }
QCheckBox::indicator:checked { background: #C41E3A; border: 1px solid #C41E3A; border-radius: 3px; }
QCheckBox::indicator:unchecked { background: white; border: 1px solid #9E9E9E; border-radius: 3px; }
QCheckBox::indicator { width: 16px; height: 16px; }
QScrollArea { background: transparent; border: none; }
QToolButton[eye="true"] { background: transparent; color: #666666; border: none; padding: 4px 6px; }
QToolButton[eye="true"]:checked { color: #C41E3A; }
)");
}

void apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette pal = app.palette();
    pal.setColor(QPalette::Window, kBackground);
    pal.setColor(QPalette::WindowText, kText);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, kText);
    pal.setColor(QPalette::Highlight, kPrimary);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
    app.setPalette(pal);

    // Prefer a CJK face so Chinese texts render in one consistent font.
    QFont font = app.font();
    const QStringList families = QFontDatabase::families();
    for (const QString& candidate :
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei") }) {
        if (families.contains(candidate)) {
            font.setFamilies({ candidate });
            break;
        }
    }
    font.setPointSize(10);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

bool installLocale(QApplication& app)
{
    static QTranslator* qtbase = nullptr;
    static bool loaded = false;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    if (qtbase)
        return loaded;
    qtbase = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    loaded = qtbase->load(
        QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), dir);
    if (loaded)
        app.installTranslator(qtbase);
    return loaded;
}

void makeCard(QWidget* card)
{
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 20));
    card->setGraphicsEffect(shadow);
}

} // namespace Theme
