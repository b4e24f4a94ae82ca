/*
 * Gives the application its look: a table of named colours feeds one style sheet, and widgets
 * choose their rules in it through dynamic properties. Rule text is written with $name tokens,
 * joined in styleSheet() and resolved in a single pass by sheet(). setKind(), setTone(), setRole()
 * and setHue() write such properties and then have Qt match the widget against the sheet again.
 * apply() puts style, palette, font and sheet on the application. The locale functions stand
 * apart: prepareSystemLocale() changes the environment, and installLocale() needs an existing
 * QApplication.
 */
#include "app/shell/theme.h"
#include "app/shell/theme_p.h"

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
// The one lookup from a colour's name to its value, used by sheet() for $name tokens and by
// hueName() to recognise a colour. A name is case-sensitive and must be letters and digits,
// starting with a letter, or the token pattern in sheet() cannot reach it. A constant missing here
// still works in C++ code, but its $name in a rule stays as plain text and that declaration has no
// usable colour.
const QHash<QString, QColor>& named()
{
    // Built on the first call and kept for the rest of the process. A key written twice would keep
    // the later colour without any message. The two pale entries at the end are computed:
    // lighter(160) raises the HSV value by a factor of 1.6, so they follow their base colours when
    // those change.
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
        { QStringLiteral("warningDeep"), kWarningDeep },
        { QStringLiteral("successDeep"), kSuccessDeep },
        { QStringLiteral("errorDeep"), kErrorDeep },
        { QStringLiteral("infoDeep"), kInfoDeep },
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
        { QStringLiteral("weChatDeep"), kWeChatDeep },
        { QStringLiteral("alipayDeep"), kAlipayDeep },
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
        // A disabled punch button: its colour, lighter. The deep shades keep white text readable.
        { QStringLiteral("successPale"), kSuccess.lighter(160) },
        { QStringLiteral("warningDeepPale"), kWarningDeep.lighter(160) },
    };
    // Returned by reference: sheet() compares an iterator from one call with the end from another,
    // which is valid only on the same object.
    return all;
}

// Makes a changed property visible. Qt matches property selectors when a widget is polished, not
// when setProperty() runs, so without this a button switched from primary to danger would keep its
// old colours. Only w itself is handed to the style; children whose rules depend on a property of
// w are not matched again here. Expects a non-null widget.
void repolish(QWidget* w)
{
    // The order matters: unpolish() drops what the style prepared for the old state, polish()
    // works out the new one, and update() queues a repaint for the event loop.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}
} // namespace

// Writes a colour in a form the style sheet parser reads. An opaque red becomes #FF0000, the same
// red with alpha 48 becomes rgba(255,0,0,48): the alpha stays on the 0 to 255 scale and is not
// turned into a fraction.
QString css(const QColor& color)
{
    // The short form has no place for alpha, so only a fully opaque colour may take it; a
    // translucent one would come out solid.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb).toUpper();
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Keeps red, green and blue and replaces the alpha: one that the colour already had is
// overwritten, not multiplied. The number is meant to be 0 to 255, and sheet() bounds its own
// before it calls here.
QColor tint(const QColor& color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

// Replaces each $name or $name/alpha token with a colour and copies the text between tokens
// unchanged. If a name stood for #102030, $name would give #102030 and $name/30 would give
// rgba(16,32,48,30). Inserted text is not searched again. A fragment without tokens comes back as
// it was, and an empty one as empty text.
QString sheet(QString fragment)
{
    // Group 1 is the name, group 2 the optional alpha. The name takes as many letters and digits
    // as follow, so $primaryHover is read as primaryHover and not as primary with Hover behind it;
    // a token therefore needs some other character after it, such as a semicolon or a space.
    // Static, so that the pattern is compiled once.
    static const QRegularExpression token(QStringLiteral("\\$([A-Za-z][A-Za-z0-9]*)(?:/(\\d+))?"));
    QString out;
    out.reserve(fragment.size());
    // The end of the last token handled: everything before it is in out already, and the loop adds
    // the gap from here to the next match before that token's replacement.
    qsizetype last = 0;
    auto it = token.globalMatch(fragment);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(fragment).mid(last, m.capturedStart() - last);
        // Only the name is looked up. The number, when there is one, is held within 0 to 255
        // below: /300 becomes 255 and so takes the opaque form of css(), while /0 gives a fully
        // clear colour.
        const auto found = named().constFind(m.captured(1));
        // An unknown name goes out exactly as written, slash and number included, so a misspelt
        // token can be found by its $ in the finished sheet instead of turning into some default
        // colour.
        if (found == named().constEnd())
            out += m.captured(0);
        else if (m.capturedLength(2) > 0)
            out += css(tint(*found, qBound(0, m.captured(2).toInt(), 255)));
        else
            out += css(*found);
        last = m.capturedEnd();
    }
    // The rest after the last token. With no token at all, last is still 0 and this copies the
    // whole fragment.
    out += QStringView(fragment).mid(last);
    return out;
}

// Gives the word that the sheet's selectors compare with, as in QPushButton[kind="danger"]. A word
// changed here but not in the selectors leaves those buttons on the general QPushButton rule. A
// new kind needs a case here and rules in styleSheet().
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
    // Reached only by a value outside the cases above, for instance one cast from a number. The
    // switch has no default, which lets a compiler point out an enumerator without a case.
    return QStringLiteral("primary");
}

// Gives the word for the [tone="..."] selectors, using the enumerator's value as an index instead
// of a switch.
QString toneName(Tone tone)
{
    // The order must be that of the Tone enumerators, counted from 0. A tone inserted in the
    // middle of the enum without a word at the same place here would give each later tone its
    // neighbour's colours.
    static const char* const names[]
        = { "normal", "secondary", "success", "error", "warning", "info", "accent" };
    // The index is not checked against the length, so the list has to grow together with the enum.
    return QString::fromLatin1(names[static_cast<int>(tone)]);
}

// Gives a button its look by writing both properties and matching it again. Both are set on each
// call, so a tone from an earlier call does not linger when the kind changes. The pair decides:
// primary with tone success is filled with $success, while secondary with the same tone keeps a
// $surface ground and has only its text and border in $success.
void setKind(QAbstractButton* button, Kind kind, Tone tone)
{
    // A null button is accepted and ignored. setKindFor() relies on this, since it hands its
    // button on unchecked.
    if (!button)
        return;
    // Both values must be in place before repolish(), because selectors such as
    // [kind="primary"][tone="info"] ask for the two together. Having any tone at all also counts:
    // [kind="primary"][tone]:disabled outweighs the plain QPushButton:disabled, so a disabled
    // primary button set up here takes $textDisabled and not $primaryDisabled.
    button->setProperty("kind", kindName(kind));
    button->setProperty("tone", toneName(tone));
    repolish(button);
}

