#include "app/shell/theme.h"

#include "app/widgets/dialog_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace Theme
{

namespace
{
const QHash<QString, QColor>& named()
{
    static const QHash<QString, QColor> all {
        { QStringLiteral("primary"), kPrimary },
        { QStringLiteral("primaryHover"), kPrimaryHover },
        { QStringLiteral("primaryPressed"), kPrimaryPressed },
        { QStringLiteral("primaryDisabled"), kPrimaryDisabled },
        { QStringLiteral("background"), kBackground },
        { QStringLiteral("surface"), kSurface },
        { QStringLiteral("surfaceAlt"), kSurfaceAlt },
        { QStringLiteral("bar"), kBar },
        { QStringLiteral("barRaised"), kBarRaised },
        { QStringLiteral("barText"), kBarText },
        { QStringLiteral("chip"), kChip },
        { QStringLiteral("border"), kBorder },
        { QStringLiteral("divider"), kDivider },
        { QStringLiteral("text"), kText },
        { QStringLiteral("textStrong"), kTextStrong },
        { QStringLiteral("textMedium"), kTextMedium },
        { QStringLiteral("textSoft"), kTextSoft },
        { QStringLiteral("textLight"), kTextLight },
        { QStringLiteral("textDisabled"), kTextDisabled },
        { QStringLiteral("success"), kSuccess },
        { QStringLiteral("successBright"), kSuccessBright },
        { QStringLiteral("successLight"), kSuccessLight },
        { QStringLiteral("error"), kError },
        { QStringLiteral("errorBright"), kErrorBright },
        { QStringLiteral("errorLight"), kErrorLight },
        { QStringLiteral("warning"), kWarning },
        { QStringLiteral("warningBright"), kWarningBright },
        { QStringLiteral("warningLight"), kWarningLight },
        { QStringLiteral("gold"), kGold },
        { QStringLiteral("info"), kInfo },
        { QStringLiteral("infoDark"), kInfoDark },
        { QStringLiteral("infoLight"), kInfoLight },
        { QStringLiteral("accentPurple"), kAccentPurple },
        { QStringLiteral("accentViolet"), kAccentViolet },
        { QStringLiteral("accentIndigo"), kAccentIndigo },
        { QStringLiteral("accentTeal"), kAccentTeal },
        { QStringLiteral("accentBrown"), kAccentBrown },
        { QStringLiteral("weChat"), kWeChat },
        { QStringLiteral("alipay"), kAlipay },
        { QStringLiteral("textHint"), kTextHint },
        { QStringLiteral("successSoft"), kSuccessSoft },
        { QStringLiteral("errorVivid"), kErrorVivid },
        { QStringLiteral("errorSoft"), kErrorSoft },
        { QStringLiteral("infoSoft"), kInfoSoft },
        { QStringLiteral("accentPink"), kAccentPink },
        { QStringLiteral("barDeep"), kBarDeep },
        { QStringLiteral("barMuted"), kBarMuted },
        { QStringLiteral("barLine"), kBarLine },
        { QStringLiteral("black"), kBlack },
        { QStringLiteral("amber50"), kAmber50 },
        { QStringLiteral("barMutedLight"), kBarMutedLight },
        { QStringLiteral("barPanel"), kBarPanel },
        { QStringLiteral("barPanelDark"), kBarPanelDark },
        { QStringLiteral("barPanelEdge"), kBarPanelEdge },
        { QStringLiteral("barPanelLine"), kBarPanelLine },
        { QStringLiteral("barSlate"), kBarSlate },
        { QStringLiteral("barTextDim"), kBarTextDim },
        { QStringLiteral("barWine"), kBarWine },
        { QStringLiteral("blue400"), kBlue400 },
        { QStringLiteral("blue500"), kBlue500 },
        { QStringLiteral("blue600"), kBlue600 },
        { QStringLiteral("blueGrey600"), kBlueGrey600 },
        { QStringLiteral("blueGrey900"), kBlueGrey900 },
        { QStringLiteral("borderCool"), kBorderCool },
        { QStringLiteral("brown500"), kBrown500 },
        { QStringLiteral("brown600"), kBrown600 },
        { QStringLiteral("darkRed"), kDarkRed },
        { QStringLiteral("green400"), kGreen400 },
        { QStringLiteral("green600"), kGreen600 },
        { QStringLiteral("grey120"), kGrey120 },
        { QStringLiteral("grey150"), kGrey150 },
        { QStringLiteral("grey220"), kGrey220 },
        { QStringLiteral("grey230"), kGrey230 },
        { QStringLiteral("grey250"), kGrey250 },
        { QStringLiteral("grey310"), kGrey310 },
        { QStringLiteral("grey320"), kGrey320 },
        { QStringLiteral("grey350"), kGrey350 },
        { QStringLiteral("grey450"), kGrey450 },
        { QStringLiteral("grey550"), kGrey550 },
        { QStringLiteral("grey60"), kGrey60 },
        { QStringLiteral("grey700"), kGrey700 },
        { QStringLiteral("grey750"), kGrey750 },
        { QStringLiteral("grey850"), kGrey850 },
        { QStringLiteral("grey900"), kGrey900 },
        { QStringLiteral("greyCool"), kGreyCool },
        { QStringLiteral("greyPaper"), kGreyPaper },
        { QStringLiteral("orange400"), kOrange400 },
        { QStringLiteral("orange500"), kOrange500 },
        { QStringLiteral("orange600"), kOrange600 },
        { QStringLiteral("orange900"), kOrange900 },
        { QStringLiteral("pink600"), kPink600 },
        { QStringLiteral("pinkPale"), kPinkPale },
        { QStringLiteral("purple500"), kPurple500 },
        { QStringLiteral("red300"), kRed300 },
        { QStringLiteral("red400"), kRed400 },
        { QStringLiteral("red500"), kRed500 },
        { QStringLiteral("redPale"), kRedPale },
        { QStringLiteral("redRose"), kRedRose },
        { QStringLiteral("rosePale"), kRosePale },
        { QStringLiteral("teal500"), kTeal500 },
        { QStringLiteral("wine"), kWine },
        { QStringLiteral("backdrop"), kBackdrop },
        { QStringLiteral("shadow"), kShadow },
    };
    return all;
}

void repolish(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}
} // namespace

QString css(const QColor& color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb).toUpper();
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor tint(const QColor& color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

QString sheet(QString fragment)
{
    static const QRegularExpression token(QStringLiteral("\\$([A-Za-z][A-Za-z0-9]*)(?:/(\\d+))?"));
    QString out;
    out.reserve(fragment.size());
    qsizetype last = 0;
    auto it = token.globalMatch(fragment);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(fragment).mid(last, m.capturedStart() - last);
        const auto found = named().constFind(m.captured(1));
        if (found == named().constEnd())
            out += m.captured(0);
        else if (m.capturedLength(2) > 0)
            out += css(tint(*found, qBound(0, m.captured(2).toInt(), 255)));
        else
            out += css(*found);
        last = m.capturedEnd();
    }
    out += QStringView(fragment).mid(last);
    return out;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Primary:
        return QStringLiteral("primary");
    case Kind::Secondary:
        return QStringLiteral("secondary");
    case Kind::Danger:
        return QStringLiteral("danger");
    case Kind::Plain:
        return QStringLiteral("plain");
    case Kind::Warning:
        return QStringLiteral("warning");
    }
    return QStringLiteral("primary");
}

