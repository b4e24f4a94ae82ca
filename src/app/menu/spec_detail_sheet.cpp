/*
 * Shows the specs of one dish in a sheet whose height can be dragged, and edits a single spec in a
 * dialog on top of it. popupSheet() opens the sheet and triggers the load gate; loadSpecs() then
 * fills m_specs and rebuild() turns it into tiles. Deleting a spec, or saving one in SpecDialog,
 * triggers the same gate again, so the tiles follow the server's answer and are not patched
 * locally. The dialog knows the sheet only as its parent and through the reload function it was
 * given.
 */
#include "app/menu/spec_detail_sheet.h"
#include "app/shell/theme.h"

#include "app/menu/menu_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "core/client/api_client.h"
#include "core/menu/dish_images.h"
#include "core/utils/decimal_input.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <qcoro/qcorosignal.h>

namespace
{

// A missing or unreadable id becomes 0.
qint64 idOf(const Record& r)
{
    return integerValue(r.value(QStringLiteral("id"))).value_or(0);
}

// The signed price change for display. Missing, unreadable or non-finite values count as 0, so a
// tile never shows "nan" or "inf".
double adjustOf(const Record& spec)
{
    bool ok = false;
    const double a = spec.value(QStringLiteral("price_adjust")).toDouble(&ok);
    return ok && std::isfinite(a) ? a : 0.0;
}

} // namespace

// Building the sheet starts no load; that happens in popupSheet(). Without an anchor there is no
// window to measure against, and both sizing and dragging are switched off.
SpecDetailSheet::SpecDetailSheet(QWidget* anchor, qint64 dishId, const QString& dishName)
    : BottomSheet(anchor, dishName + QStringLiteral(" - 规格管理"))
    , m_dishId(dishId)
    , m_window(anchor ? anchor->window() : nullptr)
{
    setObjectName(QStringLiteral("spec_sheet"));
    // A modal window rather than a popup: the spec dialog and the delete question open on
    // top of it without closing it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    // The handle is looked up by its object name, and eventFilter() tests the same name. If none
    // is found the sheet still works but cannot be dragged.
    if (auto* handle = findChild<QWidget*>(QStringLiteral("sheet_handle"))) {
        handle->setCursor(Qt::SizeVerCursor);
        handle->installEventFilter(this);
        // A taller grip than the bar itself, so it can be caught.
        handle->setFixedSize(80, 12);
        Theme::setRole(handle, "clear");
        auto* bar = new QFrame(handle);
        // Centres the visible bar in the larger grip: (80 - 40) / 2 = 20 across and (12 - 4) / 2 =
        // 4 down.
        bar->setGeometry(20, 4, 40, 4);
        Theme::setRole(bar, "grip");
        // Lets a press on the bar reach the handle beneath it, which is the widget the event
        // filter watches.
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto* head = new QHBoxLayout;
    head->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("添加规格"), this);
    add->setObjectName(QStringLiteral("spec_add"));
    connect(add, &QPushButton::clicked, this, [this] { showSpecDialog(); });
    head->addWidget(add);
    body()->addLayout(head);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    Theme::setRole(divider, "lineSoft");
    body()->addWidget(divider);

    // Page 0 is the spinner and page 1 the list; popupSheet() and loadSpecs() switch by these
    // positions.
    m_stack = new QStackedWidget(this);
    auto* busy = new QWidget(m_stack);
    auto* busyLayout = new QVBoxLayout(busy);
    auto* spinner = new Spinner(busy, Theme::kPrimary);
    spinner->setObjectName(QStringLiteral("spec_loading"));
    spinner->setFixedSize(32, 32);
    spinner->setRunning(true);
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(busy);
    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("spec_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_list);
    m_stack->addWidget(scroll);
    body()->addWidget(m_stack, 1);

    m_gate = new LoadGate([this] { return loadSpecs(); }, this);
    connect(m_gate, &LoadGate::finished, this, &SpecDetailSheet::loaded);
    // m_specs is still empty here, so this puts the "no specs" label into the list in case the
    // first load fails.
    rebuild();
}

bool SpecDetailSheet::isLoading() const
{
    return m_gate->isLoading();
}

// The height is set after popup(), so that this geometry is the last one applied. The spinner
// covers the list for this first load.
void SpecDetailSheet::popupSheet()
{
    popup();
    setHeightFraction(kOpenFraction);
    m_stack->setCurrentIndex(0);
    m_gate->trigger();
}

// Places the sheet along the bottom of the anchor's window, at its full width. The fraction is
// limited first, so a drag can go beyond the limits without harm, and it is stored even when there
// is no window.
void SpecDetailSheet::setHeightFraction(double fraction)
{
    m_fraction = qBound(kMinFraction, fraction, kMaxFraction);
    if (!m_window)
        return;
    const QRect area(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    const int h = qRound(area.height() * m_fraction);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. For a window at y 100
    // with height 800, bottom() is 899; a height of 400 gives a top of 500, and the sheet fills
    // 500 to 899.
    setGeometry(area.left(), area.bottom() - h + 1, area.width(), h);
}

// Resizes the sheet while the handle is dragged. Handled mouse events are consumed; events of
// other objects, or without a window, go to the base class.
bool SpecDetailSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->objectName() != QLatin1String("sheet_handle") || !m_window)
        return BottomSheet::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Remembers how far below the sheet's top edge the press was, so that the edge does not
        // jump to the pointer on the first move.
        m_dragOffset = int(static_cast<QMouseEvent*>(event)->globalPosition().y()) - geometry().top();
        return true;
    case QEvent::MouseMove:
        if (m_dragOffset >= 0) {
            // With the window above, a press at 510 on a sheet whose top is 500 gives an offset of
            // 10. Moving to 410 gives a top of 400 and a fraction of (900 - 400) / 800 = 0.625,
            // that is a height of 500.
            const int top = int(static_cast<QMouseEvent*>(event)->globalPosition().y()) - m_dragOffset;
            const QRect area(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
            if (area.height() > 0)
                setHeightFraction(double(area.bottom() + 1 - top) / area.height());
        }
        return true;
    case QEvent::MouseButtonRelease:
        // A negative offset means that no drag is running, so later moves are ignored until the
        // next press.
        m_dragOffset = -1;
        return true;
    default:
        return BottomSheet::eventFilter(watched, event);
    }
}