// Sorts a free colour into one of the sheet's button looks, so that the button gets the sheet's
// hover and disabled states too. The colour picks the tone, and outlined picks between a filled
// and a bordered kind: kGreen600 gives Primary with Success, or Secondary with Success when
// outlined. The exact shade is not kept, so kGreen400 and kWeChat end in the same look.
void setKindFor(QAbstractButton* button, const QColor& c, bool outlined)
{
    // rgb() leaves alpha out on both sides of the comparison, so a half-transparent kPrimary still
    // counts as kPrimary.
    const QRgb rgb = c.rgb();
    // Asks for exact equality with one of the listed constants. A shade that is one step off in a
    // single channel matches none of them and ends as Plain.
    auto is = [rgb](std::initializer_list<QColor> colors) {
        for (const QColor& k : colors)
            if (k.rgb() == rgb)
                return true;
        return false;
    };
    // Shared by the branches below except two: red has a filled kind of its own, Danger, and an
    // unlisted colour becomes Plain whatever outlined says.
    const Kind filled = outlined ? Kind::Secondary : Kind::Primary;
    // The tests run from top to bottom and the first match wins, which matters if two constants
    // hold the same value. An invalid colour takes the primary look. It is tested before the
    // comparisons because an invalid QColor still has an rgb() value, that of black, and could
    // match a constant by accident.
    if (!c.isValid() || is({ kPrimary, kPrimaryHover, kPrimaryPressed }))
        setKind(button, filled);
    else if (is({ kError, kErrorBright, kRed500, kRed400, kRedRose }))
        setKind(button, outlined ? Kind::Secondary : Kind::Danger, Tone::Error);
    else if (is({ kSuccess, kSuccessBright, kWeChat, kGreen600, kGreen400 }))
        setKind(button, filled, Tone::Success);
    else if (is({ kInfo, kInfoDark, kAlipay, kAccentIndigo, kBlue500, kBlue600, kBlue400 }))
        setKind(button, filled, Tone::Info);
    else if (is({ kWarning, kWarningBright, kWarningDeep, kGold, kOrange500, kOrange600, kOrange400,
                 kOrange900 }))
        setKind(button, filled, Tone::Warning);
    else if (is({ kBar, kBarRaised, kText }))
        setKind(button, filled, Tone::Normal);
    else
        setKind(button, Kind::Plain);
}

// Gives the tone as a QColor, for uses where a property and the sheet do not serve. It is not in
// each case the colour a label shows: Warning gives kWarning here, while the sheet writes warning
// labels in $warningDeep. Secondary as kTextMedium and Accent as kPrimary do agree with the label
// rules, so a change to one side should be weighed against the other.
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
    // For a value outside the enumerators: the same ordinary text colour as Normal.
    return kText;
}

// Recolours a label through the sheet; its role and other properties stay as they are. Frames can
// be passed too, since some of their rules look at the tone, such as
// QFrame[role="tintBox"][tone="info"]. On a label with a role the tone's colour wins:
// QLabel[role][tone="error"] has two attributes and outweighs QLabel[role="muted"] with one,
// wherever the two stand in the sheet. Expects a non-null widget.
void setTone(QWidget* label, Tone tone)
{
    label->setProperty("tone", toneName(tone));
    repolish(label);
}

// Picks a widget's rules by a free word, such as "muted" or "card". A widget holds one role at a
// time, so a second call replaces the first. The word is not checked: a misspelt one matches no
// rule, and the widget keeps the general look without any message. The same word may have separate
// rules for each widget type, as "section" has for QLabel and QPushButton. Expects a non-null
// widget.
void setRole(QWidget* widget, const char* role)
{
    widget->setProperty("role", QString::fromLatin1(role));
    // Plain widgets draw a style sheet background only when asked to.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // Comes after the attribute as well as the property, so the repaint it queues already sees
    // both.
    repolish(widget);
}

// The closed list of names that hueName() can answer and hueSheet() writes rules for. A colour
// added here becomes usable as a hue, provided named() knows it too; otherwise hueName() would
// compare with a default QColor, and the new rules would keep an unresolved $name. Each name costs
// five rules, so the 26 names make 130.
const QStringList& huePalette()
{
    // The colours screens hand out: levels, roles, kinds of actions, payment providers.
    static const QStringList names { QStringLiteral("primary"), QStringLiteral("error"),
        QStringLiteral("errorBright"), QStringLiteral("red500"), QStringLiteral("success"),
        QStringLiteral("successBright"), QStringLiteral("green600"), QStringLiteral("info"),
        QStringLiteral("blue500"), QStringLiteral("blue600"), QStringLiteral("alipay"),
        QStringLiteral("weChat"), QStringLiteral("warning"), QStringLiteral("orange500"),
        QStringLiteral("orange600"), QStringLiteral("gold"), QStringLiteral("accentPurple"),
        QStringLiteral("purple500"), QStringLiteral("accentViolet"), QStringLiteral("accentPink"),
        QStringLiteral("accentTeal"), QStringLiteral("accentIndigo"), QStringLiteral("brown500"),
        QStringLiteral("textLight"), QStringLiteral("textMedium"), QStringLiteral("textSoft") };
    return names;
}

// Goes back from a colour to its palette name by trying the names in order. Alpha counts here,
// unlike in setKindFor(): a translucent kInfo is not the hue "info". Should two names hold the
// same colour, the one that comes earlier in huePalette() is the answer.
QString hueName(const QColor& color)
{
    for (const QString& name : huePalette())
        if (named().value(name).rgba() == color.rgba())
            return name;
    // No palette colour: setHue() then stores an empty text, which matches none of the [hue="..."]
    // rules from hueSheet(), and the widget falls back to its other rules.
    return {};
}

// Colours a label or button by a palette hue, with a tinted ground on request. The widget keeps
// the name and not the colour: kSuccess is stored as "success", whose rules write a label in
// $successDeep with a $success border. Passing a colour outside huePalette() clears an earlier
// hue. The ground words that hueSheet() knows are "light" and "medium", for labels only.
void setHue(QWidget* widget, const QColor& color, const char* ground)
{
    widget->setProperty("hue", hueName(color));
    // Null leaves the ground as it is: one set by an earlier call stays, and takes the tint of the
    // new hue, since its rule asks for both properties.
    if (ground) {
        widget->setProperty("hueGround", QString::fromLatin1(ground));
        widget->setAttribute(Qt::WA_StyledBackground, true);
    }
    repolish(widget);
}

