#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QVBoxLayout;

// A modal sheet that rises from the bottom of the window: frameless, as wide as the window,
// rounded top corners, a grey drag handle and a title over its content, over the window dimmed
// as for any dialog. A tap outside it or Escape closes it; it deletes itself once closed.
class BottomSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRadius = 16;

    BottomSheet(QWidget* anchor, const QString& title);
    ~BottomSheet() override;

    // Where the caller puts the sheet's content.
    QVBoxLayout* body() const { return m_body; }
    // Places the sheet along the bottom of the anchor's window and shows it.
    void popup();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_anchor;
    QPointer<QWidget> m_backdrop;
    QVBoxLayout* m_body = nullptr;
};
