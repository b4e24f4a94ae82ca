/*
 * Builds the dialogs of a dish import: the instructions with their buttons, a small progress
 * window and the result. Each builder returns a modal dialog that it has not shown, and showing it
 * is up to the caller. Buttons close their dialog first and then call back, so the caller's next
 * step starts without the old dialog on screen. The dialogs share nothing; the only lasting state
 * is the file chooser, which can be replaced.
 */
#include "app/menu/dish_import_dialogs.h"
#include "app/shell/theme.h"

#include "app/shell/spinner.h"
#include "core/platform/app_paths.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>

namespace DishImportDialogs
{

namespace
{

// One chooser for the whole program, created on first use. The reference lets setChooser() assign
// into it and choose() call it.
Chooser& chooser()
{
    static Chooser c = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("选择Excel文件"), AppPaths::documentsDir(),
            QStringLiteral("Excel (*.xlsx *.xls)"));
    };
    return c;
}

// Makes the labels for these dialogs. Plain text is forced because QLabel would otherwise guess
// the format, and an error line containing something like "<b>" could be rendered as markup
// instead of shown. A null role or an absent tone leaves the theme's default for that label.
QLabel* plain(const QString& text, QWidget* parent, const char* role = nullptr,
    std::optional<Theme::Tone> tone = std::nullopt)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (role)
        Theme::setRole(l, role);
    if (tone)
        Theme::setTone(l, *tone);
    return l;
}

// One bullet line: a small red disc, then the text.
QWidget* bullet(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 2, 0, 2);
    auto* dot = new QLabel(row);
    // The label has no text to give it a size, so the disc depends on this fixed one.
    dot->setFixedSize(6, 6);
    Theme::setRole(dot, "dot");
    h->addWidget(dot, 0, Qt::AlignVCenter);
    h->addWidget(plain(text, row, "small"), 1);
    return row;
}

// QDialog sends both Escape and close() through reject(), and a dialog still visible afterwards
// ignores the close. With reject() empty, this one has to be ended by accept(), done(), hide() or
// deletion; calling close() on it while visible has no effect.
class ProgressDialog : public QDialog
{
public:
    using QDialog::QDialog;
    void reject() override { } // Escape does not close it; the import does
};

} // namespace

void setChooser(Chooser c)
{
    chooser() = std::move(c);
}

// The default chooser returns an empty string when the user cancels, so callers have to test for
// that.
QString choose(QWidget* parent)
{
    return chooser()(parent);
}

