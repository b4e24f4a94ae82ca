/*
 * Supplies the rules for individual screens as plain Qt style sheet text, which screensSheet()
 * builds by joining six constant fragments. No state is kept, and the functions can be called in
 * any order. The text reaches widgets only by matching: an object name after #, or a dynamic
 * property such as role, tone, state, kc or hue. A misspelt name or value raises no error, the
 * rule just never applies. Qt does not re-evaluate property selectors when a property changes on a
 * widget already styled, so a state switched at run time needs the widget's style applied again.
 */
#include "app/shell/theme_p.h"

namespace Theme
{

namespace
{
// The order list and an order's detail with its dialogs.
QString ordersSheet()
{
    // Base rules come first and variants add a second property, which ranks them higher: a
    // statusChip with tone "success" replaces only the three colours and keeps the 1px solid
    // border, padding and font. Without a known tone the chip stays orange. In payMethod the
    // [method=...] rules and :disabled rank equally, so the later one wins; moving :disabled up
    // would leave a disabled cash row green. Within a rule, "border: none" must precede
    // border-bottom or border-top, since it clears all four sides. Alphas run to 255, so
    // $success/38 is about 15% and $success/76 about 30%.
    return QStringLiteral(R"(
QLabel[role="missing"] { color: $textMedium; font-size: 16px; }
QLabel[role="stepDot"] { background: $border; color: $surface; border-radius: 12px; font-size: 13px; }
QLabel[role="stepDot"][state="done"] { background: $success; }
QLabel[role="stepDot"][state="current"] { background: $primary; font-size: 8px; }
QLabel[role="stepName"] { color: $textMedium; font-size: 10pt; }
QLabel[role="stepName"][state="current"] { color: $primary; font-weight: bold; }
QFrame[role="stepLine"] { background: $border; border: none; }
QFrame[role="stepLine"][reached="true"] { background: $success; }
QLabel#detail_cancelled { color: $error; background: $error/25; border: 1px solid $error/76; border-radius: 8px; padding: 10px; font-weight: bold; }
QLabel[role="statusChip"] { border-radius: 12px; padding: 3px 10px; font-size: 13px; font-weight: 600; color: $warningDeep; background: $warningBright/38; border: 1px solid $warningBright/76; }
QLabel[role="statusChip"][tone="success"] { color: $successDeep; background: $success/38; border-color: $success/76; }
QLabel[role="statusChip"][tone="error"] { color: $errorDeep; background: $error/38; border-color: $error/76; }
QLabel[role="statusChip"][tone="info"] { color: $infoDeep; background: $info/38; border-color: $info/76; }
QFrame[role="itemRow"] { background: transparent; border: none; border-top: 1px solid $grey120; }
QLabel[role="itemName"] { color: $text; font-size: 15px; }
QLabel[role="itemName"][refunded="true"] { color: $textSoft; text-decoration: line-through; }
QLabel[role="itemMark"] { color: $surface; background: $error; border-radius: 4px; padding: 0 4px; }
QLabel[role="itemMark"][tone="secondary"] { color: $surface; background: $textLight; }
QLabel[role="itemNote"] { color: $textMedium; font-size: 12px; }
QLabel[role="itemNote"][tone="error"] { color: $error; }
QLabel[role="itemSubtotal"] { color: $primary; font-weight: bold; }
QLabel[role="itemSubtotal"][refunded="true"] { color: $textSoft; font-weight: normal; text-decoration: line-through; }
QToolButton[role="kebab"] { background: transparent; color: $text; border: none; font-size: 18px; padding: 2px 6px; }
QToolButton[role="kebab"]::menu-indicator { image: none; }
QPushButton[role="payMethod"] { text-align: left; padding: 10px 12px; border: none; border-bottom: 1px solid $grey120; border-radius: 0; background: $surface; color: $info; font-size: 15px; }
QPushButton[role="payMethod"]:hover { background: $surfaceAlt; }
QPushButton[role="payMethod"][method="cash"] { color: $success; }
QPushButton[role="payMethod"][method="wechat"] { color: $weChatDeep; }
QPushButton[role="payMethod"][method="alipay"] { color: $alipayDeep; }
QPushButton[role="payMethod"]:disabled { color: $textDisabled; }
QToolButton[role="statusFilter"] { color: $textMedium; background: $grey120; border: none; border-radius: 14px; padding: 4px 12px; }
QToolButton[role="statusFilter"]:checked { font-weight: bold; color: $surface; background: $warningDeep; }
QToolButton[role="statusFilter"][tone="accent"]:checked { background: $primary; }
QToolButton[role="statusFilter"][tone="success"]:checked { background: $success; }
QToolButton[role="statusFilter"][tone="error"]:checked { background: $error; }
QToolButton[role="statusFilter"][tone="info"]:checked { background: $info; }
QWidget#order_date_hint { background: $info/20; }
QLabel#order_date_text { color: $infoDeep; background: transparent; }
QPushButton#order_date_clear { color: $primary; border: none; background: transparent; }
QLabel[role="emptyGlyph"] { font-size: 64px; color: $textDisabled; }
QLabel[role="emptyText"] { color: $textSoft; font-size: 16px; }
QLabel[role="orderNo"] { color: $textSoft; font-size: 13px; }
QLabel[role="orderBadge"] { border-radius: 8px; padding: 2px 8px; font-size: 12px; color: $warningDeep; background: $warningBright/25; }
QLabel[role="orderBadge"][tone="success"] { color: $successDeep; background: $success/25; }
QLabel[role="orderBadge"][tone="error"] { color: $errorDeep; background: $error/25; }
QLabel[role="orderBadge"][tone="info"] { color: $infoDeep; background: $info/25; }
QLabel[role="orderType"] { color: $infoDeep; background: $info/26; border-radius: 6px; padding: 1px 6px; font-size: 11px; }
QLabel[role="orderAmount"] { color: $primary; font-weight: bold; font-size: 18pt; }
QLabel[role="orderTime"] { color: $textSoft; font-size: 12px; }
QLabel[role="orderPayment"] { color: $textMedium; font-size: 12px; }
QLabel[role="orderPayment"][tone="success"] { color: $success; }
)");
}

// The table board, its sheets and dialogs, and the QR code pages.
QString tablesSheet()
{
    // Several rules tie in rank and rely on their order. An areaChip that is both checked and
    // hovered matches two equal rules; :checked comes later, so the selected chip keeps its $chip
    // ground and $primary edge. The codeCard needs :pressed after :hover for the same reason, as a
    // pressed card is normally hovered too, and its child labels are transparent so that the
    // pressed colour shows through them. The table_stat_free, table_stat_dining and
    // table_stat_merged colours win over role "tableStat" by object name, wherever they stand. A
    // radius of 28px makes table_add a circle only at 56px square.
    return QStringLiteral(R"(
QFrame#topBar QToolButton[role="barText"] { font-size: 14px; padding: 4px 8px; }
QLabel#table_load_error { color: $error; background: $errorLight; padding: 8px 12px; }
QLabel#table_empty { color: $textSoft; font-size: 15px; }
QFrame#table_stats { background: $surface; border: none; border-top: 1px solid $divider; }
QLabel[role="tableStat"] { font-weight: bold; font-size: 18px; color: $text; }
QLabel#table_stat_free { color: $success; }
QLabel#table_stat_dining { color: $warningDeep; }
QLabel#table_stat_merged { color: $textSoft; }
QLabel[role="tableStatLabel"] { color: $textSoft; font-size: 12px; }
QPushButton#table_add { background: $primary; color: $surface; border-color: $primary; border-radius: 28px; font-size: 26px; padding: 0; }
QPushButton#merge_fab { background: $info; color: $surface; border-color: $info; border-radius: 24px; padding: 0 20px; font-size: 15px; }
QPushButton#merge_fab:disabled { background: $infoSoft; border-color: $infoSoft; }
QPushButton[role="areaChip"] { border: 1px solid $border; border-radius: 16px; padding: 6px 14px; background: $surface; color: $grey850; }
QPushButton[role="areaChip"]:hover { background: $surface; border-color: $border; }
QPushButton[role="areaChip"]:checked { background: $chip; border-color: $primary; color: $primary; font-weight: 600; }
QPushButton[role="sheetEntry"] { border: none; border-radius: 0; text-align: left; background: $surface; padding: 0; }
QPushButton[role="sheetEntry"]:hover, QPushButton[role="sheetEntry"]:pressed { background: $background; }
QLabel[role="entryMark"] { font-size: 18px; color: $textMedium; background: transparent; }
QLabel[role="entryMark"][tone="success"] { color: $success; }
QLabel[role="entryMark"][tone="info"] { color: $info; }
QLabel[role="entryMark"][tone="warning"] { color: $warningBright; }
QLabel[role="entryMark"][tone="accent"] { color: $primary; }
QLabel[role="entryTitle"] { font-size: 15px; color: $text; background: transparent; }
QLabel[role="entryHint"] { font-size: 12px; color: $textSoft; background: transparent; }
QLabel#guest_count { font-size: 28px; font-weight: bold; border: 1px solid $border; border-radius: 8px; padding: 6px; }
QDialog#qr_dialog QFrame#qr_box { background: $surface; border: 1px solid $border; border-radius: 8px; }
QDialog#qr_dialog QLabel#qr_address { color: $textSoft; font-size: 11px; }
QDialog#qr_dialog QLabel#qr_hint { color: $info; background: transparent; border-radius: 0; padding: 0; font-size: 12px; }
QPushButton[role="optionEntry"] { border: none; border-radius: 0; text-align: left; padding: 8px 16px; font-size: 15px; color: $textMedium; background: $surface; }
QPushButton[role="optionEntry"]:hover, QPushButton[role="optionEntry"]:pressed { background: $background; }
QPushButton[role="optionEntry"][tone="info"] { color: $info; }
QPushButton[role="optionEntry"][tone="error"] { color: $error; }
QPushButton[role="textAction"] { background: transparent; border: none; color: $info; padding: 6px 10px; }
QPushButton[role="textAction"]:hover, QPushButton[role="textAction"]:pressed { background: $background; }
QPushButton[role="textAction"][tone="error"] { color: $error; }
QDialog[tableSheet="true"] { background: $surface; border-top-left-radius: 16px; border-top-right-radius: 16px; }
QLabel[role="roadChip"] { color: $surface; background: $info; border-radius: 6px; padding: 1px 8px; }
QLabel[role="roadChip"][tone="info"] { color: $surface; background: $info; }
QLabel[role="roadChip"][tone="success"] { color: $surface; background: $success; }
QLabel[role="noRoad"] { color: $warningDeep; font-weight: bold; }
QPushButton[role="codeCard"] { background: $surface; border: 1px solid $divider; border-radius: 10px; padding: 0; }
QPushButton[role="codeCard"]:hover { background: $surface; border-color: $divider; }
QPushButton[role="codeCard"]:pressed { background: $chip; border-color: $divider; }
QPushButton[role="codeCard"] QLabel { background: transparent; }
QLabel[role="emptyTitle"] { color: $textSoft; font-size: 16px; }
QLabel[role="soft"] { color: $textSoft; }
QLabel[role="publicUrl"][missing="true"] { color: $warningDeep; }
QFrame#qr_address_box { background: $surface; border-radius: 10px; }
QFrame#qr_large_backdrop { background: $black/222; }
QFrame#qr_large_panel { background: $surface; border-radius: 16px; }
QLabel[role="qrLargeName"] { font-size: 24px; font-weight: bold; }
QFrame#topBar QToolButton#qr_print_all { font-size: 20px; }
)");
}

// The kitchen board.
QString kitchenSheet()
{
    // Here one property, kc, holds part and state together, and the match is exact: "dish-urgent"
    // does not match [kc="dish"]. Each state therefore repeats everything it needs, such as the
    // 14px font, and a change to the plain rule has to be copied to its variants. The header's
    // 11px corners fit inside the plain card's 12px radius less its 1px border. When kitchen_grid
    // has wide "true", the longer selectors outrank the plain ones by the object name, so dishes
    // go from 14px to 18px and times from 13px to 15px. Every selector in those comma lists must
    // name the grid itself.
    return QStringLiteral(R"(
QWidget#kitchen_page { background: $greyPaper; }
QFrame#topBar QLabel#kitchen_clock { color: $surface; font-size: 16px; }
QFrame#topBar QToolButton#kitchen_refresh { font-size: 20px; }
QFrame#kitchen_tabs { background: $surface; border: none; border-bottom: 1px solid $border; }
QFrame#kitchen_tabs QPushButton { border: none; padding: 10px 22px; font-size: 15px; color: $grey750; background: transparent; }
QFrame#kitchen_tabs QPushButton:checked { color: $primary; font-weight: bold; border-bottom: 3px solid $primary; }
QLabel#kitchen_load_error { color: $error; background: $errorLight; padding: 8px 12px; font-size: 15px; }
[kc="card"] { background: $surface; border: 1px solid $grey230; border-radius: 12px; }
[kc="card-urgent"] { background-color: $rosePale; border: 2px solid $error; border-radius: 12px; }
[kc="card-served"] { background-color: $success/12; border: 2px solid $success; border-radius: 12px; }
[kc="header"] { background: $primary/20; border-top-left-radius: 11px; border-top-right-radius: 11px; }
[kc="header-urgent"] { background: $error/20; border-top-left-radius: 11px; border-top-right-radius: 11px; }
[kc="name"] { color: $grey900; }
[kc="name-urgent"] { color: $errorDeep; }
[kc="time-green"], [kc="time-orange"], [kc="time-red"] { border-radius: 10px; padding: 3px 9px; font-size: 13px; font-weight: bold; }
[kc="time-green"] { color: $successDeep; background: $success/25; }
[kc="time-orange"] { color: $warningDeep; background: $warningBright/25; }
[kc="time-red"] { color: $errorDeep; background: $error/25; }
[kc="lines"] { background: transparent; }
[kc="star"] { color: $error; font-size: 14px; }
[kc="bar-blue"] { background: $info; border-radius: 2px; }
[kc="bar-red"] { background: $error; border-radius: 2px; }
[kc="bar-orange"] { background: $warningBright; border-radius: 2px; }
[kc="bar-green"] { background: $success; border-radius: 2px; }
[kc="dish"] { color: $grey900; font-size: 14px; }
[kc="dish-urgent"] { color: $error; font-size: 14px; font-weight: bold; }
[kc="dish-served"] { color: $successDeep; font-size: 14px; text-decoration: line-through; }
[kc="spec"] { color: $infoDeep; background: $info/25; border-radius: 6px; padding: 1px 6px; font-size: 12px; }
[kc="qty"] { color: $primary; background: $primary/25; border-radius: 6px; padding: 1px 7px; font-weight: bold; font-size: 13px; }
QWidget#kitchen_grid[wide="true"] [kc="time-green"], QWidget#kitchen_grid[wide="true"] [kc="time-orange"], QWidget#kitchen_grid[wide="true"] [kc="time-red"], QWidget#kitchen_grid[wide="true"] [kc="qty"] { font-size: 15px; }
QWidget#kitchen_grid[wide="true"] [kc="star"], QWidget#kitchen_grid[wide="true"] [kc="dish"], QWidget#kitchen_grid[wide="true"] [kc="dish-urgent"], QWidget#kitchen_grid[wide="true"] [kc="dish-served"] { font-size: 18px; }
QPushButton[kc="rush"] { color: $error; border: 1.5px solid $error; border-radius: 8px; padding: 7px; background: $surface; font-weight: bold; }
QPushButton[kc="rush"]:disabled { color: $textDisabled; border-color: $border; }
QPushButton[kc="all-done"] { color: $surface; background: $success; border: none; border-radius: 8px; padding: 8px; font-weight: bold; }
QPushButton[kc="all-done"]:disabled { background: $successSoft; }
QLabel#kitchen_empty_title { color: $textStrong; font-size: 20px; font-weight: bold; }
QLabel#kitchen_empty_hint { color: $textSoft; font-size: 14px; }
QFrame#kitchen_pill { background: $blueGrey900; border-radius: 14px; }
QFrame#kitchen_pill_dot { background: $successBright; border-radius: 4px; }
QLabel#kitchen_pill_text { color: $surface; font-size: 13px; }
QLabel#kitchen_unread_text { color: $textSoft; font-size: 16px; }
)");
}

// The home screen, its tiles and its sheets.
QString homeSheet()
{
    // The mode badge takes its state from one property on the frame home_mode, and descendant
    // selectors carry it to the label inside. With mode "lost" the ground becomes $error at alpha
    // 40, about 16%, and the label the full $error; any value other than "client" or "lost", or
    // none at all, leaves both blue. Since the labels' colours also hang on the frame's property,
    // a change of mode at run time has to restyle the labels as well as the frame. The app bar
    // buttons set their radius only under :hover, because their resting ground is transparent and
    // has no visible corners.
    return QStringLiteral(R"(
QWidget#home_page, QWidget#home_content { background: $background; }
QFrame#home_rule { background: $primary; border: none; }
QFrame#home_appbar { background: $bar; }
QFrame#home_appbar QToolButton { background: transparent; border: none; padding: 4px; }
QFrame#home_appbar QToolButton:hover { background: $surface/30; border-radius: 6px; }
QFrame#home_brand { background: $primary; border-radius: 2px; }
QLabel#home_title { color: $surface; font-size: 18px; font-weight: bold; }
QLabel#home_user { color: $surface/210; font-size: 13px; }
QLabel#home_bell_badge { background: $error; color: $surface; font-size: 10px; font-weight: bold; border-radius: 8px; padding: 0 4px; }
QFrame#home_mode { background: $blue400/40; border-radius: 11px; }
QFrame#home_mode[mode="client"] { background: $green600/40; }
QFrame#home_mode[mode="lost"] { background: $error/40; }
QFrame#home_mode QLabel { color: $blue400; font-size: 12px; background: transparent; }
QFrame#home_mode[mode="client"] QLabel { color: $green600; }
QFrame#home_mode[mode="lost"] QLabel { color: $error; }
QLabel[role="tilePill"] { background: $error; color: $surface; font-size: 11px; font-weight: bold; border-radius: 9px; padding: 0 5px; }
QLabel[role="kpiCaption"] { color: $textMedium; font-size: 13px; background: transparent; }
QLabel[role="kpiValue"] { color: $text; font-size: 21px; font-weight: bold; background: transparent; }
QLabel#home_calls_banner_text { color: $surface; font-size: 15px; font-weight: bold; }
QToolButton[role="moreEntry"] { border: none; background: transparent; font-size: 12px; color: $text; }
QToolButton[role="moreEntry"]:pressed { color: $primary; }
)");
}

// The notification centre, the call records and the floating notices.
QString recordsSheet()
{
    // A noticeCard gets a coloured edge only while unread is "true": kind alone has no card rule,
    // so a read order notice keeps the 1px transparent border. An unread one takes 2px solid
    // $info/77, and kind "order" then swaps just the colour, its third property ranking it higher.
    // The icon's ground follows kind whether read or not. Call parts start orange and turn green
    // on handled "true". The same kind can differ between parts: "kitchen" is green on a card but
    // $primary on the floating notice. Likewise noticeIcon and noticeTitle are roles on cards but
    // object names inside the notice.
    return QStringLiteral(R"(
QPushButton[role="typeChip"] { background: $surface; border: 1px solid $border; border-radius: 16px; padding: 6px 14px; color: $text; }
QPushButton[role="typeChip"]:hover { background: $surface; border-color: $border; }
QPushButton[role="typeChip"]:checked { background: $primary; border-color: $primary; color: $surface; }
QFrame#topBar QToolButton#notify_mark_all { font-size: 14px; padding: 4px 8px; }
QFrame#topBar QToolButton#notify_menu { font-size: 20px; padding: 4px 8px; }
QFrame#topBar QToolButton#notify_menu::menu-indicator { image: none; }
QFrame[role="noticeCard"] { background: $surfaceAlt; border: 1px solid transparent; border-radius: 12px; }
QFrame[role="noticeCard"][unread="true"] { background: $surface; border: 2px solid $info/77; }
QFrame[role="noticeCard"][unread="true"][kind="order"] { border-color: $primary/77; }
QFrame[role="noticeCard"][unread="true"][kind="call"] { border-color: $warningBright/77; }
QFrame[role="noticeCard"][unread="true"][kind="kitchen"] { border-color: $success/77; }
QLabel[role="noticeIcon"] { background: $info/28; border-radius: 10px; }
QLabel[role="noticeIcon"][kind="order"] { background: $primary/28; }
QLabel[role="noticeIcon"][kind="call"] { background: $warningBright/28; }
QLabel[role="noticeIcon"][kind="kitchen"] { background: $success/28; }
QLabel[role="noticeTitle"] { font-size: 15px; color: $text; background: transparent; }
QLabel[role="noticeTitle"][emphasis="true"] { font-weight: bold; }
QLabel[role="noticeDot"] { background: $primary; border-radius: 4px; }
QLabel[role="noticeMessage"] { color: $textMedium; font-size: 13px; background: transparent; }
QLabel[role="noticeTime"] { color: $textSoft; font-size: 12px; background: transparent; }
QLabel[role="callIcon"] { background: $warningBright/38; border-radius: 22px; }
QLabel[role="callIcon"][handled="true"] { background: $success/38; }
QLabel[role="callTag"] { font-size: 12px; color: $warningDeep; background: $warningBright/30; border-radius: 4px; padding: 1px 6px; }
QLabel[role="callTag"][handled="true"] { color: $successDeep; background: $success/30; }
QLabel[role="callStatus"] { font-size: 12px; color: $surface; background: $warningBright; border-radius: 10px; padding: 3px 10px; }
QLabel[role="callStatus"][handled="true"] { background: $success; }
QFrame#notice { background: $info; border-radius: 10px; }
QFrame#notice[kind="success"] { background: $success; }
QFrame#notice[kind="error"] { background: $error; }
QFrame#notice[kind="warning"] { background: $warningDeep; }
QFrame#notice[kind="kitchen"] { background: $primary; }
QFrame#notice QLabel { color: $surface; background: transparent; }
QFrame#notice QLabel#noticeIcon { font-size: 18px; }
QFrame#notice QLabel#noticeTitle { font-weight: bold; }
)");
}
// Shapes of the parts that screens draw in a colour they hand over (property hue).
QString huedSheet()
{
    // The punch button's :disabled and [punchIn="false"] rules rank equally, so a disabled button
    // with punchIn "false" would take the later one and look enabled; the fourth rule, with both
    // conditions, outranks them and settles it. Gradient points are fractions of the widget, so
    // 0,0 to 1,1 runs from top left to bottom right. On the "primary" stat_card the far corner is
    // $primary at alpha 178, about 70%, and lets the ground behind show through. A stat_card with
    // another hue gets only its radius here. The avatar radii of 26px and 24px give circles at
    // 52px and 48px square.
    return QStringLiteral(R"(
QPushButton[role="punch"] { color: $surface; background: $success; border: none; border-radius: 12px; font-size: 20px; font-weight: bold; }
QPushButton[role="punch"]:disabled { background: $successPale; }
QPushButton[role="punch"][punchIn="false"] { background: $warningDeep; }
QPushButton[role="punch"][punchIn="false"]:disabled { background: $warningDeepPale; }
QLabel[role="punchBadge"] { border-radius: 20px; font-size: 20px; }
QLabel[role="rowIcon"] { font-size: 20px; background: transparent; }
QLabel[role="actionIcon"] { border-radius: 10px; font-size: 22px; }
QLabel[role="cashFigure"] { font-weight: 700; font-size: 15px; }
QLabel[role="kitchenChip"] { border-width: 1px; border-style: solid; border-radius: 9px; padding: 1px 8px; font-size: 12px; }
QLabel[role="providerGlyph"] { font-size: 20px; }
QFrame#qr_frame_wechat { background: $surface; border: 2px solid $weChat; border-radius: 10px; }
QFrame#qr_frame_alipay { background: $surface; border: 2px solid $alipay; border-radius: 10px; }
QLabel[role="iconSquare"] { border-radius: 10px; }
QLabel[role="kpiIcon"] { border-radius: 12px; }
QFrame#stat_card { border-radius: 12px; }
QFrame#stat_card[hue="primary"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 $primary, stop:1 $primary/178); }
QFrame#stat_card[hue="info"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 $infoDark, stop:1 $info); }
QLabel[role="legendDot"] { font-size: 8px; }
QFrame#info_box { background: $background; border-radius: 10px; }
QFrame#info_box[tone="info"] { background: $infoLight; }
QFrame#info_box[tone="warning"] { background: $warningLight; }
QLabel[role="levelAvatar"] { border-radius: 26px; font-weight: bold; font-size: 20px; }
QLabel[role="roleAvatar"] { border-radius: 24px; font-size: 20px; }
QLabel[role="roleAvatar"][hueGround="off"] { background: $border; color: $textMedium; }
QLabel[role="hueTag"] { border-radius: 4px; padding: 1px 6px; }
)");
}
} // namespace

// The result still holds $ placeholders and is not valid style sheet text until they are replaced,
// so it must pass through the substitution before Qt parses it. Once it is part of the
// application's sheet, no selector is confined to its area: a role such as "emptyText" matches a
// label on any screen. Before adding a role or object name, look for it in the other fragments, or
// two areas will style each other's widgets. Syntax matters just as widely, because an unbalanced
// brace or a stray character in one fragment can make Qt reject the whole sheet and not just that
// rule.
QString screensSheet()
{
    // Each fragment ends with a complete rule and a newline, so they can be joined without a
    // separator. The order counts only where rules from two areas match the same widget, set the
    // same property and rank equally; then the later fragment wins, which puts huedSheet() above
    // the rest. A higher rank still beats position: a rule with an object name in ordersSheet()
    // holds against a role rule in any later fragment. A new area's function has no effect until
    // it is added to this sum, and its place here decides which ties it wins.
    return ordersSheet() + tablesSheet() + kitchenSheet() + homeSheet() + recordsSheet() + huedSheet();
}

} // namespace Theme