QString toneName(Tone tone)
{
    static const char* const names[]
        = { "normal", "secondary", "success", "error", "warning", "info", "accent" };
    return QString::fromLatin1(names[static_cast<int>(tone)]);
}

void setKind(QAbstractButton* button, Kind kind, Tone tone)
{
    if (!button)
        return;
    button->setProperty("kind", kindName(kind));
    button->setProperty("tone", toneName(tone));
    repolish(button);
}

void setKindFor(QAbstractButton* button, const QColor& c, bool outlined)
{
    const QRgb rgb = c.rgb();
    auto is = [rgb](std::initializer_list<QColor> colors) {
        for (const QColor& k : colors)
            if (k.rgb() == rgb)
                return true;
        return false;
    };
    const Kind filled = outlined ? Kind::Secondary : Kind::Primary;
    if (!c.isValid() || is({ kPrimary, kPrimaryHover, kPrimaryPressed }))
        setKind(button, filled);
    else if (is({ kError, kErrorBright, kRed500, kRed400, kRedRose }))
        setKind(button, outlined ? Kind::Secondary : Kind::Danger, Tone::Error);
    else if (is({ kSuccess, kSuccessBright, kWeChat, kGreen600, kGreen400 }))
        setKind(button, filled, Tone::Success);
    else if (is({ kInfo, kInfoDark, kAlipay, kAccentIndigo, kBlue500, kBlue600, kBlue400 }))
        setKind(button, filled, Tone::Info);
    else if (is({ kWarning, kWarningBright, kGold, kOrange500, kOrange600, kOrange400, kOrange900 }))
        setKind(button, filled, Tone::Warning);
    else if (is({ kBar, kBarRaised, kText }))
        setKind(button, filled, Tone::Normal);
    else
        setKind(button, Kind::Plain);
}

QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::Normal:
        return kText;
    case Tone::Secondary:
        return kTextMedium;
    case Tone::Success:
        return kSuccess;
    case Tone::Error:
        return kError;
    case Tone::Warning:
        return kWarning;
    case Tone::Info:
        return kInfo;
    case Tone::Accent:
        return kPrimary;
    }
    return kText;
}

void setTone(QWidget* label, Tone tone)
{
    label->setProperty("tone", toneName(tone));
    repolish(label);
}

QString styleSheet()
{
    return sheet(QStringLiteral(R"(
QWidget { color: $text; }
QLabel[secondary="true"], QLabel[tone="secondary"] { color: $textMedium; }
QLabel[tone="success"] { color: $success; }
QLabel[tone="error"] { color: $error; }
QLabel[tone="warning"] { color: $warning; }
QLabel[tone="info"] { color: $info; }
QLabel[tone="accent"] { color: $primary; }
QFrame#topBar { background: $bar; border: none; }
QFrame#topBar QLabel#topBarTitle { color: $surface; font-size: 18px; font-weight: 600; }
QFrame#topBar QToolButton { color: $surface; background: transparent; border: none; font-size: 18px; padding: 4px 10px; }
QFrame#topBar QToolButton:hover { background: rgba(255,255,255,30); border-radius: 6px; }
QPushButton { background: $primary; color: $surface; border: 1px solid $primary; border-radius: 12px; padding: 8px 18px; }
QPushButton:hover { background: $primaryHover; border-color: $primaryHover; }
QPushButton:pressed { background: $primaryPressed; border-color: $primaryPressed; }
QPushButton:disabled { background: $primaryDisabled; border-color: $primaryDisabled; color: $surface; }
QPushButton[kind="secondary"] { background: $surface; color: $primary; border: 1px solid $primary; }
QPushButton[kind="secondary"]:hover, QPushButton[kind="secondary"]:checked { background: $chip; }
QPushButton[kind="secondary"]:disabled { background: $surface; color: $textDisabled; border-color: $border; }
QPushButton[kind="danger"] { background: $error; color: $surface; border: 1px solid $error; }
QPushButton[kind="danger"]:hover { background: $errorBright; border-color: $errorBright; }
QPushButton[kind="danger"]:disabled { background: $errorLight; color: $textLight; border-color: $errorLight; }
QPushButton[kind="primary"][tone="success"] { background: $success; border-color: $success; }
QPushButton[kind="primary"][tone="info"] { background: $info; border-color: $info; }
QPushButton[kind="primary"][tone="warning"] { background: $warning; border-color: $warning; }
QPushButton[kind="primary"][tone="normal"] { background: $bar; border-color: $bar; }
QPushButton[kind="primary"][tone]:disabled { background: $textDisabled; border-color: $textDisabled; }
QPushButton[kind="secondary"][tone="success"] { color: $success; border-color: $success; }
QPushButton[kind="secondary"][tone="info"] { color: $info; border-color: $info; }
QPushButton[kind="secondary"][tone="warning"] { color: $warning; border-color: $warning; }
QPushButton[kind="secondary"][tone="error"] { color: $error; border-color: $error; }
QPushButton[kind="secondary"][tone]:disabled { color: $textDisabled; border-color: $border; }
QPushButton[kind="warning"] { background: $warning; color: $surface; border: 1px solid $warning; }
QPushButton[kind="warning"]:disabled { background: $warningLight; color: $textLight; border-color: $warningLight; }
QPushButton[kind="plain"] { background: $surface; color: $text; border: 1px solid $border; }
QPushButton[kind="plain"]:hover { background: $background; }
QPushButton[kind="plain"]:pressed { background: $divider; }
QPushButton[kind="plain"]:disabled { background: $surface; color: $textDisabled; }
QPushButton[segment] { background: $surface; color: $text; border: 1px solid $border; border-radius: 0; padding: 6px 12px; }
QPushButton[segment]:hover { background: $background; }
QPushButton[segment]:checked { background: $primary; color: $surface; border-color: $primary; }
QPushButton[segment="success"]:checked { background: $success; border-color: $success; }
QPushButton[segment="error"]:checked { background: $error; border-color: $error; }
QPushButton[flat="true"] { background: transparent; color: $primary; border: none; padding: 4px 8px; }
QPushButton[flat="true"]:hover { text-decoration: underline; }
QPushButton[flat="true"]:disabled { color: $textDisabled; }
QPushButton[chip="true"] { background: $chip; color: $text; border: 1px solid $border; border-radius: 15px; padding: 5px 14px; }
QPushButton[chip="true"]:checked { background: $primary; color: $surface; font-weight: bold; border-color: $primary; }
QPushButton[fab="true"] { background: $primary; color: $surface; border-radius: 22px; min-height: 44px; padding: 0 18px; font-weight: bold; }
QToolButton[kind="primary"] { background: $primary; color: $surface; border: none; border-radius: 8px; padding: 4px 10px; }
QToolButton[kind="secondary"] { background: $surface; color: $primary; border: 1px solid $primary; border-radius: 8px; padding: 4px 10px; }
QToolButton[kind="danger"] { background: $surface; color: $error; border: 1px solid $error; border-radius: 8px; padding: 4px 10px; }
QToolButton[kind="plain"] { background: transparent; color: $textMedium; border: none; border-radius: 8px; padding: 4px 8px; }
QToolButton[kind="plain"]:hover { background: $divider; }
QToolButton[kind]:disabled { color: $textDisabled; }
QDialog { background: $surface; }
QDialog[framed="true"] { background: $surface; border: 1px solid $border; }
QLabel#dialogTitle { font-size: 17px; font-weight: bold; color: $text; }
QLabel[statusBox="true"] { border-radius: 8px; padding: 8px 10px; }
QLabel[statusBox="true"][tone="success"] { background: $successLight; color: $success; }
QLabel[statusBox="true"][tone="error"] { background: $errorLight; color: $error; }
QLabel[statusBox="true"][tone="warning"] { background: $warningLight; color: $warning; }
QLabel[statusBox="true"][tone="info"] { background: $infoLight; color: $infoDark; }
QLabel[statusBox="true"][tone="normal"] { background: transparent; color: $textMedium; }
QLabel[emptyState="true"] { color: $textLight; font-size: 16px; }
QFrame[card="true"] { background: $surface; border-radius: 14px; }
QFrame[divider="true"] { background: $border; border: none; max-height: 1px; min-height: 1px; }
QFrame#bottomNav { background: $bar; }
QFrame#bottomNav QToolButton { color: $barText; background: transparent; border: none; }
QFrame#bottomNav QToolButton:checked { color: $primary; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { background: $surface; border: 1px solid $border; border-radius: 8px; padding: 6px 8px; min-height: 22px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid $primary; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox QAbstractItemView { background: $surface; color: $text; selection-background-color: $chip; selection-color: $text; }
QLabel[fieldError="true"] { color: $error; font-size: 12px; }
QScrollArea { background: transparent; border: none; }
QToolButton[eye="true"] { background: transparent; color: $textMedium; border: none; padding: 4px 6px; }
QToolButton[eye="true"]:checked { color: $primary; }
QToolTip { background: $surface; color: $text; border: 1px solid $border; padding: 4px; }
QMenu { background: $surface; color: $text; border: 1px solid $border; }
QMenu::item { padding: 6px 20px; }
QMenu::item:selected { background: $chip; color: $text; }
)"));
}

void apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette pal = app.palette();
    pal.setColor(QPalette::Window, kBackground);
    pal.setColor(QPalette::WindowText, kText);
    pal.setColor(QPalette::Base, kSurface);
    pal.setColor(QPalette::AlternateBase, kSurfaceAlt);
    pal.setColor(QPalette::Text, kText);
    pal.setColor(QPalette::Button, kSurface);
    pal.setColor(QPalette::ButtonText, kText);
    pal.setColor(QPalette::Highlight, kPrimary);
    pal.setColor(QPalette::HighlightedText, kSurface);
    pal.setColor(QPalette::ToolTipBase, kSurface);
    pal.setColor(QPalette::ToolTipText, kText);
    pal.setColor(QPalette::PlaceholderText, kTextLight);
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
    DialogFrame::install(app);
}

