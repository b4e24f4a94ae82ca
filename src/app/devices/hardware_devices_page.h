#pragma once

#include <QWidget>

class BoundForm;
class QPushButton;

// One station's device settings: receipt printer, cloud printer, scanner, customer display,
// cash drawer and card terminal. Every change is stored at once under its hw_ key; only the
// two printer buttons act (detection, test page through the shared print service). Object
// names: hardware_devices_page, the hw_ keys, hw_detect, hw_test_print, hw_ad_images.
class HardwareDevicesPage : public QWidget
{
    Q_OBJECT
public:
    explicit HardwareDevicesPage(QWidget* parent = nullptr);

    BoundForm* form() const { return m_form; }

private:
    void detect();
    void testPrint();

    BoundForm* m_form = nullptr;
    QPushButton* m_detect = nullptr;
    QPushButton* m_test = nullptr;
};