namespace
{
// A label's text in a hue: the hue itself when it reads at 4.5:1 on white and on its own tint,
// else a deeper shade of it.
QString labelText(const QString& hue)
{
    // The keys are names from huePalette(). The values are names from named() and not colours,
    // because hueSheet() puts them behind a $ for sheet() to resolve. Several hues share one
    // deeper shade: warning, orange500, orange600 and gold all write their text in warningDeep,
    // and only the border and the ground tell them apart.
    static const QHash<QString, QString> deeper {
        { QStringLiteral("error"), QStringLiteral("errorDeep") },
        { QStringLiteral("errorBright"), QStringLiteral("errorDeep") },
        { QStringLiteral("red500"), QStringLiteral("errorDeep") },
        { QStringLiteral("success"), QStringLiteral("successDeep") },
        { QStringLiteral("successBright"), QStringLiteral("successDeep") },
        { QStringLiteral("green600"), QStringLiteral("successDeep") },
        { QStringLiteral("info"), QStringLiteral("infoDark") },
        { QStringLiteral("blue500"), QStringLiteral("infoDark") },
        { QStringLiteral("blue600"), QStringLiteral("infoDark") },
        { QStringLiteral("alipay"), QStringLiteral("alipayDeep") },
        { QStringLiteral("weChat"), QStringLiteral("weChatDeep") },
        { QStringLiteral("warning"), QStringLiteral("warningDeep") },
        { QStringLiteral("orange500"), QStringLiteral("warningDeep") },
        { QStringLiteral("orange600"), QStringLiteral("warningDeep") },
        { QStringLiteral("gold"), QStringLiteral("warningDeep") },
        { QStringLiteral("accentPink"), QStringLiteral("pink600") },
        { QStringLiteral("textLight"), QStringLiteral("textSoft") },
    };
    // The second argument is the answer for a hue without an entry: primary or accentTeal come
    // back unchanged and are written in their own colour.
    return deeper.value(hue, hue);
}

// A label or button with a hue: its text in that colour, a label's ground a tint of it, an
// action card's edge under the pointer.
QString hueSheet()
{
    // For gold, the label rule comes out as color: $warningDeep with border-color: $gold, the
    // light ground as $gold/30 (about 12 percent opaque) and the medium one as $gold/38 (about 15
    // percent). The tokens stay in the text until sheet() resolves them. These rules follow the
    // general ones, so a hue beats an equally specific role="muted", while two attributes, as in
    // [role][tone="error"], still beat a lone hue.
    QString out;
    for (const QString& h : huePalette()) {
        // The part that the five selectors share, for "info" the text [hue="info"]. Below, each
        // arg() call with several texts fills its places in one pass, so what goes in for %1 is
        // not itself searched for %2.
        const QString sel = QStringLiteral("[hue=\"%1\"]").arg(h);
        out += QStringLiteral("QLabel%1 { color: $%2; border-color: $%3; }\n").arg(sel, labelText(h), h);
        out += QStringLiteral("QPushButton%1 { color: $%2; }\n").arg(sel, h);
        // The added role keeps other buttons with a hue out of this rule. Only the border changes
        // under the pointer; the card's ground comes from its role's own rule.
        out += QStringLiteral("QPushButton[role=\"actionCard\"]%1:hover { border-color: $%2; }\n")
                   .arg(sel, h);
        // Asks for both attributes, so a label that has a hue but no hueGround gets coloured text
        // without a ground.
        out += QStringLiteral("QLabel%1[hueGround=\"light\"] { background: $%2/30; }\n").arg(sel, h);
        out += QStringLiteral("QLabel%1[hueGround=\"medium\"] { background: $%2/38; }\n").arg(sel, h);
    }
    return out;
}

// The ordering screen: its dark order panel, cart lines, dish grid and category bar.
QString orderingSheet()
{
    // Many selectors here start from an object name, and one name outweighs any number of
    // attributes: a label with role="amount" is 16px in $primary by the general rules, but 14px in
    // $errorSoft inside pos_cart_view. For the same reason the disabled rule of pos_bottom_bar
    // repeats the buttons' names; with the bar's name alone it would lose to the rule of
    // pos_main_button, which has two. Renaming such an object in a screen drops its rules without
    // an error. The raw text ends at the first closing parenthesis followed by a double quote, so
    // no rule may contain that pair.
    return QStringLiteral(R"(
QFrame#pos_order_panel { background: $barPanel; }
QFrame#pos_order_panel QLabel#pos_order_title { color: $surface; font-size: 16px; font-weight: bold; }
QFrame#pos_order_panel QLabel#pos_order_count { color: $errorSoft; font-size: 13px; }
QFrame#pos_order_panel QLabel#pos_order_count[settled="true"] { color: $green400; }
QFrame#pos_order_panel QLabel#pos_cart_empty_text { color: $barMutedLight; font-size: 14px; }
QFrame#pos_added_notice { background: $success; border-radius: 8px; }
QFrame#pos_added_notice QLabel { color: $surface; background: transparent; font-size: 14px; }
QFrame#pos_bottom_bar { background: $barDeep; border-top: 1px solid $barRaised; }
QFrame#pos_bottom_bar QLabel#pos_total_caption { color: $barText; font-size: 13px; }
QFrame#pos_bottom_bar QLabel#pos_total { color: $errorVivid; font-size: 22px; font-weight: bold; }
QFrame#pos_bottom_bar QLabel#pos_bill_detail { color: $barTextDim; font-size: 11px; }
QFrame#pos_bottom_bar QPushButton { border-radius: 10px; padding: 9px 14px; font-size: 15px; font-weight: bold; color: $surface; }
QFrame#pos_bottom_bar QPushButton#pos_main_button, QFrame#pos_bottom_bar QPushButton#pos_checkout { background: $primary; border: none; }
QFrame#pos_bottom_bar QPushButton#pos_main_button:hover, QFrame#pos_bottom_bar QPushButton#pos_checkout:hover { background: $primaryHover; }
QFrame#pos_bottom_bar QPushButton#pos_main_button[tableMode="true"] { background: $warningDeep; }
QFrame#pos_bottom_bar QPushButton#pos_main_button[tableMode="true"]:hover { background: $warningDeep; }
QFrame#pos_bottom_bar QPushButton:disabled, QFrame#pos_bottom_bar QPushButton#pos_main_button:disabled, QFrame#pos_bottom_bar QPushButton#pos_checkout:disabled, QFrame#pos_bottom_bar QPushButton#pos_main_button[tableMode="true"]:disabled { background: $textStrong; color: $textHint; }
QFrame#pos_bottom_bar QToolButton { background: transparent; border: none; border-radius: 8px; color: $barText; font-size: 11px; }
QFrame#pos_bottom_bar QToolButton:hover { background: $barRaised; }
QToolButton#pos_held, QFrame#topBar QToolButton#pos_held { color: $surface; background: $warning; border: none; border-radius: 8px; padding: 4px 10px; font-weight: bold; }
QScrollArea#pos_settled, QScrollArea#pos_settled QWidget#pos_settled_body { background: transparent; }
QScrollArea#pos_settled QFrame[settledCard="true"] { background: $barPanelDark; border-radius: 10px; }
QScrollArea#pos_settled QLabel { color: $borderCool; background: transparent; }
QScrollArea#pos_settled QLabel[role="settledTitle"] { font-weight: bold; font-size: 14px; }
QScrollArea#pos_settled QLabel[role="faint"] { color: $barTextDim; }
QScrollArea#pos_settled QLabel[role="faintSmall"] { color: $barTextDim; font-size: 12px; }
QScrollArea#pos_settled QLabel[role="faintTiny"] { color: $barTextDim; font-size: 11px; }
QScrollArea#pos_settled QLabel[role="strong"] { font-weight: bold; }
QScrollArea#pos_settled QLabel[role="settledAmount"] { color: $errorVivid; font-weight: bold; font-size: 16px; }
QScrollArea#pos_settled QLabel[role="settledSum"] { color: $errorVivid; font-weight: bold; font-size: 15px; }
QFrame[role="heldRow"] { background: $grey60; border-radius: 8px; }
QLabel[role="heldBadge"] { background: $warning; color: $surface; border-radius: 14px; font-weight: bold; }
QLabel[role="figureLarge"] { font-size: 15px; color: $primary; font-weight: bold; }
QPushButton[tile="true"] { background: $grey60; border: none; border-radius: 10px; text-align: left; }
QPushButton[tile="true"]:hover { background: $chip; }
QPushButton[tile="true"] QLabel { background: transparent; }
QPlainTextEdit#pos_remark_text { border: 1px solid $border; border-radius: 8px; padding: 4px; }
QPlainTextEdit#pos_remark_text:focus { border: 1px solid $primary; }
QFrame[sheetPanel] { background: $surface; }
QFrame[sheetPanel="bottom"] { border-top-left-radius: 16px; border-top-right-radius: 16px; }
QFrame[sheetPanel="centre"] { border-radius: 14px; }
QToolButton[sheetTile="true"] { background: $grey60; border: none; border-radius: 12px; padding: 10px; font-size: 13px; color: $text; }
QToolButton[sheetTile="true"]:hover { background: $grey150; }
QAbstractScrollArea#pos_cart_view, QWidget#pos_cart_body { background: transparent; }
QAbstractScrollArea#pos_cart_view QFrame[posLine="true"] { background: $barRaised; border: 1px solid $barRaised; border-radius: 10px; }
QAbstractScrollArea#pos_cart_view QFrame[posLine="true"][selected="true"] { background: $barWine; border: 1px solid $primary; }
QAbstractScrollArea#pos_cart_view QFrame[posLine="true"] QLabel { background: transparent; color: $surface; }
QAbstractScrollArea#pos_cart_view QLabel[role="name"] { font-size: 14px; font-weight: bold; }
QAbstractScrollArea#pos_cart_view QLabel[role="amount"] { color: $errorSoft; font-size: 14px; font-weight: bold; }
QAbstractScrollArea#pos_cart_view QLabel[role="name"][refunded="true"], QAbstractScrollArea#pos_cart_view QLabel[role="amount"][refunded="true"] { color: $barMuted; text-decoration: line-through; }
QAbstractScrollArea#pos_cart_view QLabel[role="price"] { color: $barTextDim; font-size: 12px; }
QAbstractScrollArea#pos_cart_view QLabel[role="remark"] { color: $orange400; font-size: 12px; font-style: italic; }
QAbstractScrollArea#pos_cart_view QToolButton[posLineButton="true"] { background: $barPanelEdge; border: none; border-radius: 14px; }
QAbstractScrollArea#pos_cart_view QToolButton[posLineButton="true"]:hover { background: $barLine; }
QAbstractScrollArea#pos_cart_view QToolButton[posLineButton="true"]:disabled { background: $barPanelLine; }
QAbstractScrollArea#pos_cart_view QToolButton[role="quantity"] { background: transparent; border: none; color: $surface; font-size: 15px; font-weight: bold; }
QAbstractScrollArea#pos_cart_view QToolButton[role="quantity"]:disabled { color: $barMuted; }
QAbstractScrollArea#pos_cart_view QScrollBar:vertical { background: transparent; width: 8px; }
QAbstractScrollArea#pos_cart_view QScrollBar::handle:vertical { background: $barLine; border-radius: 4px; min-height: 30px; }
QAbstractScrollArea#pos_cart_view QScrollBar::add-line:vertical, QAbstractScrollArea#pos_cart_view QScrollBar::sub-line:vertical { height: 0; }
QListView#pos_dish_grid { background: $background; border: none; }
QListView#pos_dish_grid QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QListView#pos_dish_grid QScrollBar::handle:vertical { background: $grey350; border-radius: 4px; min-height: 30px; }
QListView#pos_dish_grid QScrollBar::add-line:vertical, QListView#pos_dish_grid QScrollBar::sub-line:vertical { height: 0; }
QListView#pos_dish_grid QScrollBar::add-page:vertical, QListView#pos_dish_grid QScrollBar::sub-page:vertical { background: transparent; }
QScrollArea#pos_category_bar, QWidget#pos_category_row { background: $surface; }
QPushButton[posChip="true"] { background: $divider; color: $textMedium; border: none; border-radius: 16px; padding: 6px 16px; font-size: 14px; }
QPushButton[posChip="true"]:hover { background: $grey250; }
QPushButton[posChip="true"]:checked { background: $primary; color: $surface; font-weight: bold; }
)");
}
} // namespace

