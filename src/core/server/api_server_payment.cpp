#include "core/server/api_server_p.h"

// Payment, refund, payment callback, payment QR code and scan-pay.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installPaymentRoutes() {}
