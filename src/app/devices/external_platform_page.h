#pragma once

#include <QWidget>

class BoundForm;
class QLabel;
class QToolButton;

// Connections to outside ordering systems: Meituan, Eleme, a custom platform (stored only)
// and the open interface, whose switch and key the HTTP server reads at every request.
// The key shows masked; "复制" hands it over whole. Object names: external_platform_page,
// the ext_ keys, ext_openapi_key_value, ext_generate_key, ext_copy_key.
class ExternalPlatformPage : public QWidget
{
    Q_OBJECT
public:
    explicit ExternalPlatformPage(QWidget* parent = nullptr);

    BoundForm* form() const { return m_form; }
    QString apiKey() const { return m_apiKey; }

    void generateApiKey();
    void copyApiKey();

private:
    void showKey();

    BoundForm* m_form = nullptr;
    QString m_apiKey;
    QLabel* m_keyLabel = nullptr;
};
