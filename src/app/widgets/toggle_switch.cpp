#include "app/widgets/toggle_switch.h"

#include "app/shell/theme.h"

#include <QPainter>

namespace
{
constexpr int kTrackW = 44;
constexpr int kTrackH = 24;
constexpr int kGap = 8;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : ToggleSwitch(QString(), parent)
{
}

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics fm(font());
    const int textW = text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(text());
    return { kTrackW + textW + 2, qMax(kTrackH, fm.height()) + 4 };
}

bool ToggleSwitch::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, (height() - kTrackH) / 2.0, kTrackW, kTrackH);
    QColor on = Theme::kPrimary;
    QColor off = Theme::kTextDisabled;
    if (!isEnabled()) {
        on = Theme::kPrimaryDisabled;
        off = Theme::kBorder;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, kTrackH / 2.0, kTrackH / 2.0);
    const double knob = kTrackH - 6;
    const double x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    p.setBrush(Theme::kSurface);
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? Theme::kText : Theme::kTextDisabled);
        p.drawText(QRectF(track.right() + kGap, 0, width() - track.right() - kGap, height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}
