#pragma once

#include <QWidget>

class QLabel;
class QrView;
class QStackedWidget;

// "手机端下载": a QR code that leads a phone on the shop's LAN to this station's /download
// page, with the steps of the installation.
//
// Object names: apk_download_page, apk_qr (the code), apk_url (the address under it),
// apk_server_address, apk_not_serving (the orange line when this station's server does not
// run), apk_refresh.
class ApkDownloadPage : public QWidget
{
    Q_OBJECT
public:
    explicit ApkDownloadPage(QWidget* parent = nullptr);

    static QString downloadUrl(const QString& address);
    QString shownUrl() const { return m_url; }

    // Looks the address up again.
    void load();

private:
    QString m_url;
    QStackedWidget* m_stack = nullptr;
    QrView* m_qr = nullptr;
    QLabel* m_urlLabel = nullptr;
    QLabel* m_server = nullptr;
    QLabel* m_notServing = nullptr;
};
