#pragma once

#include <QWidget>

class BoundForm;

// Which ways of taking payment the restaurant has and the providers' merchant details, 22
// pay_ keys stored at once as they change. Nothing else reads them and no provider is
// contacted. Object names: payment_config_page and the pay_ keys.
class PaymentConfigPage : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentConfigPage(QWidget* parent = nullptr);

    BoundForm* form() const { return m_form; }

private:
    BoundForm* m_form = nullptr;
};
