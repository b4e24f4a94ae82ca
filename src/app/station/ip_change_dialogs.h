#pragma once

#include "core/station/ip_monitor_service.h"

class QDialog;
class QWidget;

// The dialogs that tell staff what a new LAN address means for printed table codes.
//
// Name dialog ip_change_name_dialog (a tap outside closes it): ip_change_line,
// ip_change_name_text, ip_change_ok. Fallback dialog ip_change_fallback_dialog (a tap outside
// does not close it): ip_change_previous, ip_change_current, ip_change_later,
// ip_change_configure ("前往配置" opens the network screen on the context's Navigator).
namespace IpChangeDialogs
{
// When the result is changed: looks up the computer name, then shows the dialog on
// `context` while it is still shown. Returns at once.
void show(QWidget* context, const IpCheckResult& result);

QDialog* showNameDialog(QWidget* context, const IpCheckResult& result, const QString& computerName);
QDialog* showFallbackDialog(QWidget* context, const IpCheckResult& result);

// Registers the monitor with the home screen.
void install();
} // namespace IpChangeDialogs