// Builds the whole sheet anew on each call. The parts are joined first and go through sheet()
// once, so hueSheet(), orderingSheet() and screensSheet() may leave their $name tokens unresolved.
// Order inside the general rules counts as well: the badge's tone rules stand after
// QLabel[role][tone="error"] and its like, because both have two attributes and the badge's own
// colours have to win. In the same way the :checked rule of roleChip follows its :hover rule, so a
// checked chip keeps its $primary ground under the pointer.
QString styleSheet()
{
    // Screens' own rules come after the general ones: on equal specificity the later rule wins.
    return sheet(QStringLiteral(R"(
QWidget { color: $text; }
QLabel[secondary="true"], QLabel[tone="secondary"] { color: $textMedium; }
QLabel[tone="success"] { color: $success; }
QLabel[tone="error"] { color: $error; }
QLabel[tone="warning"] { color: $warningDeep; }
QLabel[tone="info"] { color: $info; }
QLabel[tone="accent"] { color: $primary; }
QFrame#topBar { background: $bar; border: none; }
QFrame#topBar[accentLine="true"] { border-bottom: 2px solid $primary; }
QFrame#topBar QLabel#topBarTitle { color: $surface; font-size: 18px; font-weight: 600; }
QFrame#topBar QToolButton { color: $surface; background: transparent; border: none; font-size: 18px; padding: 4px 10px; }
QFrame#topBar QToolButton:hover { background: $surface/30; border-radius: 6px; }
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
QPushButton[kind="primary"][tone="warning"] { background: $warningDeep; border-color: $warningDeep; }
QPushButton[kind="primary"][tone="normal"] { background: $bar; border-color: $bar; }
QPushButton[kind="primary"][tone]:disabled { background: $textDisabled; border-color: $textDisabled; }
QPushButton[kind="secondary"][tone="success"] { color: $success; border-color: $success; }
QPushButton[kind="secondary"][tone="info"] { color: $info; border-color: $info; }
QPushButton[kind="secondary"][tone="warning"] { color: $warningDeep; border-color: $warningDeep; }
QPushButton[kind="secondary"][tone="error"] { color: $error; border-color: $error; }
QPushButton[kind="secondary"][tone]:disabled { color: $textDisabled; border-color: $border; }
QPushButton[kind="warning"] { background: $warningDeep; color: $surface; border: 1px solid $warningDeep; }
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
QLabel[statusBox="true"][tone="success"] { background: $successLight; color: $successDeep; }
QLabel[statusBox="true"][tone="error"] { background: $errorLight; color: $errorDeep; }
QLabel[statusBox="true"][tone="warning"] { background: $warningLight; color: $warningDeep; }
QLabel[statusBox="true"][tone="info"] { background: $infoLight; color: $infoDark; }
QLabel[statusBox="true"][tone="normal"], QLabel[statusBox="true"][tone="secondary"], QLabel[statusBox="true"][tone="accent"] { background: transparent; color: $textMedium; }
QLabel[statusBox="true"][blank="true"] { background: transparent; }
QLabel[emptyState="true"] { color: $textSoft; font-size: 16px; }
QFrame[card="true"] { background: $surface; border-radius: 14px; }
QFrame[card="true"][listCard="true"] { border: 1px solid $divider; }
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
QLabel[role="title"] { font-size: 18px; font-weight: bold; }
QLabel[role="display"] { font-size: 20px; font-weight: bold; }
QLabel[role="heading"] { font-size: 17px; font-weight: bold; }
QLabel[role="section"] { font-size: 16px; font-weight: bold; border: none; }
QLabel[role="itemTitle"] { font-size: 15px; font-weight: bold; }
QLabel[role="strong"] { font-weight: bold; }
QLabel[role="muted"] { color: $textMedium; }
QLabel[role="hint"] { color: $textSoft; font-size: 12px; }
QLabel[role="faint"] { color: $textSoft; }
QLabel[role="note"] { color: $accentBrown; font-size: 12px; }
QLabel[role="money"] { color: $primary; font-weight: bold; }
QLabel[role="badge"] { border-radius: 4px; padding: 1px 6px; background: $background; color: $textMedium; }
QLabel[role][tone="success"] { color: $success; }
QLabel[role][tone="error"] { color: $error; }
QLabel[role][tone="warning"] { color: $warningDeep; }
QLabel[role][tone="info"] { color: $info; }
QLabel[role][tone="accent"] { color: $primary; }
QLabel[role][tone="secondary"] { color: $textMedium; }
QLabel[role="badge"][tone="error"] { background: $redPale; color: $errorDeep; }
QLabel[role="badge"][tone="success"] { background: $successLight; color: $successDeep; }
QLabel[role="badge"][tone="warning"] { background: $warningLight; color: $warningDeep; }
QLabel[role="badge"][tone="info"] { background: $infoLight; color: $infoDark; }
QLabel[role="badge"][tone="accent"] { background: $primary; color: $surface; }
QLabel[role="rank"] { background: $background; color: $textMedium; font-size: 12px; border-radius: 12px; }
QLabel[role="rank"][tone="accent"] { background: $primary; color: $surface; font-weight: bold; }
QLabel[role="rank"][tone="warning"] { background: $warningBright; color: $surface; font-weight: bold; }
QLabel[role="rank"][tone="success"] { background: $success; color: $surface; font-weight: bold; }
QLabel[role="figure"] { color: $primary; }
QLabel[role="noData"] { color: $textSoft; padding: 16px; }
QLabel[role="statIcon"] { color: $surface; font-size: 28px; }
QLabel[role="statValue"] { color: $surface; font-size: 22px; font-weight: bold; }
QLabel[role="statLabel"] { color: $surface; font-size: 13px; }
QPushButton[role="section"] { font-size: 16px; font-weight: bold; }
QFrame[role="line"] { color: $border; }
QFrame[role="lineSoft"] { color: $divider; }
QFrame[role="grip"] { background: $grey350; border-radius: 2px; }
QWidget[role="page"] { background: $background; }
QWidget[role="panel"] { background: $surface; }
QFrame[role="card"] { background: $surface; border-radius: 10px; }
QFrame[role="outlined"] { background: $surface; border: 1px solid $divider; border-radius: 8px; }
QListView[role="plain"], QWidget[role="clear"] { background: transparent; }
QLabel[role="stat"] { font-weight: bold; padding: 8px; }
QLabel[role="amount"] { color: $primary; font-weight: bold; font-size: 16px; }
QLabel[role="chipBox"] { background: $chip; padding: 10px; border-radius: 6px; }
QLabel[role="tag"] { background: $background; border-radius: 10px; padding: 2px 8px; font-size: 12px; }
QLabel[role="body"] { font-size: 15px; }
QLabel[role="specMark"] { border: 2px solid $border; border-radius: 11px; }
QLabel[role="specMark"][isDefault="true"] { background: $success; color: $surface; border: none; font-weight: bold; }
QLabel[role="dot"] { background: $primary; border-radius: 3px; }
QLabel[role="glyph"] { font-size: 20px; }
QLabel[role="small"] { font-size: 13px; }
QDialog#import_dialog, QDialog#import_progress, QDialog#import_result { border-radius: 16px; }
QToolButton[role="flame"] { font-size: 20px; color: $textSoft; }
QToolButton[role="flame"][filled="true"] { color: $error; }
QToolButton[role="categoryChip"] { padding: 6px 14px; border-radius: 14px; background: $grey120; }
QToolButton[role="categoryChip"]:checked { background: $primary; color: $surface; }
QToolButton#dish_image_remove { background: $error; color: $surface; border: none; border-radius: 11px; font-size: 11px; }
QFrame#topBar QToolButton#menu_import { font-size: 14px; padding: 4px 8px; }
QTabWidget#menu_tabs QTabBar::tab:selected { color: $primary; }
QLabel#inventory_low_badge { background: $error; color: $surface; border-radius: 10px; padding: 2px 10px; font-weight: bold; }
QFrame#member_summary { background: $primary/15; }
QWidget#report_tabs { background: $surface; }
QWidget#report_tabs QPushButton { background: transparent; border: none; border-radius: 0; border-bottom: 3px solid transparent; color: $textMedium; font-size: 15px; }
QWidget#report_tabs QPushButton:checked { color: $primary; border-bottom: 3px solid $primary; font-weight: bold; }
QFrame#desk_badge { background: $chip; border-radius: 12px; }
QLabel#desk_today { color: $surface; background: $surface/40; border-radius: 10px; padding: 2px 10px; }
QLabel[role="bigMark"] { font-size: 56px; color: $success; }
QLabel[role="amountLarge"] { color: $primary; font-size: 18px; font-weight: bold; }
QLabel[role="action"] { color: $surface; background: $primary; border-radius: 8px; padding: 2px 12px; }
QFrame#checkout_summary { background: $grey60; border-radius: 10px; }
QLabel[role="large"], QLineEdit#cash_received { font-size: 18px; }
QLabel[role="due"] { color: $error; font-size: 22px; font-weight: bold; }
QLabel[role="dueSmall"] { color: $error; font-size: 16px; font-weight: bold; }
QLabel[role="finalDue"] { color: $error; font-size: 24px; font-weight: bold; }
QLabel[role="successMark"] { color: $surface; background: $success; border-radius: 28px; font-size: 28px; }
QFrame[role="qrEmpty"] { background: $divider; border-radius: 10px; }
QLabel[role="qrEmptyGlyph"] { font-size: 40px; color: $textSoft; }
QWidget#qr_fullscreen { background: $black/222; }
QFrame#qr_fullscreen_card { background: $surface; border-radius: 16px; }
QLabel#qr_hint { color: $warningDeep; background: $warningLight; border-radius: 8px; padding: 16px; }
QFrame[role="settingsCard"], QWidget[role="settingsCard"] { background: $surface; border: 1px solid $divider; border-radius: 12px; }
QPushButton[role="entryRow"] { background: $surface; border: 1px solid $divider; border-radius: 12px; text-align: left; }
QPushButton[role="entryRow"]:pressed { background: $surfaceAlt; }
QPushButton[role="listRow"] { background: transparent; border: none; border-radius: 0; text-align: left; }
QPushButton[role="listRow"]:hover { background: $surfaceAlt; }
QPushButton[role="listRow"]:pressed { background: $surfaceAlt; }
QPushButton[role="listRow"]:disabled { background: $background; }
QFrame[role="rule"] { background: $divider; border: none; }
QLabel[role="goodNews"] { background: $successLight; color: $success; border: 1px solid $successBright; border-radius: 8px; padding: 10px; }
QPushButton[role="choiceChip"] { background: $surface; color: $text; border: 1px solid $border; border-radius: 14px; padding: 4px 14px; }
QPushButton[role="choiceChip"]:hover { background: $surface; }
QPushButton[role="choiceChip"]:checked { background: $chip; border-color: $primary; color: $primary; }
QLabel[role="radioHint"] { font-size: 12px; padding-left: 26px; }
QLabel[role="printerStatus"] { background: $background; color: $textSoft; border-radius: 8px; padding: 8px; font-size: 14px; }
QLabel[role="printerStatus"][tone="success"] { background: $successLight; color: $success; }
QLabel[role="countBadge"] { background: $errorBright; color: $surface; border-radius: 9px; font-size: 10px; font-weight: bold; padding: 0 4px; }
QFrame#topBar QToolButton#settings_refresh { padding: 6px; }
QFrame#topBar QToolButton#settings_bell { padding: 0; }
QLabel[role="shiftStatus"] { background: $background; color: $textMedium; border-radius: 8px; padding: 12px; }
QLabel[role="shiftStatus"][tone="success"] { background: $successLight; color: $text; }
QFrame#handover_summary { background: $successLight; border-radius: 8px; }
QWidget#data_busy { background: $black/110; }
QLabel#data_busy_text { color: $surface; font-size: 16px; }
QPushButton[role="actionCard"] { background: $surface; border: 1px solid $border; border-radius: 12px; text-align: left; }
QPushButton[role="exportChoice"] { text-align: left; padding: 0 14px; font-size: 15px; border: 1px solid $border; border-radius: 8px; background: $surface; }
QLabel[role="cardTitle"] { font-size: 16px; font-weight: bold; color: $grey900; background: transparent; }
QLabel[role="cardHint"] { font-size: 12px; color: $textSoft; background: transparent; }
QToolButton[role="choiceChip"] { border: 1px solid $border; border-radius: 14px; padding: 5px 12px; background: $surface; }
QToolButton[role="choiceChip"]:checked { background: $chip; border-color: $primary; color: $primary; font-weight: bold; }
QLabel[role="deviceMark"] { font-size: 16px; color: $primary; }
QLabel[role="infoLine"] { font-size: 12px; color: $grey750; }
QLabel[role="code"] { font-family: monospace; }
QLabel[role="codeHint"] { font-family: monospace; color: $textHint; font-size: 12px; }
QFrame[role="ruleStrong"] { background: $border; }
QFrame#net_public_box { background: $successLight; border: 1px solid $successSoft; border-radius: 8px; }
QFrame#net_tunnel_notes { background: $amber50; border-radius: 8px; }
QLabel[role="stateBadge"] { color: $surface; background: $warningBright; border-radius: 8px; padding: 2px 8px; }
QLabel[role="stateBadge"][tone="success"] { color: $surface; background: $success; }
QLabel[role="stateBadge"][tone="warning"] { color: $surface; background: $warningBright; }
QFrame[role="tintBox"] { background: $background; border-radius: 8px; }
QFrame[role="tintBox"][tone="info"] { background: $infoLight; }
QFrame[role="tintBox"][tone="warning"] { background: $warningLight; }
QFrame[role="tintBox"][tone="success"] { background: $successLight; }
QLabel[role="boxText"] { font-size: 12px; }
QLabel[role="boxText"][tone="info"], QLabel[role="boxTitle"][tone="info"] { color: $infoDark; }
QLabel[role="boxText"][tone="warning"] { color: $warningDeep; }
QLabel[role="boxTitle"] { font-weight: bold; }
QLabel[role="tiny"] { color: $textSoft; font-size: 11px; }
QLabel[role="qrBadge"] { color: $successDeep; background: $successLight; border-radius: 6px; padding: 1px 6px; font-size: 11px; }
QFrame[role="tile"] { border: 1px solid $divider; border-radius: 8px; }
QFrame#apk_head { background: $primary; border-radius: 12px; }
QFrame#apk_head QLabel { color: $surface; }
QFrame#apk_card { background: $surface; border-radius: 12px; }
QFrame#apk_guide { background: $amber50; border-radius: 12px; }
QFrame#apk_server { background: $infoLight; border-radius: 12px; }
QLabel[role="stepNumber"] { background: $primary; color: $surface; border-radius: 11px; font-size: 12px; }
QLabel[role="stepNumber"][tone="warning"] { background: $warningBright; color: $surface; }
QFrame#ip_change_ok_box { background: $successLight; border-radius: 8px; }
QFrame#ip_change_box { background: $warningLight; border-radius: 8px; }
QFrame#server_mode_intro { background: $infoLight; border-radius: 10px; }
QPushButton[role="modeCard"] { text-align: left; padding: 10px; color: $text; background: $surface; border: 1px solid $border; border-radius: 10px; }
QPushButton[role="modeCard"]:hover { background: $surface; }
QPushButton[role="modeCard"]:checked { background: $chip; border: 2px solid $primary; }
QLabel[role="appTile"] { background: $primary; color: $surface; border-radius: 16px; font-size: 30px; }
QLabel[role="appTitle"] { font-size: 22px; font-weight: bold; }
QLabel[role="fine"] { font-size: 11px; }
QPushButton[role="roleChip"] { background: $divider; color: $textStrong; border: none; border-radius: 14px; padding: 6px 8px; }
QPushButton[role="roleChip"]:hover { background: $divider; }
QPushButton[role="roleChip"]:checked { background: $primary; color: $surface; font-weight: bold; }
QLabel[role="outlinedNote"] { border: 1px solid $textMedium; border-radius: 8px; padding: 8px; }
QLabel[role="outlinedNote"][tone="info"] { color: $info; border-color: $info; }
QLabel[role="outlinedNote"][tone="warning"] { color: $warningDeep; border-color: $warning; }
QLabel[role="outlinedNote"][tone="success"] { color: $success; border-color: $success; }
QToolButton[role="stepper"] { background: $chip; color: $primary; border-radius: 18px; font-size: 18px; }
QToolButton[role="stepper"]:disabled { background: $divider; color: $textDisabled; }
QFrame#wizard_bottom { background: $surface; border-top: 1px solid $border; }
QTextBrowser#wizard_agreement_text { background: $surface; border: 1px solid $border; border-radius: 8px; padding: 8px; }
QWidget[role="segmentBar"] { background: $border; border-radius: 2px; }
QWidget[role="segmentBar"][reached="true"] { background: $primary; }
QLabel[role="segmentLabel"] { color: $textSoft; }
QLabel[role="segmentLabel"][current="true"] { color: $primary; font-weight: bold; }
QLabel[role="previewChip"] { background: $chip; color: $text; border: 1px solid $border; border-radius: 12px; padding: 4px 10px; }
QPushButton[role="callCard"] { background: $surface; border: 1px solid $border; border-radius: 12px; text-align: left; }
QPushButton[role="callCard"]:hover { background: $surface; }
QPushButton[role="callCard"][handled="true"] { background: $surfaceAlt; border-color: $divider; }
QLineEdit[role="largeField"] { border: 1px solid $border; border-radius: 8px; padding: 0 12px; min-height: 42px; font-size: 15px; background: $surface; }
QLineEdit[role="largeField"]:focus { border-color: $primary; }
QPushButton[role="bigAction"] { border: none; border-radius: 8px; font-size: 16px; }
QPushButton[role="bigAction"]:disabled { background: $red300; }
QPushButton[role="filterChip"] { border: 1px solid $border; border-radius: 14px; padding: 4px 14px; background: $surfaceAlt; color: $textStrong; }
QPushButton[role="filterChip"]:hover { background: $surfaceAlt; }
QPushButton[role="filterChip"]:checked { background: $primary; border-color: $primary; color: $surface; }
QPushButton[role="questionChip"] { background: $chip; color: $primary; border: none; border-radius: 14px; padding: 6px 14px; font-size: 13px; }
QPushButton[role="questionChip"]:hover { background: $chip; }
QPushButton[role="questionChip"]:pressed { background: $pinkPale; }
QFrame#assistant_input_bar { background: $surface; border-top: 1px solid $border; }
QPushButton[role="send"] { border: none; border-radius: 8px; padding: 0 18px; font-size: 14px; }
QLabel[role="bubble"] { background: $surface; color: $text; border: 1px solid $grey230; border-radius: 12px; padding: 10px 12px; font-size: 14px; }
QLabel[role="bubble"][fromUser="true"] { background: $primary; color: $surface; border: none; }
QPushButton[role="answerAction"] { background: $surface; color: $primary; border: 1px solid $primary; border-radius: 16px; padding: 6px 12px; font-size: 13px; }
QPushButton[role="answerAction"]:hover { background: $surface; }
QPushButton[role="answerAction"]:pressed { background: $chip; }
QLabel[role="answerHint"] { color: $textSoft; font-size: 12px; }
QPushButton[role="sheetRow"] { background: $surface; border: none; border-radius: 8px; text-align: left; }
QPushButton[role="sheetRow"]:hover { background: $surface; }
QPushButton[role="sheetRow"]:pressed { background: $chip; }
QFrame[role="helpCard"] { background: $surface; border: 1px solid $grey220; border-radius: 12px; }
QLabel[role="answer"] { background: $background; border-radius: 8px; padding: 10px; color: $textStrong; font-size: 14px; }
QFrame#help_banner { background: $primary; border-radius: 14px; }
QFrame#help_banner QLabel { color: $surface; background: transparent; }
QLabel[role="fineText"] { color: $grey700; font-size: 13px; border: none; }
QLabel[role="smallMuted"] { color: $textSoft; font-size: 13px; }
QWidget[role="whiteCard"] { background: $surface; border-radius: 12px; }
QFrame[role="indentedLine"] { color: $divider; margin-left: 56px; }
QLabel[role="rowTitle"] { font-size: 15px; color: $grey900; background: transparent; }
QLabel[role="rowHint"] { font-size: 12px; color: $textSoft; background: transparent; }
QLabel[role="chevron"] { font-size: 22px; color: $textDisabled; background: transparent; }
QLabel[role="stepTitle"] { font-weight: bold; font-size: 14px; }
QLabel[role="step"] { color: $textStrong; font-size: 13px; }
QPushButton[menuEntry] { background: transparent; color: $text; border: none; border-radius: 0; padding: 8px 24px 8px 14px; text-align: left; }
QPushButton[menuEntry]:hover, QPushButton[menuEntry]:pressed { background: $chip; }
QPushButton[menuEntry="danger"] { color: $error; }
)") + hueSheet()
        + orderingSheet() + screensSheet());
}

