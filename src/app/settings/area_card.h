#pragma once

#include "app/settings/settings_card.h"
#include "core/utils/record.h"

#include <QPixmap>
#include <optional>

class QDialog;
class QLabel;
class QMenu;
class Spinner;
class QPushButton;
class QVBoxLayout;

// The dining areas: the list in sort order, adding, editing and deleting (table_manage).
// Object names: settings_area_count, settings_area_add, settings_area_loading,
// settings_area_empty, settings_area_row_<id> (an AreaRow),
// settings_area_menu_<id> (opens the menu settings_area_row_menu with the actions
// settings_area_edit and settings_area_delete for that row);
// the dialog settings_area_dialog (settings_area_name, settings_area_name_error,
// settings_area_sort, settings_area_private, settings_area_cancel, settings_area_save);
// the confirmation settings_area_delete_dialog (settings_area_delete_cancel, settings_area_delete_ok).
// One area of the list: icon, name and "排序: …" line, painted; its menu button is a child.
class AreaRow : public QWidget
{
    Q_OBJECT
public:
    AreaRow(const QPixmap& icon, const QString& title, const QString& subtitle, QWidget* parent);
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_icon;
    QString m_title;
    QString m_subtitle;
};

class AreaCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit AreaCard(QWidget* parent = nullptr);

    // Reads the areas from the data client. One read at a time: a load asked for during a
    // read waits for it and one more read, so the newest answer is the one shown.
    QCoro::Task<void> load() override;
    void applyRole();

    const RecordList& areas() const { return m_areas; }
    bool isLoadingAreas() const { return m_loading; }

    QDialog* showAreaDialog(std::optional<Record> area);
    QDialog* confirmDeleteArea(const Record& area);

    // The whole number typed as a sort order: 0 unless it is one within 32 bits.
    static int sortOrderOf(const QString& text);

signals:
    void areasShown();

private:
    void showState();
    void rebuildRows();
    QCoro::Task<void> saveArea(QDialog* dialog, std::optional<qint64> id, Record fields);
    QCoro::Task<void> deleteArea(QDialog* dialog, qint64 id);

    RecordList m_areas;
    bool m_loading = false;
    bool m_again = false;
    int m_readsRunning = 0;
    bool m_rowsStale = true;
    std::optional<Record> m_menuArea;
    QLabel* m_count = nullptr;
    QPushButton* m_add = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_empty = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_listHost = nullptr;
    QVBoxLayout* m_list = nullptr;
};