void prepareSystemLocale()
{
    qputenv("LC_ALL", QByteArrayLiteral("zh_CN.UTF-8"));
    qputenv("LANGUAGE", QByteArrayLiteral("zh_CN"));
}

namespace
{
// Texts of Qt's own dialogs that its Chinese catalogue lacks (Qt 6 moved them to a context the
// catalogue does not have yet): the file picker's kinds of entries.
class CatalogueGaps : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(
        const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        static const QHash<QByteArray, QString> texts {
            { QByteArrayLiteral("Folder"), QStringLiteral("文件夹") },
            { QByteArrayLiteral("File"), QStringLiteral("文件") },
            { QByteArrayLiteral("Drive"), QStringLiteral("驱动器") },
            { QByteArrayLiteral("%1 File"), QStringLiteral("%1 文件") },
            { QByteArrayLiteral("Unknown"), QStringLiteral("未知") },
            { QByteArrayLiteral("Shortcut"), QStringLiteral("快捷方式") },
            { QByteArrayLiteral("Alias"), QStringLiteral("别名") },
        };
        return texts.value(QByteArray(source));
    }
};
} // namespace

bool installLocale(QApplication& app)
{
    static QTranslator* qtbase = nullptr;
    static bool loaded = false;
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // The machine may run with the C locale: the default locale alone is not enough for the
    // widgets that already exist, so the application's own locale follows too.
    QLocale::setDefault(chinese);
    for (QWidget* w : QApplication::topLevelWidgets())
        w->setLocale(chinese);
    if (qtbase)
        return loaded;
    qtbase = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    loaded = qtbase->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), dir);
    if (loaded)
        app.installTranslator(qtbase);
    app.installTranslator(new CatalogueGaps(&app));
    return loaded;
}

void makeCard(QWidget* card)
{
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(kShadow);
    card->setGraphicsEffect(shadow);
}

} // namespace Theme