// Sets the look for the whole application, in an order that counts: style, palette, font, then the
// sheet that lies over them. The settings belong to the application, so they reach widgets that
// exist already as well as later ones.
void apply(QApplication& app)
{
    // create() gives null when the Fusion style is not available, and the current style then
    // stays. Fusion draws its controls from the palette on each platform alike, which suits the
    // colours set below. setStyle() takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    // Starts from the current palette, read after the style is set, so that roles not named here
    // keep values that belong to that style. setColor() without a group sets active, inactive and
    // disabled together; the different looks of disabled buttons come from the :disabled rules of
    // the sheet. The palette serves whatever no rule of the sheet covers.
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
    // The installed families are asked for first because QFont accepts any name and would replace
    // a missing face by another one without saying so.
    const QStringList families = QFontDatabase::families();
    for (const QString& candidate :
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei") }) {
        // The first candidate that is installed wins: with both present it is Noto Sans CJK SC.
        // With neither, the loop ends without a change and the application's own family stays,
        // still with the size set below.
        if (families.contains(candidate)) {
            font.setFamilies({ candidate });
            break;
        }
    }
    // Given in points, so it follows the screen's resolution. Rules of the sheet with a font-size
    // in px replace it for the widgets they match.
    font.setPointSize(10);
    app.setFont(font);
    // Qt lays the sheet over the application's current style, so it goes in once style, palette
    // and font are settled.
    app.setStyleSheet(styleSheet());
    DialogFrame::install(app);
}

