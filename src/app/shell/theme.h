#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QApplication;
class QWidget;

// The station's look: one application style sheet and palette built from the colours below,
// plus the Chinese locale with Qt's own translations so standard dialogs, dates and editing
// menus read in Chinese. Screens pick a kind (button kinds, label tones); they never name a
// colour. Painted icons and charts take their colours from here too.
namespace Theme
{
inline const QColor kPrimary { 0xC4, 0x1E, 0x3A }; // red: primary and selected things
inline const QColor kPrimaryHover { 0xA9, 0x18, 0x2F };
inline const QColor kPrimaryPressed { 0x8E, 0x14, 0x28 };
inline const QColor kPrimaryDisabled { 0xE8, 0xA3, 0xAF };
inline const QColor kBackground { 0xF5, 0xF5, 0xF5 };
inline const QColor kSurface { 0xFF, 0xFF, 0xFF }; // cards, dialogs, fields
inline const QColor kSurfaceAlt { 0xFA, 0xFA, 0xFA };
inline const QColor kBar { 0x1A, 0x1A, 0x2E }; // top bars, bottom navigation
inline const QColor kBarRaised { 0x2A, 0x2A, 0x40 };
inline const QColor kBarText { 0xB0, 0xB0, 0xC0 };
inline const QColor kChip { 0xFD, 0xE8, 0xEC };
inline const QColor kBorder { 0xE0, 0xE0, 0xE0 };
inline const QColor kDivider { 0xEE, 0xEE, 0xEE };
inline const QColor kText { 0x1A, 0x1A, 0x1A };
inline const QColor kTextStrong { 0x42, 0x42, 0x42 };
inline const QColor kTextMedium { 0x66, 0x66, 0x66 };
inline const QColor kTextSoft { 0x6B, 0x6B, 0x6B }; // the lightest grey for text (4.5:1 on the page grey)
// Placeholders, marks and lines, never text that informs: 3:1 on white.
inline const QColor kTextLight { 0x8A, 0x8A, 0x8A };
inline const QColor kTextDisabled { 0xBD, 0xBD, 0xBD };
inline const QColor kSuccess { 0x2E, 0x7D, 0x32 };
inline const QColor kSuccessBright { 0x4C, 0xAF, 0x50 };
inline const QColor kSuccessLight { 0xE8, 0xF5, 0xE9 };
inline const QColor kError { 0xD3, 0x2F, 0x2F };
inline const QColor kErrorBright { 0xE5, 0x39, 0x35 };
inline const QColor kErrorLight { 0xFF, 0xEB, 0xEE };
inline const QColor kWarning { 0xEF, 0x6C, 0x00 };
inline const QColor kWarningBright { 0xF5, 0x7C, 0x00 };
inline const QColor kWarningLight { 0xFF, 0xF3, 0xE0 };
// The warning orange deep enough to carry white text, and to be read as text on white and on
// its own tint (4.5:1).
inline const QColor kWarningDeep { 0xA8, 0x4A, 0x00 };
// Text on a chip tinted with its own colour (status chips, badges), over white or the page grey.
inline const QColor kSuccessDeep { 0x1B, 0x5E, 0x20 };
inline const QColor kErrorDeep { 0xB7, 0x1C, 0x1C };
inline const QColor kInfoDeep { 0x0D, 0x47, 0xA1 };
inline const QColor kGold { 0xFF, 0xB3, 0x00 };
inline const QColor kInfo { 0x19, 0x76, 0xD2 };
inline const QColor kInfoDark { 0x15, 0x65, 0xC0 };
inline const QColor kInfoLight { 0xE3, 0xF2, 0xFD };
inline const QColor kAccentPurple { 0x8E, 0x24, 0xAA };
inline const QColor kAccentViolet { 0x7C, 0x4D, 0xFF };
inline const QColor kAccentIndigo { 0x39, 0x49, 0xAB };
inline const QColor kAccentTeal { 0x00, 0x89, 0x7B };
inline const QColor kAccentBrown { 0x5D, 0x40, 0x37 };
inline const QColor kWeChat { 0x07, 0xC1, 0x60 }; // the payment providers' own colours
inline const QColor kAlipay { 0x16, 0x77, 0xFF };
// The providers' colours deep enough to be read as text on white.
inline const QColor kWeChatDeep { 0x05, 0x7A, 0x3C };
inline const QColor kAlipayDeep { 0x0E, 0x5F, 0xD8 };
inline const QColor kTextHint { 0x88, 0x88, 0x88 };
inline const QColor kSuccessSoft { 0xA5, 0xD6, 0xA7 };
inline const QColor kErrorVivid { 0xFF, 0x52, 0x52 }; // figures on the dark panels
inline const QColor kErrorSoft { 0xFF, 0x8A, 0x80 };
inline const QColor kInfoSoft { 0x90, 0xCA, 0xF9 };
inline const QColor kAccentPink { 0xE9, 0x1E, 0x63 };
inline const QColor kBarDeep { 0x16, 0x16, 0x2A };
inline const QColor kBarMuted { 0x8A, 0x8A, 0x9A };
inline const QColor kBarLine { 0x4A, 0x4A, 0x68 };
inline const QColor kBlack { 0x00, 0x00, 0x00 };
// The exact tones the screens' own layouts give (status tints, chart series, panels, icons).
inline const QColor kAmber50 { 0xFF, 0xF8, 0xE1 };
inline const QColor kBarMutedLight { 0x8A, 0x8A, 0xA0 };
inline const QColor kBarPanel { 0x1E, 0x1E, 0x30 };
inline const QColor kBarPanelDark { 0x26, 0x26, 0x3C };
inline const QColor kBarPanelEdge { 0x3A, 0x3A, 0x55 };
inline const QColor kBarPanelLine { 0x30, 0x30, 0x4A };
inline const QColor kBarSlate { 0x5A, 0x5A, 0x75 };
inline const QColor kBarTextDim { 0x9E, 0x9E, 0xB0 };
inline const QColor kBarWine { 0x3D, 0x23, 0x33 };
inline const QColor kBlue400 { 0x42, 0xA5, 0xF5 };
inline const QColor kBlue500 { 0x21, 0x96, 0xF3 };
inline const QColor kBlue600 { 0x1E, 0x88, 0xE5 };
inline const QColor kBlueGrey600 { 0x54, 0x6E, 0x7A };
inline const QColor kBlueGrey900 { 0x26, 0x32, 0x38 };
inline const QColor kBorderCool { 0xE0, 0xE0, 0xE8 };
inline const QColor kBrown500 { 0x79, 0x55, 0x48 };
inline const QColor kBrown600 { 0x6D, 0x4C, 0x41 };
inline const QColor kDarkRed { 0x8B, 0x00, 0x00 };
inline const QColor kGreen400 { 0x66, 0xBB, 0x6A };
inline const QColor kGreen600 { 0x43, 0xA0, 0x47 };
inline const QColor kGrey120 { 0xF0, 0xF0, 0xF0 };
inline const QColor kGrey150 { 0xEF, 0xEF, 0xEF };
inline const QColor kGrey220 { 0xE8, 0xE8, 0xE8 };
inline const QColor kGrey230 { 0xE6, 0xE6, 0xE6 };
inline const QColor kGrey250 { 0xE4, 0xE4, 0xE4 };
inline const QColor kGrey310 { 0xD0, 0xD0, 0xD0 };
inline const QColor kGrey320 { 0xCC, 0xCC, 0xCC };
inline const QColor kGrey350 { 0xC8, 0xC8, 0xC8 };
inline const QColor kGrey450 { 0xB0, 0xB0, 0xB0 };
inline const QColor kGrey550 { 0x99, 0x99, 0x99 };
inline const QColor kGrey60 { 0xF7, 0xF7, 0xF7 };
inline const QColor kGrey700 { 0x61, 0x61, 0x61 };
inline const QColor kGrey750 { 0x55, 0x55, 0x55 };
inline const QColor kGrey850 { 0x33, 0x33, 0x33 };
inline const QColor kGrey900 { 0x21, 0x21, 0x21 };
inline const QColor kGreyCool { 0xBD, 0xBD, 0xC8 };
inline const QColor kGreyPaper { 0xF4, 0xF5, 0xF7 };
inline const QColor kOrange400 { 0xFF, 0xA7, 0x26 };
inline const QColor kOrange500 { 0xFF, 0x98, 0x00 };
inline const QColor kOrange600 { 0xFB, 0x8C, 0x00 };
inline const QColor kOrange900 { 0xE6, 0x51, 0x00 };
inline const QColor kPink600 { 0xD8, 0x1B, 0x60 };
inline const QColor kPinkPale { 0xF8, 0xC9, 0xD2 };
inline const QColor kPurple500 { 0x9C, 0x27, 0xB0 };
inline const QColor kRed300 { 0xE5, 0x73, 0x73 };
inline const QColor kRed400 { 0xEF, 0x53, 0x50 };
inline const QColor kRed500 { 0xF4, 0x43, 0x36 };
inline const QColor kRedPale { 0xFD, 0xEC, 0xEA };
inline const QColor kRedRose { 0xE8, 0x38, 0x4F };
inline const QColor kRosePale { 0xFF, 0xF9, 0xF9 };
inline const QColor kTeal500 { 0x00, 0x96, 0x88 };
inline const QColor kWine { 0x7A, 0x10, 0x26 };
inline const QColor kBackdrop { 0x00, 0x00, 0x00, 0x73 }; // behind a modal dialog
inline const QColor kShadow { 0x00, 0x00, 0x00, 0x14 };

constexpr int kRadius = 12; // buttons
constexpr int kCardRadius = 14;
constexpr int kFieldRadius = 8;

// What a button is for: the main action (filled), a second action (outlined), a destructive
// action (filled, the error colour), a plain one (cancel, close: white with a border) and a
// warning (filled orange: an action that overwrites, such as a restore).
enum class Kind { Primary, Secondary, Danger, Plain, Warning };
// What a label says: plain text, secondary grey, or a tone of a result.
enum class Tone { Normal, Secondary, Success, Error, Warning, Info, Accent };

// The kind, and for a filled or outlined button the tone it is drawn in when a screen's
// layout gives it one (the green 开台, the blue 测试); Accent is the primary red.
void setKind(QAbstractButton* button, Kind kind, Tone tone = Tone::Accent);
// For helpers that are handed one of this theme's colours: filled (or outlined) in that colour's
// kind and tone; the primary red is Primary, the error red Danger, greys Plain.
void setKindFor(QAbstractButton* button, const QColor& themeColor, bool outlined = false);
QString kindName(Kind kind);
QString toneName(Tone tone);
void setTone(QWidget* label, Tone tone);
// What a label or frame is in its screen, for the style sheet's role rules (property "role"):
// among others "title" (a dialog's or card's title), "heading", "section", "itemTitle",
// "strong", "muted", "hint", "faint", "note", "money", "badge" (with a tone), "line" and
// "lineSoft" (rules), "grip" (a sheet's handle), "page" (a screen's grey background), "panel"
// (a white block), "card" (a white rounded card), "settingsCard" (outlined); "" for none.
void setRole(QWidget* widget, const char* role);
QColor toneColor(Tone tone);
// One of the theme's colours handed to a widget by its screen (a member level's, a payment
// provider's, an action's own): property "hue", the colour's name in the style sheet ("gold",
// "weChat"). A label or button with a hue takes it as its text colour; a label with
// "hueGround" "light" or "medium" lies on a faint tint of it. Hue rules exist for the colours
// of huePalette(); another colour leaves the widget in its plain colours.
void setHue(QWidget* widget, const QColor& color, const char* ground = nullptr);
QString hueName(const QColor& color);
const QStringList& huePalette();

// A colour as the style sheet writes it (#rrggbb, or rgba() when translucent).
QString css(const QColor& color);
// The colour with an alpha (0-255), for tinted backgrounds.
QColor tint(const QColor& color, int alpha);
// A style sheet fragment with $name placeholders (the colour names of this theme without the
// k, first letter lower: $primary, $textMedium...; $primary/40 with an alpha of 40) replaced by
// the theme's colours.
QString sheet(QString fragment);

QString styleSheet();

// Palette, font and style sheet on the whole application, and the dialog frame (backdrop,
// white frame, kept inside the window). Safe to call again.
void apply(QApplication& app);

// Before the QApplication exists: the process's locale is Chinese, so that what Qt takes from
// the system locale (the file picker's dates, week days) reads in Chinese whatever locale the
// machine runs with.
void prepareSystemLocale();

// zh_CN as the default locale (so Qt's own dialogs, dates and numbers follow it) and Qt's
// zh_CN translations installed once. Answers whether the translations were found (the
// set-up script installs qt6-translations-l10n).
bool installLocale(QApplication& app);

// Cards are white with radius 14 (style sheet) and a faint shadow.
void makeCard(QWidget* card);
// A card of a long list that is laid out again on every change (the checkout desk): a thin
// edge in place of the blurred shadow, which is drawn again for each card on every repaint.
void makeListCard(QWidget* card);
} // namespace Theme