// m_specs changes only after a complete answer. Success and a reported failure both end by showing
// the list page and rebuilding the tiles.
QCoro::Task<void> SpecDetailSheet::loadSpecs()
{
    QPointer<SpecDetailSheet> self(this);
    try {
        RecordList specs = co_await ApiClient::getDishSpecs(m_dishId, ApiClient::Read::Strict);
        // The sheet may have been closed and destroyed during the request, so no member is used
        // before this test.
        if (!self)
            co_return;
        m_specs = std::move(specs);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // The list shown before stays.
        Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()));
    }
    m_stack->setCurrentIndex(1);
    rebuild();
}

// Replaces all tiles with new ones from m_specs; no tile is updated in place.
void SpecDetailSheet::rebuild()
{
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A button on the old tile may still be in use by a running action, so the tile is
            // deleted later. Until then it is hidden and nameless, which leaves its name to the
            // new tile.
            w->hide();
            w->setObjectName({});
            w->deleteLater();
        }
        delete item;
    }
    if (m_specs.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("暂无规格"), m_list);
        empty->setObjectName(QStringLiteral("spec_empty"));
        Theme::setRole(empty, "muted");
        empty->setAlignment(Qt::AlignCenter);
        m_listLayout->addWidget(empty);
    }
    for (const Record& spec : m_specs)
        m_listLayout->addWidget(buildTile(spec));
    m_listLayout->addStretch(1);
}