// Asks the C library and gettext in this process for simplified Chinese, whatever the machine is
// set to. On Unix, QApplication takes the locale from the environment as it is built, so this has
// to run before that to count for it. Programs started later by this process inherit both
// variables.
void prepareSystemLocale()
{
    // LC_ALL overrides LANG and the single LC_ variables, so inherited ones need no clearing.
    // LANGUAGE is gettext's own list of preferred languages and ranks above LC_ALL for messages,
    // hence the second line: an inherited value could otherwise still choose another language.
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
    // No catalogue file is loaded into this object, so the base class would report it as empty.
    // Answering false makes installTranslator() count it as a translator that has texts.
    bool isEmpty() const override { return false; }
    // Qt asks its translators one after another, the latest installed first, and takes the first
    // answer that is not null. A null string therefore means that the text is not known here and
    // passes the question on to the next translator, such as the qtbase catalogue. "Folder" in the
    // context QFileSystemModel gives 文件夹; the same word in another context gives null.
    QString translate(
        const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // Words as common as "File" or "Unknown" may stand in other contexts with another meaning,
        // so only these two are answered. qstrcmp() gives 0 for equal texts: two results other
        // than 0 mean that the context is neither of them.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        // Keyed by the exact English source text, case included. The %1 has to stay in the
        // translated text too, because the caller fills it in after translating.
        static const QHash<QByteArray, QString> texts {
            { QByteArrayLiteral("Folder"), QStringLiteral("文件夹") },
            { QByteArrayLiteral("File"), QStringLiteral("文件") },
            { QByteArrayLiteral("Drive"), QStringLiteral("驱动器") },
            { QByteArrayLiteral("%1 File"), QStringLiteral("%1 文件") },
            { QByteArrayLiteral("Unknown"), QStringLiteral("未知") },
            { QByteArrayLiteral("Shortcut"), QStringLiteral("快捷方式") },
            { QByteArrayLiteral("Alias"), QStringLiteral("别名") },
        };
        // A source text that is not in the table gives a null QString, so Qt goes on searching
        // just as for a foreign context.
        return texts.value(QByteArray(source));
    }
};
} // namespace