// Both callbacks are called without a check and must therefore be set. Cancel, Escape and the
// window's close button run neither of them.
QDialog* importDialog(QWidget* parent, std::function<void()> download, std::function<void()> chooseFile)
{
    auto* d = new QDialog(parent);
    d->setObjectName(QStringLiteral("import_dialog"));
    d->setWindowTitle(QStringLiteral("批量导入菜品"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setModal(true);
    auto* col = new QVBoxLayout(d);
    auto* title = new QHBoxLayout;
    title->addWidget(plain(QStringLiteral("⬆"), d, "glyph", Theme::Tone::Accent));
    title->addWidget(plain(QStringLiteral("批量导入菜品"), d, "title"), 1);
    col->addLayout(title);
    col->addWidget(plain(QStringLiteral("支持Excel(.xlsx)模板导入菜品数据："), d));
    for (const QString& t : { QStringLiteral("菜品名称（必填）"), QStringLiteral("价格（必填）"),
             QStringLiteral("分类（必填，不存在会自动创建）"), QStringLiteral("描述（选填）"),
             QStringLiteral("是否推荐（选填，填1推荐）") })
        col->addWidget(bullet(t, d));
    col->addWidget(plain(QStringLiteral("请先下载模板，填写后导入。"), d, "hint"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("取消"), d);
    cancel->setObjectName(QStringLiteral("import_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* get = new QPushButton(QStringLiteral("下载模板"), d);
    get->setObjectName(QStringLiteral("import_download"));
    Theme::setKind(get, Theme::Kind::Secondary);
    auto* pick = new QPushButton(QStringLiteral("⇪ 选择文件导入"), d);
    pick->setObjectName(QStringLiteral("import_choose"));
    Theme::setKind(pick, Theme::Kind::Primary);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(get);
    buttons->addWidget(pick);
    col->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    // With WA_DeleteOnClose, close() only posts the deletion, so this lambda and its captured copy
    // of download are still alive for the call that follows. Closing first also keeps this modal
    // dialog from staying in front of whatever download() opens.
    QObject::connect(get, &QPushButton::clicked, d, [d, download] {
        d->close();
        download();
    });
    // Same order as for the template: the dialog is gone from the screen before the file chooser
    // can appear.
    QObject::connect(pick, &QPushButton::clicked, d, [d, chooseFile] {
        d->close();
        chooseFile();
    });
    return d;
}

// Unlike the other two dialogs it does not delete itself on closing, so it lives until the caller
// or its parent deletes it. Having no frame, it offers no close button either.
QDialog* progressDialog(QWidget* parent)
{
    auto* d = new ProgressDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
    d->setObjectName(QStringLiteral("import_progress"));
    d->setModal(true);
    d->setFixedSize(120, 120);
    auto* col = new QVBoxLayout(d);
    auto* spinner = new Spinner(d, Theme::kPrimary);
    spinner->setFixedSize(40, 40);
    spinner->setRunning(true);
    col->addWidget(spinner, 0, Qt::AlignCenter);
    return d;
}

// Shows counts and messages independently: the failure line follows failCount and the details
// follow the errors list, so either can appear without the other. With 12 successes, no failures
// and no errors there is a check mark and a single line; with 3 failures the icon turns into a
// warning and a second line gives the 3.
QDialog* resultDialog(QWidget* parent, const ImportResult& result, std::function<void()> done)
{
    auto* d = new QDialog(parent);
    d->setObjectName(QStringLiteral("import_result"));
    d->setWindowTitle(QStringLiteral("导入结果"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setModal(true);
    d->setMinimumWidth(360);
    auto* col = new QVBoxLayout(d);
    auto* title = new QHBoxLayout;
    const bool failed = result.failCount != 0;
    auto* icon = plain(failed ? QStringLiteral("⚠") : QStringLiteral("✔"), d, "glyph",
        failed ? Theme::Tone::Warning : Theme::Tone::Success);
    icon->setObjectName(QStringLiteral("import_result_icon"));
    icon->setProperty("warning", failed);
    title->addWidget(icon);
    title->addWidget(plain(QStringLiteral("导入结果"), d, "title"), 1);
    col->addLayout(title);
    auto* success = plain(QStringLiteral("成功导入 %1 道菜品").arg(result.successCount), d, "strong");
    success->setObjectName(QStringLiteral("import_result_success"));
    col->addWidget(success);
    if (result.failCount > 0) {
        auto* fail
            = plain(QStringLiteral("失败 %1 道").arg(result.failCount), d, nullptr, Theme::Tone::Error);
        fail->setObjectName(QStringLiteral("import_result_fail"));
        col->addWidget(fail);
    }
    // The details get their own scroll area, limited to 200 pixels in height, so that a long list
    // of errors does not stretch the dialog.
    if (!result.errors.isEmpty()) {
        col->addWidget(plain(QStringLiteral("错误详情："), d));
        auto* scroll = new QScrollArea(d);
        scroll->setObjectName(QStringLiteral("import_result_scroll"));
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(200);
        scroll->setFrameShape(QFrame::NoFrame);
        // A single label holds all messages, one per line; the plain text format keeps the line
        // breaks.
        auto* errors = plain(result.errors.join(QLatin1Char('\n')), scroll, "hint");
        errors->setObjectName(QStringLiteral("import_result_errors"));
        // The scroll area stretches the label to its own height, and a few short lines would
        // otherwise be centred vertically.
        errors->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        scroll->setWidget(errors);
        col->addWidget(scroll);
    }
    auto* ok = new QPushButton(QStringLiteral("确定"), d);
    ok->setObjectName(QStringLiteral("import_result_ok"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    col->addLayout(row);
    // done may be empty, unlike the callbacks of importDialog(). It runs only for this button;
    // closing the dialog by Escape or its frame skips it.
    QObject::connect(ok, &QPushButton::clicked, d, [d, done] {
        d->close();
        if (done)
            done();
    });
    return d;
}

} // namespace DishImportDialogs