QWidget* SpecDetailSheet::buildTile(const Record& spec)
{
    const qint64 id = idOf(spec);
    auto* tile = new QFrame(m_list);
    tile->setObjectName(QStringLiteral("spec_tile_%1").arg(id));
    auto* row = new QHBoxLayout(tile);
    const bool isDefault = integerValue(spec.value(QStringLiteral("is_default"))).value_or(0) == 1;
    // The label is created for other specs too, with empty text. Its fixed size keeps the names of
    // all tiles in line.
    auto* mark = new QLabel(isDefault ? QStringLiteral("✔") : QString(), tile);
    mark->setObjectName(QStringLiteral("spec_default_%1").arg(id));
    mark->setProperty("isDefault", isDefault);
    mark->setFixedSize(22, 22);
    mark->setAlignment(Qt::AlignCenter);
    Theme::setRole(mark, "specMark");
    row->addWidget(mark);
    auto* col = new QVBoxLayout;
    auto* name = new QLabel(spec.value(QStringLiteral("spec_name")).toString(), tile);
    name->setObjectName(QStringLiteral("spec_name_%1").arg(id));
    name->setTextFormat(Qt::PlainText);
    Theme::setRole(name, "body");
    col->addWidget(name);
    // The sign goes before the currency mark, so the number is printed without its own: -3.5 shows
    // "-¥3.50" and 0 shows "+¥0.00". The tone follows the same test, so zero is coloured like a
    // surcharge.
    const double a = adjustOf(spec);
    auto* adjust = new QLabel(
        (a >= 0 ? QStringLiteral("+¥") : QStringLiteral("-¥")) + QString::number(std::abs(a), 'f', 2), tile);
    adjust->setObjectName(QStringLiteral("spec_adjust_%1").arg(id));
    Theme::setTone(adjust, a >= 0 ? Theme::Tone::Error : Theme::Tone::Success);
    col->addWidget(adjust);
    row->addLayout(col, 1);
    auto* edit = new QToolButton(tile);
    edit->setObjectName(QStringLiteral("spec_edit_%1").arg(id));
    edit->setToolTip(QStringLiteral("编辑"));
    edit->setText(QStringLiteral("✎"));
    edit->setAutoRaise(true);
    // The record is captured by value, since m_specs may be replaced while the tile is still
    // alive.
    connect(edit, &QToolButton::clicked, this, [this, spec] { showSpecDialog(spec); });
    auto* del = new QToolButton(tile);
    del->setObjectName(QStringLiteral("spec_delete_%1").arg(id));
    del->setToolTip(QStringLiteral("删除"));
    del->setText(QStringLiteral("🗑"));
    del->setAutoRaise(true);
    connect(del, &QToolButton::clicked, this, [this, del, id] {
        runGuarded(
            del, [this, id] { return deleteSpec(id); }, QStringLiteral("删除"));
    });
    row->addWidget(edit);
    row->addWidget(del);
    return tile;
}

// Asks first and deletes only on a yes. An exception from the request skips the refresh and leaves
// through the task to runGuarded().
QCoro::Task<void> SpecDetailSheet::deleteSpec(qint64 id)
{
    QPointer<SpecDetailSheet> self(this);
    const bool yes = co_await confirmDelete(this, QStringLiteral("确定要删除此规格吗？"));
    if (!yes || !self)
        co_return;
    co_await ApiClient::deleteDishSpec(id);
    // Triggers the gate without switching to the spinner, so the old tiles stay visible until the
    // new list arrives.
    if (self)
        self->m_gate->trigger();
}

void SpecDetailSheet::showSpecDialog(const Record& spec)
{
    QPointer<SpecDetailSheet> self(this);
    // Run by the dialog after saving. It ends once the gate is idle again, or at once if the sheet
    // is gone.
    auto reload = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->m_gate->trigger();
        if (self->isLoading())
            co_await self->m_gate->untilDone();
    };
    auto* dialog = new SpecDialog(m_dishId, spec, reload, this);
    dialog->open();
}

// ===== Spec dialog =====