// Switches Qt to simplified Chinese: formats of numbers and dates through the locale, Qt's own
// texts through translators. It may be called again: the locale is then also set on windows that
// have appeared since, but the translators are installed only once. Answers whether the qtbase
// catalogue was loaded; the CatalogueGaps table is installed in either case and does not change
// the answer.
bool installLocale(QApplication& app)
{
    // Both are kept between calls. A non-null pointer means that the translators have been dealt
    // with, even when the catalogue did not load, so a failed load is not tried again and loaded
    // repeats the first answer. Neither is reset, which counts on one QApplication for the life of
    // the process.
    static QTranslator* qtbase = nullptr;
    static bool loaded = false;
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // The machine may run with the C locale: the default locale alone is not enough for the
    // widgets that already exist, so the application's own locale follows too.
    QLocale::setDefault(chinese);
    // Setting the locale on a window reaches its children too, except those that were given a
    // locale of their own. Widgets made later start from the default set above.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->setLocale(chinese);
    if (qtbase)
        return loaded;
    // The application is the parent because installTranslator() keeps only a pointer and takes no
    // ownership: the object has to live as long as texts are looked up.
    qtbase = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Looks in Qt's own translations folder for a file named qtbase_ plus the locale's name,
    // trying shorter forms after longer ones; qtbase_zh_CN.qm is such a name. Without a matching
    // file the result is false, and Qt's texts stay untranslated apart from those in
    // CatalogueGaps.
    loaded = qtbase->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), dir);
    if (loaded)
        app.installTranslator(qtbase);
    // Installed after qtbase and therefore asked before it. For the texts in its table it has the
    // first word, even where a loaded catalogue has a translation of its own.
    app.installTranslator(new CatalogueGaps(&app));
    return loaded;
}

