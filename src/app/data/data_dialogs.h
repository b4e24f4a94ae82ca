#pragma once

#include "app/shell/theme.h"

#include <QCoroTask>
#include <QString>

class QWidget;

namespace DataDialogs
{
// A question with "取消" (plain) and the confirm button of the kind (dialog `confirm_dialog`,
// buttons `confirm_cancel` and `confirm_ok`). True only from the confirm button.
QCoro::Task<bool> confirm(
    QWidget* parent, QString title, QString text, QString confirmText, Theme::Kind kind);

// The newest plain ".db" file (case-sensitive, no folders) directly in `folder` by last
// change, or an empty text.
QString newestBackup(const QString& folder);
} // namespace DataDialogs