SpecDialog::SpecDialog(
    qint64 dishId, const Record& spec, std::function<QCoro::Task<void>()> reload, QWidget* parent)
    : QDialog(parent)
    , m_dishId(dishId)
    , m_spec(spec)
    , m_edit(!spec.isEmpty())
    , m_reload(std::move(reload))
{
    setObjectName(QStringLiteral("spec_dialog"));
    setWindowTitle(m_edit ? QStringLiteral("编辑规格") : QStringLiteral("添加规格"));
    // Closing destroys the dialog, so showSpecDialog() keeps no pointer to it, and confirm() must
    // not use members after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(380, 260);
    auto* col = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    Theme::setRole(title, "title");
    col->addWidget(title);
    col->addWidget(new QLabel(QStringLiteral("规格名称"), this));
    m_name = new QLineEdit(spec.value(QStringLiteral("spec_name")).toString(), this);
    m_name->setObjectName(QStringLiteral("spec_dialog_name"));
    col->addWidget(m_name);
    col->addWidget(new QLabel(QStringLiteral("价格调整（正数加价，负数减价）"), this));
    // An empty text, which is what leads to add mode's starting value, is replaced by "0".
    const QString adjust = numberText(spec.value(QStringLiteral("price_adjust")));
    m_adjust = new QLineEdit(adjust.isEmpty() ? QStringLiteral("0") : adjust, this);
    m_adjust->setObjectName(QStringLiteral("spec_dialog_adjust"));
    // Only a hint for on-screen keyboards. It does not restrict what can be typed; buildRecord()
    // does the parsing.
    m_adjust->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    col->addWidget(m_adjust);
    m_default = new QCheckBox(QStringLiteral("设为默认"), this);
    m_default->setObjectName(QStringLiteral("spec_dialog_default"));
    m_default->setChecked(integerValue(spec.value(QStringLiteral("is_default"))).value_or(0) == 1);
    col->addWidget(m_default);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("spec_dialog_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    m_confirm = new QPushButton(m_edit ? QStringLiteral("保存") : QStringLiteral("添加"), this);
    m_confirm->setObjectName(QStringLiteral("spec_dialog_confirm"));
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        runGuarded(
            m_confirm, [this] { return confirm(); }, QStringLiteral("操作"));
    });
}

// Collects the fields for the request; an empty record tells confirm() that the name is blank. The
// name is trimmed, so " 大份 " is sent as "大份".
Record SpecDialog::buildRecord() const
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return {};
    Record r;
    r.insert(QStringLiteral("dish_id"), m_dishId);
    r.insert(QStringLiteral("spec_name"), name);
    // Text that cannot be parsed as a decimal is sent as 0.0.
    r.insert(QStringLiteral("price_adjust"), parseDecimalInput(m_adjust->text()).value_or(0.0));
    // Written as the integers 1 and 0, because the tile and the dialog treat only the integer 1 as
    // default.
    r.insert(QStringLiteral("is_default"), m_default->isChecked() ? 1 : 0);
    return r;
}

// Saves, closes the dialog and then refreshes the sheet. If the request throws, the dialog stays
// open with its input and the exception goes to runGuarded().
QCoro::Task<void> SpecDialog::confirm()
{
    const Record record = buildRecord();
    if (record.isEmpty())
        co_return; // a blank name: nothing happens
    QPointer<SpecDialog> self(this);
    // Copied into the coroutine's frame: closing may destroy the dialog along with m_reload, and
    // the function object must outlive the task it returns.
    const auto reload = m_reload;
    if (m_edit) {
        // The id comes from the record the dialog was opened with; buildRecord() does not include
        // it.
        co_await ApiClient::updateDishSpec(idOf(m_spec), record);
    } else if (co_await ApiClient::addDishSpec(record) == 0) {
        // An id of 0 from the add call means that nothing was stored. The dialog stays open, so
        // the input can be corrected and sent again.
        Notices::error(kRefusedByMainText);
        co_return;
    }
    if (self)
        self->close();
    // Uses only the local copy, so it works whether or not the dialog still exists.
    co_await reload();
}
