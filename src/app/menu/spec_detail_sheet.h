#pragma once

#include "app/widgets/bottom_sheet.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>

class LoadGate;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// One dish's specs in a sheet from the bottom: 70 % of the window high, its handle
// drags it between 40 % and 90 %. It loads on opening and after each change made in it.
class SpecDetailSheet : public BottomSheet
{
    Q_OBJECT
public:
    static constexpr double kOpenFraction = 0.7;
    static constexpr double kMinFraction = 0.4;
    static constexpr double kMaxFraction = 0.9;

    SpecDetailSheet(QWidget* anchor, qint64 dishId, const QString& dishName);

    qint64 dishId() const { return m_dishId; }
    const RecordList& specs() const { return m_specs; }
    bool isLoading() const;
    // Shows the sheet at its opening height and starts the first load.
    void popupSheet();
    // The sheet's height as a share of the window's, kept between the limits.
    void setHeightFraction(double fraction);
    double heightFraction() const { return m_fraction; }
    void showSpecDialog(const Record& spec = {});

signals:
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> loadSpecs();
    void rebuild();
    QWidget* buildTile(const Record& spec);
    QCoro::Task<void> deleteSpec(qint64 id);

    qint64 m_dishId;
    RecordList m_specs;
    LoadGate* m_gate = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QWidget* m_window = nullptr;
    double m_fraction = kOpenFraction;
    int m_dragOffset = -1;
};

// "添加规格" / "编辑规格": name, price adjustment and the default mark.
class SpecDialog : public QDialog
{
    Q_OBJECT
public:
    SpecDialog(qint64 dishId, const Record& spec, std::function<QCoro::Task<void>()> reload, QWidget* parent);
    // The record confirming would write; empty when the name is blank.
    Record buildRecord() const;

private:
    QCoro::Task<void> confirm();

    qint64 m_dishId;
    Record m_spec;
    bool m_edit;
    std::function<QCoro::Task<void>()> m_reload;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_adjust = nullptr;
    QCheckBox* m_default = nullptr;
    QPushButton* m_confirm = nullptr;
};
