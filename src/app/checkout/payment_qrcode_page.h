#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVBoxLayout;
class QFrame;

// The shop's two collection codes: the text behind its WeChat and its Alipay QR code,
// kept in the preferences "wechat_qrcode_url" and "alipay_qrcode_url" and shown as codes.
// Object names: qr_edit (bar button), qr_card_wechat / qr_card_alipay, qr_view_wechat /
// qr_view_alipay, qr_config_wechat / qr_config_alipay; the edit dialog qr_edit_dialog with
// qr_edit_wechat, qr_edit_alipay, qr_edit_cancel, qr_edit_save; the large view qr_fullscreen
// with qr_fullscreen_view and qr_fullscreen_close.
class PaymentQrcodePage : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentQrcodePage(QWidget* parent = nullptr);

    QString wechatUrl() const { return m_wechatUrl; }
    QString alipayUrl() const { return m_alipayUrl; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadConfig();
    // Answers whether both keys reached the store.
    bool saveConfig(const QString& wechat, const QString& alipay);
    void rebuild();
    QFrame* buildQrcodeCard(const QString& key, const QColor& color, const QString& icon,
        const QString& title, const QString& url);
    QFrame* buildHelpCard();
    void showFullscreenQr(const QString& title, const QString& url, const QColor& color);
    void showEditDialog();

    QString m_wechatUrl;
    QString m_alipayUrl;
    bool m_loading = true;
    QVBoxLayout* m_cards = nullptr;
    QWidget* m_body = nullptr;
};
