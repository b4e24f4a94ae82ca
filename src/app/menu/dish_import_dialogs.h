#pragma once

#include "core/menu/dish_import_service.h"

#include <QDialog>
#include <functional>

class QWidget;

// The dialogs of the menu's batch import: the import dialog (download the template or
// choose a file), the progress shown while a file goes in, and the result.
namespace DishImportDialogs
{

// Where the file to import comes from: the program asks QFileDialog; tests set their own.
// An empty answer means the user cancelled.
using Chooser = std::function<QString(QWidget* parent)>;
void setChooser(Chooser chooser);
QString choose(QWidget* parent);

// "批量导入菜品" with "取消" (`import_cancel`), "下载模板" (`import_download`) and
// "选择文件导入" (`import_choose`); the dialog closes before either runs.
QDialog* importDialog(QWidget* parent, std::function<void()> download, std::function<void()> choose);

// A centred spinner that neither a tap outside nor Escape closes.
QDialog* progressDialog(QWidget* parent);

// "导入结果" with the counts and the messages; `import_result_ok` closes it and then runs
// `done`.
QDialog* resultDialog(QWidget* parent, const ImportResult& result, std::function<void()> done);

} // namespace DishImportDialogs