// Turns a frame into a raised card: QFrame[card="true"] gives it the $surface ground and 14px
// corners, and the effect adds a soft shadow. That rule names QFrame, so a widget of another type
// gets the shadow but not this ground. Nothing is repolished here: call it before the widget is
// first shown, because the property is matched when the widget is polished.
void makeCard(QWidget* card)
{
    // A bool property is compared as text in a selector, so true matches [card="true"].
    card->setProperty("card", true);
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The effect draws the card and its children into an image and puts the shadow under it, so a
    // change in one child redraws the card as a whole. A widget holds one graphics effect:
    // setGraphicsEffect() takes ownership and deletes the earlier one. A second call thus does not
    // double the shadow, and another effect set on the card later would remove it.
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    // Moved 2 pixels down and not sideways, so the shadow shows more below the card than above it.
    shadow->setOffset(0, 2);
    shadow->setColor(kShadow);
    card->setGraphicsEffect(shadow);
}

// The flat form of a card, with a 1px $divider border in place of the shadow. Without a graphics
// effect it paints directly, with no image in between, which counts when many cards are shown
// together. Like makeCard() it does not repolish, so it belongs before the first show.
void makeListCard(QWidget* card)
{
    // Both properties are needed: the ground and the corners come from the card rule, and the
    // border rule asks for card and listCard together.
    card->setProperty("card", true);
    card->setProperty("listCard", true);
    card->setAttribute(Qt::WA_StyledBackground, true);
}

} // namespace Theme
