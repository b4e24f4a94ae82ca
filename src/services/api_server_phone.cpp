#include "services/api_server_p.h"

// Menu and table reads for phones, orders, added items, waiter calls and order tracking.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installPhoneRoutes() {}
